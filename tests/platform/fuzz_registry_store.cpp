// Fuzz target: the registration store file. The input's first part (up to
// two zero bytes) is the file as found; the rest names keys and values that
// are looked up, set and deleted, so the file is read and rewritten.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/com.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::ScratchDir dir("fuzz-registry");
  if (!dir.ok()) return 0;
  const size_t split = testsupport::FirstPartLength(data, size);
  const std::string path = dir.File("registry");
  if (!testsupport::WriteFileBytes(path, data, split)) return 0;
  platform::SetRegistryPath(path);
  testsupport::Reader r(data + std::min(size, split + 2), size - std::min(size, split + 2));
  std::string value;
  RegStoreGet("CLSID\\{00000000-0000-0000-0000-000000000000}\\InprocServer32", &value);
  while (!r.Done()) {
    const uint8_t op = r.U8();
    const std::string key = r.Text(64);
    switch (op % 4) {
      case 0: RegStoreGet(key, &value); break;
      case 1: RegStoreSet(key, r.Text(64)); break;
      case 2: RegStoreDeleteTree(key); break;
      default: {
        GUID guid;
        if (GuidFromString(key, &guid)) RegStoreGet("CLSID\\" + GuidToString(guid) + "\\InprocServer32", &value);
      }
    }
  }
  platform::SetRegistryPath("");
  return 0;
}
