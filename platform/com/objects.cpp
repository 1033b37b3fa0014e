// Creation of objects by class id through the registration store.
#include <map>
#include <mutex>

#include "platform/com.h"

namespace {

// Finds the module that serves a class id, loads it and asks its class factory for objects.
// CoCreateInstance goes through CoGetClassObject, which gets the module from ModuleFor and calls
// its DllGetClassObject export. Loaded modules stay in a shared map under the mutex until
// CoFreeUnusedLibraries drops them.
std::mutex g_mutex;
// Keyed by the text as registered, so two classes with the same text share one load.
std::map<std::string, HMODULE> g_modules;  // InprocServer32 value -> loaded module

HRESULT ModuleFor(REFCLSID clsid, HMODULE* module) {
  std::string file;
  if (!RegStoreGet("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", &file) || file.empty())
    return REGDB_E_CLASSNOTREG;
  // Held across the load, so two threads asking for the same file load it only once.
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_modules.find(file);
  if (it != g_modules.end()) {
    *module = it->second;
    return S_OK;
  }
  HMODULE m = LoadLibrary(file.c_str());
  if (m == nullptr) return CO_E_DLLNOTFOUND;
  g_modules[file] = m;
  *module = m;
  return S_OK;
}

}  // namespace

HRESULT QueryInterfaceFor(IUnknown* self, REFIID iid, REFIID own, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == own) {
    *object = self;
    // The caller receives its own reference and must release it.
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

extern "C" HRESULT CoInitialize(void*) { return S_OK; }
extern "C" void CoUninitialize() {}

extern "C" HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid,
                                    void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only in-process servers are supported; other contexts count as not registered.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  HMODULE module = nullptr;
  const HRESULT hr = ModuleFor(clsid, &module);
  if (FAILED(hr)) return hr;
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) return CO_E_ERRORINDLL;
  return get(clsid, iid, object);
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                    void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory is needed for one call only; the new object holds its own reference.
  factory->Release();
  return hr;
}

extern "C" HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::string text;
  if (!RegStoreGet(Utf8FromBstr(progId) + "\\CLSID", &text)) return REGDB_E_CLASSNOTREG;
  return GuidFromString(text, clsid) ? S_OK : REGDB_E_CLASSNOTREG;
}

extern "C" void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    auto canUnload =
        reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(it->second, "DllCanUnloadNow"));
    // A module without this export is never unloaded. The others must answer S_OK, and must not
    // create objects while answering, because the mutex is held.
    if (canUnload != nullptr && canUnload() == S_OK) {
      FreeLibrary(it->second);
      it = g_modules.erase(it);
    } else {
      ++it;
    }
  }
}
