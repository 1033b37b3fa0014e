// An engine started over a scripted ASPI bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"

// Runs the engine against a bus held in memory. A test calls MakeBus, then AddDrive for each
// device, then Start, which installs the bus as the only provider and initialises the engine. At
// then finds the engine's device objects, and Cdbs shows which commands reached the bus.
class ScriptedBus : public ::testing::Test {
 protected:
  std::shared_ptr<aspi::ScriptedProvider> bus;

  // Adapters with their id texts; devices are added before Start.
  void MakeBus(const std::vector<std::string>& adapterIds) {
    // An adapter's number is its place in the list: two ids give adapters 0 and 1.
    bus = std::make_shared<aspi::ScriptedProvider>(static_cast<int>(adapterIds.size()), "SCRIPTED");
    for (size_t i = 0; i < adapterIds.size(); ++i) bus->SetAdapterId(static_cast<int>(i), adapterIds[i]);
  }
  void AddDrive(int adapter, int target, uint8_t type, const std::string& product,
                const std::string& vendor = "CORVANE", const std::string& revision = "1.00") {
    bus->AddDevice(adapter, target, 0, aspi::ScriptedProvider::MakeInquiry(type, vendor, product, revision));
  }
  void Start() {
    aspi::InstallProviders({bus});
    ASSERT_EQ(EngineInit(0, 0, 0), 0);
    started = true;
  }
  void TearDown() override {
    // The engine goes down while its provider is still installed. A failed assertion in Start
    // leaves started false, so no shutdown follows a failed init.
    if (started) EngineShutdown();
    aspi::ResetProviders();
  }
  CScsiDevice* At(int adapter, int target, uint32_t mask = 0xFFFF) {
    return FindDeviceAt(mask, static_cast<uint32_t>(adapter), static_cast<uint32_t>(target), 0);
  }
  // The CDBs sent since the log was cleared.
  std::vector<std::vector<uint8_t>> Cdbs() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : bus->Log()) out.push_back(e.cdb);
    return out;
  }

 private:
  bool started = false;
};
