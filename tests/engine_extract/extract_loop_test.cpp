// The extraction loops over a scripted source: chunking, the overlap of
// jitter correction under exact, early and late landings, the end of a range,
// the events and data conversion.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/extract/extract_loop.h"
#include "engine_extract/engine_fixture.h"
#include "engine_extract/fake_disc.h"

namespace {

using extract_detail::ExtractAudio;
using extract_detail::ExtractData;
using extract_detail::LoopOptions;

class ExtractLoop : public EngineFixture {
 protected:
  fake::Source source;
  fake::Sink sink;

  LoopOptions Options(bool events = true) {
    LoopOptions o;
    o.callback = fake::Sink::Callback;
    o.userData = reinterpret_cast<intptr_t>(&sink);
    o.events = events;
    return o;
  }
  // What a perfect rip of [first, first + count) gives.
  static std::vector<uint8_t> Expected(int32_t first, int32_t count) {
    return fake::Frames(int64_t{first} * 588, int64_t{count} * 588);
  }
  std::vector<int32_t> OffsetChanges() const {
    std::vector<int32_t> out;
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) out.push_back(e.args[4]);
    }
    return out;
  }
};

TEST_F(ExtractLoop, ChunkingWithAndWithoutCorrection) {
  struct Case {
    bool jitter;
    int32_t count;
    std::vector<uint32_t> chunks;
    std::vector<int32_t> readLbas;
  } cases[] = {
      {false, 100, {27, 27, 27, 19}, {1000, 1027, 1054, 1081}},
      {true, 100, {27, 24, 24, 24, 1}, {1000, 1024, 1048, 1072, 1096}},
      {true, 27, {27}, {1000}},
      {true, 28, {27, 1}, {1000, 1024}},
      {false, 1, {1}, {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jitter " << c.jitter << " count " << c.count);
    source.reads.clear();
    sink = {};
    events.clear();
    ExtractAudio(source, 2352, 1000, c.count, c.jitter, Options());
    EXPECT_EQ(sink.chunks, c.chunks);
    std::vector<int32_t> lbas;
    for (const fake::Read& r : source.reads) lbas.push_back(r.lba);
    EXPECT_EQ(lbas, c.readLbas);
    EXPECT_EQ(sink.bytes, Expected(1000, c.count));
    for (int32_t change : OffsetChanges()) EXPECT_EQ(change, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().id, EVENT_EXTRACT_AUDIO_START);
    EXPECT_EQ(events.front().args[0], 1000);
    EXPECT_EQ(events.front().args[1], 1000 + c.count - 1);
    EXPECT_EQ(events.back().id, EVENT_EXTRACT_AUDIO_END);
  }
}

TEST_F(ExtractLoop, ZeroCountRaisesStartAndEndOnly) {
  ExtractAudio(source, 2352, 500, 0, true, Options());
  ExtractData(source, 2048, 2048, 500, 0, Options());
  EXPECT_TRUE(source.reads.empty());
  EXPECT_TRUE(sink.chunks.empty());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].id, EVENT_EXTRACT_AUDIO_START);
  EXPECT_EQ(events[1].id, EVENT_EXTRACT_AUDIO_END);
  EXPECT_EQ(events[2].id, EVENT_EXTRACT_DATA_START);
  EXPECT_EQ(events[3].id, EVENT_EXTRACT_DATA_END);
}

TEST_F(ExtractLoop, ProgressEventArguments) {
  source.script = {0, -10, 0};  // the second read lands 10 frames early
  ExtractAudio(source, 2352, 200, 80, true, Options());
  std::vector<std::vector<int32_t>> progress;
  for (const EngineEvent& e : events) {
    if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) {
      ASSERT_EQ(e.argc, 5);
      progress.push_back({e.args[0], e.args[1], e.args[2], e.args[3], e.args[4]});
    }
  }
  // The early landing shows the kept sector 10 frames later: one sector fewer.
  std::vector<std::vector<int32_t>> want = {
      {200, 27, 0, 1, 0}, {227, 23, 0, 1, 10}, {250, 24, 0, 1, -10}, {274, 6, 0, 1, 0}};
  EXPECT_EQ(progress, want);
  EXPECT_EQ(sink.bytes, Expected(200, 80));
}

