// Fuzz target: host strings into automation values. The input's bytes are
// a UTF-8 text (and, read as code units, a UTF-16 one); each goes to a BSTR
// and back, is coerced to every VARIANT kind and from there to the others,
// is read as a class id, and is passed to a method whose parameters take
// each kind, as a host's call would be.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

namespace {

const VARTYPE kKinds[] = {VT_EMPTY, VT_I4, VT_R8, VT_BSTR};

const InterfaceDesc& Desc() {
  static const InterfaceDesc desc{
      "IFuzz",
      IID{},
      {MemberDesc{1, "Take", MemberKind::Method, VT_I4, {VT_BSTR, VT_I4, VT_R8}, {"a", "b", "c"}},
       MemberDesc{2, "Value", MemberKind::Property, VT_I4, {}, {}}}};
  return desc;
}

void Coerce(const VARIANT& from) {
  for (VARTYPE to : kKinds) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(VariantChangeType(&v, &from, 0, to))) {
      for (VARTYPE back : kKinds) {
        VARIANT w;
        VariantInit(&w);
        VariantChangeType(&w, &v, 0, back);
        VariantClear(&w);
      }
      VariantChangeType(&v, &v, 0, VT_BSTR);  // in place
    }
    VariantClear(&v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = char16_t(data[i] | data[i + 1] << 8);

  Utf16FromUtf8(text);
  BSTR fromText = BstrFromUtf8(text);
  Utf8FromBstr(fromText);
  BSTR fromUnits = SysAllocStringLen(units.data(), UINT(units.size()));
  Utf8FromBstr(fromUnits);
  GUID guid;
  if (GuidFromString(text, &guid)) GuidToString(guid);

  std::vector<VARIANT> args;
  for (BSTR b : {fromText, fromUnits}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    Coerce(v);
    args.push_back(v);
  }
  // A method call with those strings in each position, and a property put.
  InvokeHandler accept = [](const InvokeCall&, VARIANT* out) {
    out->vt = VT_I4;
    out->lVal = 1;
    return S_OK;
  };
  for (int shift = 0; shift < 3; ++shift) {
    VARIANT call[3] = {args[0], args[1], args[shift % 2]};
    DISPPARAMS params{call, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);  // left as it is when the call is refused
    UINT argError = 0;
    DispatchInvoke(Desc(), 1, DISPATCH_METHOD, &params, &result, nullptr, &argError, accept);
    VariantClear(&result);
  }
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS one{&args[0], &put, 1, 1};
  DispatchInvoke(Desc(), 2, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr, accept);
  for (VARIANT& v : args) VariantClear(&v);
  return 0;
}
