// The module: application object, class factories, property page,
// self-registration and the exported entry points.
#include "control/module.h"

#include <atomic>
#include <new>

#include "control/corvane.h"
#include "control/ctrl.h"
#include "control/job.h"

// The code makes the control available through COM: it hands out class factories, writes and
// removes the registry entries, and decides when the library may unload. DllGetClassObject picks
// one of two static factories, whose CreateInstance builds the control or its property page. One
// lock count, reached through ModuleLocks, is shared by factory references, LockServer and live
// property pages, and DllCanUnloadNow reads it together with the job's state. Registration and
// removal build their keys from the same constants, so the two must be kept in step.
ModuleLockCount& ModuleLocks() {
  static ModuleLockCount locks;
  return locks;
}

const char* LoadResourceString(UINT id) {
  switch (id) {
    case IDS_CORVANE: return "Corvane Control";
    case IDS_CORVANE_PPG: return "Corvane Property Page";
    case IDS_CORVANE_PPG_CAPTION: return "General";
    // An unknown id gives an empty string, never null, so the result can go straight into a
    // std::string.
    default: return "";
  }
}

namespace {

// The module object: its start and end only run the base's.
class CCorvaneApp {
 public:
  bool InitInstance() { return true; }
  int ExitInstance() { return 0; }
};
[[maybe_unused]] CCorvaneApp theApp;

// The control's one property page: an empty dialog with the caption "General".
class CCorvanePropPage final : public IUnknown {
 public:
  // Each page holds one module lock for its lifetime; the destructor gives it back.
  CCorvanePropPage() { ModuleLocks().Lock(); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryInterfaceFor(this, iid, IID_IUnknown, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  static UINT DialogId() { return IDD_PROPPAGE_CORVANE; }
  static UINT CaptionId() { return IDS_CORVANE_PPG_CAPTION; }

 private:
  ~CCorvanePropPage() { ModuleLocks().Unlock(); }
  std::atomic<ULONG> refs_{1};
};

// Creates objects of one class. Object needs a constructor without arguments, a starting reference
// count of 1, and QueryInterface and Release.
template <class Object>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryInterfaceFor(this, iid, IID_IClassFactory, object);
  }
  // Static factories: the module lock keeps the library while one is held.
  ULONG AddRef() override {
    ModuleLocks().Lock();
    // The factory is never deleted, so there is no real count to report; 2 and 1 merely tell the
    // caller that the object is still alive.
    return 2;
  }
  ULONG Release() override {
    ModuleLocks().Unlock();
    return 1;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Neither class can be built as part of an outer object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Object* made = new (std::nothrow) Object();
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(iid, object);
    // Drops the creator's reference. If QueryInterface succeeded, the caller's reference keeps the
    // object; if it failed, the count falls to 0 and the object deletes itself.
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      // Shares the count with AddRef, so each LockServer(TRUE) needs its own LockServer(FALSE)
      // before the library can unload.
      ModuleLocks().Lock();
    } else {
      ModuleLocks().Unlock();
    }
    return S_OK;
  }
};

ClassFactory<CCorvaneCtrl> g_controlFactory;
ClassFactory<CCorvanePropPage> g_pageFactory;

const std::string kLib = "TypeLib\\" + GuidToString(LIBID_CORVANELib);
const std::string kControl = "CLSID\\" + GuidToString(CLSID_Corvane);
const std::string kPage = "CLSID\\" + GuidToString(CLSID_CorvanePropPage);

