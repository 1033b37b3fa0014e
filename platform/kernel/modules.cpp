// Module loading over dlopen: a Windows module name ("WNASPI32",
// "CORVANE.OCX") names the project's library lib<base name>.so.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

std::mutex& ModuleMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// Live module handles and how often each was loaded.
std::map<void*, int>& Modules() {
  static auto* modules = new std::map<void*, int>;
  return *modules;
}

// "C:\\X\\WNASPI32.DLL" -> "libwnaspi32.so"; empty when the name is unusable.
// Only letters, digits, '_' and '-' may remain, so the name can never point
// outside the searched folders.
std::string LibraryFileName(const char* name) {
  std::string base(name);
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.erase(dot);
  if (base.empty()) return {};
  for (char& c : base) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '-') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return "lib" + base + ".so";
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void* OpenFirst(const std::string& file) {
  std::vector<std::string> folders;
  const std::string exeFolder = ExecutableFolder();
  if (!exeFolder.empty()) folders.push_back(exeFolder);
  if (const char* list = std::getenv("CORVANE_MODULE_PATH")) {
    std::string all(list);
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) folders.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + file;
    if (::access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  // No slash: the dynamic linker searches the library path.
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

extern "C" {

HMODULE LoadLibrary(const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string file = LibraryFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(ModuleMutex());
  void* handle = OpenFirst(file);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++Modules()[handle];
  return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  // Names below 64 Ki are ordinals, which shared objects do not have.
  if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(ModuleMutex());
  if (Modules().count(module) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = ::dlsym(module, name);
  if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> lock(ModuleMutex());
  auto it = Modules().find(module);
  if (it == Modules().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) Modules().erase(it);
  ::dlclose(module);
  return TRUE;
}

}  // extern "C"
