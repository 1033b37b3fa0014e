// The software CD drive answered command by command, as an MMC drive would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "engine/disc/sector.h"
#include "platform/swdrive/aspi_provider.h"
#include "support/support.h"
#include "tests/swdrive/drive_rig.h"

using namespace swtest;
using swdrive::Medium;

namespace {

// Sector addresses of the lead-in are negative: 97:26:66 is 97 * 4500 + 26 * 75 + 66 = 438516
// frames, and addresses this high on the clock lie 450150 below that count, which gives -11634.
// Host-written lead-ins start here and end just before -150.
constexpr int32_t kLeadIn = -11634;  // 97:26:66

// TEST UNIT READY is six zero bytes. The tests use it as the cheapest probe of the drive's state,
// and the fault counters below count it like other commands.
Bytes Tur() { return {0, 0, 0, 0, 0, 0}; }
// READ DISC INFORMATION with 34 in the allocation length, the size of the standard block without
// any OPC entries.
Bytes DiscInfo() { return {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}; }
// The allocation length is 0x1000 = 4096, more than any buffer the tests pass with it, so the
// length given to Rig::In is the tighter limit. The format goes in byte 2 and selects the plain
// list, the full list, ATIP or CD-TEXT.
Bytes Toc(uint8_t format, bool msf = false, uint8_t track = 0) {
  return {0x43, uint8_t(msf ? 2 : 0), format, 0, 0, 0, track, 0x10, 0, 0};
}
// SYNCHRONIZE CACHE ends the burn. With the immediate bit (bit 1 of byte 1) the drive may answer
// before it has finished, and the caller then has to poll.
Bytes Sync(bool immed) { return {0x35, uint8_t(immed ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0}; }

// Writes a whole audio disc (cue sheet, optional CD-TEXT lead-in, program area).
void BurnAudio(Rig& rig, const std::vector<Track>& tracks, const Bytes& packs = {}, bool test = false) {
  // The write type must be set before the cue sheet, or the drive refuses the sheet with 2C. An
  // ASSERT that fails in this helper returns only from the helper: the calling test is marked
  // failed but runs on.
  ASSERT_EQ(rig.SetWriteMode(2, test).status, 0);
  int32_t leadout;
  // Lead-in form 0x41 announces that the host will send CD-TEXT packs itself; with 0x01 the host's
  // first write is at -150. AudioCue also returns the lead-out address, where the writing below
  // has to stop.
  Bytes cue = AudioCue(tracks, packs.empty() ? 0x01 : 0x41, &leadout);
  ASSERT_EQ(rig.SendCue(cue).status, 0);
  if (!packs.empty()) {
    size_t next = 0;
    // The lead-in from -11634 up to -150 is 11484 blocks of 96 bytes. 677 blocks are 64992 bytes,
    // just under 64 KiB, so the loop makes 16 full writes and a last one of 652 blocks.
    for (int32_t a = kLeadIn; a < -150;) {
      uint32_t n = uint32_t(std::min<int32_t>(677, -150 - a));
      Bytes data;
      // `next` moves on by four packs per block and is not reset between writes. PacksToBlock
      // wraps it round the pack count, so the packs repeat without a break through the whole
      // lead-in.
      for (uint32_t i = 0; i < n; ++i, next += 4) {
        Bytes b = PacksToBlock(packs, next);
        data.insert(data.end(), b.begin(), b.end());
      }
      ASSERT_EQ(rig.Write(a, n, data).status, 0) << a;
      a += int32_t(n);
    }
  }
  // The host also writes the 150 sectors of the first pause, hence the start at -150. 27 sectors
  // are 63504 bytes, again under 64 KiB, and the last write is cut short so that it ends at the
  // lead-out.
  for (int32_t a = -150; a < leadout;) {
    uint32_t n = uint32_t(std::min<int32_t>(27, leadout - a));
    ASSERT_EQ(rig.Write(a, n, AudioSectors(a, n)).status, 0) << a;
    a += int32_t(n);
  }
  // Without the immediate bit the status already tells whether the finish worked, so callers may
  // look at the image right after this helper.
  ASSERT_EQ(rig.Run(Sync(false)).status, 0);
}

}  // namespace

TEST(SwDriveMedia, BlankDiscReportsItsAtipTimes) {
  struct Case {
    Medium::Kind kind;
    uint8_t m, s, f;  // last possible lead-out start
  };
  for (Case c : {Case{Medium::Blank74, 74, 0, 0}, Case{Medium::Blank80, 79, 59, 74}}) {
    Rig rig(c.kind);
    EXPECT_EQ(rig.Run(Tur()).status, 0);
    Bytes d;
    ASSERT_EQ(rig.In(DiscInfo(), d, 34).status, 0);
    ASSERT_EQ(d.size(), 34u);
    EXPECT_EQ(d[2] & 0x1F, 0);  // blank disc, empty session
    // The lead-in start and the last possible lead-out come both from the disc information and
    // from the ATIP data below, and the two answers have to agree.
    EXPECT_EQ((Bytes{d[17], d[18], d[19]}), (Bytes{97, 26, 66}));
    EXPECT_EQ((Bytes{d[21], d[22], d[23]}), (Bytes{c.m, c.s, c.f}));
    Bytes atip;
    ASSERT_EQ(rig.In(Toc(4), atip, 28).status, 0);
    EXPECT_EQ((Bytes{atip[8], atip[9], atip[10]}), (Bytes{97, 26, 66}));
    EXPECT_EQ((Bytes{atip[12], atip[13], atip[14]}), (Bytes{c.m, c.s, c.f}));
    // A blank disc has no table of contents.
    Bytes toc;
    // Sense 5/24/00 is ILLEGAL REQUEST, invalid field in CDB: the command itself is known, but
    // format 0 has nothing to list on a blank disc.
    EXPECT_SENSE(rig.In(Toc(0), toc, 100), 5, 0x24, 0);
  }
}

TEST(SwDriveMedia, NotReadyStatesGiveTheirSense) {
  struct Case {
    Medium::Kind kind;
    int becomingReady;
    int asc, ascq;
  };
  // 3A/01 means no medium with the tray closed, 3A/02 no medium with the tray open, and 04/01 a
  // drive that is becoming ready. Only the last case sets a counter, which makes two commands fail
  // before the disc is usable.
  for (Case c : {Case{Medium::None, 0, 0x3A, 1}, Case{Medium::TrayOpen, 0, 0x3A, 2}, Case{Medium::Blank74, 2, 0x04, 1}}) {
    Rig rig(c.kind);
    // The rig builds its drive from cfg at the first call of D(), so settings like this one must
    // be made before the first command is run.
    rig.cfg.faults.becomingReady = c.becomingReady;
    EXPECT_SENSE(rig.Run(Tur()), 2, c.asc, c.ascq);
    // REQUEST SENSE returns the same sense once.
    Bytes s;
    // REQUEST SENSE itself ends with good status and carries the stored sense as data: the key in
    // the low half of byte 2, the additional code in byte 12.
    ASSERT_EQ(rig.In({0x03, 0, 0, 0, 18, 0}, s, 18).status, 0);
    EXPECT_EQ(s[2] & 15, 2);
    EXPECT_EQ(s[12], c.asc);
    // Commands without a medium still work.
    Bytes inq;
    EXPECT_EQ(rig.In({0x12, 0, 0, 0, 36, 0}, inq, 36).status, 0);
    // The counter of 2 is used up by the TEST UNIT READY above and the one below. REQUEST SENSE
    // and INQUIRY in between did not count, so the third TEST UNIT READY succeeds.
    if (c.becomingReady) {
      EXPECT_SENSE(rig.Run(Tur()), 2, 4, 1);
      EXPECT_EQ(rig.Run(Tur()).status, 0);
    }
  }
}

TEST(SwDriveMedia, TrayFollowsStartStopAndPrevent) {
  Rig rig;
  // Bit 0 of byte 4 locks the tray. In START STOP UNIT, value 2 in byte 4 ejects and value 3
  // loads, so the same eject is tried first against the lock and then without it.
  EXPECT_EQ(rig.Run({0x1E, 0, 0, 0, 1, 0}).status, 0);
  EXPECT_SENSE(rig.Run({0x1B, 0, 0, 0, 2, 0}), 5, 0x53, 2);  // removal prevented
  EXPECT_EQ(rig.Run({0x1E, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(rig.Run({0x1B, 0, 0, 0, 2, 0}).status, 0);
  EXPECT_TRUE(rig.D().TrayOpen());
  EXPECT_SENSE(rig.Run(Tur()), 2, 0x3A, 2);
  EXPECT_EQ(rig.Run({0x1B, 0, 0, 0, 3, 0}).status, 0);
  EXPECT_EQ(rig.Run(Tur()).status, 0);
}

TEST(SwDriveCommands, IdentityAndUnknownCommands) {
  Rig rig;
  Bytes inq;
  // The host asks for 44 bytes but the drive has 36 to give. Rig::In cuts the buffer to the
  // transferred count, which is how the size check below sees the short answer.
  ASSERT_EQ(rig.In({0x12, 0, 0, 0, 44, 0}, inq, 44).status, 0);
  ASSERT_EQ(inq.size(), 36u);
  EXPECT_EQ(inq[0], 5);
  // The product text fills bytes 16 to 31 and is padded with blanks: 11 characters and 5 blanks
  // here.
  EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 32), "CRD-BP1600P     ");
  EXPECT_SENSE(rig.Run({0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x20, 0);
  EXPECT_SENSE(rig.Run({0x12, 1, 0x80, 0, 36, 0}), 5, 0x24, 0);  // no vital product data
  // A reader refuses the recorder's commands.
  Rig reader;
  reader.cfg.kind = swdrive::DriveKind::Reader;
  reader.cfg.product = "CD-ROM TEST";
  for (Bytes cdb : {Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Bytes{0x5D, 0, 0, 0, 0, 0, 0, 0, 8, 0}, DiscInfo()})
    EXPECT_SENSE(reader.Run(cdb), 5, 0x20, 0);
  Bytes caps;
  // Byte 2 of the CDB asks for page 0x2A, the capabilities. The page follows an 8-byte header,
  // since block descriptors are disabled, so its byte 3 with the write abilities is at 8 + 3.
  ASSERT_EQ(reader.In({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, caps, 255).status, 0);
  EXPECT_EQ(caps[8 + 3] & 1, 0);  // cannot write CD-R
  // A reader given no product text answers a reader's, not the recorder's.
  Rig plain;
  plain.cfg.kind = swdrive::DriveKind::Reader;
  ASSERT_EQ(plain.In({0x12, 0, 0, 0, 36, 0}, inq, 36).status, 0);
  EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 32), "CDROM-READER    ");
}

TEST(SwDriveCommands, ModeSelectChecksTheWriteParameters) {
  Rig rig;
  // Both options are switched off so that the refusals below come from the drive's configuration.
  // SetWriteMode reads the page, changes it and sends it back, so it returns the sense of MODE
  // SELECT when the reading worked.
  rig.cfg.rawWrite = false;
  rig.cfg.testWrite = false;
  EXPECT_EQ(rig.SetWriteMode(2).status, 0);
  EXPECT_SENSE(rig.SetWriteMode(2, true), 5, 0x26, 2);      // test write not offered
  EXPECT_SENSE(rig.SetWriteMode(3, false, 1), 5, 0x26, 2);  // raw not offered
  EXPECT_SENSE(rig.SetWriteMode(7), 5, 0x26, 2);
  // Saved pages do not exist; a page of the wrong length is refused.
  EXPECT_SENSE(rig.Run({0x5A, 0, 0xC5, 0, 0, 0, 0, 0, 255, 0}, Direction::In), 5, 0x39, 0);
  // Eight header bytes and a ten-byte page. The page gives its length as 8, which agrees with the
  // 18 bytes sent, so the refusal is about page 5 having a different length in this drive and not
  // about a short transfer.
  Bytes bad(8 + 10, 0);
  bad[8] = 0x05;
  bad[9] = 8;
  EXPECT_SENSE(rig.Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 18, 0}, bad), 5, 0x26, 0);
}

TEST(SwDriveCueSheet, RefusesSheetsAgainstTheRules) {
  std::vector<Track> two = {{150, 300}, {150, 400}};
  // The sheet has six entries of 8 bytes: 0 lead-in, 1 and 2 the indexes 0 and 1 of track 1, 3 and
  // 4 those of track 2, 5 lead-out. The entry numbers given to `edit` and the byte offsets below
  // count on this order.
  Bytes good = AudioCue(two);
  // Each call works on a fresh copy, so one case differs from the good sheet in a single byte and
  // cannot influence the next.
  auto edit = [&](size_t entry, size_t byte, uint8_t value) {
    Bytes s = good;
    s[entry * 8 + byte] = value;
    return s;
  };
  Bytes noLeadIn(good.begin() + 8, good.end());
  Bytes leadOutMissing(good.begin(), good.end() - 8);
  Bytes odd = good;
  odd.push_back(0);
  Bytes descending = good;
  // Entries 3 and 4 change places, so track 2's index 1 at sector 450 stands before its index 0 at
  // sector 300.
  std::swap_ranges(descending.begin() + 24, descending.begin() + 32, descending.begin() + 32);
  Bytes shortPause = AudioCue({{0, 300}});
  shortPause[8 + 8 + 7] = 10;  // track 1 index 1 at 00:00:10
  shortPause.erase(shortPause.begin() + 8, shortPause.begin() + 16);
  struct Case {
    const char* what;
    Bytes sheet;
    int key, asc;
  };
  // The expected codes fall into three groups: 24 when the length itself is impossible, 26 when an
  // entry breaks a rule, 63 when the sheet is well formed but the disc is too short for it. The
  // catalog case splits 13 characters over two entries, 7 and 6, and puts a letter among the
  // digits.
  std::vector<Case> cases = {
      {"no lead-in entry", noLeadIn, 5, 0x26},
      {"no lead-out entry", leadOutMissing, 5, 0x26},
      {"length not a multiple of 8", odd, 5, 0x24},
      {"times not ascending", descending, 5, 0x26},
      {"track numbers skip", edit(3, 1, 3), 5, 0x26},
      {"data form does not match the control nibble", edit(2, 0, 0x41), 5, 0x26},
      {"unknown data form", edit(2, 3, 0x3F), 5, 0x26},
      {"first pause shorter than two seconds", shortPause, 5, 0x26},
      {"CD-TEXT lead-in on a drive without it", edit(0, 3, 0x41), 5, 0x26},
      {"catalog with a letter", [] {
         Bytes s = {0x02, '1', '2', '3', '4', '5', '6', '7', 0x02, '8', '9', '0', 'A', '2', '3', 0};
         Bytes c = AudioCue({{150, 300}});
         s.insert(s.end(), c.begin(), c.end());
         return s;
       }(), 5, 0x26},
      {"lead-out beyond the disc", AudioCue({{150, 340000}}), 5, 0x63},
  };
  for (const Case& c : cases) {
    Rig rig;
    // CD-TEXT is off for all the cases, though only the one with lead-in form 0x41 depends on it.
    // Each case gets a new rig, so a refused sheet leaves no state behind for the next.
    rig.cfg.cdText = false;
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    Response r = rig.SendCue(c.sheet);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(int(r.SenseKey()), c.key) << c.what;
    EXPECT_EQ(int(r.Asc()), c.asc) << c.what;
  }
  Rig rig;
  EXPECT_SENSE(rig.SendCue(good), 5, 0x2C, 0);  // the write type is not session at once
  ASSERT_EQ(rig.SetWriteMode(2).status, 0);
  // The unedited sheet is accepted once the write type is set, which shows that the refusals above
  // come from the edits and not from the sheet they are based on.
  EXPECT_EQ(rig.SendCue(good).status, 0);
}

TEST(SwDriveWrite, SessionAtOnceIsStrictlySequential) {
  Rig rig;
  ASSERT_EQ(rig.SetWriteMode(2).status, 0);
  EXPECT_SENSE(rig.Write(-150, 1, AudioSectors(-150, 1)), 5, 0x2C, 0);  // no cue sheet yet
  ASSERT_EQ(rig.SendCue(AudioCue({{150, 300}})).status, 0);
  // 21/02 is an invalid address for write: the first sector after the cue sheet has to be -150.
  // The refused writes do not move the position, so the write at -150 further down still succeeds.
  EXPECT_SENSE(rig.Write(0, 1, AudioSectors(0, 1)), 5, 0x21, 2);        // not at -150
  EXPECT_SENSE(rig.Write(-150, 2, AudioSectors(-150, 1)), 5, 0x24, 0);  // count x 2352 != length
  EXPECT_EQ(rig.Write(-150, 27, AudioSectors(-150, 27)).status, 0);
  // 27 sectors from -150 bring the next address to -123, so a second write at -150 is out of
  // order.
  EXPECT_SENSE(rig.Write(-150, 1, AudioSectors(-150, 1)), 5, 0x21, 2);  // no rewriting
  // 123 sectors up to address 0 and 300 of the track end the write exactly at the lead-out, sector
  // 300. One more sector then gives 21/00, address out of range, instead of the sequence error
  // above.
  EXPECT_EQ(rig.Write(-123, 123 + 300, AudioSectors(-123, 123 + 300)).status, 0);
  EXPECT_SENSE(rig.Write(300, 1, AudioSectors(300, 1)), 5, 0x21, 0);    // the lead-out is the drive's
}

TEST(SwDriveWrite, FinishedBurnLeavesAnImageThatReadsBack) {
  Rig rig;
  int seq = 0;
  Bytes packs;
  // The first string is for the disc and the others for the tracks in order. `seq` runs on from
  // the titles into the performers, because the packs are numbered through the whole block and not
  // per text type.
  TextPacks(packs, 0x80, {"Disc", "One", "Two \"2\""}, seq);
  TextPacks(packs, 0x81, {"Band", "Ann", "Bob"}, seq);
  // Track 2's pause is sectors 320 to 394 and its music starts at 395. AudioCue gives the first
  // track 150 frames whatever its pregap says.
  std::vector<Track> tracks = {{150, 320}, {75, 301}};
  BurnAudio(rig, tracks, packs);
  std::string cue = rig.D().LastImage();
  ASSERT_EQ(cue, rig.dir + "/disc.cue");
  EXPECT_FALSE(rig.D().Blank());
  std::string text = ReadFile(cue);
  EXPECT_NE(text.find("TITLE \"Disc\""), std::string::npos) << text;
  EXPECT_NE(text.find("PERFORMER \"Bob\""), std::string::npos) << text;
  EXPECT_NE(text.find("TITLE \"Two '2'\""), std::string::npos) << text;
  // Times in the image's cue count from the start of the .bin and not from 00:02:00: sector 320 is
  // 4 seconds and 20 frames, sector 395 is 5 seconds and 20 frames.
  EXPECT_NE(text.find("INDEX 00 00:04:20"), std::string::npos) << text;
  EXPECT_NE(text.find("INDEX 01 00:05:20"), std::string::npos) << text;
  // The raw packs are kept as received, one cycle.
  EXPECT_EQ(ReadFile(rig.dir + "/disc.cdt"), std::string(packs.begin(), packs.end()));
  // The program area from 0 is in the .bin.
  std::string bin = ReadFile(rig.dir + "/disc.bin");
  int32_t leadout = 320 + 75 + 301;
  // The 150 sectors of the first pause were written by the host too but are not part of the .bin,
  // so the comparison starts with sector 0 and its length is 696 sectors.
  Bytes expect = AudioSectors(0, uint32_t(leadout));
  ASSERT_EQ(bin.size(), expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), reinterpret_cast<const uint8_t*>(bin.data())));
  // The table of contents.
  Bytes toc;
  ASSERT_EQ(rig.In(Toc(0), toc, 100).status, 0);
  // A 4-byte header, then 8 bytes for each track and for the lead-out (track 0xAA).
  ASSERT_EQ(toc.size(), 4u + 3 * 8);
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc[4 + 8 + 2], 2);
  // Addresses are plain sector numbers here, not MSF. Track 2 starts at 395, and the lowest byte
  // of that is 395 - 256 = 139.
  EXPECT_EQ(toc[4 + 8 + 7], (320 + 75) & 0xFF);
  EXPECT_EQ(toc[4 + 16 + 2], 0xAA);
  Bytes cdtext;
  ASSERT_EQ(rig.In(Toc(5), cdtext, 4000).status, 0);
  // After a 4-byte header the answer is one cycle of packs, byte for byte as sent, although the
  // lead-in carried them many times over.
  EXPECT_EQ(Bytes(cdtext.begin() + 4, cdtext.end()), packs);
  // Audio and Q sub-channel: the last sector of the pause counts down to zero.
  Bytes s;
  // Flag 0x10 asks for the user data and sub-channel code 2 for 16 bytes of formatted Q behind
  // each sector, hence 2352 + 16 = 2368. Sectors 318 to 397 take in the end of track 1, the whole
  // pause and the first music of track 2.
  ASSERT_EQ(rig.ReadCd(318, 80, 0x10, 2, s, 2368).status, 0);
  ASSERT_EQ(s.size(), 80u * 2368);
  Bytes want = AudioSectors(318, 80);
  for (int i = 0; i < 80; ++i) {
    EXPECT_TRUE(std::equal(want.begin() + i * 2352, want.begin() + (i + 1) * 2352, s.begin() + i * 2368));
    const uint8_t* q = &s[size_t(i) * 2368 + 2352];
    int lba = 318 + i;
    int index = lba < 320 ? 1 : lba < 395 ? 0 : 1;
    EXPECT_EQ(q[2], index) << lba;
    // The relative time in a pause runs down to zero at its last sector. At sector 320 it is 395 -
    // 1 - 320 = 74 frames, which Q holds in BCD as 0x74.
    if (lba == 394) {
      EXPECT_EQ((Bytes{q[3], q[4], q[5]}), (Bytes{0, 0, 0}));
    }
    if (lba == 320) {
      EXPECT_EQ(q[5], 0x74);  // 74 frames to go
    }
  }
}

