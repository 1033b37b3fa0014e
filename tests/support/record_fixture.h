// Shared pieces of the recording tests: WAV files, compiled track lists, a
// clock whose sleeps take no time, the software CD drive behind the engine,
// and the events a burn raises.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/audio_file.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"
#include "engine/extract/extract.h"
#include "engine/record/record.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recorder/raw_dao.h"
#include "engine/scsi/aspi_transport.h"
#include "platform/aspi/provider.h"
#include "platform/kernel.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"
#include "support/support.h"

namespace rectest {

using Bytes = std::vector<uint8_t>;

// Real time for waits, no time for sleeps: a drive's five-second polls and
// 100 ms retries pass at once while commands still complete for real.
class QuickSleepClock : public platform::Clock {
 public:
  uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
           skipped_.load();
  }
  void SleepMs(uint32_t ms) override {
    skipped_.fetch_add(ms);
    sleeps_.fetch_add(1);
  }
  uint32_t BlockSliceMs(uint64_t deadlineMs) override {
    const uint64_t now = NowMs();
    return now >= deadlineMs ? 0 : static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, 50));
  }
  uint32_t Sleeps() const { return sleeps_.load(); }

 private:
  std::atomic_uint64_t skipped_{0};
  std::atomic_uint32_t sleeps_{0};
};

using testsupport::TempDir;

// A 44100 Hz stereo WAVE file of `bytes` bytes of random audio; the audio
// is handed back.
inline Bytes WriteWave(const std::string& path, uint32_t bytes, uint32_t seed) {
  Bytes file(WAVE_HEADER_SIZE + bytes);
  BuildWaveHeader(file.data(), bytes);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < bytes; ++i) file[WAVE_HEADER_SIZE + i] = static_cast<uint8_t>(rng());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return Bytes(file.begin() + WAVE_HEADER_SIZE, file.end());
}

inline Bytes ReadAll(const std::string& path) { return testsupport::ReadFileBytes(path); }
inline std::string ReadText(const std::string& path) { return testsupport::ReadFileText(path); }

// Code (and inner code) of an engine call that may throw.
struct Outcome {
  int32_t code = 0;
  int32_t inner = 0;
  std::string name;  // command name of a -105
};

template <class F>
Outcome Catch(F&& f) {
  Outcome o;
  try {
    f();
  } catch (MSGVEC* e) {
    o.code = e->code;
    o.inner = e->innerCode;
    if (e->code == ERR_COMMAND_FAILED && e->argc > 0 && e->args[0])
      o.name = reinterpret_cast<const char*>(e->args[0]);
    FreeEngineError(e);
  }
  return o;
}

// One track of a list to burn.
struct TrackPlan {
  uint32_t bytes;
  int32_t pregap = 0;
  std::string title{};
  std::string isrc{};
};

struct DiscPlan {
  std::vector<TrackPlan> tracks{};
  std::string title{};
  std::string catalog{};
};

// The WAV files of a disc and its compiled sheet.
struct Disc {
  std::vector<Bytes> audio;
  CompiledCueSheet sheet;

  // The program area a drive should end up with: each track's pregap of
  // silence, then its audio padded to whole sectors.
  Bytes ProgramArea() const {
    Bytes out;
    const DiscLayout& l = *sheet.Layout();
    for (size_t t = 0; t < audio.size(); ++t) {
      const TrackInfo& info = l.tracks[t];
      if (t > 0) out.resize(out.size() + size_t(info.pregapFrames) * 2352, 0);
      out.insert(out.end(), audio[t].begin(), audio[t].end());
      out.resize((out.size() + 2351) / 2352 * 2352, 0);
    }
    return out;
  }
};

inline void MakeDisc(const TempDir& dir, const DiscPlan& plan, Disc* disc, uint32_t seed = 1) {
  auto list = std::make_unique<DiscTrackList>();
  list->discTitle = plan.title;
  if (!plan.catalog.empty()) {
    list->catalogPresent = 1;
    std::memcpy(list->catalog, plan.catalog.data(), 13);
  }
  list->trackCount = static_cast<uint8_t>(plan.tracks.size());
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    const TrackPlan& t = plan.tracks[i];
    TrackEntry& e = list->entries[i];
    e.path = dir / ("track" + std::to_string(i + 1) + ".wav");
    e.title = t.title;
    e.pregapFrames = t.pregap;
    e.fileType = FILE_KIND_WAVE;
    if (!t.isrc.empty()) {
      e.isrcPresent = 1;
      std::memcpy(e.isrc, t.isrc.data(), 12);
    }
    disc->audio.push_back(WriteWave(e.path, t.bytes, seed + uint32_t(i)));
  }
  const Outcome o = Catch([&] { CompileCueSheet(&disc->sheet, *list, false); });
  ASSERT_EQ(o.code, 0) << "compile";
}

