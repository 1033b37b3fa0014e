#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

std::unique_ptr<Profile> MakeProfile(const DriveConfig& config) {
  return MakeReaderProfile(config);
}

namespace profile {

std::vector<uint8_t> ReadCdAudio(int32_t lba, uint32_t count, uint8_t sub) {
  std::vector<uint8_t> cdb(12, 0);
  cdb[0] = 0xBE;
  cdb[1] = 1 << 2;  // CD-DA sectors only
  Put32(&cdb[2], uint32_t(lba));
  Put24(&cdb[6], count);
  cdb[9] = 0x10;  // the user data, which for audio is the whole sector
  cdb[10] = sub;
  return cdb;
}

bool MmcOnly(uint8_t opcode) {
  switch (opcode) {
    case 0x46: case 0x4A: case 0x51: case 0x52: case 0x5D: case 0x55: case 0x5A:
    case 0xAD: case 0xB9: case 0xBB: case 0xBD: case 0xBE:
      return true;
    default:
      return false;
  }
}

ProfilePage Page(uint8_t code, std::vector<uint8_t> bytes, std::vector<uint8_t> changeable) {
  ProfilePage p;
  p.code = code;
  p.current = std::move(bytes);
  p.current[0] = code;
  p.current[1] = uint8_t(p.current.size() - 2);
  if (changeable.empty()) {
    changeable.assign(p.current.size(), 0xFF);
    changeable[0] = changeable[1] = 0;
  }
  changeable.resize(p.current.size(), 0);
  p.changeable = std::move(changeable);
  return p;
}

}  // namespace profile

}  // namespace swdrive
