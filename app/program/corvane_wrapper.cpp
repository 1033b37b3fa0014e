/*
 * Forwards calls to the recording control through its dispatch interface and turns the answers
 * into plain longs and strings. The one-line members pack their arguments into VARIANTs and go
 * through CallLong; text comes back through GetStrBuf, which reads a property. Both throw
 * CDispatchError when no control is attached or the call fails, so a returned number never stands
 * for a failed call.
 */
#include "app/program/corvane_wrapper.h"

#include <cstdio>

#include "control/corvane.h"

namespace {

std::string DescribeFailure(DISPID id, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "The recording control did not answer call %d (0x%08X).", static_cast<int>(id),
                static_cast<unsigned>(hr));
  return text;
}

void ClearAll(std::vector<VARIANT>& args) {
  for (VARIANT& v : args) VariantClear(&v);
}

}  // namespace

CDispatchError::CDispatchError(DISPID id, HRESULT hr)
    : std::runtime_error(DescribeFailure(id, hr)), m_dispid(id), m_hr(hr) {}

CCorvane::~CCorvane() { Attach(nullptr); }

void CCorvane::Attach(IDispatch* control) {
  // The new reference is taken before the old one is dropped: attaching the same control again
  // could otherwise destroy it between the two steps.
  if (control != nullptr) control->AddRef();
  if (m_pControl != nullptr) m_pControl->Release();
  m_pControl = control;
}

long CCorvane::CallLong(DISPID id, WORD flags, std::vector<VARIANT> args) {
  if (m_pControl == nullptr) {
    // The VARIANTs were handed over by value, so nobody else clears them: they are freed here as
    // well before the throw.
    ClearAll(args);
    throw CDispatchError(id, E_POINTER);
  }
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = InvokeById(m_pControl, id, flags, args, &result);
  ClearAll(args);
  if (FAILED(hr)) {
    VariantClear(&result);
    throw CDispatchError(id, hr);
  }
  if (result.vt == VT_EMPTY) return 0;
  VARIANT number;
  VariantInit(&number);
  const HRESULT converted = VariantChangeType(&number, &result, 0, VT_I4);
  // The source is cleared only after the conversion has read it; number is a VT_I4 and owns
  // nothing, so it needs no clearing.
  VariantClear(&result);
  if (FAILED(converted)) throw CDispatchError(id, converted);
  return number.lVal;
}

// CallLong cannot serve here, as it would try to turn the text into a number.
std::string CCorvane::GetStrBuf() {
  if (m_pControl == nullptr) throw CDispatchError(DISPID_CV_STRBUF, E_POINTER);
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = InvokeById(m_pControl, DISPID_CV_STRBUF, DISPATCH_PROPERTYGET, {}, &result);
  if (FAILED(hr)) {
    VariantClear(&result);
    throw CDispatchError(DISPID_CV_STRBUF, hr);
  }
  // Copied out before VariantClear frees the BSTR; a result of another type gives an empty string,
  // not an error.
  std::string text = result.vt == VT_BSTR ? Utf8FromBstr(result.bstrVal) : std::string();
  VariantClear(&result);
  return text;
}

long CCorvane::GetSector() { return CallLong(DISPID_CV_SECTOR, DISPATCH_PROPERTYGET, {}); }
long CCorvane::GetSectors() { return CallLong(DISPID_CV_SECTORS, DISPATCH_PROPERTYGET, {}); }
long CCorvane::GetPTrack() { return CallLong(DISPID_CV_PTRACK, DISPATCH_PROPERTYGET, {}); }
long CCorvane::GetCDMaxSectors() { return CallLong(DISPID_CV_CDMAXSECTORS, DISPATCH_PROPERTYGET, {}); }
long CCorvane::GetDriveCount() { return CallLong(DISPID_CV_GETDRIVECOUNT, DISPATCH_METHOD, {}); }
long CCorvane::IsDiscBlank(long id) {
  return CallLong(DISPID_CV_ISDISCBLANK, DISPATCH_METHOD, {VariantFromLong(id)});
}
long CCorvane::GetVendorID(long id) {
  return CallLong(DISPID_CV_GETVENDORID, DISPATCH_METHOD, {VariantFromLong(id)});
}
long CCorvane::GetProductID(long id) {
  return CallLong(DISPID_CV_GETPRODUCTID, DISPATCH_METHOD, {VariantFromLong(id)});
}
// The arguments travel by position, not by name, so the five values must keep this order.
long CCorvane::SendToBurner(long id, const std::string& title, long speed, long flags, long cbAddress) {
  return CallLong(DISPID_CV_SENDTOBURNER, DISPATCH_METHOD,
                  {VariantFromLong(id), VariantFromUtf8(title), VariantFromLong(speed), VariantFromLong(flags),
                   VariantFromLong(cbAddress)});
}
long CCorvane::Status(long a, long b, long c) {
  return CallLong(DISPID_CV_STATUS, DISPATCH_METHOD, {VariantFromLong(a), VariantFromLong(b), VariantFromLong(c)});
}
long CCorvane::LockDrive(long id) { return CallLong(DISPID_CV_LOCKDRIVE, DISPATCH_METHOD, {VariantFromLong(id)}); }
long CCorvane::UnLockDrive(long id) {
  return CallLong(DISPID_CV_UNLOCKDRIVE, DISPATCH_METHOD, {VariantFromLong(id)});
}
long CCorvane::GetTopBurnSpeed(long id) {
  return CallLong(DISPID_CV_GETTOPBURNSPEED, DISPATCH_METHOD, {VariantFromLong(id)});
}
long CCorvane::CheckFile(const std::string& f) {
  return CallLong(DISPID_CV_CHECKFILE, DISPATCH_METHOD, {VariantFromUtf8(f)});
}
long CCorvane::AddAudioFile(const std::string& f) {
  return CallLong(DISPID_CV_ADDAUDIOFILE, DISPATCH_METHOD, {VariantFromUtf8(f)});
}
// The result is dropped, but a call that fails still throws.
void CCorvane::AbortJob() { CallLong(DISPID_CV_ABORTJOB, DISPATCH_METHOD, {}); }
long CCorvane::GetDriveID(long index) {
  return CallLong(DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {VariantFromLong(index)});
}
