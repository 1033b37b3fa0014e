// The drive database: product texts by driver class id, the host adapter
// names that stand for ATAPI buses, and the parameters of every driver model.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a product table; a table ends with a row whose product is empty.
struct DriveEntry {
  char product[17];
  uint8_t classId;
};

extern const DriveEntry RecorderTable[];
extern const DriveEntry ReaderTable[];
extern const DriveEntry TransporterTable[];
// Host adapter id texts of ATAPI buses, ended by an empty text.
extern const char* const AtapiAdapterNames[];

// First row whose product equals the text, ignoring ASCII letter case (the
// whole text, not a prefix); null when none does or the text is null.
const DriveEntry* FindDriveEntry(const char* product, const DriveEntry* table);
// True when the adapter id text is one of AtapiAdapterNames (any case).
bool IsAtapiAdapterName(const char* adapterId);

// Class ids of the generic readers given to drives the database does not know.
enum : uint8_t {
  DRIVE_CLASS_PLAIN = 0,
  DRIVE_CLASS_GENERIC_SCSI = 1,
  DRIVE_CLASS_GENERIC_ATAPI = 2,
  DRIVE_CLASS_TRANSPORTER = 11,
};

// The driver family (one class each) that a class id selects.
enum class DriverFamily : uint8_t {
  ScsiDevice,
  DiscTransporter,
  ScsiCdReader,
  MmcReader,
  MmcRecorder,
  Cdd2000Recorder,
  Xrw2010Recorder,
  Cw7501Recorder,
  Cdr100Recorder,
  Cdu920Recorder,
  Cr503Reader,
  Drive500Reader,
  Drm602Reader,
  Px4xReader,
  Cdu561Reader,
  Xm3401Reader,
};

// What the model does to a buffer just read (FixReadBuffer).
enum class FixReadVariant : uint8_t {
  None,
  QSubcode,            // Q-subcode fix-up of 2368-byte reads
  QSubcodeFromRev104,  // the same when the revision is "1.04" or above
  QReorder,            // Q reorder of 2368-byte reads
  QReorderFromRev10F,  // the same unless the revision is below "1.0F"
  QBinaryToBcd,        // Q track and index bytes from binary to BCD
};

// Lead-out writer of an MMC recorder model (WriteLeadOut).
enum class LeadOutVariant : uint8_t { None, A, B, C, D };

// Buffer-underrun protection of an MMC recorder model (SetUnderrunProtection).
enum class UnderrunVariant : uint8_t { None, Bufe, Page30 };

// Further per-model behaviour of MMC recorders.
enum : uint8_t {
  kModelPlainScsiReads = 0x01,  // reads through the plain SCSI reader operations
  kModelSecondDaoSet = 0x02,    // the second set of disc-at-once operations
  kModelVendorWrite = 0x04,     // vendor WRITE 0xE1 in cue-sheet mode
};

// The values a model's constructor sets; one row per class id with a driver.
struct DriveModel {
  uint8_t classId;
  DriverFamily family;
  uint32_t readerFlags;
  uint16_t rawBlockSize;
  uint8_t topReadSpeed;
  uint32_t recorderFlags;
  uint8_t topWriteSpeed;
  FixReadVariant fixRead;
  LeadOutVariant leadOut;
  UnderrunVariant underrun;
  uint8_t extra;  // kModel* bits
};

extern const DriveModel DriveModelTable[];
extern const size_t DriveModelCount;

// The model of a class id; null for ids without a driver (128, 130, above 174).
const DriveModel* FindDriveModel(uint8_t classId);
// True for the recorder families.
bool IsRecorderFamily(DriverFamily family);
