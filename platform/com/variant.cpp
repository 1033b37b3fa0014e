// VARIANT life cycle and conversions between the four kinds.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com.h"

namespace {

// Creates, clears, copies and converts VARIANT values that are empty, a LONG, a double or a
// string. Copy and conversion build the new value in a local first and replace the destination
// only on success, so a failure leaves it unchanged. VariantClear frees the string a value owns,
// so a destination must be initialised before it is passed in.
bool KnownKind(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_I4 || vt == VT_R8 || vt == VT_BSTR; }

HRESULT ParseNumber(BSTR text, double* out) {
  std::string s = Utf8FromBstr(text);
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  s = s.substr(a, b - a);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  // Only plain decimal numbers: no hexadecimal, infinities or NaNs.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return DISP_E_TYPEMISMATCH;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(s.c_str(), &end);
  // Catches what the character test lets through: in "1-2" the number ends at the minus sign.
  if (end != s.c_str() + s.size()) return DISP_E_TYPEMISMATCH;
  // Only overflow is an error; a number too small for a double is accepted as strtod returns it.
  if (errno == ERANGE && std::isinf(value)) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

HRESULT ToLong(double value, LONG* out) {
  if (!std::isfinite(value)) return DISP_E_OVERFLOW;
  const double r = std::nearbyint(value);  // half to even in the default mode
  // Tested after rounding and before the cast, which is undefined out of range. 2.5 gives 2 and
  // 3.5 gives 4; 2147483647.4 still fits, 2147483647.5 does not.
  if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
  *out = static_cast<LONG>(r);
  return S_OK;
}

}  // namespace

extern "C" void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

extern "C" HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // An unknown kind is left untouched, since nothing here knows what it owns.
  if (!KnownKind(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

extern "C" HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!KnownKind(src->vt)) return DISP_E_BADVARTYPE;
  // Copying a value onto itself needs no new string.
  if (dest == src) return S_OK;
  VARIANT tmp;
  VariantInit(&tmp);
  tmp.vt = src->vt;
  if (src->vt == VT_BSTR) {
    if (src->bstrVal != nullptr) {
      // Copies by stored length, so embedded zeros survive; both values then own separate strings.
      tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (tmp.bstrVal == nullptr) return E_OUTOFMEMORY;
    }
  } else if (src->vt == VT_I4) {
    tmp.lVal = src->lVal;
  } else if (src->vt == VT_R8) {
    tmp.dblVal = src->dblVal;
  }
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

extern "C" HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!KnownKind(src->vt) || !KnownKind(vt)) return DISP_E_BADVARTYPE;
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_I4:
      // An empty source matches no branch below and leaves the zero from VariantInit, so it
      // converts to 0; the same holds for VT_R8.
      out.vt = VT_I4;
      if (src->vt == VT_I4) {
        out.lVal = src->lVal;
      } else if (src->vt == VT_R8) {
        hr = ToLong(src->dblVal, &out.lVal);
      } else if (src->vt == VT_BSTR) {
        double d = 0;
        hr = ParseNumber(src->bstrVal, &d);
        // Text goes through double, so " 1e3 " becomes 1000 and "2.5" rounds to 2.
        if (SUCCEEDED(hr)) hr = ToLong(d, &out.lVal);
      }
      break;
    case VT_R8:
      out.vt = VT_R8;
      if (src->vt == VT_I4) {
        out.dblVal = src->lVal;
      } else if (src->vt == VT_R8) {
        out.dblVal = src->dblVal;
      } else if (src->vt == VT_BSTR) {
        hr = ParseNumber(src->bstrVal, &out.dblVal);
      }
      break;
    case VT_BSTR: {
      out.vt = VT_BSTR;
      // Stays empty for an empty source, which gives a zero-length string, not a null one.
      char buf[64] = "";
      if (src->vt == VT_BSTR) {
        out.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (out.bstrVal == nullptr && src->bstrVal != nullptr) hr = E_OUTOFMEMORY;
        break;
      }
      if (src->vt == VT_I4) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(src->lVal));
      // 15 digits print 0.1 as "0.1", but a value such as 1/3 does not come back exactly.
      if (src->vt == VT_R8) std::snprintf(buf, sizeof buf, "%.15g", src->dblVal);
      out.bstrVal = BstrFromUtf8(buf);
      if (out.bstrVal == nullptr) hr = E_OUTOFMEMORY;
      break;
    }
    default:
      hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  // Clearing this late lets dest and src be the same variant.
  VariantClear(dest);  // the source has been read in full
  *dest = out;
  return S_OK;
}

VARIANT VariantFromLong(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT VariantFromDouble(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT VariantFromUtf8(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // If the allocation fails, the result is a VT_BSTR with a null pointer, which reads as empty
  // text. The caller owns the string and must clear the variant.
  v.bstrVal = BstrFromUtf8(text);
  return v;
}