// A disc's WAV files and compiled sheet in a folder of their own.
struct Prepared {
  TempDir dir;
  Disc disc;
  explicit Prepared(const DiscPlan& plan, uint32_t seed = 1) { MakeDisc(dir, plan, &disc, seed); }
};

inline RecordOptions OptionsFor(const CompiledCueSheet& sheet) {
  RecordOptions o;
  o.cuePoints = sheet.cuePoints.get();
  o.files = sheet.files.get();
  o.fileCount = sheet.fileCount;
  o.writeSpeed = 255;
  o.eject = 1;
  o.events = 1;
  return o;
}

inline Outcome Burn(CCdRecorder* recorder, RecordOptions* options) {
  return Catch([&] { RecordDisc(recorder, options); });
}

// The Q (and P) of every program-area sector as the MMC recorder's raw
// plan gives them for the same disc; `q` holds 16 bytes per sector from
// address 0.
inline void ExpectRawPlanQ(const Disc& disc, const Bytes& q) {
  RawSubcodePlan plan;
  ASSERT_EQ(BuildRawSubcodePlan(&plan, *disc.sheet.cuePoints, -11634), 0);
  const int32_t leadOut = disc.sheet.leadOutLba;
  ASSERT_GE(q.size(), size_t(leadOut) * 16);
  Bytes blocks(size_t(RAW_BLOCK_SIZE) * 27), zeros(size_t(2352) * 27, 0);
  for (int32_t a = -11634; a < leadOut; a += 27) {
    const uint32_t n = uint32_t(std::min(27, leadOut - a));
    ASSERT_EQ(BuildRawBlocks(&plan, zeros.data(), n, a, blocks.data()), 0);
    for (uint32_t k = 0; k < n; ++k) {
      if (a + int32_t(k) < 0) continue;
      ASSERT_EQ(0, std::memcmp(&q[size_t(a + k) * 16], &blocks[k * RAW_BLOCK_SIZE + 2352], 16))
          << "address " << a + k;
    }
  }
}

// The audio sectors [lba, lba + count) read back from the drive.
inline Bytes RipBack(CCdReader* reader, int32_t lba, int32_t count, int jitter = JITTER_ON) {
  Bytes out;
  auto collect = [](intptr_t user, const uint8_t* data, uint32_t blockSize, uint32_t n) {
    Bytes* o = reinterpret_cast<Bytes*>(user);
    o->insert(o->end(), data, data + size_t(blockSize) * n);
  };
  Outcome o = Catch([&] {
    ExtractSectors(reader, 0, 2352, lba, count, collect, reinterpret_cast<intptr_t>(&out), jitter, 3, 0, 0, 0,
                   0);
  });
  EXPECT_EQ(o.code, 0) << "rip " << o.inner;
  return out;
}

// The engine over software drives, with event capture and the quick clock.
class Bus {
 public:
  std::vector<std::shared_ptr<swdrive::Drive>> drives;
  std::vector<EngineEvent> events;
  QuickSleepClock clock;

  explicit Bus(std::vector<swdrive::DriveConfig> configs) {
    platform::SetClock(&clock);
    for (auto& c : configs) drives.push_back(std::make_shared<swdrive::Drive>(std::move(c)));
    aspi::InstallProviders({swdrive::MakeAspiProvider(drives, "ATAPI")});
    started_ = EngineInit(0, 0, 0) == 0;
    EXPECT_TRUE(started_);
    SetEventCallback(OnEvent, reinterpret_cast<intptr_t>(this));
  }
  ~Bus() {
    ClearEventCallback();
    if (started_) EngineShutdown();
    aspi::ResetProviders();
    platform::SetClock(nullptr);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  CMmcRecorder* Recorder(int target = 0) {
    return dynamic_cast<CMmcRecorder*>(FindDeviceAt(1u << DEVICE_KIND_RECORDER, 0, uint32_t(target), 0));
  }
  CCdReader* Reader(int target = 0) {
    return dynamic_cast<CCdReader*>(FindDeviceAt(0x30, 0, uint32_t(target), 0));
  }
  // Events with one of the ids.
  std::vector<EngineEvent> Of(std::initializer_list<int32_t> ids) const {
    std::vector<EngineEvent> out;
    for (const EngineEvent& e : events)
      for (int32_t id : ids)
        if (e.id == id) out.push_back(e);
    return out;
  }

 private:
  static int32_t OnEvent(intptr_t self, const EngineEvent* e) {
    reinterpret_cast<Bus*>(self)->events.push_back(*e);
    return 0;
  }
  bool started_ = false;
};

inline swdrive::DriveConfig RecorderConfig(const TempDir& dir, const std::string& product) {
  swdrive::DriveConfig c;
  c.product = product;
  c.imageBase = dir / "burn";
  return c;
}

}  // namespace rectest
