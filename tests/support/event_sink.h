// An event sink for the tests: records each call's dispatch id and its one
// double argument, and counts its references.
#pragma once

#include <utility>
#include <vector>

#include "platform/com.h"

class RecordingSink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** o) override {
    return QueryInterfaceFor(static_cast<IDispatch*>(this), iid, IID_IDispatch, o);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    const bool one = p != nullptr && p->cArgs == 1 && p->rgvarg[0].vt == VT_R8;
    calls.push_back({id, one ? p->rgvarg[0].dblVal : -1.0});
    return S_OK;
  }
  ULONG refs = 0;
  std::vector<std::pair<DISPID, double>> calls;
};
