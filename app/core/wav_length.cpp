/*
 * Finds the playing time as sound bytes divided by bytes per second, without decoding. WavSeconds
 * supplies the file's head and full size, and WavSecondsFromBytes walks the chunks; "fmt " has to
 * come before "data", because the walk ends at the first data chunk.
 */
#include "app/core/wav_length.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/core/song_list_file.h"
#include "platform/byte_order.h"

bool WavSecondsFromBytes(const uint8_t* data, size_t size, uint64_t fileSize, int* seconds) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  uint32_t byteRate = 0;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* chunk = data + pos;
    const uint64_t length = GetLe32(chunk + 4);
    // The byte rate counts only when the chunk really holds it.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 12 && pos + 8 + 12 <= size) byteRate = GetLe32(chunk + 8 + 8);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (byteRate == 0) return false;
      const uint64_t start = pos + 8;
      const uint64_t held = fileSize > start ? fileSize - start : 0;
      // With a rate of 176400, data starting at 44 and a file of 352844 bytes, 352800 bytes are
      // held, so even a claimed length of 4294967295 gives 2 seconds.
      const uint64_t whole = (length < held ? length : held) / byteRate;
      *seconds = static_cast<int>(whole < uint64_t(INT32_MAX) ? whole : uint64_t(INT32_MAX));
      return true;
    }
    // Chunks of odd length are followed by a pad byte: length 5 moves on by 14.
    pos += 8 + static_cast<size_t>(length) + (length & 1);
    if (pos < 12) return false;  // wrapped
  }
  return false;
}

bool WavSeconds(const std::string& path, int* seconds) {
  // Tested first because opening a pipe with ifstream would block.
  if (!CanOpenForReading(path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return false;
  in.seekg(0);
  std::vector<uint8_t> head(65536);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer makes the read fail, but gcount still tells how many bytes
  // arrived.
  head.resize(static_cast<size_t>(in.gcount()));
  return WavSecondsFromBytes(head.data(), head.size(), static_cast<uint64_t>(end), seconds);
}