// Without a configured image place a burn goes to the process's temporary
// folder; a drive takes its files along when it goes, and the last drive the
// folder itself, finished burn or not.
TEST(SwDriveWrite, TemporaryImagesGoWithTheDrive) {
  testsupport::TempDir tmp;
  const char* old = getenv("TMPDIR");
  // The old value is copied before setenv, since the pointer from getenv may no longer hold it
  // afterwards.
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string folder = tmp / ("corvane-swdrive-" + std::to_string(getpid()));
  {
    // Two drives share the folder, one with a finished image and one in the middle of a burn. That
    // shows both that each drive removes its own files and that the folder stays until the second
    // one is gone.
    Rig finished, unfinished;
    // The rig normally names a place for the image; clearing it before the first command is what
    // sends the burn to the temporary folder.
    finished.cfg.imageBase.clear();
    unfinished.cfg.imageBase.clear();
    BurnAudio(finished, {{150, 300}});
    std::string cue = finished.D().LastImage();
    ASSERT_EQ(cue.rfind(folder + "/", 0), 0u) << cue;
    EXPECT_TRUE(std::filesystem::exists(cue));
    ASSERT_EQ(unfinished.SetWriteMode(2).status, 0);
    int32_t leadout;
    ASSERT_EQ(unfinished.SendCue(AudioCue({{150, 300}}, 0x01, &leadout)).status, 0);
    ASSERT_EQ(unfinished.Write(-150, 27, AudioSectors(-150, 27)).status, 0);
    EXPECT_GT(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    // Only the drive is destroyed here, the rig stays. The second reset in the rig's destructor
    // then has nothing left to do.
    finished.drive.reset();
    EXPECT_FALSE(std::filesystem::exists(cue));
    EXPECT_TRUE(std::filesystem::exists(folder));  // still used by the other drive
    unfinished.drive.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

// A drive the process keeps to its end, as the ASPI layer keeps its
// providers, leaves no temporary folder either.
TEST(SwDriveWrite, TemporaryFolderGoesAtExit) {
  testsupport::TempDir tmp;
  // The folder has to be checked after a process has ended, so the burn runs in a child and the
  // parent looks afterwards. The environment change below stays in the child as well.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TMPDIR", tmp.path().c_str(), 1);
    static Rig* kept = new Rig;  // never destroyed
    kept->cfg.imageBase.clear();
    int32_t leadout;
    bool written = kept->SetWriteMode(2).status == 0 &&
                   kept->SendCue(AudioCue({{150, 300}}, 0x01, &leadout)).status == 0 &&
                   kept->Write(-150, 27, AudioSectors(-150, 27)).status == 0;
    std::string folder = tmp / ("corvane-swdrive-" + std::to_string(getpid()));
    // std::exit runs the exit handlers but does not unwind the stack, so neither the rig nor the
    // child's copy of `tmp` is destroyed: the folder can only go by the drive's own clean-up at
    // exit. It also keeps the child from running on into the remaining tests. Code 3 means that
    // the burn never got as far as its folder.
    std::exit(written && std::filesystem::exists(folder) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not write into its temporary folder";
  // The folder carries the process number of the child, so the parent builds the name from the
  // result of fork and not from its own getpid.
  EXPECT_FALSE(std::filesystem::exists(tmp / ("corvane-swdrive-" + std::to_string(child))));
}

// CD-TEXT may carry any byte; the image's cue still reads back, with line
// breaks as blanks and quotes as apostrophes, and the packs stay as sent.
TEST(SwDriveWrite, TextsWithLineBreaksAndQuotesKeepTheDisc) {
  struct Case {
    const char* text;
    const char* inCue;
  };
  // Each break character becomes one blank, so the text ending in CR and LF has two blanks before
  // the closing quote.
  const Case cases[] = {
      {"Line\nBreak", "TITLE \"Line Break\""},
      {"Carriage\rReturn", "TITLE \"Carriage Return\""},
      {"Say \"hi\"\r\n", "TITLE \"Say 'hi'  \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig rig;
    int seq = 0;
    Bytes packs;
    TextPacks(packs, 0x80, {"Disc", c.text}, seq);
    BurnAudio(rig, {{150, 300}}, packs);
    EXPECT_EQ(rig.D().LastError(), "");
    ASSERT_FALSE(rig.D().LastImage().empty());
    EXPECT_FALSE(rig.D().Blank());
    std::string cue = ReadFile(rig.D().LastImage());
    // Four blanks of indentation and the newline pin the match to a complete line at track level,
    // so the disc's own title cannot satisfy it.
    EXPECT_NE(cue.find(std::string("    ") + c.inCue + "\n"), std::string::npos) << cue;
    Bytes toc;
    ASSERT_EQ(rig.In(Toc(5), toc, 4000).status, 0);
    EXPECT_EQ(Bytes(toc.begin() + 4, toc.end()), packs);
  }
}

// A complete burn whose image cannot be kept (here its cue's place is taken
// by a folder) is a write error, not a finished disc.
TEST(SwDriveWrite, FinishThatCannotKeepTheImageFails) {
  // The failure has to show in the answer to SYNCHRONIZE CACHE itself in both forms, also when the
  // host asked for an immediate return.
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate);
    Rig rig;
    // The folder at the cue's place has an entry of its own, so it can be neither replaced by a
    // file nor removed as an empty folder.
    std::filesystem::create_directories(rig.dir + "/disc.cue/taken");
    // The burn is spelled out here because BurnAudio expects the final synchronize to succeed, and
    // this one has to fail.
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    int32_t leadout;
    ASSERT_EQ(rig.SendCue(AudioCue({{150, 300}}, 0x01, &leadout)).status, 0);
    for (int32_t a = -150; a < leadout;) {
      uint32_t n = uint32_t(std::min<int32_t>(27, leadout - a));
      ASSERT_EQ(rig.Write(a, n, AudioSectors(a, n)).status, 0) << a;
      a += int32_t(n);
    }
    EXPECT_SENSE(rig.Run(Sync(immediate)), 3, 0x0C, 0x00);
    EXPECT_NE(rig.D().LastError(), "");
    EXPECT_EQ(rig.D().LastImage(), "");
  }
}

TEST(SwDriveWrite, TestWriteAcceptsEverythingAndKeepsTheDiscBlank) {
  Rig rig;
  // The test write goes through the same sequence as a real burn, including the finish, and every
  // command has to be accepted. The difference shows only afterwards: the disc is still blank and
  // no image files exist.
  BurnAudio(rig, {{150, 200}}, {}, true);
  EXPECT_TRUE(rig.D().Blank());
  EXPECT_FALSE(std::filesystem::exists(rig.dir + "/disc.cue"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir + "/disc.bin"));
  Bytes d;
  ASSERT_EQ(rig.In(DiscInfo(), d, 34).status, 0);
  EXPECT_EQ(d[2] & 3, 0);
}

TEST(SwDriveFaults, InjectedFaultsGiveTheSenseOfARealDrive) {
  {
    Rig rig;
    rig.cfg.faults.busy = 2;
    // Status 8 is BUSY and comes without sense data. The fault counts commands, so exactly two are
    // turned away.
    EXPECT_EQ(rig.Run(Tur()).status, 8);
    EXPECT_EQ(rig.Run(Tur()).status, 8);
    EXPECT_EQ(rig.Run(Tur()).status, 0);
  }
  {
    Rig rig;
    // The fields are opcode, which occurrence, then key, ASC and ASCQ. Here the second TEST UNIT
    // READY fails with 6/28/00, medium may have changed, while the first and the third pass.
    rig.cfg.faults.senses.push_back({0x00, 2, 6, 0x28, 0});
    EXPECT_EQ(rig.Run(Tur()).status, 0);
    EXPECT_SENSE(rig.Run(Tur()), 6, 0x28, 0);
    EXPECT_EQ(rig.Run(Tur()).status, 0);
  }
  {
    Rig rig;
    rig.cfg.faults.refuseCueSheet = true;
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    EXPECT_SENSE(rig.SendCue(AudioCue({{150, 300}})), 5, 0x26, 0);
  }
  {
    // A write error ruins the disc: no image, the session damaged.
    Rig rig;
    // Three writes of 27 sectors make 81 and stay below the limit of 100. The fourth would reach
    // 108, so it is the one that fails.
    rig.cfg.faults.writeErrorAfter = 100;
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    ASSERT_EQ(rig.SendCue(AudioCue({{150, 300}})).status, 0);
    EXPECT_EQ(rig.Write(-150, 27, AudioSectors(-150, 27)).status, 0);
    EXPECT_EQ(rig.Write(-123, 27, AudioSectors(-123, 27)).status, 0);
    EXPECT_EQ(rig.Write(-96, 27, AudioSectors(-96, 27)).status, 0);
    EXPECT_SENSE(rig.Write(-69, 27, AudioSectors(-69, 27)), 3, 0x0C, 0);
    EXPECT_EQ(rig.Run(Sync(false)).status, 0);
    Bytes d;
    ASSERT_EQ(rig.In(DiscInfo(), d, 34).status, 0);
    // Disc status 1 is an incomplete disc: neither blank, so that it could be used again, nor
    // finished. A new cue sheet is therefore refused below with 30/00, incompatible medium.
    EXPECT_EQ(d[2] & 3, 1);
    EXPECT_FALSE(std::filesystem::exists(rig.dir + "/disc.cue"));
    EXPECT_FALSE(std::filesystem::exists(rig.dir + "/disc.bin.part"));
    EXPECT_SENSE(rig.SendCue(AudioCue({{150, 300}})), 5, 0x30, 0);
  }
  {
    // Finishing with the immediate bit: long write in progress for a while.
    Rig rig;
    rig.cfg.faults.finishPolls = 2;
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    ASSERT_EQ(rig.SendCue(AudioCue({{150, 100}})).status, 0);
    ASSERT_EQ(rig.Write(-150, 250, AudioSectors(-150, 250)).status, 0);
    ASSERT_EQ(rig.Run(Sync(true)).status, 0);
    Bytes d;
    // 2/04/08 is not ready, long write in progress. Each command that meets this state uses up one
    // of the two polls, whichever command it is, so the third one gets through and sees a complete
    // disc (status 2).
    EXPECT_SENSE(rig.In(DiscInfo(), d, 34), 2, 4, 8);
    EXPECT_SENSE(rig.Run(Tur()), 2, 4, 8);
    EXPECT_EQ(rig.In(DiscInfo(), d, 34).status, 0);
    EXPECT_EQ(d[2] & 3, 2);
  }
}

TEST(SwDriveFaults, CommandThatNeverCompletesEndsOnlyByAbort) {
  Rig rig;
  rig.cfg.faults.hang = {0x00};
  // The command is built by hand because Rig::Run has no way to pass a wait function. `cdb` has to
  // outlive the Execute call, as the command holds only a pointer to its bytes.
  swdrive::Command c{nullptr, 6, Direction::None, nullptr, 0};
  Bytes cdb = Tur();
  c.cdb = cdb.data();
  // The wait answers "not aborted" twice: the command keeps waiting, then
  // ends with the abort.
  int waits = 0;
  Response r = rig.D().Execute(c, [&](uint32_t) { return ++waits == 3; });
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(waits, 3);
  // The drive already exists by now, so the fault is lifted through MutableFaults and not through
  // the rig's cfg. The next command shows that an abort leaves the drive usable.
  rig.D().MutableFaults().hang.clear();
  EXPECT_EQ(rig.Run(Tur()).status, 0);
}

// Commands that come through the ASPI provider are traced as through the
// interposer: one line each, with the answer.
TEST(SwDriveTrace, ProviderWritesALinePerCommand) {
  struct NoAbort : aspi::AbortToken {
    bool Aborted() const override { return false; }
    bool WaitAborted(uint32_t) const override { return false; }
  } token;
  auto provider = swdrive::MakeAspiProvider({std::make_shared<swdrive::Drive>(swdrive::DriveConfig{})}, "ATAPI");
  auto run = [&] {
    aspi::ScsiRequest tur;
    tur.cdbLength = 6;
    aspi::ScsiResult result;
    EXPECT_EQ(provider->Execute(tur, result, token), aspi::Outcome::Completed);
    uint8_t data[36];
    aspi::ScsiRequest inquiry;
    inquiry.cdbLength = 6;
    inquiry.cdb[0] = 0x12;
    inquiry.cdb[4] = sizeof data;
    inquiry.direction = aspi::DataDirection::In;
    inquiry.data = data;
    inquiry.length = sizeof data;
    EXPECT_EQ(provider->Execute(inquiry, result, token), aspi::Outcome::Completed);
    EXPECT_EQ(result.transferred, 36u);
  };
  testsupport::TempDir dir("swdrive-trace");
  const std::string trace = dir / "trace.txt";
  // The provider is made and used once before the variable is set. The trace must therefore look
  // the variable up when commands run: a value remembered from construction or from this first run
  // would leave the file unwritten.
  run();  // no variable: no file
  EXPECT_FALSE(std::filesystem::exists(trace));
  ASSERT_EQ(setenv("CORVANE_SWDRIVE_TRACE", trace.c_str(), 1), 0);
  run();
  unsetenv("CORVANE_SWDRIVE_TRACE");
  const std::string text = testsupport::ReadFileText(trace);
  // rfind with position 0 tests for a prefix, so the trace has to begin with the first command of
  // the second run. The INQUIRY line below is matched with its line breaks and has to stand alone.
  EXPECT_EQ(text.rfind("cdb 00 00 00 00 00 00 len 0 dir none -> st 0", 0), 0u) << text;
  EXPECT_NE(text.find("\ncdb 12 00 00 00 24 00 len 36 dir in -> st 0 sense 0/00/00 moved 36\n"), std::string::npos)
      << text;
}

TEST(SwDriveRead, ReadingModelShiftsAndSpoilsSectors) {
  Rig rig;
  BurnAudio(rig, {{150, 400}});
  swdrive::Faults& f = rig.D().MutableFaults();
  // Each read takes the next landing offset, counted in stereo samples of 4 bytes: the first read
  // comes 10 samples = 40 bytes late, the second 3 samples = 12 bytes early.
  f.landing = {10, -3};
  f.c2Errors = {100};
  f.readErrors = {200};
  // The reference starts ten sectors before the one read, so sector 50 is at 10 * 2352 and there
  // is data on both sides to compare a shifted read with.
  Bytes want = AudioSectors(40, 14);
  Bytes late, early;
  ASSERT_EQ(rig.ReadCd(50, 2, 0x10, 0, late, 2352).status, 0);
  ASSERT_EQ(rig.ReadCd(50, 2, 0x10, 0, early, 2352).status, 0);
  ASSERT_EQ(late.size(), 2u * 2352);
  EXPECT_TRUE(std::equal(late.begin(), late.end(), want.begin() + 10 * 2352 + 40));
  EXPECT_TRUE(std::equal(early.begin(), early.end(), want.begin() + 10 * 2352 - 12));
  f.landing.clear();
  // C2 pointers mark the spoilt bytes of sector 100 only.
  Bytes c2;
  // Flags 0x12 add C2 pointers to the user data: one bit for each of the 2352 bytes, which is 294
  // bytes and makes 2646 per sector.
  ASSERT_EQ(rig.ReadCd(99, 2, 0x12, 0, c2, 2352 + 294).status, 0);
  auto pointers = [&](int i) { return Bytes(c2.begin() + i * 2646 + 2352, c2.begin() + (i + 1) * 2646); };
  EXPECT_EQ(pointers(0), Bytes(294, 0));
  EXPECT_NE(pointers(1), Bytes(294, 0));
  // A read error names the sector; the sectors before it arrive.
  Bytes e;
  Response r = rig.ReadCd(198, 5, 0x10, 0, e, 2352);
  EXPECT_SENSE(r, 3, 0x11, 0);
  // The top bit of sense byte 0 says that the information field, bytes 3 to 6, is valid. It holds
  // the failing address, and 200 fits in its last byte. Sectors 198 and 199 still count as
  // transferred.
  EXPECT_EQ(r.sense[0] & 0x80, 0x80);
  EXPECT_EQ(r.sense[6], 200);
  EXPECT_EQ(r.transferred, 2u * 2352);
  // Outside the disc.
  EXPECT_SENSE(rig.ReadCd(400, 1, 0x10, 0, e, 2352), 5, 0x21, 0);
  EXPECT_SENSE(rig.ReadCd(0, 1, 0x10 | 0x06, 0, e, 2352), 5, 0x24, 0);  // both C2 codes
  Bytes b;
  // Byte 1 names the expected sector type, here 2 for Mode 1. The disc is audio, so the answer is
  // 64/00, illegal mode for this track, and not an address error.
  EXPECT_SENSE(rig.In({0xBE, 2 << 2, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, b, 2048), 5, 0x64, 0);  // Mode 1 expected
}

TEST(SwDriveImages, WavListAndMalformedImages) {
  // This rig only lends its folder for the WAV files; no drive is built, because D() is not called
  // on it.
  Rig src;
  std::string dir = src.dir;
  auto wav = [&](const std::string& name, uint32_t bytes, uint16_t channels) {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(testsupport::WriteWav(path, testsupport::Bytes(bytes, 0x11), 44100, channels)) << path;
    return path;
  };
  Rig rig(Medium::Wavs);
  // The second file is 100 bytes longer than 200 sectors and so takes up 201. With the gap of 150,
  // track 2 starts at 300 + 150 = 450 and the lead-out is at 651.
  rig.cfg.medium.wavs = {wav("a.wav", 2352 * 300, 2), wav("b.wav", 2352 * 200 + 100, 2)};
  rig.cfg.medium.wavGapFrames = 150;
  Bytes toc;
  ASSERT_EQ(rig.In(Toc(0), toc, 100).status, 0);
  EXPECT_EQ(toc[4 + 8 + 7], 300 + 150 - 256);  // track 2 at 450, low byte
  EXPECT_EQ(toc[4 + 16 + 6], 0x02);            // lead-out at 651 = 0x28B
  EXPECT_EQ(toc[4 + 16 + 7], 0x8B);
  Bytes tail;
  ASSERT_EQ(rig.ReadCd(650, 1, 0x10, 0, tail, 2352).status, 0);
  EXPECT_EQ(tail[99], 0x11);
  EXPECT_EQ(tail[100], 0);  // the last sector is padded with silence
  // Media that cannot be loaded leave the drive empty, with the reason.
  std::ofstream(dir + "/bad.cue") << "FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::ofstream(dir + "/bad2.cue") << "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 01 00:01:00\n";
  std::ofstream(dir + "/bad3.cue") << "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 99:00:00\n";
  // One image names a file that does not exist, one jumps from track 1 to track 3, and one puts an
  // index far behind the end of its 300-sector file. Each leaves the drive answering as if it were
  // empty, with the reason in LastError.
  std::vector<std::string> bad = {"bad.cue", "bad2.cue", "bad3.cue"};
  for (const std::string& name : bad) {
    Rig r(Medium::Image);
    r.cfg.medium.cue = dir + "/" + name;
    SCOPED_TRACE(name);
    EXPECT_SENSE(r.Run(Tur()), 2, 0x3A, 1);
    EXPECT_FALSE(r.D().LastError().empty()) << name;
  }
  Rig mono(Medium::Wavs);
  // The odd length of 1000 bytes is no reason for a refusal, as the padded file above shows; what
  // is refused is the single channel.
  mono.cfg.medium.wavs = {wav("m.wav", 1000, 1)};
  EXPECT_SENSE(mono.Run(Tur()), 2, 0x3A, 1);
}

// Raw writing: the table of contents from the lead-in Q, with 2448-byte blocks
// the CD-TEXT packs from the lead-in R-W bits (a pack with a bad CRC is dropped).
TEST(SwDriveWrite, RawWritingTakesTheTableOfContentsFromTheLeadIn) {
  int seq = 0;
  Bytes packs;
  TextPacks(packs, 0x80, {"Raw Disc", "Lead", "In"}, seq);
  TextPacks(packs, 0x81, {"Writer", "Ann", "Bob"}, seq);
  // The titles need 17 bytes and the performers 15, which is two packs each. The cycle is thus 4
  // packs, exactly what one lead-in sector carries.
  const size_t cycle = packs.size() / 18;
  struct Case {
    const char* what;
    uint8_t blockType;
    uint32_t block;
    bool text;      // CD-TEXT packs in R-W
    int spoilPack;  // pack of the first cycle sent with a wrong CRC, or -1
  };
  const Case cases[] = {
      {"P-Q", 1, 2368, false, -1},
      {"P-W without CD-TEXT", 3, 2448, false, -1},
      {"P-W with CD-TEXT", 3, 2448, true, -1},
      {"P-W with CD-TEXT, block type 2", 2, 2448, true, -1},
      {"P-W with one spoilt pack", 3, 2448, true, 3},
  };
  auto bcd = [](int v) { return uint8_t((v / 10) << 4 | v % 10); };
  const int32_t t2 = 400, leadout = 700;
  // Builds the formatted Q of a sector as a host would send it. Bytes 10 and 11, the place of the
  // CRC, and byte 15 with the P flag stay zero.
  auto q = [&](int32_t lba, uint8_t* out) {
    std::memset(out, 0, 16);
    if (lba < -150) {
      static const uint8_t points[4] = {0x01, 0x02, 0xA0, 0xA1};
      // Each entry of the table of contents stays for three sectors before the next takes over, so
      // the five entries repeat every 15 sectors. Example: the eighth lead-in sector gives 7 / 3 =
      // 2 and therefore A0.
      int item = int((lba - kLeadIn) / 3 % 5);
      uint8_t point = item < 4 ? points[item] : 0xA2;
      // A0 and A1 carry the first and last track number instead of a time, and -1 marks them for
      // the branch below. The other points hold the start of a track or of the lead-out as an
      // absolute time, 150 frames above the sector number.
      int32_t at = point == 1 ? 0 : point == 2 ? t2 : point == 0xA2 ? leadout : -1;
      out[0] = 0x01;
      out[2] = point;
      if (at >= 0) {
        int32_t t = at + 150;
        out[7] = bcd(t / 4500), out[8] = bcd(t / 75 % 60), out[9] = bcd(t % 75);
      } else {
        out[7] = point == 0xA0 ? 1 : 2;
      }
      return;
    }
    // Track 2 begins with its pause, 75 sectors before its index 1: sectors 325 to 399 have track
    // 2 and index 0. The lead-out number 0xAA is already in its final form and must not go through
    // bcd.
    int track = lba >= leadout ? 0xAA : lba >= t2 - 75 ? 2 : 1;
    int index = (track == 2 && lba < t2) || lba < 0 ? 0 : 1;
    out[0] = 0x01;
    out[1] = track == 0xAA ? 0xAA : bcd(track);
    out[2] = bcd(index);
    int32_t t = lba + 150;
    out[7] = bcd(t / 4500), out[8] = bcd(t / 75 % 60), out[9] = bcd(t % 75);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_EQ(rig.SetWriteMode(3, false, c.blockType).status, 0);
    // In raw mode the host writes everything itself, the lead-in before the program area and 6750
    // sectors, 90 seconds, of lead-out behind it. No cue sheet is sent.
    for (int32_t a = kLeadIn; a < leadout + 6750;) {
      uint32_t n = uint32_t(std::min<int32_t>(27, leadout + 6750 - a));
      Bytes data(size_t(n) * c.block);
      Bytes audio = AudioSectors(a, n);
      for (uint32_t i = 0; i < n; ++i) {
        int32_t lba = a + int32_t(i);
        uint8_t* sector = &data[i * c.block];
        std::memcpy(sector, &audio[i * 2352], 2352);
        uint8_t pq[16];
        q(lba, pq);
        // The 2368-byte block ends with the 16 bytes of Q as they are and has no room for R-W, so
        // CD-TEXT cannot be sent in it.
        if (c.block == 2368) {
          std::memcpy(sector + 2352, pq, 16);
          continue;
        }
        // P-W: one bit of each channel per byte, P in bit 7, Q in bit 6, R-W below.
        uint8_t* pw = sector + 2352;
        Bytes rw(96, 0);
        size_t first = size_t(lba - kLeadIn) * 4;
        if (c.text && lba < -150) rw = PacksToBlock(packs, first);
        // One bit of symbol 10 in the chosen pack is flipped. That symbol covers bits 60 to 65 of
        // the pack and 0x04 is bit 63, the lowest bit of byte 7, which lies in the text, so the
        // CRC no longer fits. Only the first lead-in sector is changed; the later repeats carry
        // the pack intact.
        if (c.spoilPack >= 0 && lba < -150 && first <= size_t(c.spoilPack) && size_t(c.spoilPack) < first + 4)
          rw[(size_t(c.spoilPack) - first) * 24 + 10] ^= 0x04;
        for (int k = 0; k < 96; ++k)
          pw[k] = uint8_t((pq[k / 8] >> (7 - k % 8) & 1) << 6 | rw[size_t(k)] | (pq[15] & 0x80));
      }
      ASSERT_EQ(rig.Write(a, n, data).status, 0) << a;
      a += int32_t(n);
    }
    ASSERT_EQ(rig.Run(Sync(false)).status, 0);
    std::string cue = ReadFile(rig.dir + "/disc.cue");
    EXPECT_NE(cue.find("INDEX 00 00:04:25\n    INDEX 01 00:05:25"), std::string::npos) << cue;
    // The .q file holds 16 bytes for each sector from 0 up to the lead-out: 700 * 16 = 11200
    // bytes. What was written before sector 0 and after the lead-out is not in it.
    EXPECT_EQ(std::filesystem::file_size(rig.dir + "/disc.q"), uint64_t(leadout) * 16);
    Bytes s;
    ASSERT_EQ(rig.ReadCd(t2 - 1, 2, 0x10, 2, s, 2368).status, 0);
    EXPECT_EQ(s[2352 + 2], 0);         // index 0 before track 2
    EXPECT_EQ(s[2368 + 2352 + 2], 1);  // index 1 at its start
    bool cdt = std::filesystem::exists(rig.dir + "/disc.cdt");
    EXPECT_EQ(cdt, c.text);
    if (!c.text) continue;
    // The expected file is one cycle without the spoilt pack: the good copies in later cycles do
    // not fill the gap.
    Bytes want = packs;
    if (c.spoilPack >= 0) want.erase(want.begin() + c.spoilPack * 18, want.begin() + (c.spoilPack + 1) * 18);
    std::string stored = ReadFile(rig.dir + "/disc.cdt");
    EXPECT_EQ(stored, std::string(want.begin(), want.end())) << stored.size() / 18 << " of " << cycle << " packs";
    // The texts are not compared when pack 3 is missing, because it is the second performer pack
    // and the names in it are lost.
    if (c.spoilPack < 0) {
      EXPECT_NE(cue.find("TITLE \"Raw Disc\""), std::string::npos) << cue;
      EXPECT_NE(cue.find("PERFORMER \"Bob\""), std::string::npos) << cue;
      Bytes toc;
      ASSERT_EQ(rig.In(Toc(5), toc, 4000).status, 0);
      EXPECT_EQ(Bytes(toc.begin() + 4, toc.end()), packs);
    }
  }
}

TEST(SwDriveConfig, ParsesDrivesAndRefusesBadLines) {
  std::vector<swdrive::DriveConfig> drives;
  std::string adapterId, error;
  bool parsed = swdrive::ParseConfig(
      "adapter-id = ATAPI\n[drive]\naddress = 1:2\nkind = reader\nproduct = CD-ROM X\nmedium = image:/x/d.cue\n"
      "landing = 0,+3,-2\nread-errors = 5,10-12\nsense = 2a:3:3/0c/00\nhang = 35\n[drive]\nmedium = blank80\n",
      drives, adapterId, &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(adapterId, "ATAPI");
  EXPECT_EQ(drives[0].adapter, 1);
  EXPECT_EQ(drives[0].target, 2);
  EXPECT_EQ(drives[0].kind, swdrive::DriveKind::Reader);
  EXPECT_EQ(drives[0].medium.cue, "/x/d.cue");
  EXPECT_EQ(drives[0].faults.landing, (std::vector<int>{0, 3, -2}));
  // Single sectors and ranges end up in the same form: 10-12 equals the sectors 10, 11 and 12
  // added one by one.
  EXPECT_EQ(drives[0].faults.readErrors, (swdrive::SectorRanges{5, 10, 11, 12}));
  // A sense line reads opcode:occurrence:key/ASC/ASCQ with the opcode in hex. Occurrences count
  // from 1, which is why 0 is among the bad lines below.
  EXPECT_EQ(drives[0].faults.senses[0].opcode, 0x2A);
  EXPECT_EQ(drives[0].faults.senses[0].nth, 3);
  EXPECT_EQ(drives[1].medium.kind, Medium::Blank80);
  // Each text breaks one rule, such as a product of 17 characters where INQUIRY has room for 16, a
  // setting before the first section, or two drives that end up at the same address.
  for (const char* bad : {"[drive]\naddress = 9:0\n", "[drive]\nproduct = 12345678901234567\n", "medium = blank\n",
                          "[drive]\nspeed = 0\n", "[drive]\nsense = 2a:0:3/0c/00\n", "[drive]\nnonsense = 1\n",
                          "[drive]\n[drive]\naddress = 0:0\n", "[disc]\n", "[drive]\nmedium = floppy\n"}) {
    EXPECT_FALSE(swdrive::ParseConfig(bad, drives, adapterId, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// Comments may follow a value or a section header; a '#' or ';' inside a
// word stays part of the value. An unset product stays empty: the drive fills
// it in by its kind.
TEST(SwDriveConfig, CommentsAfterValuesAndHeaders) {
  struct Case {
    const char* text;
    bool parses;
    const char* adapterId;
    const char* product;
    const char* image;
  };
  const Case cases[] = {
      {"adapter-id = ATAPI  # host adapter text\n[drive]\n", true, "ATAPI", "", ""},
      {"adapter-id = ATAPI\t; tab then semicolon\n[drive]\n", true, "ATAPI", "", ""},
      {"[drive]   # one section per drive\nproduct = CD-ROM X # reader\n", true, "", "CD-ROM X", ""},
      {"[drive]# no blank before it\n", true, "", "", ""},
      {"[DRIVE] ; upper case\n", true, "", "", ""},
      {"  # indented comment\n; another\n[drive]\n", true, "", "", ""},
      {"[drive]\nimage = out/disc#2\n", true, "", "", "out/disc#2"},
      {"[drive]\nimage = out/a;b   # comment\n", true, "", "", "out/a;b"},
      {"[drive]\nproduct = # only a comment\n", true, "", "", ""},
      {"[drive] extra\n", false, "", "", ""},
      {"[drive]\nspeed = 32x # not a number\n", false, "", "", ""},
      {"[drive]\nkind = reader # or recorder\nkind = disk # no\n", false, "", "", ""},
      {"# [drive]\nproduct = X\n", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<swdrive::DriveConfig> drives;
    std::string adapterId, error;
    bool parsed = swdrive::ParseConfig(c.text, drives, adapterId, &error);
    ASSERT_EQ(parsed, c.parses) << c.text << error;
    if (!parsed) {
      // A refusal has to name the line it is about. The remaining fields of the case are not
      // looked at then, since a failed parse promises nothing about its results.
      EXPECT_NE(error.find("line "), std::string::npos) << c.text;
      continue;
    }
    EXPECT_EQ(adapterId, c.adapterId) << c.text;
    ASSERT_EQ(drives.size(), 1u) << c.text;
    EXPECT_EQ(drives[0].product, c.product) << c.text;
    EXPECT_EQ(drives[0].imageBase, c.image) << c.text;
  }
}

namespace {

// The indented block that follows the first README line starting with `intro`.
std::string ReadmeBlock(const std::string& readme, const std::string& intro) {
  std::istringstream in(readme);
  std::string line, block;
  // `found` is set by the intro line, `inBlock` by the first indented line after it. Prose between
  // the two is skipped, so the intro may be a paragraph of several lines.
  bool found = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.rfind(intro, 0) == 0;
      continue;
    }
    if (line.rfind("    ", 0) == 0) {
      inBlock = true;
      block += line.substr(4) + "\n";
    } else if (line.empty()) {
      // Blank lines inside the block are kept, those before it dropped. The first unindented text
      // after the block ends it. If the intro is not found the result is empty, and the callers'
      // checks on the content catch that.
      if (inBlock) block += "\n";
    } else if (inBlock) {
      break;
    }
  }
  return block;
}

}  // namespace

// The example configuration in the README, as printed, is a configuration
// the drive reads, and means what the README says.
TEST(SwDriveConfig, ReadmeExampleParsesAsPrinted) {
  std::string readme = testsupport::ReadFileText(std::string(CORVANE_SOURCE_DIR) + "/README.md");
  std::string drive = ReadmeBlock(readme, "The configuration file (");
  std::string faults = ReadmeBlock(readme, "Fault injection");
  ASSERT_NE(drive.find("[drive]"), std::string::npos) << drive;
  ASSERT_NE(faults.find("read-errors"), std::string::npos) << faults;
  std::vector<swdrive::DriveConfig> drives;
  std::string adapterId, error;
  // The order matters: the fault lines have no section header of their own and belong to the
  // [drive] section opened in the first block.
  ASSERT_TRUE(swdrive::ParseConfig(drive + faults, drives, adapterId, &error)) << error;
  EXPECT_EQ(adapterId, "ATAPI");
  ASSERT_EQ(drives.size(), 1u);
  const swdrive::DriveConfig& d = drives[0];
  EXPECT_EQ(d.adapter, 0);
  EXPECT_EQ(d.target, 1);
  EXPECT_EQ(d.kind, swdrive::DriveKind::Recorder);
  EXPECT_EQ(d.vendor, "CORVANE");
  EXPECT_EQ(d.product, "CRD-BP1600P");
  EXPECT_EQ(d.revision, "1.00");
  EXPECT_TRUE(d.cdText && d.rawWrite && d.underrunProtection && d.testWrite);
  EXPECT_EQ(d.maxSpeed, 32);
  EXPECT_EQ(d.medium.kind, Medium::Blank74);
  EXPECT_EQ(d.medium.wavGapFrames, 150);
  EXPECT_EQ(d.imageBase, "out/disc");
  EXPECT_FALSE(d.realTime);
  const swdrive::Faults& f = d.faults;
  EXPECT_EQ(f.busy, 2);
  ASSERT_EQ(f.senses.size(), 1u);
  EXPECT_EQ(f.senses[0].opcode, 0x2A);
  EXPECT_EQ(f.senses[0].nth, 3);
  EXPECT_EQ(f.senses[0].key, 3);
  EXPECT_EQ(f.senses[0].asc, 0x0C);
  EXPECT_EQ(f.hang, (std::set<uint8_t>{0x35}));
  EXPECT_TRUE(f.refuseCueSheet);
  EXPECT_EQ(f.writeErrorAfter, 1000);
  EXPECT_EQ(f.becomingReady, 3);
  EXPECT_EQ(f.finishPolls, 1);
  EXPECT_EQ(f.landing, (std::vector<int>{0, 3, -2}));
  EXPECT_EQ(f.c2Errors, (swdrive::SectorRanges{1000, 1001}));
  // The expected ranges are built with Add, both ends included, so the 11 sectors need not be
  // listed.
  swdrive::SectorRanges reads;
  reads.Add(2000, 2010);
  EXPECT_EQ(f.readErrors, reads);
}

// Sector ranges stay ranges: overlapping and touching ones merge, and a
// lookup agrees with the plain set of sectors.
TEST(SwDriveConfig, SectorRangesMergeAndLookUp) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> added;
    // Maps the first sector of each range to its last, both included.
    std::map<int32_t, int32_t> kept;
  };
  const Case cases[] = {
      {{{5, 5}}, {{5, 5}}},
      {{{10, 20}, {15, 30}}, {{10, 30}}},        // overlapping
      {{{10, 20}, {21, 30}}, {{10, 30}}},        // adjacent above
      {{{21, 30}, {10, 20}}, {{10, 30}}},        // adjacent below
      {{{10, 20}, {22, 30}}, {{10, 20}, {22, 30}}},
      {{{1, 2}, {4, 5}, {7, 8}, {0, 9}}, {{0, 9}}},  // one range swallows several
      {{{1, 2}, {4, 5}, {7, 8}, {3, 3}}, {{1, 5}, {7, 8}}},
      {{{12, 14}, {10, 20}}, {{10, 20}}},        // inside another
      {{{-150, -100}, {-99, 0}}, {{-150, 0}}},   // lead-in addresses
      {{{30, 20}}, {}},                          // empty range
  };
  for (const Case& c : cases) {
    swdrive::SectorRanges r;
    std::set<int32_t> plain;
    for (auto [a, b] : c.added) {
      r.Add(a, b);
      // The plain set is the slow but obvious model of the same sectors. For the empty range 30 to
      // 20 this loop adds nothing, as Add should.
      for (int32_t x = a; x <= b; ++x) plain.insert(x);
    }
    EXPECT_EQ(r.Ranges(), c.kept);
    // The span goes ten sectors past the lowest and the highest address in the cases, so lookups
    // before, between and after the ranges are covered.
    for (int32_t x = -160; x <= 40; ++x) EXPECT_EQ(r.Contains(x), plain.count(x) == 1) << x;
  }
}

// Hundreds of wide ranges in a few kilobytes of configuration are kept as
// ranges, not as one entry per sector.
TEST(SwDriveConfig, WideSectorRangesStayRanges) {
  std::string text = "[drive]\nread-errors = ";
  // Each range starts 1000 sectors after the one before and is 100000 long, so neighbours overlap.
  // The last runs from 399000 to 498999, and the 400 together make the single range 0 to 498999.
  for (int i = 0; i < 400; ++i) text += (i ? "," : "") + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 99999);
  text += "\nc2-errors = 0-1,1-2,400000-499999\n";
  EXPECT_GT(text.size(), 4000u);
  std::vector<swdrive::DriveConfig> drives;
  std::string adapterId, error;
  ASSERT_TRUE(swdrive::ParseConfig(text, drives, adapterId, &error)) << error;
  const swdrive::Faults& f = drives[0].faults;
  EXPECT_EQ(f.readErrors.Ranges(), (std::map<int32_t, int32_t>{{0, 498999}}));
  EXPECT_EQ(f.c2Errors.Ranges(), (std::map<int32_t, int32_t>{{0, 2}, {400000, 499999}}));
  EXPECT_TRUE(f.readErrors.Contains(498999));
  EXPECT_FALSE(f.readErrors.Contains(499000));
  EXPECT_FALSE(f.c2Errors.Contains(3));
}

// A whole 74-minute disc goes through the drive sector by sector from files.
TEST(SwDriveWrite, FullLengthDiscBurnsAndReadsBack) {
  Rig rig;
  // 74:00:00 is sector 74 * 4500 - 150 = 332850. Taking another 150 away puts the lead-out at
  // 73:58:00, two seconds inside the limit of the blank.
  const int32_t frames = 332850 - 150;
  ASSERT_EQ(rig.SetWriteMode(2).status, 0);
  ASSERT_EQ(rig.SendCue(AudioCue({{150, frames}})).status, 0);
  // One chunk is made once and written over and over, as making fresh audio for some 780 MB would
  // only slow the test down. The last write needs just 21 of its 27 sectors.
  Bytes chunk = AudioSectors(0, 27);
  for (int32_t a = -150; a < frames;) {
    uint32_t n = uint32_t(std::min<int32_t>(27, frames - a));
    ASSERT_EQ(rig.Write(a, n, Bytes(chunk.begin(), chunk.begin() + n * 2352)).status, 0);
    a += int32_t(n);
  }
  ASSERT_EQ(rig.Run(Sync(false)).status, 0);
  EXPECT_EQ(std::filesystem::file_size(rig.dir + "/disc.bin"), uint64_t(frames) * 2352);
  Bytes s;
  uint64_t mismatches = 0;
  // Only every hundredth chunk is read back, which samples the whole length of the disc at a small
  // part of the time.
  for (int32_t a = 0; a < frames; a += 27 * 100) {
    ASSERT_EQ(rig.ReadCd(a, 27, 0x10, 0, s, 2352).status, 0);
    // Writing began at -150, so sector 0 is the chunk's sector 150 % 27 = 15. The step of 2700 is
    // a multiple of 27 and keeps that phase.
    int32_t phase = (a + 150) % 27;  // the written pattern repeats every chunk
    for (int i = 0; i < 27 && a + i < frames; ++i) {
      int32_t k = (phase + i) % 27;
      mismatches += !std::equal(s.begin() + i * 2352, s.begin() + (i + 1) * 2352, chunk.begin() + k * 2352);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Any CDB and any buffer get an answer; nothing crashes or reads out of bounds.
TEST(SwDriveCommands, ArbitraryCommandsAreAnsweredSafely) {
  Rig recorded;
  BurnAudio(recorded, {{150, 60}, {20, 80}});
  Rig blank;
  // The blank drive is put into session at once beforehand, so that random cue sheets are not all
  // turned away for the wrong write type.
  ASSERT_EQ(blank.SetWriteMode(2).status, 0);
  Rig reader(Medium::Image);
  reader.cfg.kind = swdrive::DriveKind::Reader;
  // The reader uses the image in the folder of `recorded`, so that rig has to stay alive as long
  // as this one.
  reader.cfg.medium.cue = recorded.D().LastImage();
  // A fixed start value makes every run send the same commands, so a failure can be repeated.
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u, uint8_t(x >> 16); };
  const uint8_t interesting[] = {0x00, 0x03, 0x12, 0x15, 0x1A, 0x1B, 0x25, 0x28, 0x2A, 0x35, 0x42, 0x43, 0x46,
                                 0x4A, 0x51, 0x52, 0x55, 0x5A, 0x5B, 0x5C, 0x5D, 0xA8, 0xB9, 0xBB, 0xBD, 0xBE};
  for (Rig* rig : {&recorded, &blank, &reader}) {
    for (int i = 0; i < 4000; ++i) {
      Bytes cdb(i % 3 == 0 ? 6 : i % 3 == 1 ? 10 : 12);
      for (uint8_t& b : cdb) b = next();
      // Three commands in four get an opcode from the list, and the rest of the CDB stays random.
      // That reaches the code behind the known commands; the fourth takes whatever opcode comes.
      cdb[0] = i % 4 ? interesting[next() % sizeof interesting] : next();
      // Clearing the other bits of byte 4 takes away the eject. An open tray would have most of
      // the later commands answered with "no medium" and little else tested.
      if (cdb[0] == 0x1B) cdb[4] &= 1;  // keep the tray closed
      Bytes data(next() % 3 == 0 ? 0 : size_t(next()) * 37, 0);
      for (uint8_t& b : data) b = next();
      Direction dir = data.empty() ? Direction::None : next() % 2 ? Direction::In : Direction::Out;
      Response r = rig->Run(cdb, dir, data.empty() ? nullptr : data.data(), uint32_t(data.size()));
      ASSERT_LE(r.transferred, data.size());
      ASSERT_TRUE(r.status == 0 || r.status == 2 || r.status == 8);
    }
  }
}

TEST(SwDriveCommands, VendorCommandsPlugInByProductText) {
  struct Answer : swdrive::VendorCommands {
    bool Execute(swdrive::Drive&, const swdrive::Command& c, Response& r) override {
      // Returning false hands the command back to the drive, which then answers it as usual; true
      // means that `r` holds the answer.
      if (c.cdb[0] != 0xEE) return false;
      static const uint8_t reply[4] = {0, 150, 0x1A, 0x5E};
      // The copy is limited to the host's buffer, which may be shorter than the reply, and the
      // transferred count has to match what was copied.
      std::memcpy(c.data, reply, std::min<uint32_t>(4, c.length));
      r.transferred = std::min<uint32_t>(4, c.length);
      return true;
    }
  };
  swdrive::RegisterVendorCommands("CDRW226", [](const swdrive::DriveConfig&) { return std::make_unique<Answer>(); });
  Rig vendor;
  vendor.cfg.product = "CDRW226";
  Bytes d;
  ASSERT_EQ(vendor.In({0xEE, 0, 0, 0, 0, 0, 0, 0, 4, 0}, d, 4).status, 0);
  EXPECT_EQ(d, (Bytes{0, 150, 0x1A, 0x5E}));
  EXPECT_EQ(vendor.Run(Tur()).status, 0);  // the rest is the MMC drive
  Rig plain;
  // A drive with the default product text does not get the vendor commands, so the same opcode is
  // unknown to it (20/00).
  EXPECT_SENSE(plain.In({0xEE, 0, 0, 0, 0, 0, 0, 0, 4, 0}, d, 4), 5, 0x20, 0);
}

TEST(SwDriveCommands, RecordedDiscInformation) {
  Rig rig;
  BurnAudio(rig, {{150, 300}, {0, 200}});
  // Catalog and ISRC come from an image's cue.
  std::string cue = ReadFile(rig.D().LastImage());
  cue = "CATALOG 0123456789012\n" + cue;
  // The searched line is 17 characters long with its newline, so the ISRC goes in directly behind
  // it and belongs to track 2.
  cue.insert(cue.find("  TRACK 02 AUDIO\n") + 17, "    ISRC GBAYE9900001\n");
  std::ofstream(rig.dir + "/disc.cue") << cue;
  Rig again(Medium::Image);
  again.cfg.medium.cue = rig.dir + "/disc.cue";
  Bytes d;
  // READ SUB-CHANNEL with format 2 returns the catalog number and with format 3 the ISRC of the
  // track in byte 6. The top bit of byte 8 says whether there is one, and the text starts at byte
  // 9.
  ASSERT_EQ(again.In({0x42, 0, 0x40, 2, 0, 0, 0, 0, 24, 0}, d, 24).status, 0);
  EXPECT_EQ(d[8], 0x80);
  EXPECT_EQ(std::string(d.begin() + 9, d.begin() + 22), "0123456789012");
  ASSERT_EQ(again.In({0x42, 0, 0x40, 3, 0, 0, 2, 0, 24, 0}, d, 24).status, 0);
  EXPECT_EQ(d[8], 0x80);
  EXPECT_EQ(std::string(d.begin() + 9, d.begin() + 21), "GBAYE9900001");
  ASSERT_EQ(again.In({0x42, 0, 0x40, 3, 0, 0, 1, 0, 24, 0}, d, 24).status, 0);
  EXPECT_EQ(d[8], 0);  // track 1 has none
  // Full table of contents: A0, A1, A2 and the tracks in MSF.
  ASSERT_EQ(again.In(Toc(2), d, 200).status, 0);
  // Five entries of 11 bytes behind a 4-byte header. The point is byte 3 of an entry and its value
  // starts at byte 8: the first track for A0, the lead-out time for A2.
  ASSERT_EQ(d.size(), 4u + 5 * 11);
  EXPECT_EQ(d[4 + 3], 0xA0);
  EXPECT_EQ(d[4 + 8], 1);
  EXPECT_EQ(d[4 + 22 + 3], 0xA2);
  EXPECT_EQ((Bytes{d[4 + 22 + 8], d[4 + 22 + 9], d[4 + 22 + 10]}), (Bytes{0, 8, 50}));  // 500 + 150 frames
  // Track information and capacity.
  ASSERT_EQ(again.In({0x52, 1, 0, 0, 0, 2, 0, 0, 36, 0}, d, 36).status, 0);
  EXPECT_EQ(d[2], 2);
  EXPECT_EQ(d[11], 44);   // starts at 300 = 0x12C
  EXPECT_EQ(d[27], 200);  // 200 sectors
  ASSERT_EQ(again.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, d, 8).status, 0);
  // READ CAPACITY gives the last sector and not the count: 499 for 500 sectors, so the low byte is
  // 243.
  EXPECT_EQ(d[3], 499 - 256);
  // The profile is CD-R, and the mastering feature is current only while blank.
  ASSERT_EQ(again.In({0x46, 0, 0, 0x2E, 0, 0, 0, 0, 64, 0}, d, 64).status, 0);
  EXPECT_EQ(d[7], 0x09);
  ASSERT_GE(d.size(), 12u);
  EXPECT_EQ(d[8 + 1], 0x2E);
  EXPECT_EQ(d[8 + 2] & 1, 0);
  Rig blank;
  // Value 2 in byte 1 asks for this one feature alone; the query above starts at it and may go on
  // to later ones. Both put it directly behind the 8-byte header.
  ASSERT_EQ(blank.In({0x46, 2, 0, 0x2E, 0, 0, 0, 0, 64, 0}, d, 64).status, 0);
  EXPECT_EQ(d[8 + 2] & 1, 1);
  EXPECT_EQ(d[8 + 4] & 0x20, 0x20);  // session at once
}

// Cooked data blocks come back as whole sectors: the drive adds what a recorder
// adds, the same bytes as the engine's own sector formatter makes.
TEST(SwDriveWrite, CookedDataSectorsAreCompletedWithEdcAndParity) {
  struct Case {
    const char* what;
    uint8_t form;
    uint32_t block;
    int32_t kind;
    uint8_t submode;  // Mode 2 sub-header
  };
  const Case cases[] = {
      {"Mode 1", 0x10, 2048, SECTOR_MODE1, 0},
      {"Mode 2 Form 1", 0x20, 2336, SECTOR_MODE2_FORM1, 0x08},
      {"Mode 2 Form 2", 0x20, 2336, SECTOR_MODE2_FORM2, 0x20 | 0x04},
  };
  const int32_t frames = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_EQ(rig.SetWriteMode(2).status, 0);
    Bytes cue;
    // The lead-in and lead-out use the forms in which the drive makes the data itself, while the
    // track's own form says what the host sends.
    uint8_t generated = c.form == 0x10 ? 0x14 : 0x24;
    Entry(cue, 0x41, 0, 0, generated, -150);
    Entry(cue, 0x41, 1, 0, c.form, -150);
    Entry(cue, 0x41, 1, 1, c.form, 0);
    Entry(cue, 0x41, 0xAA, 1, generated, frames);
    ASSERT_EQ(rig.SendCue(cue).status, 0);
    auto userData = [&](int32_t lba) {
      Bytes b = AudioSectors(lba, 1);
      // The pseudo-random audio serves as user data, cut down to the block size of the form.
      b.resize(c.block);
      if (c.block == 2336) {
        const uint8_t sub[4] = {1, uint8_t(lba & 7), c.submode, 0};
        // Mode 2 blocks begin with the 4-byte sub-header sent twice. Its channel number changes
        // with the sector, so a sub-header taken from a neighbouring sector would be noticed.
        std::copy(sub, sub + 4, b.begin());
        std::copy(sub, sub + 4, b.begin() + 4);
      }
      return b;
    };
    for (int32_t a = -150; a < frames; ++a) ASSERT_EQ(rig.Write(a, 1, userData(a)).status, 0) << a;
    ASSERT_EQ(rig.Run(Sync(false)).status, 0);
    Bytes s;
    // Flags 0xF8 ask for sync, headers, user data and the EDC and ECC, which is the complete
    // 2352-byte sector.
    ASSERT_EQ(rig.ReadCd(0, uint32_t(frames), 0xF8, 0, s, 2352).status, 0);
    ASSERT_EQ(s.size(), size_t(frames) * 2352);
    for (int32_t a = 0; a < frames; ++a) {
      Bytes host = userData(a);
      uint8_t want[2352];
      // For Mode 2 the user data begins behind the 8 bytes of sub-header; Mode 1 blocks are user
      // data from the first byte.
      const uint8_t* data = c.block == 2336 ? host.data() + 8 : host.data();
      ASSERT_EQ(BuildSector(want, c.kind, a, host.data(), data, true, false, false), 0);
      EXPECT_TRUE(std::equal(want, want + 2352, s.begin() + a * 2352)) << "sector " << a;
    }
  }
}

// The Q sub-channel through a pause as readers scan it: raw P-W and formatted Q
// of READ CD, and READ SUB-CHANNEL's current position after reading the sector.
TEST(SwDriveRead, QThroughThePauseBeforeATrack) {
  auto bcd = [](int v) { return uint8_t((v / 10) << 4 | v % 10); };
  auto crc = [](const uint8_t* p) {
    uint16_t c = 0;
    // Q's CRC covers 10 bytes and is stored inverted in the two that follow. The polynomial is the
    // one PackCrc uses over 16 bytes.
    for (int i = 0; i < 10; ++i) {
      c ^= uint16_t(p[i] << 8);
      for (int b = 0; b < 8; ++b) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return uint16_t(~c);
  };
  // Two seconds is the usual pause, 750 frames make the countdown pass several full seconds, 37
  // stays below one second, and with 1 the only pause sector is also the last and has time zero.
  for (int32_t pause : {150, 750, 37, 1}) {
    SCOPED_TRACE(pause);
    Rig rig;
    BurnAudio(rig, {{150, 320}, {pause, 301}, {75, 300}});
    const int32_t start = 320 + pause;
    const int32_t from = 300, to = start + 3;
    Bytes raw, cooked;
    uint32_t n = uint32_t(to - from);
    ASSERT_EQ(rig.ReadCd(from, n, 0x10, 1, raw, 2448).status, 0);
    ASSERT_EQ(rig.ReadCd(from, n, 0x10, 2, cooked, 2368).status, 0);
    ASSERT_EQ(raw.size(), size_t(n) * 2448);
    ASSERT_EQ(cooked.size(), size_t(n) * 2368);
    for (int32_t lba = from; lba < to; ++lba) {
      SCOPED_TRACE(lba);
      size_t i = size_t(lba - from);
      uint8_t q[12] = {};
      int p = 0;
      for (int k = 0; k < 96; ++k) {
        uint8_t b = raw[i * 2448 + 2352 + size_t(k)];
        // Each of the 96 raw bytes carries one bit of Q in bit 6, highest bit first, which makes
        // 12 bytes. P is bit 7 and is only counted, as it has to be the same throughout a sector.
        q[k / 8] |= uint8_t((b >> 6 & 1) << (7 - k % 8));
        p += b >> 7;
      }
      bool pregap = lba >= 320 && lba < start;
      int track = lba < 320 ? 1 : 2;
      // In the pause the time runs down to 0 at the last sector before the start. With 150 frames,
      // sector 320 has 149 = 00:01:74 and sector 469 has 0. Outside it counts up from the track's
      // start.
      int32_t rel = pregap ? start - 1 - lba : lba < 320 ? lba : lba - start;
      // The minutes can stay zero: even with the 750-frame pause the highest absolute time is 1222
      // frames, a little over 16 seconds.
      const uint8_t want[10] = {0x01, uint8_t(track), uint8_t(pregap ? 0 : 1), 0, bcd(rel / 75 % 60), bcd(rel % 75),
                                0, 0, bcd((lba + 150) / 75 % 60), bcd((lba + 150) % 75)};
      EXPECT_TRUE(std::equal(want, want + 10, q)) << "raw P-W Q";
      EXPECT_EQ(q[10] << 8 | q[11], crc(q));
      EXPECT_EQ(p, pregap ? 96 : 0);  // P flags the pause
      const uint8_t* f = &cooked[i * 2368 + 2352];
      EXPECT_TRUE(std::equal(q, q + 12, f)) << "formatted Q";
      EXPECT_EQ(f[15], pregap ? 0x80 : 0);
      // Current position once the sector has been read.
      Bytes one, pos;
      ASSERT_EQ(rig.ReadCd(lba, 1, 0x10, 0, one, 2352).status, 0);
      // The position is that of the last sector read, so the single-sector read above has to come
      // directly before this command.
      ASSERT_EQ(rig.In({0x42, 0, 0x40, 1, 0, 0, 0, 0, 16, 0}, pos, 16).status, 0);
      ASSERT_EQ(pos.size(), 16u);
      EXPECT_EQ(pos[6], track);
      EXPECT_EQ(pos[7], pregap ? 0 : 1);
      EXPECT_EQ(int32_t(pos[8] << 24 | pos[9] << 16 | pos[10] << 8 | pos[11]), lba);
      // The relative address in this answer is signed and counts up to the track's start, unlike
      // the time in Q: with a pause of 150, sector 320 gives -150 and the last pause sector -1,
      // where Q shows 0.
      EXPECT_EQ(int32_t(pos[12] << 24 | pos[13] << 16 | pos[14] << 8 | pos[15]), lba < 320 ? lba : lba - start);
    }
  }
}
