// CCorvane: the program's handle on the recording control. Every member is
// one automation call by dispatch id on the user-interface thread; the
// wrapper decides nothing itself.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com.h"

// A call the control could not take at the automation level (no control,
// an exception inside the control, a member it does not have).
class CDispatchError : public std::runtime_error {
 public:
  CDispatchError(DISPID id, HRESULT hr);
  DISPID m_dispid;
  HRESULT m_hr;
};

class CCorvane {
 public:
  CCorvane() = default;
  ~CCorvane();
  CCorvane(const CCorvane&) = delete;
  CCorvane& operator=(const CCorvane&) = delete;

  // Holds a reference to the control's dispatch interface (null detaches).
  void Attach(IDispatch* control);
  IDispatch* GetDispatch() const { return m_pControl; }

  std::string GetStrBuf();
  long GetSector();
  long GetSectors();
  long GetPTrack();
  long GetCDMaxSectors();
  long GetDriveCount();
  long IsDiscBlank(long deviceId);
  long GetVendorID(long deviceId);
  long GetProductID(long deviceId);
  long SendToBurner(long deviceId, const std::string& discTitle, long speed, long flags, long cbAddress);
  long Status(long a, long b, long c);
  long LockDrive(long deviceId);
  long UnLockDrive(long deviceId);
  long GetTopBurnSpeed(long deviceId);
  long CheckFile(const std::string& fileName);
  long AddAudioFile(const std::string& fileName);
  void AbortJob();
  long GetDriveID(long deviceIndex);

 private:
  // Arguments in call order; the result converted to a long (VT_EMPTY 0).
  long CallLong(DISPID id, WORD flags, std::vector<VARIANT> args);
  IDispatch* m_pControl = nullptr;
};
