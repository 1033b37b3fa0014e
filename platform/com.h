// The COM subset of the platform stand-in: IUnknown, IDispatch with VARIANT
// arguments, BSTR, GUIDs, class factories, connection points, a compiled-in
// type description, a file-backed registration store and creation of objects
// by class id through that store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

// ---- Result codes ---------------------------------------------------------------
typedef int32_t HRESULT;
#define CV_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))
#define S_OK CV_HR(0)
#define S_FALSE CV_HR(1)
#define E_NOTIMPL CV_HR(0x80004001u)
#define E_NOINTERFACE CV_HR(0x80004002u)
#define E_POINTER CV_HR(0x80004003u)
#define E_FAIL CV_HR(0x80004005u)
#define E_UNEXPECTED CV_HR(0x8000FFFFu)
#define E_OUTOFMEMORY CV_HR(0x8007000Eu)
#define E_INVALIDARG CV_HR(0x80070057u)
#define DISP_E_UNKNOWNINTERFACE CV_HR(0x80020001u)
#define DISP_E_MEMBERNOTFOUND CV_HR(0x80020003u)
#define DISP_E_PARAMNOTFOUND CV_HR(0x80020004u)
#define DISP_E_TYPEMISMATCH CV_HR(0x80020005u)
#define DISP_E_UNKNOWNNAME CV_HR(0x80020006u)
#define DISP_E_NONAMEDARGS CV_HR(0x80020007u)
#define DISP_E_BADVARTYPE CV_HR(0x80020008u)
#define DISP_E_EXCEPTION CV_HR(0x80020009u)
#define DISP_E_OVERFLOW CV_HR(0x8002000Au)
#define DISP_E_BADINDEX CV_HR(0x8002000Bu)
#define DISP_E_BADPARAMCOUNT CV_HR(0x8002000Eu)
#define TYPE_E_ELEMENTNOTFOUND CV_HR(0x8002802Bu)
#define CLASS_E_NOAGGREGATION CV_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE CV_HR(0x80040111u)
#define REGDB_E_CLASSNOTREG CV_HR(0x80040154u)
#define REGDB_E_WRITEREGDB CV_HR(0x80040151u)
#define REGDB_E_KEYMISSING CV_HR(0x80040152u)
#define CO_E_DLLNOTFOUND CV_HR(0x800401F8u)
#define CO_E_ERRORINDLL CV_HR(0x800401F9u)
#define CONNECT_E_NOCONNECTION CV_HR(0x80040200u)
#define CONNECT_E_CANNOTCONNECT CV_HR(0x80040202u)
#define SELFREG_E_TYPELIB CV_HR(0x80040200u)
#define SELFREG_E_CLASS CV_HR(0x80040201u)

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// ---- GUIDs ----------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_ITypeInfo;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
CV_EXPORT std::string GuidToString(REFGUID guid);
// Accepts the braced form (either case); false for anything else.
CV_EXPORT bool GuidFromString(const std::string& text, GUID* guid);

// ---- Strings ------------------------------------------------------------------------
// Automation strings hold UTF-16 code units behind a 32-bit byte count.
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

extern "C" {
CV_EXPORT BSTR SysAllocString(const OLECHAR* text);
CV_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
CV_EXPORT void SysFreeString(BSTR text);
CV_EXPORT UINT SysStringLen(BSTR text);
}
// UTF-8 <-> automation string. Invalid UTF-8 bytes become U+FFFD.
CV_EXPORT BSTR BstrFromUtf8(const std::string& text);
CV_EXPORT std::string Utf8FromBstr(const OLECHAR* text);
CV_EXPORT std::u16string Utf16FromUtf8(const std::string& text);

// ---- VARIANT ---------------------------------------------------------------------------
typedef uint16_t VARTYPE;
enum : VARTYPE { VT_EMPTY = 0, VT_I4 = 3, VT_R8 = 5, VT_BSTR = 8 };

struct VARIANT {
  VARTYPE vt;
  uint16_t reserved[3];
  union {
    LONG lVal;
    double dblVal;
    BSTR bstrVal;
  };
};
typedef VARIANT VARIANTARG;

extern "C" {
CV_EXPORT void VariantInit(VARIANT* v);
CV_EXPORT HRESULT VariantClear(VARIANT* v);
CV_EXPORT HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts between the four kinds: numbers round half to even into VT_I4
// (DISP_E_OVERFLOW out of range), texts parse as numbers (DISP_E_TYPEMISMATCH
// when they are not), VT_EMPTY reads as 0 or "". dest may equal src.
CV_EXPORT HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);
}

// ---- IUnknown, IDispatch ------------------------------------------------------------------
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD LCID;
#define DISPID_UNKNOWN (-1)
#define DISPID_PROPERTYPUT (-3)
#define DISPID_ABOUTBOX (-552)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // last argument first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  HRESULT scode;
};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// QueryInterface of an object with one interface besides IUnknown: hands out
// self (AddRef'ed) for IID_IUnknown and `own`, else E_NOINTERFACE.
CV_EXPORT HRESULT QueryInterfaceFor(IUnknown* self, REFIID iid, REFIID own, void** object);

class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};

// ---- Type description -------------------------------------------------------------------
enum class MemberKind : uint8_t { Property, Method, Event };

