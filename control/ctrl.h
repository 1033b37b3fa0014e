// CCorvaneCtrl: the control object with its automation interface, its
// event source, and the control-wide state it shares with the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "control/corvane.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/window.h"

struct EngineEvent;
class CDiscJob;
class CScsiDevice;

// The progress block whose address goes out with the progress messages;
// written on the job thread, read on the user-interface thread.
struct JobProgress {
  std::atomic<int32_t> track{0};
  std::atomic<int32_t> sectorsDone{0};
  std::atomic<int32_t> sectorsTotal{0};
};
static_assert(sizeof(JobProgress) == sizeof(JobProgressView), "hosts read it as three words");

// The control-wide state: one set for the process.
struct ControlState {
  int32_t driveTable[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t driveCount = 0;
  std::atomic<HWND> hostWindow{0};
  std::atomic<HWND> controlWindow{0};  // receives the job's end
  std::atomic<int32_t> jobSerial{0};    // counts the jobs started
  std::atomic<bool> timerRunning{false};
  int32_t jobKind = 1;  // 1 burn, 0 rip
  HANDLE abortEvent = nullptr;
  void* trackList = nullptr;  // the engine's DiscTrackList, owned by the control
  JobProgress progress;
  std::atomic<int32_t> stage{0};
  double percent = 0.0;
  double timeLeft = 0.0;
  DWORD jobStart = 0;
  // Set while a control is being destroyed: the callback sends no more messages.
  std::atomic<bool> closing{false};
};
ControlState& Control();
CDiscJob& TheJob();

class CCorvaneCtrl final : public IDispatch, public IConnectionPointContainer {
 public:
  CCorvaneCtrl();
  CCorvaneCtrl(const CCorvaneCtrl&) = delete;
  CCorvaneCtrl& operator=(const CCorvaneCtrl&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excep, UINT* argError) override;
  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // Framework overrides.
  static const CLSID& GetClassID() { return CLSID_Corvane; }
  static UINT GetUserTypeNameID() { return 1; }
  static DWORD GetMiscStatus() { return 0x20191; }
  // The one property page.
  static const CLSID* GetPropPageIDs(ULONG* count);
  // The drawing hook: hosts keep the control invisible and there is no
  // drawing surface here, so nothing is drawn.
  struct DrawBounds {
    int32_t left, top, right, bottom;
  };
  void OnDraw(void* deviceContext, const DrawBounds& bounds);
  void DoPropExchange() {}
  void OnResetState() {}
  bool IsModified() const { return modified_; }
  HWND ControlWindow() const { return window_; }

  // Properties.
  std::string strBuf;
  int32_t Speed = 0, Sector = 0, Sectors = 0, PTrack = 0, CDMaxSectors = 0, TopBurnSpeed = 0,
          Bitrate = 0, Channels = 0;

  // _DCorvane methods (the automation layer converts the arguments).
  int32_t GetDriveCount();
  void OpenTray(int32_t deviceId);
  void CloseTray(int32_t deviceId);
  int32_t IsDiscBlank(int32_t deviceId);
  int32_t GetVendorID(int32_t deviceId);
  int32_t GetProductID(int32_t deviceId);
  int32_t GetFirmwareRev(int32_t deviceId);
  int32_t GetDeviceType(int32_t deviceId);
  int32_t DeviceReady(int32_t deviceId);
  int32_t SendToBurner(int32_t deviceId, const std::string& discTitle, int32_t speed,
                       int32_t flags, int32_t cbAddress);
  int32_t Status(int32_t track, int32_t sector, int32_t sectors);
  int32_t LockDrive(int32_t deviceId);
  int32_t UnLockDrive(int32_t deviceId);
  int32_t GetTopBurnSpeed(int32_t deviceId);
  int32_t CheckFile(const std::string& fileName);
  int32_t AddAudioFile(const std::string& fileName);
  void AbortJob();
  int32_t RipWave(int32_t deviceId, const std::string& outfilname, int32_t track,
                  int32_t cbAddress);
  int32_t RipMP3(int32_t deviceId, const std::string& outfilname, int32_t track,
                 int32_t cbAddress);
  int32_t GetDriveID(int32_t deviceIndex);
  void AboutBox();

  // Progress (the engine's callback runs on the job thread).
  static int32_t OnEngineEvent(intptr_t userData, const EngineEvent* event);
  static void ResetProgress();
  void OnTimer(UINT_PTR timerId);
  // Job ended (posted by the job thread): the progress timer stops.
  void OnJobEnded(int32_t serial);

 private:
  ~CCorvaneCtrl();
  HRESULT Dispatch(const InvokeCall& call, VARIANT* result);
  // The checks and set-up that both rips share; 0 or the code to answer.
  // Starts a prepared rip job (operation op) with the progress timer.
  int32_t StartRip(CScsiDevice* device, int32_t cbAddress, int32_t op);
  int32_t PrepareRip(int32_t deviceId, const std::string& outfilname, int32_t track,
                     int32_t cbAddress, CScsiDevice** device);
  int32_t StartProgressTimer();
  int32_t DriveText(int32_t deviceId, int which);
  void FireEvent(DISPID id, double value);
  static LRESULT CALLBACK_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::atomic<ULONG> refs_{1};
  bool modified_ = false;
  HWND window_ = 0;
  bool engineStarted_ = false;
  ConnectionPoint events_;
};

// Interface descriptions (the compiled-in type library).
const InterfaceDesc& CorvaneDispatchDesc();
const InterfaceDesc& CorvaneEventsDesc();

// A private message to the control's window: the job has ended.
#define WM_CV_JOB_ENDED (WM_USER + 0x1F0)
