// Template body of ThrowEngineError: splits the words at argc.
#pragma once
#include <type_traits>

namespace engine_detail {
template <class T>
intptr_t ToWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(value);
  } else {
    return static_cast<intptr_t>(value);
  }
}
[[noreturn]] void ThrowEngineErrorWords(int32_t code, int32_t argc, int32_t innerCode,
                                        int32_t innerArgc, const intptr_t* words, int count);
}  // namespace engine_detail

template <class... A>
[[noreturn]] void ThrowEngineError(int32_t code, int32_t argc, int32_t innerCode, int32_t innerArgc,
                                   A... words) {
  const intptr_t list[sizeof...(A) + 1] = {engine_detail::ToWord(words)..., 0};
  engine_detail::ThrowEngineErrorWords(code, argc, innerCode, innerArgc, list,
                                       static_cast<int>(sizeof...(A)));
}
