// The capacity a host's burn is held to: the disc's ATIP lead-out start,
// else the disc information's last possible lead-out start, else the
// caller's figure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"
#include "support/scsi_answers.h"

namespace {

// Runs a simulated CD drive whose two disc queries can each answer or be refused, and checks which
// lead-out time the engine turns into a capacity. Each case's Answers go to CapacityWith, which
// scripts the drive, starts the engine, asks for the capacity with 333000 as the caller's figure
// and shuts down again, so that each case starts with a newly installed drive.
struct Answers {
  bool atip = true;          // READ TOC format 4 answers
  uint8_t atipLeadOut[3] = {79, 59, 74};
  bool discInfo = true;      // READ DISC INFORMATION answers
  uint8_t lastLeadOut[3] = {71, 59, 74};
};

int32_t CapacityWith(const Answers& a) {
  auto bus = std::make_shared<aspi::ScriptedProvider>(1, "ATAPI");
  bus->AddDevice(0, 0, 0, aspi::ScriptedProvider::MakeInquiry(5, "CORVANE", "CRD-BP1600P", "1.00"));
  // The handler keeps a reference to a, so it may run only while this call lasts; the providers
  // are reset before it returns.
  bus->SetHandler([&a](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
    std::vector<uint8_t> answer;
    if (rq.cdb[0] == 0x43 && (rq.cdb[2] & 15) == 4) {
      if (!a.atip) {
        testsupport::AnswerCheckCondition(result, 5, 0x24, 0);
        return true;
      }
      answer.assign(28, 0);
      // The length field leaves out its own two bytes, so 28 bytes give 26.
      answer[1] = 26;
      std::memcpy(&answer[12], a.atipLeadOut, 3);
    } else if (rq.cdb[0] == 0x51) {
      if (!a.discInfo) {
        testsupport::AnswerCheckCondition(result, 5, 0x20, 0);
        return true;
      }
      answer.assign(42, 0);
      answer[1] = 32;
      std::memcpy(&answer[21], a.lastLeadOut, 3);
    } else {
      return false;
    }
    testsupport::AnswerData(rq, result, answer);
    return true;
  });
  aspi::InstallProviders({bus});
  EXPECT_EQ(EngineInit(0, 0, 0), 0);
  CScsiDevice* drive = FindCdDrive(0, 0);
  EXPECT_NE(drive, nullptr);
  // A missing drive gives 0, which matches no expected capacity, and the shutdown below still
  // runs.
  const int32_t capacity = drive != nullptr ? DriveDiscCapacity(drive, 333000) : 0;
  EngineShutdown();
  aspi::ResetProviders();
  return capacity;
}

TEST(DiscCapacity, TheAtipFirstThenTheDiscInformationThenTheCallersFigure) {
  struct Case {
    const char* what;
    Answers answers;
    int32_t capacity;
  };
  Answers atip;
  Answers info;
  info.atip = false;
  Answers zeroAtip;
  // Here the command succeeds but carries 00:00:00, which must count as no answer: the case
  // expects 71:59:74, or 4319 * 75 + 74 = 323999.
  zeroAtip.atipLeadOut[0] = zeroAtip.atipLeadOut[1] = zeroAtip.atipLeadOut[2] = 0;
  Answers none;
  none.atip = false;
  none.discInfo = false;
  Answers nonsense;
  nonsense.atip = false;
  nonsense.lastLeadOut[0] = 0xFF;
  nonsense.lastLeadOut[1] = 0xFF;
  nonsense.lastLeadOut[2] = 0xFF;
  const Case cases[] = {
      {"ATIP 79:59:74", atip, (79 * 60 + 59) * 75 + 74},
      {"no ATIP, disc information 71:59:74", info, (71 * 60 + 59) * 75 + 74},
      {"an ATIP of zero", zeroAtip, (71 * 60 + 59) * 75 + 74},
      {"neither", none, 333000},
      {"no ATIP, disc information FF:FF:FF", nonsense, 333000},
  };
  for (const Case& c : cases) EXPECT_EQ(CapacityWith(c.answers), c.capacity) << c.what;
}

}  // namespace
