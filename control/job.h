// The job thread: one burn or rip at a time on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/kernel.h"
#include "platform/window.h"

class CScsiDevice;

enum : int32_t {
  JOB_EJECT = 1,
  JOB_LOAD = 2,
  JOB_BURN = 3,
  JOB_RIP_WAVE = 4,
  JOB_RIP_MP3 = 5,
  JOB_READ_DATA = 7,
};

class CJobThread {
 public:
  CJobThread() = default;
  CJobThread(const CJobThread&) = delete;
  CJobThread& operator=(const CJobThread&) = delete;
  virtual void Reset();
  virtual ~CJobThread();
  virtual int32_t Run();

  // 1 when the thread was made, 0 when not (or while one runs).
  int32_t Start();
  // Ends the job: result word 0, running 0, succeeded := (result == 0).
  int32_t Finish(int32_t result);
  bool IsRunning() const { return running_.load(); }
  bool Succeeded() const { return succeeded_.load() != 0; }
  int32_t ResultWord() const { return result_.load(); }
  // Waits until the thread has ended; with pumpSent the waiting thread
  // answers the messages sent to its windows meanwhile.
  void Join(bool pumpSent);

 protected:
  std::atomic<int32_t> result_{0};
  HANDLE thread_ = nullptr;  // kept until joined: the thread may still be returning
  std::atomic<int32_t> succeeded_{0};
  std::atomic<int32_t> running_{0};
  int32_t deleteOnFinish_ = 0;

 private:
  static DWORD ThreadStart(void* self);
};

class CDiscJob final : public CJobThread {
 public:
  CDiscJob() = default;
  ~CDiscJob() override;
  void Reset() override;
  int32_t Run() override;

  // No device -1000; a job running -1004; else 1 or 0 from Start.
  int32_t StartJob(CScsiDevice* device, int32_t op);

  void SetWindow(HWND window) { window_ = window; }
  void SetTrackList(void** list) { trackList_ = list; }
  void SetTestWrite(int32_t test) { testWrite_ = test; }
  void SetSpeed(uint8_t speed) { speed_ = speed; }
  // Fails (false) for a path of 260 bytes or more.
  bool SetOutputPath(const char* path);
  void SetRange(int32_t first, int32_t count, uint16_t blockSize);
  void SetMp3Output(int32_t bitrate, int32_t channels) {
    mp3Bitrate_ = bitrate;
    mp3Channels_ = channels;
  }
  CScsiDevice* Device() const { return device_.load(); }

 private:
  int32_t RunBurn();
  int32_t RunRipWave();
  int32_t RunRipMp3();
  // The extraction's callback of the MP3 rip: the PCM through the writer,
  // its frames into the file; a failed write throws -113.
  static void Mp3WriteCallback(intptr_t userData, const uint8_t* data, uint32_t blockSize, uint32_t count);
  void Notify(int32_t code);

  HANDLE outFile_ = nullptr;
  char outPath_[260] = {};
  int32_t dataSize_ = 0;
  uint16_t blockSize_ = 2352;
  int32_t firstLba_ = 0;
  int32_t sectorCount_ = 0;
  int32_t mp3Bitrate_ = 0;
  int32_t mp3Channels_ = 0;
  void* mp3Config_ = nullptr;
  HWND window_ = 0;
  std::atomic<CScsiDevice*> device_{nullptr};
  int32_t testWrite_ = 0;
  uint8_t speed_ = 0;
  void** trackList_ = nullptr;
  int32_t op_ = 0;
  std::string failureText_;  // why the job failed, in words (empty: the code's message)
};

CDiscJob& TheJob();
// Frees the control's track list (titles, paths, entries) and forgets it.
void FreeTrackList();
