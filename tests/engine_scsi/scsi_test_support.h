// Shared pieces of the transport and device tests: a bus of scripted devices
// behind the ASPI stand-in, a concrete recorder, clocks and error capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"
#include "platform/kernel.h"

namespace scsitest {

using aspi::ScriptedAnswer;
using aspi::ScriptedProvider;

inline DeviceCreateRecord At(uint8_t adapter, uint8_t target, uint8_t lun = 0,
                             uint8_t kind = DEVICE_KIND_RECORDER) {
  DeviceCreateRecord r{};
  r.kind = kind;
  r.adapter = adapter;
  r.target = target;
  r.lun = lun;
  std::strcpy(r.vendor, "TEST");
  std::strcpy(r.product, "RECORDER");
  std::strcpy(r.revision, "1.0");
  return r;
}

// A recorder whose family slots do the least that lets the base class be seen.
class TestRecorder : public CCdRecorder {
 public:
  explicit TestRecorder(const DeviceCreateRecord& r) : CCdRecorder(r) {}
  int32_t CloseSession(uint8_t, uint8_t) override { return 0; }
  int32_t EraseDisc(bool) override { return 0; }
  int32_t FormatDisc(uint32_t, uint32_t) override { return 0; }
  int32_t GetLastWritableAddress(int32_t* lba) override {
    *lba = lastWritable;
    return 0;
  }
  int32_t GetNextWritableAddress(uint8_t, int32_t* lba) override {
    *lba = nextWritable;
    return 0;
  }
  int32_t SetWriteSpeed(uint8_t, bool) override { return 0; }
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override {
    return Write10(buffer, blockSize, static_cast<uint16_t>(count), address, 0);
  }
  int32_t StartDao(RecordOptions*) override { return 0; }
  int32_t FinishDao(RecordOptions*) override { return 0; }
  int32_t StartTrack(const void*) override { return 0; }
  int32_t AbortRecording() override { return 0; }
  int32_t PrepareWriteData(uint8_t*, uint32_t, uint32_t) override {
    ++prepared;
    return prepareResult;
  }
  int32_t SetTrackBlockLength(uint8_t, uint32_t) override { return trackBlockResult; }
  int32_t SetReadParameters(uint8_t, uint32_t) override {
    ++readParameterCalls;
    return readParameterResult;
  }
  void FixReadBuffer(uint8_t*, uint32_t, uint32_t count) override {
    ++fixCalls;
    fixedSectors += count;
  }

  int32_t lastWritable = 0;
  int32_t nextWritable = 0;
  int prepared = 0;
  int32_t prepareResult = 0;
  int32_t trackBlockResult = 0;
  int readParameterCalls = 0;
  int32_t readParameterResult = 0;
  int fixCalls = 0;
  uint32_t fixedSectors = 0;
};

// Sleeps return at once and are counted; waits block for real (in short
// slices) so that commands completing on the stand-in's threads are seen.
class CountingClock : public platform::Clock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) +
           offset_;
  }
  void SleepMs(uint32_t ms) override {
    sleeps.push_back(ms);
    offset_ += ms;
  }
  uint32_t BlockSliceMs(uint64_t deadlineMs) override {
    uint64_t now = NowMs();
    return now >= deadlineMs ? 0 : static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, 10));
  }
  std::vector<uint32_t> sleeps;

 private:
  std::atomic_uint64_t offset_{0};
};

// A bus with one scripted adapter; the engine's ASPI library is loaded.
class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<ScriptedProvider>(1, "SCRIPTED");
    provider->AddDevice(0, 0, 0, ScriptedProvider::MakeInquiry(5, "TEST", "RECORDER", "1.0"));
    aspi::InstallProviders({provider});
    ASSERT_EQ(LoadAspi(1), 0);
    platform::SetClock(&clock);
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    FreeHostAdapters();
    UnloadAspi();
    aspi::InstallProviders({});
  }

  std::vector<uint8_t> LastCdb() {
    auto log = provider->Log();
    return log.empty() ? std::vector<uint8_t>{} : log.back().cdb;
  }

  std::shared_ptr<ScriptedProvider> provider;
  CountingClock clock;
};

// Runs f and hands back the thrown record (or null when nothing was thrown).
template <class F>
std::unique_ptr<MSGVEC, void (*)(MSGVEC*)> Caught(F f) {
  try {
    f();
  } catch (MSGVEC* record) {
    return {record, FreeEngineError};
  }
  return {nullptr, FreeEngineError};
}

}  // namespace scsitest
