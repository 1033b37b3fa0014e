// The control library as a host sees it: loaded by its module name,
// registered, created by class id through the registration store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "control/corvane.h"
#include "control/fixtures.h"
#include "platform/com.h"
#include "platform/kernel.h"

namespace {

// Exercises the control library through its COM entry points, with no drive configured, so that
// only loading, registration and object creation matter. SetUp loads the module and resolves four
// exports, which the tests call directly; CoCreateInstance instead finds the class through the
// registration store, so it needs a successful reg_() first. The registry path and the refused
// prefix belong to the whole process, which is why TearDown resets both.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a control is created, since the ASPI layer reads it once. The drive count of 0
    // expected below depends on it.
    setenv("CORVANE_ASPI_PROVIDERS", "none", 1);  // no drive: only the COM face
    platform::SetRegistryPath(fixtures::TempDir() + "/registry");
    module_ = LoadLibrary(CORVANE_MODULE);
    ASSERT_NE(module_, nullptr);
    reg_ = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module_, "DllRegisterServer"));
    unreg_ = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module_, "DllUnregisterServer"));
    canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    getClass_ = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    // A missing export comes back as null. The fatal assertion skips the test body, so no test
    // calls through a null pointer; TearDown still runs, hence its own check of module_.
    ASSERT_TRUE(reg_ && unreg_ && canUnload_ && getClass_);
  }
  void TearDown() override {
    platform::SetRegistryRefusedPrefix("");
    platform::SetRegistryPath("");
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  DllRegisterServerFn reg_ = nullptr, unreg_ = nullptr;
  DllCanUnloadNowFn canUnload_ = nullptr;
  DllGetClassObjectFn getClass_ = nullptr;
};

TEST_F(Module, RegisterCreateByClassIdAndUnregister) {
  ASSERT_EQ(reg_(), S_OK);
  std::string value;
  ASSERT_TRUE(RegStoreGet("CLSID\\{DA49B766-8472-11D5-A844-0080AE000001}\\InprocServer32", &value));
  EXPECT_EQ(value, "CORVANE.OCX");
  ASSERT_TRUE(RegStoreGet("CLSID\\{DA49B766-8472-11D5-A844-0080AE000001}\\MiscStatus\\1", &value));
  // The store keeps the number as decimal text: 0x20191 is read back as "131473".
  EXPECT_EQ(value, std::to_string(0x20191));
  EXPECT_TRUE(RegStoreGet("TypeLib\\{DA49B763-8472-11D5-A844-0080AE000001}\\1.0", &value));
  EXPECT_TRUE(RegStoreGet("CLSID\\{DA49B767-8472-11D5-A844-0080AE000001}", &value));
  EXPECT_EQ(value, "Corvane Property Page");
  EXPECT_EQ(reg_(), S_OK);  // registering again is harmless

  CLSID byProgId{};
  const std::u16string progId = u"CORVANE.CorvaneCtrl.1";
  ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_Corvane);

  IDispatch* ctrl = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&ctrl)),
            S_OK);
  EXPECT_EQ(canUnload_(), S_FALSE);  // an object lives
  UINT count = 0;
  EXPECT_EQ(ctrl->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(InvokeById(ctrl, DISPID_CV_GETDRIVECOUNT, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 0);
  IConnectionPointContainer* cpc = nullptr;
  EXPECT_EQ(ctrl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)),
            S_OK);
  // QueryInterface added a reference. Kept, it would hold the control alive past the next Release,
  // and canUnload_() would go on answering S_FALSE.
  if (cpc != nullptr) cpc->Release();
  ctrl->Release();
  EXPECT_EQ(canUnload_(), S_OK);

  IUnknown* page = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CorvanePropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&page)),
            S_OK);
  if (page != nullptr) page->Release();
  IClassFactory* factory = nullptr;
  // An arbitrary id that the module does not serve.
  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(getClass_(other, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClass_(CLSID_Corvane, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  void* aggregated = nullptr;
  // The outer object only has to be non-null to ask for aggregation, so the factory stands in for
  // one.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, &aggregated),
            CLASS_E_NOAGGREGATION);
  factory->Release();
  // The fixture still holds its own LoadLibrary reference, so unreg_ can be called after this.
  CoFreeUnusedLibraries();

  ASSERT_EQ(unreg_(), S_OK);
  EXPECT_FALSE(RegStoreGet("CLSID\\{DA49B766-8472-11D5-A844-0080AE000001}", &value));
  EXPECT_FALSE(RegStoreGet("CORVANE.CorvaneCtrl.1\\CLSID", &value));
  // Creation looks the class up in the store, so it fails even though the module is still loaded.
  EXPECT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&ctrl)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Module, RegistrationFailuresGiveTheTwoSelfRegCodes) {
  struct Case {
    // Start of the key paths to refuse. "CORVANE." covers the ProgID key, whose failure is
    // reported as a class failure.
    const char* refused;
    HRESULT reg;
    HRESULT unreg;
  } cases[] = {
      {"TypeLib", SELFREG_E_TYPELIB, SELFREG_E_TYPELIB},
      {"CLSID", SELFREG_E_CLASS, SELFREG_E_CLASS},
      {"CORVANE.", SELFREG_E_CLASS, SELFREG_E_CLASS},
  };
  for (const Case& c : cases) {
    platform::SetRegistryRefusedPrefix("");
    // Each round starts from a complete registration with nothing refused, so the failures that
    // follow come from this round's prefix alone.
    ASSERT_EQ(reg_(), S_OK);
    platform::SetRegistryRefusedPrefix(c.refused);
    EXPECT_EQ(reg_(), c.reg) << c.refused;
    EXPECT_EQ(unreg_(), c.unreg) << c.refused;
  }
  // A store that cannot be written at all fails at the type library.
  platform::SetRegistryRefusedPrefix("");
  platform::SetRegistryPath("/proc/no-such-folder/registry");
  EXPECT_EQ(reg_(), SELFREG_E_TYPELIB);
}

}  // namespace