struct MemberDesc {
  DISPID id;
  const char* name;
  MemberKind kind;
  VARTYPE result;                   // VT_EMPTY: nothing returned
  std::vector<VARTYPE> params;      // in call order
  std::vector<const char*> paramNames;
};

struct InterfaceDesc {
  const char* name;
  IID iid;
  std::vector<MemberDesc> members;
  const MemberDesc* Find(DISPID id) const;
  const MemberDesc* FindName(const std::string& name) const;  // ignores case
};

// The type information of one interface, answering names and ids.
class ITypeInfo : public IUnknown {
 public:
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // The member's name first, then its parameter names.
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) = 0;
  virtual HRESULT GetMemberCount(UINT* count) = 0;
  virtual HRESULT GetMemberId(UINT index, MEMBERID* id) = 0;

 protected:
  ~ITypeInfo() = default;
};

// A type information object over a static description (AddRef'ed for the caller).
CV_EXPORT ITypeInfo* CreateTypeInfo(const InterfaceDesc* desc);

// Server side of IDispatch::Invoke over a description: checks the flags and
// the argument count, converts the arguments into the declared kinds (in
// call order, so args[0] is the first), and runs the handler. The handler
// answers a property get or method result in *result (already VariantInit'ed).
// Every C++ exception the handler throws becomes DISP_E_EXCEPTION.
struct InvokeCall {
  const MemberDesc* member;
  WORD flags;               // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
  std::vector<VARIANT> args;  // converted; freed by DispatchInvoke
};
typedef std::function<HRESULT(const InvokeCall& call, VARIANT* result)> InvokeHandler;
CV_EXPORT HRESULT DispatchInvoke(const InterfaceDesc& desc, DISPID id, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* argError, const InvokeHandler& handler);
CV_EXPORT HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count,
                                        DISPID* ids);

// Client side: calls a member by dispatch id with arguments in call order
// (packed last-first as IDispatch expects).
CV_EXPORT HRESULT InvokeById(IDispatch* target, DISPID id, WORD flags,
                             const std::vector<VARIANT>& args, VARIANT* result);

// VARIANT builders for callers (the BSTR one allocates; clear it after use).
CV_EXPORT VARIANT VariantFromLong(LONG value);
CV_EXPORT VARIANT VariantFromDouble(double value);
CV_EXPORT VARIANT VariantFromUtf8(const std::string& text);

// ---- Class factories and in-process servers ------------------------------------------------
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

typedef HRESULT (*DllGetClassObjectFn)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*DllCanUnloadNowFn)();
typedef HRESULT (*DllRegisterServerFn)();

// Counts objects and server locks of a module, for DllCanUnloadNow.
class CV_EXPORT ModuleLockCount {
 public:
  void Lock() { count_.fetch_add(1); }
  void Unlock() { count_.fetch_sub(1); }
  bool Idle() const { return count_.load() == 0; }

 private:
  std::atomic<long> count_{0};
};

// ---- Connection points -------------------------------------------------------------------
class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// The source side of one event interface: keeps the advised sinks (their
// IDispatch) and fires events by dispatch id. Embedded in the source object,
// whose reference count it borrows through `owner`.
class CV_EXPORT ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  // Calls every sink's Invoke (DISPATCH_METHOD) with args in call order.
  void Fire(DISPID id, const std::vector<VARIANT>& args);
  size_t SinkCount() const;
  void UnadviseAll();

 private:
  IUnknown* owner_;
  IConnectionPointContainer* container_;
  IID iid_;
  mutable std::mutex mutex_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD nextCookie_ = 1;
};

// ---- Registration store ------------------------------------------------------------------
// A text file of "key=value" lines, keys in the backslash form of the system
// registry ("CLSID\{...}\InprocServer32"). The file is CORVANE_REGISTRY when
// that is set, else $HOME/.corvane/registry; tests point it elsewhere.
namespace platform {
CV_EXPORT void SetRegistryPath(const std::string& path);
CV_EXPORT std::string RegistryPath();
// Makes the store refuse writes of keys that start with the prefix (tests
// reach the registration failure paths with it); "" lifts the refusal.
CV_EXPORT void SetRegistryRefusedPrefix(const std::string& prefix);
}  // namespace platform

// Each call reads and rewrites the file; false when the file cannot be read
// or written. Keys compare ignoring case. RegStoreDeleteTree removes the key
// and every key below it.
CV_EXPORT bool RegStoreSet(const std::string& key, const std::string& value);
CV_EXPORT bool RegStoreGet(const std::string& key, std::string* value);
CV_EXPORT bool RegStoreDeleteTree(const std::string& key);

// ---- Object creation ------------------------------------------------------------------------
#define CLSCTX_INPROC_SERVER 0x1

extern "C" {
CV_EXPORT HRESULT CoInitialize(void* reserved);
CV_EXPORT void CoUninitialize();
// Finds the class's InprocServer32 module in the store, loads it (kept loaded
// until CoFreeUnusedLibraries finds it idle) and asks its factory.
CV_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                   void** object);
CV_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid,
                                   void** object);
CV_EXPORT HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
CV_EXPORT void CoFreeUnusedLibraries();
}
