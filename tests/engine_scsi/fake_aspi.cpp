// Stand-ins of an ASPI library for the loader tests: the support
// information answers FAKE_STATUS and FAKE_COUNT; FAKE_NO_SEND leaves the
// command entry point out.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  return (static_cast<uint32_t>(FAKE_STATUS) << 8) | FAKE_COUNT;
}

#ifndef FAKE_NO_SEND
extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void*) {
  return 0x81;  // no adapter answers
}
#endif
