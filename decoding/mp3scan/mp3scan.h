// The MP3 file scanner: walks an MPEG audio file frame by frame without
// decoding it (each header read, each body skipped by seeking), sums frames
// and playing time, reads the ID3v1 tag at the end and passes over an
// ID3v2 tag at the start.
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoding/mpa/mpa_header.h"

enum : int32_t {
  MP3SCAN_OK = 0,
  MP3SCAN_READ_ERROR = -1,
  MP3SCAN_NO_MEMORY = -3,
  MP3SCAN_NOT_FOUND = -4,
  MP3SCAN_CANNOT_OPEN = -5,
  MP3SCAN_BAD_HEADER = -6,  // internal: the frame is dropped
  MP3SCAN_END = -7,         // internal: the walk ends normally
  MP3SCAN_CHANGED = -8,
};

// Flag word of a scan.
enum : uint32_t {
  MP3SCAN_VERSION_CHANGED = 1u << 0,
  MP3SCAN_LAYER_CHANGED = 1u << 1,
  MP3SCAN_BITRATE_CHANGED = 1u << 2,
  MP3SCAN_RATE_CHANGED = 1u << 3,
  MP3SCAN_MODE_CHANGED = 1u << 4,
  MP3SCAN_ID3V1 = (1u << 6) | (1u << 7),
  MP3SCAN_ID3V2 = 1u << 8,
};

struct mp3scan_context {
  FILE* file;
  int32_t state;
  int32_t in_sync;
  int32_t pending;
  mpa_header pending_header;
  uint64_t data_size;
  mpa_header first;
  int32_t first_seen;
  uint32_t frames;
  double seconds;
  uint32_t flags;
  char title[31];
  char artist[31];
  char album[31];
  char year[5];
  char comment[31];
  uint8_t genre;
  // Walk bookkeeping: where the audio ends (an ID3v1 tag is not walked).
  uint64_t audio_end;
  mpa_header current;
  int32_t current_is_tag;  // the current frame is a leading Xing/Info/VBRI frame
  int32_t tag_passed;      // the first taken frame was looked at for one
};

struct mp3_file_info {
  int32_t level;
  int32_t layer;
  int32_t bitrate;  // bit/s
  int32_t sample_rate;
  int32_t mode;
  int32_t channels;
  const char* title;  // into the context; none without an ID3v1 tag
  const char* artist;
  const char* album;
  const char* year;
  const char* comment;
  uint8_t genre;
  uint32_t frames;
  uint32_t time_ms;
  uint32_t flags;
};

// Called for every counted frame (unused in this system).
typedef void (*mp3scan_frame_fn)(void* user, const mpa_header* header, uint32_t index);

int32_t mp3scan_create(mp3scan_context** out);
void mp3scan_destroy(mp3scan_context* context);

// Walks every frame of the file. A scan stops with MP3SCAN_CHANGED as soon
// as a frame differs from the first in a field that change_mask names.
// sync_limit and frame_limit: 0 for no limit (bytes searched for one sync,
// frames walked).
int32_t mp3scan_scan_file(mp3scan_context* context, const char* path, mp3scan_frame_fn callback,
                          void* user, mp3_file_info* info, uint32_t change_mask,
                          uint32_t sync_limit, uint32_t frame_limit);
