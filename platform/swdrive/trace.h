// The command trace of the software drive: when CORVANE_SWDRIVE_TRACE names
// a file, every command and its answer are appended to it, one line each
// (with the mode page of a MODE SELECT(10) and the cue sheet of a SEND CUE
// SHEET below it). Both ways in (the ASPI provider and the SG_IO
// interposer) write it.
#pragma once

#include <string>

#include "platform/swdrive/swdrive.h"

namespace swdrive {

// Appends the text to the trace file; nothing when tracing is off.
void TraceText(const std::string& text);
// Appends the command's line (and its page or cue-sheet lines).
void TraceCommand(const Command& command, const Response& response);

}  // namespace swdrive
