/*
 * Finds where the audio bytes of a track file start and how many there are, and supplies the
 * header and byte swap for stereo 16-bit PCM. WAVE and AIFF share one chunk walker steered by a
 * layout table; the probe opens the file, runs the walker and turns its yes or no into an error
 * code. MP3 lengths come from the registered scanner, and other kinds count as audio from first
 * byte to last. Offset and length reach the caller only on success.
 */
#include "engine/core/audio_file.h"

#include <cstring>

#include "engine/core/file_ops.h"
#include "engine/core/file_source.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "platform/byte_order.h"

namespace {


bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Bytes from the current position to the end of the file; -1 on failure.
int64_t Remaining(HANDLE file) {
  const int64_t position = GetFilePosition(file);
  const int64_t size = GetFileLength(file);
  if (position < 0 || size < 0) return -1;
  return size > position ? size - position : 0;
}

// Skips a chunk body and, for an odd size, its pad byte.
bool SkipChunk(HANDLE file, uint32_t size) {
  // The sum is 64-bit, so a size of 0xFFFFFFFF plus its pad byte does not wrap to 0.
  return SeekFileCurrent(file, int64_t{size} + (size & 1u)) != 0;
}

// The 80-bit extended value 44100.
const uint8_t kAiffRate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

int32_t OpenAndParse(const char* path, int32_t (*parse)(HANDLE, int64_t*, int64_t*),
                     int32_t refusal, int64_t* dataOffset, int64_t* dataLength) {
  HANDLE file = OpenFileForRead(path);
  if (file == nullptr) return ERR_FIND_FILE;
  // The parser answers only 1 or 0; closing before that answer is looked at releases the handle on
  // both outcomes.
  const int32_t ok = parse(file, dataOffset, dataLength);
  CloseFileHandle(file);
  return ok ? 0 : refusal;
}

bool WaveFormatOk(const uint8_t* f) {
  // Reads up to byte 15 of the chunk body. The byte rate at offset 8 is not compared.
  return GetLe16(f) == 1 && GetLe16(f + 2) == 2 && GetLe32(f + 4) == 44100 && GetLe16(f + 12) == 4 &&
         GetLe16(f + 14) == 16;
}

bool AiffCommonOk(const uint8_t* c) {
  // Channels are at 0, bits at 6 and the rate at 8. The frame count at 2 is passed over, since the
  // length is taken from the sample chunk.
  return GetBe16(c) == 2 && GetBe16(c + 6) == 16 &&
         std::memcmp(c + 8, kAiffRate44100, sizeof kAiffRate44100) == 0;
}

// The two container forms: a header, a format chunk that must come first and
// pass its check, and the sample chunk (after fields of its own).
struct FormLayout {
  const char* magic;
  const char* form;
  bool bigEndian;
  const char* formatId;
  // minFormat must cover the last byte formatOk reads, and maxFormat must not exceed the 82-byte
  // buffer in ParseForm.
  uint32_t minFormat, maxFormat;
  bool (*formatOk)(const uint8_t*);
  const char* dataId;
  // At most 8, the size of the buffer that receives these fields.
  uint32_t dataFields;
  bool dataOffsetField;  // the first field counts bytes before the samples
};

const FormLayout kWave = {"RIFF", "WAVE", false, "fmt ", 16, 80, WaveFormatOk, "data", 0, false};
// SSND: offset and block size, then the offset's bytes, then the samples.
const FormLayout kAiff = {"FORM", "AIFF", true, "COMM", 18, 82, AiffCommonOk, "SSND", 8, true};

// Expects the file at position 0. Writes the two results only just before it answers 1.
int32_t ParseForm(HANDLE file, const FormLayout& layout, int64_t* dataOffset,
                  int64_t* dataLength) {
  auto size32 = [&](const uint8_t* p) { return layout.bigEndian ? GetBe32(p) : GetLe32(p); };
  uint8_t head[12];
  const int64_t fileSize = GetFileLength(file);
  if (fileSize < 0 || !ReadFileExact(file, head, sizeof head)) return 0;
  // A declared size beyond the file is refused. A smaller one passes, and the walk is then bounded
  // by its reads, not by that size.
  if (!IsId(head, layout.magic) || size32(head + 4) > fileSize || !IsId(head + 8, layout.form)) {
    return 0;
  }
  bool formatSeen = false;
  for (;;) {
    uint8_t chunk[8];
    // A file that ends before its sample chunk leaves the loop here.
    if (!ReadFileExact(file, chunk, sizeof chunk)) return 0;
    const uint32_t size = size32(chunk + 4);
    if (IsId(chunk, layout.formatId)) {
      uint8_t format[82];
      if (size < layout.minFormat || size > layout.maxFormat) return 0;
      if (!ReadFileExact(file, format, size) || !layout.formatOk(format)) return 0;
      // Chunks are padded to an even length, so an odd body is followed by one byte that belongs
      // to no chunk.
      if ((size & 1u) && !SeekFileCurrent(file, 1)) return 0;
      formatSeen = true;
    } else if (IsId(chunk, layout.dataId)) {
      uint8_t fields[8];
      if (!formatSeen || size < layout.dataFields) return 0;
      if (layout.dataFields > 0 && !ReadFileExact(file, fields, layout.dataFields)) return 0;
      const int64_t skip = layout.dataOffsetField ? int64_t{size32(fields)} : 0;
      // An SSND size of 1008 with offset 0 leaves 1008 - 8 - 0 = 1000 bytes. In 64 bits an offset
      // larger than the chunk turns the length negative, which is refused below.
      const int64_t length = int64_t{size} - layout.dataFields - skip;
      const int64_t rest = Remaining(file);
      // rest is measured after the fields were read, so it is compared with the skipped bytes plus
      // the samples.
      if (length < 0 || rest < 0 || skip + length > rest) return 0;
      if (skip > 0 && !SeekFileCurrent(file, skip)) return 0;
      *dataOffset = GetFilePosition(file);
      *dataLength = length;
      return 1;
    } else if (!SkipChunk(file, size)) {
      return 0;
    }
  }
}

}  // namespace

