// What a host needs to drive the Corvane control: its identifiers, the
// dispatch ids of _DCorvane and _DCorvaneEvents, the job notification
// message and the codes the control answers.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/window.h"

// {DA49B763-8472-11D5-A844-0080AE000001} ...
inline constexpr GUID LIBID_CORVANELib = {0xDA49B763, 0x8472, 0x11D5,
                                          {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};
inline constexpr GUID DIID__DCorvane = {0xDA49B764, 0x8472, 0x11D5,
                                        {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};
inline constexpr GUID DIID__DCorvaneEvents = {0xDA49B765, 0x8472, 0x11D5,
                                              {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};
inline constexpr GUID CLSID_Corvane = {0xDA49B766, 0x8472, 0x11D5,
                                       {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};
inline constexpr GUID CLSID_CorvanePropPage = {0xDA49B767, 0x8472, 0x11D5,
                                               {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};

#define CORVANE_PROGID "CORVANE.CorvaneCtrl.1"
#define CORVANE_PAGE_PROGID "CORVANE.CorvanePropPage.1"
#define CORVANE_MODULE "CORVANE.OCX"

// _DCorvane
enum : DISPID {
  DISPID_CV_STRBUF = 1,
  DISPID_CV_SPEED = 2,
  DISPID_CV_SECTOR = 3,
  DISPID_CV_SECTORS = 4,
  DISPID_CV_PTRACK = 5,
  DISPID_CV_CDMAXSECTORS = 6,
  DISPID_CV_TOPBURNSPEED = 7,
  DISPID_CV_BITRATE = 8,
  DISPID_CV_CHANNELS = 9,
  DISPID_CV_GETDRIVECOUNT = 10,
  DISPID_CV_OPENTRAY = 11,
  DISPID_CV_CLOSETRAY = 12,
  DISPID_CV_ISDISCBLANK = 13,
  DISPID_CV_GETVENDORID = 14,
  DISPID_CV_GETPRODUCTID = 15,
  DISPID_CV_GETFIRMWAREREV = 16,
  DISPID_CV_GETDEVICETYPE = 17,
  DISPID_CV_DEVICEREADY = 18,
  DISPID_CV_SENDTOBURNER = 19,
  DISPID_CV_STATUS = 20,
  DISPID_CV_LOCKDRIVE = 21,
  DISPID_CV_UNLOCKDRIVE = 22,
  DISPID_CV_GETTOPBURNSPEED = 23,
  DISPID_CV_CHECKFILE = 24,
  DISPID_CV_ADDAUDIOFILE = 25,
  DISPID_CV_ABORTJOB = 26,
  DISPID_CV_RIPWAVE = 27,
  DISPID_CV_RIPMP3 = 28,
  DISPID_CV_GETDRIVEID = 29,
};

// _DCorvaneEvents
enum : DISPID { DISPID_CV_PERCENTDONE = 1, DISPID_CV_TIMELEFT = 2 };

// Sent to the host window given as cbAddress: wParam a stage (2, 4, 5),
// 255 for an end (lParam 4 extraction, 5 lead-out) or a negative code.
#define WM_JOB_NOTIFY (WM_USER + 100)

// The block lParam points at during a progress message.
struct JobProgressView {
  int32_t track;
  int32_t sectorsDone;
  int32_t sectorsTotal;
};

// Stages that Status returns.
enum : int32_t {
  JOB_STAGE_IDLE = 0,
  JOB_STAGE_LEADIN = 1,
  JOB_STAGE_DATA = 2,
  JOB_STAGE_EXTRACT = 4,
  JOB_STAGE_LEADOUT = 5,
  JOB_STAGE_ABORTED = -99,
};

// Codes of the control (besides the engine's).
enum : int32_t {
  CV_ERR_NO_DRIVE = -1000,
  CV_ERR_NOT_FOUND = -1002,
  CV_ERR_TOO_LONG = -1003,
  CV_ERR_JOB_RUNNING = -1004,
  CV_ERR_NO_TRACKS = -116,
  CV_ERR_NOT_READY = -38,
};

#define CV_MAX_SECTORS 333000
#define CV_TIMER_ID 1066
#define CV_TIMER_MS 15
