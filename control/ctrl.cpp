// CCorvaneCtrl: construction, the COM face and the automation dispatch.
#include "control/ctrl.h"

#include <thread>

#include "control/job.h"
#include "control/module.h"
#include "control/drives.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "engine/engine.h"

namespace {
// Engine start and stop follow the first and the last live control.
int g_liveControls = 0;
}  // namespace

// One state is shared by all live controls: the drive table, the abort event and the window of the
// newest control. It is built on the first call.
ControlState& Control() {
  static ControlState state;  // lives until the library unloads
  return state;
}

CCorvaneCtrl::CCorvaneCtrl()
    : events_(static_cast<IDispatch*>(this), this, DIID__DCorvaneEvents) {
  ModuleLocks().Lock();
  ControlState& s = Control();
  // Only the first live control sets up the shared engine; later ones just raise the count and add
  // their own window.
  if (g_liveControls++ == 0) {
    s.driveCount = 0;
    // -1 marks an empty slot. If the engine does not start, the drives are never listed, so the
    // table stays empty and the count stays 0.
    for (int32_t& id : s.driveTable) id = -1;
    RegisterMp3Decoding();  // MP3 songs are probed and decoded through the decoder
    engineStarted_ = EngineInit(0, 0, 0) == 0;
    if (engineStarted_) ListDrives(s.driveTable, &s.driveCount);
    SetEventCallback(&CCorvaneCtrl::OnEngineEvent, 0);
    // Manual reset, initially unsignalled: once set, the event stays set for every waiter until it
    // is reset explicitly.
    s.abortEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    SetAbortEvent(s.abortEvent);
    s.closing = false;
  }
  window_ = CreateMessageWindow(&CCorvaneCtrl::CALLBACK_WndProc, this);
  // The newest control takes over as the shared window.
  s.controlWindow = window_;
}

CCorvaneCtrl::~CCorvaneCtrl() {
  ControlState& s = Control();
  // Cleared only if it is still this control's window. With A created before B, destroying A
  // leaves B's window in place.
  if (s.controlWindow == window_) s.controlWindow = 0;
  if (--g_liveControls == 0) {
    // A job still running is aborted; messages it waits on are answered
    // while this thread waits for it, so the job can reach its end.
    CDiscJob& job = TheJob();
    if (job.IsRunning()) AbortJob();
    s.closing = true;
    // The job must have ended before the lines below take away the engine, the abort event and the
    // track list.
    job.Join(true);
    s.driveCount = 0;
    ClearEventCallback();
    EngineShutdown();
    // The engine lets go of the event before its handle is closed, so it never holds a closed
    // handle.
    SetAbortEvent(nullptr);
    if (s.abortEvent != nullptr) CloseHandle(s.abortEvent);
    s.abortEvent = nullptr;
    FreeTrackList();
  }
  if (window_ != 0) {
    KillTimer(window_, CV_TIMER_ID);
    DestroyWindow(window_);
  }
  events_.UnadviseAll();
  // Pairs with the Lock at the start of the constructor and comes last, so the module stays locked
  // throughout the teardown above.
  ModuleLocks().Unlock();
}

HRESULT CCorvaneCtrl::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown is answered with the IDispatch base, so each query for it yields the same pointer, as
  // COM's identity rule requires.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__DCorvane) {
    *object = static_cast<IDispatch*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The returned pointer carries its own reference, which the caller must release. The failing
  // paths return earlier and add none.
  AddRef();
  return S_OK;
}

ULONG CCorvaneCtrl::AddRef() { return ++refs_; }

ULONG CCorvaneCtrl::Release() {
  // The count is copied first because refs_ no longer exists once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CCorvaneCtrl::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CCorvaneCtrl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // GetTypeInfoCount reports one description, so 0 is the only valid index.
  if (index != 0) return DISP_E_BADINDEX;
  *info = CreateTypeInfo(&CorvaneDispatchDesc());
  return S_OK;
}

HRESULT CCorvaneCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return DispatchGetIDsOfNames(CorvaneDispatchDesc(), names, count, ids);
}

HRESULT CCorvaneCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT* argError) {
  // The shared helper handles the call against the member description and passes an InvokeCall to
  // the lambda, which brings it back to this object's Dispatch.
  return DispatchInvoke(CorvaneDispatchDesc(), id, flags, params, result, excep, argError,
                        [this](const InvokeCall& call, VARIANT* out) {
                          return Dispatch(call, out);
                        });
}

HRESULT CCorvaneCtrl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (iid != DIID__DCorvaneEvents) return CONNECT_E_NOCONNECTION;
  // The connection point is a member of the control, not a separate allocation; the reference
  // added here belongs to the caller.
  events_.AddRef();
  *point = &events_;
  return S_OK;
}

const CLSID* CCorvaneCtrl::GetPropPageIDs(ULONG* count) {
  // The array is static, so the returned pointer stays valid and the caller must not free it.
  static const CLSID pages[1] = {CLSID_CorvanePropPage};
  if (count != nullptr) *count = 1;
  return pages;
}