// Scripted landings at the end of a range on a disc that goes on: every rip
// is the source. A last read that lands early delivers its whole sectors and
// the rest is read again, asking past the range's end.
TEST_F(ExtractLoop, LandingsAtTheEndOfARange) {
  struct Case {
    const char* name;
    int32_t count;
    std::deque<int32_t> script;
    std::vector<uint32_t> chunks;
    std::vector<std::pair<int32_t, uint32_t>> reads;  // first LBA and sectors of each read
  } cases[] = {
      // Exact and late landings reach the end at once.
      {"late 10 on the last read", 51, {0, 10}, {27, 24}, {{3000, 27}, {3024, 27}}},
      {"early 10 on the last read", 51, {0, -10}, {27, 23, 1}, {{3000, 27}, {3024, 27}, {3047, 7}}},
      {"early 700 on the last read", 51, {0, -700}, {27, 22, 2}, {{3000, 27}, {3024, 27}, {3046, 8}}},
      // Late landing on a read cut short by the chunk (25 left): the part
      // sector is readable audio, left to the next read.
      {"late 10, 25 sectors left", 52, {0, 10, 0}, {27, 24, 1}, {{3000, 27}, {3024, 27}, {3048, 4}}},
      {"late 300, 25 sectors left", 52, {0, 300, 0}, {27, 24, 1}, {{3000, 27}, {3024, 27}, {3048, 4}}},
      // One sector left and the drive lands early: the forward search finds
      // the overlap, no whole sector follows it, the sector is read again.
      {"one left, early 10", 28, {0, -10}, {27, 1}, {{3000, 27}, {3024, 4}, {3024, 7}}},
      {"one left, early 300", 28, {0, -300}, {27, 1}, {{3000, 27}, {3024, 4}, {3024, 7}}},
      {"one left, early 300 twice", 28, {0, -300, -300}, {27, 1}, {{3000, 27}, {3024, 4}, {3024, 7}}},
      {"one left, late 300", 28, {0, 300}, {27, 1}, {{3000, 27}, {3024, 4}}},
      // A landing more than a sector late reads beyond the range: never more
      // than the sectors asked for.
      {"late 700 on the last read", 51, {0, 700}, {27, 24}, {{3000, 27}, {3024, 27}}},
      {"late 1100 on the last read", 40, {0, 1100}, {27, 13}, {{3000, 27}, {3024, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source = {};
    sink = {};
    source.script = c.script;
    ExtractAudio(source, 2352, 3000, c.count, true, Options(false));
    EXPECT_EQ(sink.chunks, c.chunks);
    std::vector<std::pair<int32_t, uint32_t>> reads;
    for (const fake::Read& r : source.reads) reads.emplace_back(r.lba, r.count);
    EXPECT_EQ(reads, c.reads);
    std::vector<uint8_t> want = Expected(3000, c.count);
    ASSERT_EQ(sink.bytes.size(), want.size());
    EXPECT_TRUE(sink.bytes == want);
  }
}

// A range that ends at the disc's end cannot be read past: a drive that keeps
// landing early there gets the loop's retries, then the missing frames are
// silence and their sector is counted as bad.
TEST_F(ExtractLoop, EarlyLandingsAtTheDiscsEnd) {
  struct Case {
    const char* name;
    int32_t count;
    uint8_t retries;
    std::deque<int32_t> script;  // landings after the first read
    bool alwaysEarly;            // every read after the script lands 10 early, else exactly
    int32_t zeroFrames;
    uint32_t answered;         // reads the drive answered
    std::vector<int32_t> bad;  // per progress event
  } cases[] = {
      {"one left, early once, then exact", 28, 0, {-10}, false, 0, 3, {0, 0}},
      {"one left, always early, no retries", 28, 0, {}, true, 10, 3, {0, 1}},
      {"one left, always early, two retries", 28, 2, {}, true, 10, 5, {0, 1}},
      {"early 300 on the last chunk, then exact", 51, 1, {-300}, false, 0, 3, {0, 0, 0}},
      {"early 300 on the last chunk, then always early", 51, 1, {-300}, true, 10, 4, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source = {};
    sink = {};
    events.clear();
    source.discEnd = 3000 + c.count;
    source.script = c.script;
    source.script.push_front(0);
    const bool alwaysEarly = c.alwaysEarly;
    source.landing = [alwaysEarly](const fake::Read&) { return alwaysEarly ? -10 : 0; };
    LoopOptions o = Options();
    o.retries = c.retries;
    ExtractAudio(source, 2352, 3000, c.count, true, o);
    std::vector<uint8_t> want = Expected(3000, c.count);
    std::fill(want.end() - c.zeroFrames * 4, want.end(), 0);
    ASSERT_EQ(sink.bytes.size(), want.size());
    EXPECT_TRUE(sink.bytes == want);
    uint32_t answered = 0;
    for (const fake::Read& r : source.reads) answered += r.refused ? 0 : 1;
    EXPECT_EQ(answered, c.answered);
    std::vector<int32_t> bad;
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) bad.push_back(e.args[2]);
    }
    EXPECT_EQ(bad, c.bad);
  }
}

TEST_F(ExtractLoop, NoOverlapFoundThrowsAfterDeliveringWhatWasGood) {
  struct Case {
    int32_t landing;
  } cases[] = {{1200}, {-1800}, {-3000}};  // beyond 2 sectors back, 3 forward
  for (const Case& c : cases) {
    SCOPED_TRACE(c.landing);
    source = {};
    sink = {};
    source.script = {0, c.landing};
    EXPECT_EQ(ThrownCode([&] { ExtractAudio(source, 2352, 0, 100, true, Options(false)); }), ERR_JITTER);
    EXPECT_EQ(sink.chunks, std::vector<uint32_t>{27});
  }
}

TEST_F(ExtractLoop, SubchannelBlocksNeverUseCorrection) {
  struct Case {
    uint32_t blockSize;
    std::vector<uint32_t> chunks;
  } cases[] = {{2368, {27, 13}}, {2448, {26, 14}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockSize);
    source = {};
    sink = {};
    events.clear();
    ExtractAudio(source, c.blockSize, 100, 40, true, Options());
    EXPECT_EQ(sink.chunks, c.chunks);
    EXPECT_EQ(source.reads[1].lba, 100 + static_cast<int32_t>(c.chunks[0]));
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) {
        EXPECT_EQ(e.args[3], 0);
      }
    }
  }
}

