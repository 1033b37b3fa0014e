// The device operations of extraction: read parameters around the loops,
// the reader's sector reads as the loops' source, the sub-channel queries.
#include "engine/extract/extract.h"

#include "engine/core/file_ops.h"
#include "engine/engine.h"
#include "engine/extract/extract_loop.h"
#include "engine/extract/subchannel_codes.h"
#include "engine/scsi/scsi_device.h"

namespace {

constexpr uint32_t kJitterByDefault = 0x40;

// Lets the extraction loops read through a CCdReader without knowing it, with retries and recovery
// fixed for the whole run. The reader is borrowed and must outlive the source.
class ReaderSource : public extract_detail::SectorSource {
 public:
  ReaderSource(CCdReader* reader, uint8_t retries, uint8_t recoveryMode)
      : reader_(reader), retries_(retries), recover_(recoveryMode != 0) {}

  uint32_t ReadAudio(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) override {
    uint32_t replaced = 0;
    // The final true makes a failed read throw, which leaves the return value free for the
    // replaced sectors that the loop reports as bad.
    reader_->ReadAudioRetryChecked(buffer, blockSize, count, lba, retries_, recover_, &replaced, true);
    return replaced;
  }
  bool TryReadAudio(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) override {
    // A trial read that may run past the wanted range: no retries, no recovery and no throw, so
    // the loop can fall back to ReadAudio on false.
    return reader_->ReadAudioRetryChecked(buffer, blockSize, count, lba, 0, false, nullptr, false) == 0;
  }
  uint32_t ReadData(uint8_t* buffer, uint32_t readSize, uint32_t count, int32_t lba) override {
    uint32_t replaced = 0;
    reader_->ReadDataRetryChecked(buffer, readSize, count, lba, retries_, recover_, &replaced, true);
    return replaced;
  }

 private:
  CCdReader* reader_;
  uint8_t retries_;
  bool recover_;
};

// The read size that delivers a data block size; 0 when none does.
uint32_t DataReadSize(const CCdReader& reader, uint32_t blockSize) {
  // Where the result differs from blockSize, ExtractData converts each chunk: 2336 is read as 2340
  // and then converted. For 2352 the size comes from the model row, and a zero there counts as
  // unsupported.
  switch (blockSize) {
    case 2048:
      return 2048;
    case 2336:
    case 2340:
      return 2340;
    case 2352:
      return reader.m_rawBlockSize;
    case 2368:
      return 2368;
    default:
      return 0;
  }
}

bool UsesJitterCorrection(const CCdReader& reader, uint32_t blockSize, uint8_t jitterMode) {
  // The overlap search works on whole audio sectors, so any other block size turns correction off
  // even under JITTER_ON.
  if (blockSize != kAudioSectorBytes) return false;
  return jitterMode == JITTER_ON ||
         (jitterMode == JITTER_BY_READER && (reader.m_capabilities & kJitterByDefault));
}

// Passes false so that a failure here does not throw; inside a catch block that would replace the
// error being reported.
void RestoreDefaults(CCdReader* reader) { reader->SetReadParametersChecked(1, 2048, false); }

}  // namespace

void ExtractSectors(CCdReader* reader, uint8_t dataType, uint32_t blockSize, int32_t firstLba,
                    int32_t count, ExtractCallback callback, intptr_t userData,
                    uint8_t jitterMode, uint8_t retries, uint8_t recoveryMode, uint8_t byteSwap,
                    uint8_t /*viaCache*/, uint8_t events) {
  if (!reader) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  ReaderSource source(reader, retries, recoveryMode);
  extract_detail::LoopOptions options;
  options.callback = callback;
  options.userData = userData;
  options.byteSwap = byteSwap != 0;
  options.events = events != 0;
  options.retries = retries;

  if (dataType == 0) {
    // A block larger than a chunk would leave no sectors per read. With a chunk of 65000 bytes,
    // 2352-byte blocks give 27 sectors.
    if (blockSize == 0 || blockSize > EngineChunkSize()) ThrowEngineError(kErrBlockLength, 0, 0, 0);
    try {
      // Stands inside the try so that a failure while setting the parameters also ends in the
      // restore.
      reader->SetReadParametersChecked(0, blockSize, true);
      extract_detail::ExtractAudio(source, blockSize, firstLba, count,
                                   UsesJitterCorrection(*reader, blockSize, jitterMode), options);
    } catch (...) {
      RestoreDefaults(reader);
      throw;
    }
    RestoreDefaults(reader);
    return;
  }

  const uint32_t readSize = DataReadSize(*reader, blockSize);
  if (readSize == 0) ThrowEngineError(kErrBlockLength, 0, 0, 0);
  try {
    // The drive is set to the size it delivers, not the size the callback receives.
    reader->SetReadParametersChecked(dataType, readSize, true);
    // Only mode 1 sets the drive's flag, though any nonzero mode turns on recovery in
    // ReaderSource. The false lets extraction go on if the drive refuses the page.
    reader->SetErrorRecoveryChecked(recoveryMode == 1 ? 1 : 0, 3, false);
    extract_detail::ExtractData(source, readSize, blockSize, firstLba, count, options);
  } catch (...) {
    RestoreDefaults(reader);
    reader->SetErrorRecoveryChecked(0, 3, false);
    // Rethrows the same MSGVEC pointer, so freeing the record stays with the outer catcher.
    throw;
  }
  RestoreDefaults(reader);
  // RestoreDefaults covers only the read parameters, so the recovery page needs its own call.
  reader->SetErrorRecoveryChecked(0, 5, false);
}

void ExtractFileCallback(intptr_t file, const uint8_t* data, uint32_t blockSize, uint32_t count) {
  if (!file) return;
  // The loops hand over at most one chunk, so the 32-bit product cannot overflow.
  if (!WriteFileBytes(reinterpret_cast<HANDLE>(file), data, blockSize * count)) {
    ThrowEngineError(ERR_WRITE_FILE, 0, 0, 0);
  }
}

// The file handle travels as the callback's userData. It is not closed here, and chunks written
// before a throw stay in the file.
void ExtractToFile(CCdReader* reader, HANDLE file, uint8_t dataType, uint32_t blockSize,
                   int32_t firstLba, int32_t count, uint8_t jitterMode, uint8_t retries,
                   uint8_t recoveryMode, uint8_t byteSwap, uint8_t events) {
  ExtractSectors(reader, dataType, blockSize, firstLba, count, ExtractFileCallback,
                 reinterpret_cast<intptr_t>(file), jitterMode, retries, recoveryMode, byteSwap, 0,
                 events);
}

int32_t ReadMediaCatalogNumber(CCdReader* reader, char* out13, bool raise) {
  if (!reader) return 0;
  uint8_t answer[48] = {};
  // Format 2 asks for the catalog number, which belongs to the whole disc, hence track 0. With
  // raise set, a failed query is meant to throw rather than return 0.
  if (reader->ReadSubchannelChecked(answer, 2, 0, true, false, raise) != 0) return 0;
  return ParseMediaCatalogNumber(answer, out13);
}

int32_t ReadIsrc(CCdReader* reader, uint8_t track, char* out12, bool raise) {
  if (!reader) return 0;
  uint8_t answer[48] = {};
  // Format 3 asks for the ISRC, which is kept per track, so the track number goes with the query.
  if (reader->ReadSubchannelChecked(answer, 3, track, true, false, raise) != 0) return 0;
  return ParseIsrc(answer, out12);
}