void CCorvaneCtrl::OnDraw(void*, const DrawBounds&) {
  // No drawing surface exists: the host keeps the control invisible.
}

void CCorvaneCtrl::FireEvent(DISPID id, double value) {
  events_.Fire(id, {VariantFromDouble(value)});
}

LRESULT CCorvaneCtrl::CALLBACK_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CCorvaneCtrl*>(GetWindowUserData(window));
  // Without a control attached to the window, every message gets 0 and even the default handling
  // is skipped.
  if (self == nullptr) return 0;
  switch (message) {
    case WM_TIMER:
      self->OnTimer(wParam);
      return 0;
    case WM_CV_JOB_ENDED:
      self->OnJobEnded(static_cast<int32_t>(wParam));
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

namespace {

HRESULT PutLong(const InvokeCall& call, int32_t* field, bool* modified) {
  *field = call.args[0].lVal;
  *modified = true;
  return S_OK;
}

void SetLong(VARIANT* out, int32_t value) {
  out->vt = VT_I4;
  out->lVal = value;
}

}  // namespace

// Runs one property access or method call. Arguments are read by position with no check of count
// or type, so they must already fit the member's description when they get here.
HRESULT CCorvaneCtrl::Dispatch(const InvokeCall& call, VARIANT* out) {
  const std::vector<VARIANT>& a = call.args;
  auto L = [&a](size_t i) { return static_cast<int32_t>(a[i].lVal); };
  auto S = [&a](size_t i) { return Utf8FromBstr(a[i].bstrVal); };
  const DISPID id = call.member->id;

  if (call.member->kind == MemberKind::Property) {
    // Slot id - 1 holds the field for each property id, so the order here must follow the dispatch
    // ids: DISPID_CV_BITRATE is 8 and finds Bitrate at index 7. Slot 0 is null because the string
    // property is handled before the lookup. A new numeric property needs its slot here too, or
    // the index runs past the table.
    int32_t* fields[] = {nullptr,   &Speed,        &Sector,  &Sectors, &PTrack,
                         &CDMaxSectors, &TopBurnSpeed, &Bitrate, &Channels};
    if (id == DISPID_CV_STRBUF) {
      if (call.flags == DISPATCH_PROPERTYPUT) {
        strBuf = S(0);
        modified_ = true;
        return S_OK;
      }
      out->vt = VT_BSTR;
      // The getter hands out a fresh string that the receiver of the VARIANT must free; null means
      // the allocation failed.
      out->bstrVal = BstrFromUtf8(strBuf);
      return out->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    int32_t* field = fields[id - 1];
    if (call.flags == DISPATCH_PROPERTYPUT) return PutLong(call, field, &modified_);
    SetLong(out, *field);
    return S_OK;
  }

  switch (id) {
    case DISPID_CV_GETDRIVECOUNT: SetLong(out, GetDriveCount()); break;
    // Methods without a result, such as this one, leave the output VARIANT untouched.
    case DISPID_CV_OPENTRAY: OpenTray(L(0)); break;
    case DISPID_CV_CLOSETRAY: CloseTray(L(0)); break;
    case DISPID_CV_ISDISCBLANK: SetLong(out, IsDiscBlank(L(0))); break;
    case DISPID_CV_GETVENDORID: SetLong(out, GetVendorID(L(0))); break;
    case DISPID_CV_GETPRODUCTID: SetLong(out, GetProductID(L(0))); break;
    case DISPID_CV_GETFIRMWAREREV: SetLong(out, GetFirmwareRev(L(0))); break;
    case DISPID_CV_GETDEVICETYPE: SetLong(out, GetDeviceType(L(0))); break;
    case DISPID_CV_DEVICEREADY: SetLong(out, DeviceReady(L(0))); break;
    case DISPID_CV_SENDTOBURNER:
      // The path is argument 1, between numeric arguments, so S and L must keep to the declared
      // parameter order.
      SetLong(out, SendToBurner(L(0), S(1), L(2), L(3), L(4)));
      break;
    case DISPID_CV_STATUS: SetLong(out, Status(L(0), L(1), L(2))); break;
    case DISPID_CV_LOCKDRIVE: SetLong(out, LockDrive(L(0))); break;
    case DISPID_CV_UNLOCKDRIVE: SetLong(out, UnLockDrive(L(0))); break;
    case DISPID_CV_GETTOPBURNSPEED: SetLong(out, GetTopBurnSpeed(L(0))); break;
    case DISPID_CV_CHECKFILE: SetLong(out, CheckFile(S(0))); break;
    case DISPID_CV_ADDAUDIOFILE: SetLong(out, AddAudioFile(S(0))); break;
    case DISPID_CV_ABORTJOB: AbortJob(); break;
    case DISPID_CV_RIPWAVE: SetLong(out, RipWave(L(0), S(1), L(2), L(3))); break;
    case DISPID_CV_RIPMP3: SetLong(out, RipMP3(L(0), S(1), L(2), L(3))); break;
    case DISPID_CV_GETDRIVEID: SetLong(out, GetDriveID(L(0))); break;
    case DISPID_ABOUTBOX: AboutBox(); break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}