TEST_F(ExtractLoop, ByteSwapSwapsDeliveredWords) {
  LoopOptions o = Options(false);
  o.byteSwap = true;
  ExtractAudio(source, 2352, 10, 30, true, o);
  std::vector<uint8_t> want = Expected(10, 30);
  for (size_t i = 0; i < want.size(); i += 2) std::swap(want[i], want[i + 1]);
  EXPECT_TRUE(sink.bytes == want);
}

TEST_F(ExtractLoop, AbortStopsAfterTheFirstChunk) {
  HANDLE abort = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  SetAbortEvent(abort);
  const int32_t code = ThrownCode([&] { ExtractAudio(source, 2352, 0, 100, true, Options(false)); });
  SetAbortEvent(nullptr);
  CloseHandle(abort);
  EXPECT_EQ(code, ERR_USER_ABORT);
  EXPECT_EQ(sink.chunks, std::vector<uint32_t>{27});
}

TEST_F(ExtractLoop, DataChunksAndConversion) {
  struct Case {
    uint32_t readSize, blockSize;
    std::vector<uint32_t> chunks;
  } cases[] = {
      {2048, 2048, {31, 9}},  // 65000 / 2048
      {2340, 2336, {27, 13}},
      {2340, 2352, {27, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockSize);
    source = {};
    sink = {};
    ExtractData(source, c.readSize, c.blockSize, 50, 40, Options(false));
    EXPECT_EQ(sink.chunks, c.chunks);
    ASSERT_EQ(sink.bytes.size(), size_t{40} * c.blockSize);
    for (uint32_t s = 0; s < 40; ++s) {
      const uint8_t* sector = &sink.bytes[size_t{s} * c.blockSize];
      const uint8_t mark = static_cast<uint8_t>(50 + s);
      if (c.blockSize == 2352 && c.readSize == 2340) {
        EXPECT_TRUE(HasSyncPattern(sector));
        EXPECT_EQ(sector[12], mark);
      } else {
        EXPECT_EQ(sector[0], mark);
        EXPECT_EQ(sector[c.blockSize - 1], mark);
      }
    }
  }
}

// Uniform random landings of every read after the first (the first read sets
// the stream) over many range lengths on a disc that goes on: every rip is
// the source.
TEST_F(ExtractLoop, RandomLandingsDeliverTheSource) {
  for (int32_t spread : {20, 300}) {
    std::mt19937 rng(1234 + spread);
    std::uniform_int_distribution<int32_t> jitter(-spread, spread);
    for (int32_t count = 1; count <= 200; count += 1 + count / 8) {
      SCOPED_TRACE(testing::Message() << "spread " << spread << " count " << count);
      source = {};
      sink = {};
      source.landing = [&](const fake::Read& r) { return r.lba == 7000 ? 0 : jitter(rng); };
      ExtractAudio(source, 2352, 7000, count, true, Options(false));
      std::vector<uint8_t> want = Expected(7000, count);
      ASSERT_EQ(sink.bytes.size(), want.size());
      ASSERT_TRUE(sink.bytes == want);
    }
  }
}

}  // namespace
