#include "decoding/mp3source/mp3_stream_info.h"

#include <cstring>

#include "decoding/mp3scan/mp3scan.h"

namespace {

// Refuses files whose format changes: the MPEG version (bit 0), the layer
// (bit 1) or the sample rate (bit 3). A 22050 Hz MPEG-2 frame has the rate
// index of a 44100 Hz MPEG-1 one. Bit 5 is named as well, which no frame sets.
constexpr uint32_t kChangeMask = 0x2B;

void copy_text(char (&field)[256], const char* text) {
  if (!text) return;
  std::strncpy(field, text, sizeof field - 1);
  field[sizeof field - 1] = 0;
}

}  // namespace

int32_t GetMp3StreamInfo(const char* path, Mp3StreamInfo* info) {
  mp3scan_context* context = nullptr;
  if (mp3scan_create(&context) != MP3SCAN_OK) return 0;
  mp3_file_info result{};
  if (mp3scan_scan_file(context, path, nullptr, nullptr, &result, kChangeMask, 0, 0) != MP3SCAN_OK) {
    mp3scan_destroy(context);
    return 0;
  }
  if (info) {
    info->level = result.level;
    info->layer = result.layer;
    info->bitrate = result.bitrate;
    info->sampleRate = result.sample_rate;
    info->mode = result.mode;
    info->channels = result.channels;
    info->frames = static_cast<int32_t>(result.frames > 0x7FFFFFFFu ? 0x7FFFFFFFu : result.frames);
    info->durationMs = static_cast<int32_t>(result.time_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : result.time_ms);
    info->flags = static_cast<int32_t>(result.flags);
    copy_text(info->title, result.title);
    copy_text(info->artist, result.artist);
    copy_text(info->album, result.album);
    copy_text(info->year, result.year);
    copy_text(info->comment, result.comment);
    info->genre = result.genre;
  }
  mp3scan_destroy(context);
  return 1;
}
