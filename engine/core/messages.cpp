// The engine's message table: every code with its argument count and text,
// in table order. Two rows carry -110 and two carry -143.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

// Lookup runs from the top and takes the first row with the code, so the order of equal codes
// matters: -110 reads "Unable to find or open file" and -143 reads "Bugcheck - Invalid block
// length specified". The argument count is not consulted by the formatter below, which goes by the
// conversions in the text and the argc of the error record: row -5 states 0 and still takes three
// words. The texts serve as format strings, so a literal percent sign has to be doubled.
const EngineMessage kMessages[] = {
    {0, 0, "Success!"},
    {1, 0, "Failure!"},
    {-100, 0, "User aborted operation!"},
    {-1, 0, "Unable to initialize the ASPI manager"},
    {-2, 0, "ASPI manager was not found on system"},
    {-3, 0, "ASPI procedure entry point was not found"},
    {-4, 0, "ASPI support information was not found"},
    {-5, 0, "ASPI request aborted (%02lXh %02lXh %02lXh)"},
    {-6, 0, "ASPI abort request failed"},
    {-7, 0, "Invalid ASPI request"},
    {-8, 0, "Invalid host adapter number"},
    {-9, 0, "Device does not exist"},
    {-10, 0, "Invalid ASPI request block"},
    {-11, 0, "Invalid buffer alignment"},
    {-12, 0, "Illegal mode (Win32S operation not allowed)"},
    {-13, 0, "ASPI helper driver was not found"},
    {-14, 0, "ASPI initialization failure"},
    {-15, 0, "ASPI manager is busy"},
    {-16, 0, "ASPI buffer is too big"},
    {-17, 0, "Mismatched ASPI components"},
    {-18, 0, "No ASPI host adapters on system"},
    {-19, 0, "Insufficient resources to initialize ASPI manager"},
    {-20, 0, "Unexpected ASPI error (%02lXh %02lXh %02lXh)"},
    {-21, 0, "ASPI request timed out"},
    {-22, 0, "ASPI request failed to complete successfully"},
    {-23, 0, "ASPI request failed to queue successfully"},
    {-24, 0, "Transaction timed out"},
    {-25, 0, "ASPI request expired"},
    {-26, 0, "Message reject received"},
    {-27, 0, "Bus reset detected"},
    {-28, 0, "Parity error detected"},
    {-29, 0, "SENSE request failed"},
    {-30, 0, "Device selection timed out"},
    {-31, 0, "Data overrun/underrun detected"},
    {-32, 0, "Bus free detected"},
    {-33, 0, "Bus failure detected"},
    {-34, 0, "Unexpected ADAPTER error (%02lXh %02lXh %02lXh)"},
    {-35, 0, "Target is busy"},
    {-36, 0, "Target reservation conflict"},
    {-37, 0, "Unexpected TARGET error (%02lXh %02lXh %02lXh)"},
    {-38, 0, "I/O completed with recovery"},
    {-39, 0, "Device contains no disc or is not ready (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-40, 0, "Read/Write error or bad medium detected (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-41, 0, "Unrecoverable hardware error (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-42, 0, "Illegal command request (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-43, 0, "Unit attention (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-44, 0, "Blank medium detected (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-45, 0, "Device is busy (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-46, 0, "Device aborted command (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-47, 0, "Volume overflow (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-48, 0, "End of medium detected (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
    {-49, 0, "Unexpected SENSE error"},
    {-101, 1, "%s"},
    {-102, 0, "Internal bugcheck detected"},
    {-103, 0, "Memory allocation request failed"},
    {-104, 0, "Feature is not implemented yet"},
    {-105, 4, "'%s' command failed on device %lu:%lu:%lu"},
    {-106, 5, "Unable to read AUDIO sectors %lu to %lu on device %lu:%lu:%lu"},
    {-107, 5, "Unable to read DATA sectors %lu to %lu on device %lu:%lu:%lu"},
    {-108, 1, "Unable to open file \"%s\""},
    {-109, 1, "Unable to create file \"%s\""},
    {-112, 0, "Unexpected failure reading file (end-of-file?)"},
    {-110, 0, "Unable to find or open file"},
    {-111, 0, "File contains no data"},
    {-113, 0, "Unexpected failure writing file (disk full?)"},
    {-114, 1, "Unexpected end-of-file reading \"%s\""},
    {-115, 0, "Unable to find last readable sector"},
    {-116, 1, "Invalid CUE SHEET command at line %lu"},
    {-117, 0, "WAVE file is invalid or not CDROM compatible"},
    {-118, 0, "AIFF file is invalid or not CDROM compatible"},
    {-119, 0, "MP3 file is invalid or not CDROM compatible"},
    {-110, 0, "Unexpected jitter correction failure"},
    {-121, 0, "Unable to analyze disc layout"},
    {-122, 0, "Discs containing more than one session are not supported"},
    {-123, 0, "Illegal track type encountered"},
    {-124, 0, "Too many files in directory"},
    {-125, 0, "Too many directories to process"},
    {-126, 0, "Pathname \"%s\" is invalid or does not exist"},
    {-127, 0, "Too many files/directories to sort"},
    {-128, 0, "ISO9660 image is too large to fit on disc"},
    {-129, 0, "File length is not a multiple of the CDROM sector size"},
    {-130, 0, "Boot image file length is not compatible with emulation type"},
    {-131, 0, "Not enough memory available for cache"},
    {-132, 0, "Unexpected failure creating file cache"},
    {-133, 0, "Unexpected failure creating disc cache"},
    {-135, 0, "Unexpected failure reading file cache"},
    {-136, 0, "Unexpected failure reading disc cache"},
    {-138, 0, "Request timeout encountered (cache is empty)"},
    {-139, 0, "File/Disc read error encountered"},
    {-140, 0, "End-of-data encountered (not enough data in cache)"},
    {-141, 0, "Data verification failure at sectors %lu to %lu"},
    {-142, 0, "Program aborted - Internal error detected"},
    {-143, 0, "Bugcheck - Invalid block length specified"},
    {-144, 0, "Bugcheck - Invalid datatype specified"},
    {-145, 0, "Unexpected error reading volume descriptor"},
    {-146, 0, "Illegal volume descriptor encountered"},
    {-147, 0, "No primary volume descriptor was found"},
    {-148, 0, "Unexpected error importing directory structure"},
    {-149, 0, "Filename is too long for ISO9660 directory record..."},
    {-150, 0, "Unexpected failure reading data from client"},
    {-151, 0, "Illegal track or pregap length"},
    {-152, 0, "Unable to locate end of AUDIO track"},
    {-153, 0, "Unable to locate end of MODE1 data track"},
    {-154, 0, "Unable to locate end of MODE2 data track"},
    {-208, 0, "Recorder does not support disc-at-once recording"},
    {-209, 0, "No disc transporter device was found on SCSI bus"},
    {-210, 0, "Eject disc command failed"},
    {-211, 0, "Load disc command failed"},
    {-212, 0, "Disc transporter command failed"},
    {-213, 0, "Disc transporter door is open"},
    {-214, 0, "Disc transporter input holder is empty"},
    {-215, 0, "Disc transporter command is invalid"},
    {-216, 0, "Disc transporter device is busy"},
    {-217, 0, "Disc transporter input holder is missing"},
    {-218, 0, "Disc transporter output spindle is missing"},
    {-219, 0, "Disc transporter device is not responding"},
    {-220, 0, "Unable to open disc transporter communications port"},
    {-300, 0, "Disc is not writable"},
    {-301, 0, "Unable to set block length"},
    {-302, 0, "Unable to read disc information"},
    {-303, 0, "Unable to read track information"},
    {-304, 0, "Unable to determine next writable address"},
    {-305, 0, "Unable to set writing mode"},
    {-306, 0, "Unable to set track parameters"},
    {-307, 0, "Unable to set disc parameters"},
    {-308, 0, "Unable to set recording speed"},
    {-309, 0, "Unable to flush cache to disc"},
    {-310, 0, "Unable to set media catalog number"},
    {-311, 0, "Unable to calibrate recording laser"},
    {-312, 0, "Cuesheet was rejected by the CDROM recorder"},
    {-143, 0, "Cuesheet contains an illegal block length"},
    {-313, 0, "Illegal two-part PREGAP length specified (too small)"},
    {-314, 0, "Too much CD-TEXT information has been specified"},
    {-315, 0, "CD-TEXT file is invalid or corrupt"},
    {-316, 0, "Disc is incompatible with discs in other recorders"},
    {-400, 0, "Illegal cuesheet command syntax"},
    {-401, 0, "Command can not be specified more than once per disc"},
    {-402, 0, "Command can not be specified more than once per track"},
    {-403, 0, "Illegal command placement"},
    {-404, 0, "Illegal filetype specified"},
    {-405, 0, "Previous file is not a multiple of the specified block size"},
    {-406, 0, "CATALOG number is wrong length or contains illegal characters"},
    {-407, 0, "ISRC is wrong length or contains illegal characters"},
    {-408, 0, "Illegal MM:SS:FF time value specified!"},
    {-409, 0, "No FILE command has been specified yet"},
    {-410, 0, "No TRACK command has been specified yet"},
    {-411, 0, "Illegal TRACK number specified"},
    {-412, 0, "TRACK numbers are not in sequential order"},
    {-413, 0, "Illegal INDEX number specified"},
    {-414, 0, "INDEX numbers are not in sequential order"},
    {-415, 0, "INDEX times are not in ascending order"},
    {-416, 0, "INDEX time is beyond the end-of-file"},
    {-417, 0, "First INDEX must be 0 or 1"},
    {-418, 0, "First INDEX of file does not start at 00:00:00"},
    {-419, 0, "No TRACKS were defined for the previous file"},
    {-420, 0, "No starting INDEX was defined for the previous track"},
    {-421, 0, "The maximum number of cuepoints has been exceeded"},
    {-422, 0, "Unable to read CD-TEXT file"},
    {-423, 0, "CD-TEXT file contains too many entries"},
    {-424, 0, "No tracks were defined in the cuesheet"},
    {-425, 0, "No tracks were defined for the last file in the cuesheet"},
    {-426, 0, "No starting INDEX was defined for the last track in the cuesheet"},
};

}  // namespace

const EngineMessage* EngineMessages(int* count) {
  // Counts rows, not distinct codes; the repeated codes are included. The table is static, so the
  // caller must not free it.
  if (count) *count = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  return kMessages;
}

// Gives the raw text with its conversions still in place; CodeText puts the words in. A code
// without a row gives null, which the caller has to handle.
const char* EngineMessageText(int32_t code) {
  for (const EngineMessage& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return nullptr;
}

namespace {

// A message text with its argument words put in: %s takes a text, every
// other conversion a number. Words missing from the record read as 0.
std::string FillMessage(const char* text, const intptr_t* args, int32_t argc) {
  // Walks the text once and rebuilds each conversion as a small format of its own, handed to
  // snprintf with a single argument of the matching type. The words sit in an array whose length
  // is known only at run time, so they cannot be passed to one snprintf call as a list.
  std::string out;
  // Index of the next unused word. It also rises when the record has run out of words, so no word
  // is used twice.
  int32_t next = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // A doubled percent sign prints as one and uses up no word.
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Collects flags, width and precision, without the length letters. For %02lXh it ends as %02,
    // the l is skipped, X is the conversion, and the h behind it is plain text: the word 4 prints
    // as 04h.
    std::string spec = "%";
    // The end of the text is tested separately here and below, because strchr counts the
    // terminating zero as a member of its set.
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0123456789.", *q) != nullptr) spec += *q++;
    while (*q == 'l' || *q == 'h') ++q;  // every number is formatted as a long
    const char conversion = *q;
    if (conversion == '\0' || std::strchr("sdiuxXc", conversion) == nullptr) {
      // In "50% of" the space passes as a flag but o is no conversion, so the percent sign and the
      // space are copied and no word is used.
      out.append(p, q);  // not a conversion: kept as it stands
      // The loop's ++p then lands on q, so the character there is examined afresh. It may be
      // another percent sign or the end of the text.
      p = q - 1;
      continue;
    }
    // argc is the number of words the record claims and 8 is the size of its lists, so a larger
    // argc cannot lead past them. With argc 0 args is never read and may be null.
    const intptr_t word = next < argc && next < 8 ? args[next] : 0;
    ++next;
    // A longer piece is cut at 299 characters. The limit holds for each conversion, not for the
    // whole message.
    char piece[300];
    if (conversion == 's') {
      // The word is the address of a text that must still exist. ThrowEngineErrorText points it
      // into the record itself, so the record must not be freed before its message is built.
      const char* s = reinterpret_cast<const char*>(word);
      // A missing word arrives here as null and prints as an empty text.
      std::snprintf(piece, sizeof piece, (spec + 's').c_str(), s != nullptr ? s : "");
    } else if (conversion == 'd' || conversion == 'i') {
      std::snprintf(piece, sizeof piece, (spec + "ld").c_str(), static_cast<long>(word));
    } else {
      // Cut to 32 bits before it is widened, so that -1 prints as FFFFFFFF under %lX even where a
      // long has 64 bits.
      std::snprintf(piece, sizeof piece, (spec + 'l' + conversion).c_str(),
                    static_cast<unsigned long>(static_cast<uint32_t>(word)));
    }
    out += piece;
    // q stands on the conversion letter, and the loop's ++p moves past it.
    p = q;
  }
  return out;
}

std::string CodeText(int32_t code, const intptr_t* args, int32_t argc) {
  const char* text = EngineMessageText(code);
  // A code without a row still gives a message: -120 becomes "Error -120".
  if (text == nullptr) return "Error " + std::to_string(code);
  return FillMessage(text, args, argc);
}

// Indexed directly by the sense key, so the order is fixed and there must be sixteen entries. The
// key has to be masked to four bits first.
const char* const kSenseKeys[16] = {
    "no sense",        "recovered error", "not ready",       "medium error",
    "hardware error",  "illegal request", "unit attention",  "data protect",
    "blank check",     "vendor specific", "copy aborted",    "aborted command",
    "equal",           "volume overflow", "miscompare",      "reserved"};

// Words for one pair of sense bytes; asc and ascq identify a row only together.
struct SenseText {
  uint8_t asc, ascq;
  const char* text;
};
// Both bytes must match exactly, with no fallback to the row whose ascq is 0: 04/01 has its own
// words, while 04/02 is not listed and adds none. No pair occurs twice, so the order of the rows
// does not matter.
const SenseText kSenseTexts[] = {
    {0x04, 0x00, "logical unit not ready, cause not reportable"},
    {0x04, 0x01, "logical unit is in process of becoming ready"},
    {0x04, 0x07, "logical unit not ready, operation in progress"},
    {0x04, 0x08, "logical unit not ready, long write in progress"},
    {0x0C, 0x00, "write error"},
    {0x11, 0x00, "unrecovered read error"},
    {0x1A, 0x00, "parameter list length error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x28, 0x00, "not ready to ready change, medium may have changed"},
    {0x29, 0x00, "power on, reset, or bus device reset occurred"},
    {0x2C, 0x00, "command sequence error"},
    {0x30, 0x00, "incompatible medium installed"},
    {0x30, 0x05, "cannot write medium, incompatible format"},
    {0x3A, 0x00, "medium not present"},
    {0x3A, 0x01, "medium not present, tray closed"},
    {0x3A, 0x02, "medium not present, tray open"},
    {0x53, 0x02, "medium removal prevented"},
    {0x63, 0x00, "end of user area encountered on this track"},
    {0x64, 0x00, "illegal mode for this track"},
    {0x72, 0x00, "session fixation error"},
    {0x73, 0x00, "CD control error"},
    {0x73, 0x03, "power calibration area error"},
};

}  // namespace

// Key 2 with 3A and 01 gives "sense 2/3A/01: not ready, medium not present, tray closed". For an
// unlisted pair the text ends after the name of the key.
std::string SenseInWords(uint8_t key, uint8_t asc, uint8_t ascq) {
  // The longest result has 30 characters: 15 up to the names and 15 for a name such as "recovered
  // error".
  char head[64];
  // The mask is applied to the printed digit and to the index alike, so a byte of 0x72 counts as
  // key 2 and cannot reach past the table.
  std::snprintf(head, sizeof head, "sense %X/%02X/%02X: %s", key & 15u, asc, ascq,
                kSenseKeys[key & 15]);
  std::string out = head;
  // The first match returns at once, with its words joined by a comma.
  for (const SenseText& t : kSenseTexts) {
    if (t.asc == asc && t.ascq == ascq) return out + ", " + t.text;
  }
  return out;
}

// Joins up to three parts: the outer message, the inner one after a colon, and the sense bytes in
// words. An inner -39 whose last three words are 2, 3A and 00 ends in "(sense 2/3A/00: not ready,
// medium not present)". The record is only read, so freeing it remains with the caller, after this
// call.
std::string EngineErrorText(const MSGVEC* error) {
  // Even without a record there is a text, that of ERR_BUGCHECK. The count of 0 keeps the null
  // list from being read.
  if (error == nullptr) return CodeText(ERR_BUGCHECK, nullptr, 0);
  std::string out = CodeText(error->code, error->args, error->argc);
  // An inner code of 0 means that there is no inner error; without this return "Success!" would be
  // appended to the failure.
  if (error->innerCode == 0) return out;
  out += ": " + CodeText(error->innerCode, error->innerArgs, error->innerArgc);
  // The drive's answers: the status words, then the sense key, ASC and ASCQ.
  const bool driveAnswer = error->innerCode <= -39 && error->innerCode >= -48;
  // Words 3 to 5 are read below, so all six must be present. The codes -39 to -48 are the rows
  // whose texts print six words; -49 prints none and stays outside the range.
  if (driveAnswer && error->innerArgc >= 6)
    out += " (" +
           SenseInWords(static_cast<uint8_t>(error->innerArgs[3]),
                        static_cast<uint8_t>(error->innerArgs[4]),
                        static_cast<uint8_t>(error->innerArgs[5])) +
           ")";
  return out;
}
