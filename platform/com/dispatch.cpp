// Type information and the server and client sides of IDispatch::Invoke.
#include <atomic>
#include <cctype>
#include <cstring>

#include "platform/com.h"

namespace {

// Drives late-bound calls from a table of members, an InterfaceDesc. Names are looked up without
// regard to case and turned into ids, which a TypeInfo object also lists. On the server side,
// DispatchInvoke finds the member, checks the flags and the argument count, converts the arguments
// to the declared types and calls the handler. On the client side, InvokeById packs arguments in
// the reversed order that DispatchInvoke undoes.
bool SameNameNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // tolower takes an int that must fit an unsigned char, so a negative char has to be cast
    // first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

class TypeInfo final : public ITypeInfo {
 public:
  explicit TypeInfo(const InterfaceDesc* desc) : desc_(desc) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryInterfaceFor(this, iid, IID_ITypeInfo, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return DispatchGetIDsOfNames(*desc_, names, count, ids);
  }
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
    if (count == nullptr || (names == nullptr && maxNames > 0)) return E_INVALIDARG;
    *count = 0;
    const MemberDesc* m = desc_->Find(id);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    // The member's own name comes first, then its parameters. With two parameters and maxNames 2,
    // the caller gets the member and the first parameter, and count is 2. The caller must free the
    // strings.
    std::vector<const char*> all{m->name};
    all.insert(all.end(), m->paramNames.begin(), m->paramNames.end());
    for (const char* n : all) {
      if (*count >= maxNames) break;
      names[*count] = BstrFromUtf8(n);
      ++*count;
    }
    return S_OK;
  }
  HRESULT GetMemberCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<UINT>(desc_->members.size());
    return S_OK;
  }
  HRESULT GetMemberId(UINT index, MEMBERID* id) override {
    if (id == nullptr) return E_INVALIDARG;
    if (index >= desc_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    *id = desc_->members[index].id;
    return S_OK;
  }

 private:
  ~TypeInfo() = default;
  // Not owned: the description must outlive this object.
  const InterfaceDesc* desc_;
  // Starts at 1, so the creator holds the first reference and must release it.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

const MemberDesc* InterfaceDesc::Find(DISPID id) const {
  for (const MemberDesc& m : members)
    if (m.id == id) return &m;
  return nullptr;
}

const MemberDesc* InterfaceDesc::FindName(const std::string& n) const {
  for (const MemberDesc& m : members)
    if (SameNameNoCase(n, m.name)) return &m;
  return nullptr;
}

ITypeInfo* CreateTypeInfo(const InterfaceDesc* desc) { return new TypeInfo(desc); }

HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count,
                              DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  const MemberDesc* m = desc.FindName(Utf8FromBstr(names[0]));
  HRESULT hr = S_OK;
  ids[0] = m != nullptr ? m->id : DISPID_UNKNOWN;
  if (m == nullptr) hr = DISP_E_UNKNOWNNAME;
  // Further names are parameter names: their positions.
  for (UINT i = 1; i < count; ++i) {
    // Every slot is filled even after a failure, so the caller can see which names were not found.
    ids[i] = DISPID_UNKNOWN;
    if (m == nullptr) continue;
    const std::string p = Utf8FromBstr(names[i]);
    // The id of a parameter is its index: for parameters "a" and "b", the name "B" gives 1.
    for (size_t k = 0; k < m->paramNames.size(); ++k)
      if (SameNameNoCase(p, m->paramNames[k])) ids[i] = static_cast<DISPID>(k);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const InterfaceDesc& desc, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argError,
                       const InvokeHandler& handler) {
  const MemberDesc* m = desc.Find(id);
  if (m == nullptr || m->kind == MemberKind::Event) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A null params block counts as a call without arguments, so the checks below need no null case.
  if (params == nullptr) params = &none;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;

  InvokeCall call{m, 0, {}};
  std::vector<VARTYPE> kinds;
  if (m->kind == MemberKind::Property) {
    // Put is tested before get, so a call with both flags is a put.
    if (flags & DISPATCH_PROPERTYPUT) {
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      if (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
      call.flags = DISPATCH_PROPERTYPUT;
      // For a property, the result type is also the type that a new value is converted to.
      kinds.push_back(m->result);
    } else if (flags & DISPATCH_PROPERTYGET) {
      if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
      call.flags = DISPATCH_PROPERTYGET;
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
  } else {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != m->params.size()) return DISP_E_BADPARAMCOUNT;
    call.flags = DISPATCH_METHOD;
    kinds = m->params;
  }

  const UINT n = static_cast<UINT>(kinds.size());
  call.args.resize(n);
  for (VARIANT& v : call.args) VariantInit(&v);
  auto freeArgs = [&call] {
    for (VARIANT& v : call.args) VariantClear(&v);
  };
  for (UINT i = 0; i < n; ++i) {
    // With three arguments, call.args[0] comes from slot 2 and call.args[2] from slot 0, so the
    // handler sees them in declared order.
    const UINT slot = n - 1 - i;  // the last argument comes first
    // Converts into copies owned by this call; the caller's arguments stay as they were.
    const HRESULT hr = VariantChangeType(&call.args[i], &params->rgvarg[slot], 0, kinds[i]);
    if (FAILED(hr)) {
      // Reports the position in the caller's reversed array, not the declared one: a bad first
      // argument of three gives 2.
      if (argError != nullptr) *argError = slot;
      freeArgs();
      return hr;
    }
  }

  VARIANT local;
  VariantInit(&local);
  VARIANT* out = result != nullptr ? result : &local;
  // Initialised, not cleared: a string that the caller left in here would not be freed.
  if (result != nullptr) VariantInit(result);
  HRESULT hr;
  // No C++ exception may cross the COM boundary, so each one becomes DISP_E_EXCEPTION with an
  // empty result. A failure code returned by the handler passes through unchanged.
  try {
    hr = handler(call, out);
  } catch (...) {
    VariantClear(out);
    if (excep != nullptr) {
      std::memset(excep, 0, sizeof *excep);
      excep->scode = E_UNEXPECTED;
    }
    hr = DISP_E_EXCEPTION;
  }
  // Frees a result that the caller did not ask for; if the caller passed its own, local is still
  // empty.
  VariantClear(&local);
  freeArgs();
  return hr;
}

HRESULT InvokeById(IDispatch* target, DISPID id, WORD flags, const std::vector<VARIANT>& args,
                   VARIANT* result) {
  if (target == nullptr) return E_POINTER;
  std::vector<VARIANT> packed(args.rbegin(), args.rend());  // shallow: the caller owns them
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS p{packed.empty() ? nullptr : packed.data(), nullptr,
               static_cast<UINT>(packed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    // A put must name its single value with DISPID_PROPERTYPUT. The pointer refers to a local,
    // which lives until Invoke returns.
    p.rgdispidNamedArgs = &putId;
    p.cNamedArgs = 1;
  }
  UINT argError = 0;
  return target->Invoke(id, IID_NULL, 0, flags, &p, result, nullptr, &argError);
}