int32_t ParseWaveFile(HANDLE file, int64_t* dataOffset, int64_t* dataLength) {
  return ParseForm(file, kWave, dataOffset, dataLength);
}

int32_t ParseAiffFile(HANDLE file, int64_t* dataOffset, int64_t* dataLength) {
  return ParseForm(file, kAiff, dataOffset, dataLength);
}

int64_t Mp3PcmLength(const Mp3StreamInfo& info) {
  if (info.frames <= 0) return 0;
  // A Layer I frame holds 384 samples, not 1152.
  const int64_t frameBytes = info.layer == 1 ? MP3_FRAME_PCM_BYTES / 3 : MP3_FRAME_PCM_BYTES;
  return int64_t{info.frames} * frameBytes;
}

int32_t ProbeAudioFile(const char* path, uint8_t fileKind, int64_t* dataOffset,
                       int64_t* dataLength) {
  return ProbeAudioFileDetails(path, fileKind, dataOffset, dataLength, nullptr);
}

int32_t ProbeAudioFileDetails(const char* path, uint8_t fileKind, int64_t* dataOffset,
                              int64_t* dataLength, Mp3StreamInfo* details) {
  int64_t offset = 0;
  int64_t length = 0;
  int32_t result = 0;
  switch (fileKind) {
    case FILE_KIND_MP3: {
      // Opened only to tell a file that does not open from an invalid one; the scanner works from
      // the path.
      HANDLE file = OpenFileForRead(path);
      if (file == nullptr) return ERR_FIND_FILE;
      CloseFileHandle(file);
      const Mp3Support* mp3 = RegisteredMp3Support();
      Mp3StreamInfo own{};
      Mp3StreamInfo& info = details ? *details : own;
      // Reset before the scan, so that old values in the caller's record do not outlive a refusal.
      info = Mp3StreamInfo{};
      if (mp3 == nullptr || mp3->getStreamInfo == nullptr || !mp3->getStreamInfo(path, &info) ||
          info.sampleRate != 44100 || info.channels != 2 || info.frames < 1) {
        return ERR_MP3_INVALID;
      }
      // This counts decoded PCM, not bytes of the file, and the offset stays 0.
      length = Mp3PcmLength(info);
      break;
    }
    case FILE_KIND_WAVE:
      result = OpenAndParse(path, ParseWaveFile, ERR_WAVE_INVALID, &offset, &length);
      break;
    case FILE_KIND_AIFF:
      result = OpenAndParse(path, ParseAiffFile, ERR_AIFF_INVALID, &offset, &length);
      break;
    default: {
      HANDLE file = OpenFileForRead(path);
      if (file == nullptr) return ERR_FIND_FILE;
      length = GetFileLength(file);
      CloseFileHandle(file);
      if (length < 0) return ERR_FIND_FILE;
      break;
    }
  }
  if (result != 0) return result;
  if (dataOffset) *dataOffset = offset;
  if (dataLength) *dataLength = length;
  return 0;
}

void BuildWaveHeader(uint8_t* header, uint32_t dataSize) {
  std::memcpy(header, "RIFF", 4);
  // Counts everything after this field: 44 - 8 = 36 header bytes plus the data. dataSize must be
  // at most 0xFFFFFFDB for the sum to fit.
  PutLe32(header + 4, dataSize + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, 1);       // PCM
  PutLe16(header + 22, 2);       // channels
  PutLe32(header + 24, 44100);   // sample rate
  PutLe32(header + 28, 176400);  // byte rate
  PutLe16(header + 32, 4);       // block align
  PutLe16(header + 34, 16);      // bits
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, dataSize);
}

void SwapSampleBytes(void* buffer, uint32_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  // An odd last byte has no partner and stays: length 5 swaps bytes 0-1 and 2-3.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const uint8_t t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}
