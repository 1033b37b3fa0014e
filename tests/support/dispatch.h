// Automation calls on a control by dispatch id, for the tests that host one.
// Header only: the tests that include it link the platform themselves.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/com.h"

namespace testsupport {

// Calls a method and answers its result as a long (0 when it is none); a
// failed call fails the test. The arguments are cleared.
inline LONG CallLong(IDispatch* target, DISPID id, std::vector<VARIANT> args) {
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = InvokeById(target, id, DISPATCH_METHOD, args, &r);
  for (VARIANT& v : args) VariantClear(&v);
  EXPECT_EQ(hr, S_OK) << "dispatch id " << id;
  return r.vt == VT_I4 ? r.lVal : 0;
}

// A long property (0 when it is none).
inline LONG LongProperty(IDispatch* target, DISPID id) {
  VARIANT r;
  VariantInit(&r);
  InvokeById(target, id, DISPATCH_PROPERTYGET, {}, &r);
  return r.vt == VT_I4 ? r.lVal : 0;
}

}  // namespace testsupport
