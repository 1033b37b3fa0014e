// The compiled-in type library: _DCorvane and _DCorvaneEvents.
#include "control/ctrl.h"

namespace {
// Describes the control's dispatch interface and its event interface as static tables. Each row
// gives a member's dispatch id, name, kind, value or return type, parameter types and parameter
// names. The two accessors each build their table on the first call and then return a reference to
// that same object, so callers must not free it. These short constants only keep the rows compact.
constexpr MemberKind P = MemberKind::Property;
constexpr MemberKind M = MemberKind::Method;
}  // namespace

// Parameter types and names are parallel lists, so they must keep the same length and order: in
// SendToBurner the second type, VT_BSTR, belongs to DiscTitle. VT_EMPTY as the return type marks a
// method that returns nothing, such as OpenTray. Clients may bind to the ids early or look members
// up by name, so changing either can break them.
const InterfaceDesc& CorvaneDispatchDesc() {
  static const InterfaceDesc desc{
      "_DCorvane",
      DIID__DCorvane,
      {
          {DISPID_CV_STRBUF, "strBuf", P, VT_BSTR, {}, {}},
          {DISPID_CV_SPEED, "Speed", P, VT_I4, {}, {}},
          {DISPID_CV_SECTOR, "Sector", P, VT_I4, {}, {}},
          {DISPID_CV_SECTORS, "Sectors", P, VT_I4, {}, {}},
          {DISPID_CV_PTRACK, "PTrack", P, VT_I4, {}, {}},
          {DISPID_CV_CDMAXSECTORS, "CDMaxSectors", P, VT_I4, {}, {}},
          {DISPID_CV_TOPBURNSPEED, "TopBurnSpeed", P, VT_I4, {}, {}},
          {DISPID_CV_BITRATE, "Bitrate", P, VT_I4, {}, {}},
          {DISPID_CV_CHANNELS, "Channels", P, VT_I4, {}, {}},
          {DISPID_CV_GETDRIVECOUNT, "GetDriveCount", M, VT_I4, {}, {}},
          {DISPID_CV_OPENTRAY, "OpenTray", M, VT_EMPTY, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_CLOSETRAY, "CloseTray", M, VT_EMPTY, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_ISDISCBLANK, "IsDiscBlank", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_GETVENDORID, "GetVendorID", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_GETPRODUCTID, "GetProductID", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_GETFIRMWAREREV, "GetFirmwareRev", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_GETDEVICETYPE, "GetDeviceType", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_DEVICEREADY, "DeviceReady", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_SENDTOBURNER,
           "SendToBurner",
           M,
           VT_I4,
           {VT_I4, VT_BSTR, VT_I4, VT_I4, VT_I4},
           {"DeviceID", "DiscTitle", "Speed", "Flags", "cbAddress"}},
          {DISPID_CV_STATUS,
           "Status",
           M,
           VT_I4,
           {VT_I4, VT_I4, VT_I4},
           {"track", "Sector", "Sectors"}},
          {DISPID_CV_LOCKDRIVE, "LockDrive", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_UNLOCKDRIVE, "UnLockDrive", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_GETTOPBURNSPEED, "GetTopBurnSpeed", M, VT_I4, {VT_I4}, {"DeviceID"}},
          {DISPID_CV_CHECKFILE, "CheckFile", M, VT_I4, {VT_BSTR}, {"fileName"}},
          {DISPID_CV_ADDAUDIOFILE, "AddAudioFile", M, VT_I4, {VT_BSTR}, {"fileName"}},
          {DISPID_CV_ABORTJOB, "AbortJob", M, VT_EMPTY, {}, {}},
          {DISPID_CV_RIPWAVE,
           "RipWave",
           M,
           VT_I4,
           {VT_I4, VT_BSTR, VT_I4, VT_I4},
           {"DeviceID", "outfilname", "track", "cbAddress"}},
          {DISPID_CV_RIPMP3,
           "RipMP3",
           M,
           VT_I4,
           {VT_I4, VT_BSTR, VT_I4, VT_I4},
           {"DeviceID", "outfilname", "track", "cbAddress"}},
          {DISPID_CV_GETDRIVEID, "GetDriveID", M, VT_I4, {VT_I4}, {"DeviceIndex"}},
          {DISPID_ABOUTBOX, "AboutBox", M, VT_EMPTY, {}, {}},
      }};
  return desc;
}

// The container's sink receives these events; the control only fires them. Both carry one VT_R8
// argument, matching the doubles that OnTimer passes to FireEvent: nPercent runs up to 100 and
// nTime is in seconds. A change of type here has to be made there as well.
const InterfaceDesc& CorvaneEventsDesc() {
  static const InterfaceDesc desc{
      "_DCorvaneEvents",
      DIID__DCorvaneEvents,
      {
          {DISPID_CV_PERCENTDONE, "PercentDone", M, VT_EMPTY, {VT_R8}, {"nPercent"}},
          {DISPID_CV_TIMELEFT, "TimeLeft", M, VT_EMPTY, {VT_R8}, {"nTime"}},
      }};
  return desc;
}
