/*
 * Looks a result number up in one switch and formats the matching phrase with the number behind
 * it, or the bare number when no phrase matches.
 */
#include "app/program/control_codes.h"

#include <cstdio>

#include "control/corvane.h"

std::string ControlCodeText(long code) {
  const char* text = nullptr;
  switch (code) {
    // Zero is worded as a failure too, so a caller must not pass 0 to report success.
    case 0: text = "the job could not be started"; break;
    case CV_ERR_NO_DRIVE: text = "there is no drive with this id"; break;
    case CV_ERR_NOT_FOUND: text = "the drive or track was not found"; break;
    case CV_ERR_TOO_LONG: text = "the songs do not fit on the disc"; break;
    case CV_ERR_JOB_RUNNING: text = "another burn or rip is still running"; break;
    case CV_ERR_NO_TRACKS: text = "no song was handed to the recorder"; break;
    case CV_ERR_NOT_READY: text = "the drive is not ready (no disc, or the tray is open)"; break;
    case JOB_STAGE_ABORTED: text = "the burn was stopped"; break;
    // A stopped job has two codes with the same phrase; the number in brackets still tells them
    // apart.
    case -100: text = "the burn was stopped"; break;
    case -39: text = "the drive is not ready"; break;
    case -101: text = "the recorder refused the job"; break;
    case -102: text = "the recorder's software failed"; break;
    case -103: text = "out of memory"; break;
    case -104: text = "the recorder cannot do this"; break;
    case -105: text = "a command to the drive failed"; break;
    case -108: text = "a song could not be opened"; break;
    case -109: text = "a file could not be created"; break;
    case -110: text = "a song was not found"; break;
    case -111: text = "a song is empty"; break;
    case -112: text = "a song could not be read"; break;
    case -117: text = "a WAV song is damaged or not 44100 Hz 16-bit stereo"; break;
    case -119: text = "an MP3 song is damaged or not 44100 Hz stereo"; break;
    default: break;
  }
  char buf[160];
  // The number stays in the text even for known codes: -111 reads "a song is empty (code -111)". A
  // code outside the switch leaves text null, which must not reach %s.
  if (text != nullptr)
    std::snprintf(buf, sizeof buf, "%s (code %ld)", text, code);
  else
    std::snprintf(buf, sizeof buf, "error code %ld", code);
  return buf;
}