bool RegisterTypeLib() {
  const std::string v = kLib + "\\1.0";
  // The chain stops at the first entry that cannot be written, and those already written stay.
  return RegStoreSet(v, "CORVANELib") && RegStoreSet(v + "\\0\\win32", CORVANE_MODULE) &&
         RegStoreSet(v + "\\FLAGS", "0") && RegStoreSet(v + "\\HELPDIR", "") &&
         RegStoreSet(v + "\\HELPFILE", "Corvane.hlp") &&
         RegStoreSet("Interface\\" + GuidToString(DIID__DCorvane), "_DCorvane") &&
         RegStoreSet("Interface\\" + GuidToString(DIID__DCorvane) + "\\TypeLib",
                     GuidToString(LIBID_CORVANELib)) &&
         RegStoreSet("Interface\\" + GuidToString(DIID__DCorvaneEvents), "_DCorvaneEvents") &&
         RegStoreSet("Interface\\" + GuidToString(DIID__DCorvaneEvents) + "\\TypeLib",
                     GuidToString(LIBID_CORVANELib));
}

bool UnregisterTypeLib() {
  return RegStoreDeleteTree(kLib + "\\1.0") &&
         RegStoreDeleteTree("Interface\\" + GuidToString(DIID__DCorvane)) &&
         RegStoreDeleteTree("Interface\\" + GuidToString(DIID__DCorvaneEvents));
}

bool RegisterControl() {
  const std::string clsid = GuidToString(CLSID_Corvane);
  // MiscStatus is stored as decimal text: 0x20191 becomes "131473" under the key for aspect 1,
  // while the general value is "0".
  return RegStoreSet(kControl, LoadResourceString(IDS_CORVANE)) &&
         RegStoreSet(kControl + "\\InprocServer32", CORVANE_MODULE) &&
         RegStoreSet(kControl + "\\InprocServer32\\ThreadingModel", "Apartment") &&
         RegStoreSet(kControl + "\\ProgID", CORVANE_PROGID) &&
         RegStoreSet(kControl + "\\Control", "") &&
         RegStoreSet(kControl + "\\ToolboxBitmap32", std::string(CORVANE_MODULE) + ", 1") &&
         RegStoreSet(kControl + "\\MiscStatus", "0") &&
         RegStoreSet(kControl + "\\MiscStatus\\1",
                     std::to_string(CCorvaneCtrl::GetMiscStatus())) &&
         RegStoreSet(kControl + "\\TypeLib", GuidToString(LIBID_CORVANELib)) &&
         RegStoreSet(kControl + "\\Version", "1.0") &&
         RegStoreSet(CORVANE_PROGID, LoadResourceString(IDS_CORVANE)) &&
         RegStoreSet(std::string(CORVANE_PROGID) + "\\CLSID", clsid);
}

bool RegisterPage() {
  return RegStoreSet(kPage, LoadResourceString(IDS_CORVANE_PPG)) &&
         RegStoreSet(kPage + "\\InprocServer32", CORVANE_MODULE) &&
         RegStoreSet(kPage + "\\InprocServer32\\ThreadingModel", "Apartment");
}

}  // namespace

extern "C" CV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The factory's QueryInterface checks the interface and adds the reference, which also takes a
  // module lock.
  if (clsid == CLSID_Corvane) return g_controlFactory.QueryInterface(iid, object);
  if (clsid == CLSID_CorvanePropPage) return g_pageFactory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" CV_EXPORT HRESULT DllCanUnloadNow() {
  // A running job blocks unloading even with no locks held, because its thread is still executing
  // code from this library.
  return ModuleLocks().Idle() && !TheJob().IsRunning() ? S_OK : S_FALSE;
}

extern "C" CV_EXPORT HRESULT DllRegisterServer() {
  // The type library goes first and has its own error code, so the caller can tell which half
  // failed.
  if (!RegisterTypeLib()) return SELFREG_E_TYPELIB;
  if (!RegisterControl() || !RegisterPage()) return SELFREG_E_CLASS;
  return S_OK;
}

extern "C" CV_EXPORT HRESULT DllUnregisterServer() {
  if (!UnregisterTypeLib()) return SELFREG_E_TYPELIB;
  // The ProgID key lies outside the control's CLSID tree and so needs a deletion of its own.
  if (!RegStoreDeleteTree(kControl) || !RegStoreDeleteTree(CORVANE_PROGID) ||
      !RegStoreDeleteTree(kPage))
    return SELFREG_E_CLASS;
  return S_OK;
}
