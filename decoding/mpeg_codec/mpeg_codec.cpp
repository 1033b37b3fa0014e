/*
 * Adapts the frame decoder to the pipeline's codec interface and keeps the caller's stream fields
 * in step with what the frames say. Start finds the audio data behind a leading tag and takes
 * first figures from the opening bytes; each decode then refines bitrate and duration, unless the
 * stream was marked as variable bitrate. The instance's data range, seek base and sample count tie
 * these together: start and reset set the range, the flush calls restart the counting, and the
 * duration estimate and seek conversions read them.
 */
#include "decoding/mpeg_codec/mpeg_codec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kFirstBytes = 152;
// Bytes of PCM in the largest frame: 1152 samples x 2 channels x 2 bytes.
constexpr int32_t kMaxFrameOutput = 4608;

mpeg_codec_instance* as_codec(void* instance) { return static_cast<mpeg_codec_instance*>(instance); }

// After this the next decoded frame differs from all five stored values, so a stream not marked
// VBR has everything announced again.
void clear_published(mpeg_codec_instance* c) {
  c->level = c->layer = c->bitrate = c->sample_rate = c->mode = MPEG_CODEC_UNPUBLISHED;
}

// The 28-bit size of an ID3v2 tag (7 bits a byte), header included.
uint32_t id3v2_size(const uint8_t* b) {
  return ((b[6] & 0x7Fu) << 21 | (b[7] & 0x7Fu) << 14 | (b[8] & 0x7Fu) << 7 | (b[9] & 0x7Fu)) + 10;
}

// Sends a property only when it differs from the last one sent, so a steady stream causes no calls
// or change flags per frame. The flag is added to those already set.
void publish(mpeg_codec_instance* c, afw_stream_fields* stream, uint32_t* last, uint32_t value,
             const char* name) {
  if (*last == value) return;
  *last = value;
  c->pipeline->services.stream_set_value(c->pipeline, name, static_cast<intptr_t>(value));
  stream->change_flags |= AFW_STREAM_PROPS_CHANGED;
}

}  // namespace

int32_t mpeg_codec_probe(const char*, const char*) { return 0; }

// Each flag fills its own fields. The index is an output for the device count but an input for the
// device query, where 0 is the one valid device.
int32_t mpeg_codec_info(afw_module_info* info, uint32_t flags) {
  if (!info) return AFW_ERR_PARAM;
  if (flags & AFW_INFO_NAME) {
    std::strcpy(info->name, "MPEG Audio Codec");
    std::strcpy(info->description, "Version 1.2");
  }
  if (flags & AFW_INFO_DEVICE_COUNT) info->index = 1;
  if (flags & AFW_INFO_DEVICE) {
    if (info->index != 0) return AFW_ERR_PARAM;
    std::strcpy(info->name, "MP1, MP2, MP3");
    std::strcpy(info->description, "MPEG 1 or 2 audio");
    info->kind = 0;
  }
  if (flags & AFW_INFO_MAX_OUTPUT) info->max_output = kMaxFrameOutput;
  if (flags & AFW_INFO_KIND) info->kind = 3;
  return AFW_OK;
}

int32_t mpeg_codec_new(void** instance, const char*, const char*, afw_codec_node*, afw_pipeline* p) {
  if (!instance) return AFW_ERR_PARAM;
  *instance = nullptr;
  // Zeroed memory matters: toc starts as null, the data range as empty, and the cleanup below may
  // see a reader that was never set up.
  mpeg_codec_instance* c = static_cast<mpeg_codec_instance*>(std::calloc(1, sizeof(*c)));
  if (!c) return AFW_ERR_NO_MEMORY;
  c->pipeline = p;
  std::strcpy(c->mime, "audio/mpeg");
  clear_published(c);
  mpa_decoder_state_reset(&c->decoder);
  c->left = synth_create();
  c->right = synth_create();
  // The tests stop at the first failure, so the reader is created only when both synths exist. Any
  // failure is reported as out of memory, and the caller's instance pointer stays null.
  if (!c->left || !c->right || mpa_reader_create(&c->reader, p) != AFW_OK) {
    synth_free(c->left);
    synth_free(c->right);
    mpa_reader_free(&c->reader);
    std::free(c);
    return AFW_ERR_NO_MEMORY;
  }
  *instance = c;
  return AFW_OK;
}

int32_t mpeg_codec_delete(void* instance) {
  mpeg_codec_instance* c = as_codec(instance);
  if (!c) return AFW_OK;
  mpa_reader_free(&c->reader);
  synth_free(c->left);
  synth_free(c->right);
  std::free(c->toc);
  std::free(c);
  return AFW_OK;
}

// Drops signal history and buffered input so that no old audio leaks into what follows. Published
// values, data range, average bitrate and equalizer gains survive, because the stream itself is
// still the same.
int32_t mpeg_codec_flush(void* instance) {
  mpeg_codec_instance* c = as_codec(instance);
  synth_reset(c->left);
  synth_reset(c->right);
  layer3_reset(&c->decoder.l3);
  mpa_reader_reset(&c->reader);
  c->decoded_samples = 0;
  c->seek_base = 0;
  return AFW_OK;
}

int32_t mpeg_codec_reset_at(void* instance, uint32_t position) {
  // Flush must come first, since it sets seek_base to 0.
  mpeg_codec_flush(instance);
  as_codec(instance)->seek_base = position;
  return AFW_OK;
}

// Prepares for a different stream: besides flushing, it forgets the published values and the
// average and takes the whole input as audio data until start looks for a tag.
int32_t mpeg_codec_reset(void* instance, const char*, const char*) {
  mpeg_codec_instance* c = as_codec(instance);
  c->vbr = 0;
  clear_published(c);
  c->average_bitrate = 0;
  c->data_start = 0;
  c->data_size = c->pipeline ? c->pipeline->input.size : 0;
  return mpeg_codec_flush(instance);
}

int32_t mpeg_codec_start(void* instance, afw_stream_fields* stream) {
  mpeg_codec_instance* c = as_codec(instance);
  afw_pipeline* p = c->pipeline;
  std::strcpy(stream->mime, "audio/mpeg");
  c->data_size = p->input.size;
  // Freed and nulled before parsing, so a second start neither leaks the old table nor seeks with
  // it.
  std::free(c->toc);
  c->toc = nullptr;

  uint8_t first[kFirstBytes];
  int32_t r = p->services.read_input(p, first, kFirstBytes);
  if (r < 0) return r;
  if (std::memcmp(first, "ID3", 3) == 0) {
    const uint32_t tag = id3v2_size(first);
    // A tag claiming more than the input holds leaves an empty range at the end, which also keeps
    // the unsigned subtraction below from wrapping.
    if (c->data_size < tag) {
      c->data_start = c->data_size;
      c->data_size = 0;
    } else {
      c->data_start = tag;
      c->data_size -= tag;
    }
    r = p->services.seek_input(p, c->data_start);
    if (r < 0) return r;
    // The first read held tag bytes, so the buffer is filled again from the start of the audio for
    // the header parser.
    r = p->services.read_input(p, first, kFirstBytes);
    if (r < 0) return r;
  }
  // The reads above moved the input on; going back lets decoding begin with the very first frame.
  r = p->services.seek_input(p, c->data_start);
  if (r < 0) return r;

  mpa_description desc{};
  uint32_t duration = 0;
  int32_t vbr = 0;
  if (!vbr_header_parse(c->data_size, first, kFirstBytes, &desc, &c->toc, &duration, &vbr)) {
    stream->change_flags = 0;
    return AFW_ERR_FAIL;
  }
  c->vbr = vbr;
  stream->sample_rate = desc.sample_rate;
  stream->bitrate = desc.bitrate;
  stream->duration_ms = duration;
  p->services.stream_set_value(p, "mpeg/level", desc.level);
  p->services.stream_set_value(p, "mpeg/layer", desc.layer);
  p->services.stream_set_value(p, "mpeg/mode", desc.mode);
  stream->channels = desc.mode == MPA_MODE_MONO ? 1 : 2;
  stream->change_flags = AFW_STREAM_PROPS_CHANGED | AFW_STREAM_FORMAT_CHANGED |
                         AFW_STREAM_MIME_CHANGED;
  return AFW_OK;
}

int32_t mpeg_codec_decode(void* instance, afw_output_format* out, afw_stream_fields* stream) {
  mpeg_codec_instance* c = as_codec(instance);
  const int32_t r = mpa_decode_frame(&c->reader, c->left, c->right, &c->config, &c->decoder, out,
                                     c->pipeline);
  if (r < 0) return r;
  if (std::strcmp(stream->mime, c->mime) != 0) {
    std::strcpy(stream->mime, c->mime);
    stream->change_flags |= AFW_STREAM_MIME_CHANGED;
  }
  // Counted before the VBR exit, and only for frames that decoded without error.
  c->decoded_samples += out->samples;
  // For VBR streams the bitrate and duration found by start stand; single frame headers would only
  // make them jump.
  if (c->vbr) return AFW_OK;

  mpa_description desc{};
  mpa_header_describe(&c->decoder.header, &desc);
  publish(c, stream, &c->level, desc.level, "mpeg/level");
  publish(c, stream, &c->layer, desc.layer, "mpeg/layer");
  // A change between two modes other than mono is published but leaves the channel count, and so
  // the format flag, alone.
  if (c->mode != desc.mode) {
    publish(c, stream, &c->mode, desc.mode, "mpeg/mode");
    const uint32_t channels = desc.mode == MPA_MODE_MONO ? 1 : 2;
    if (stream->channels != channels) {
      stream->channels = channels;
      stream->change_flags |= AFW_STREAM_FORMAT_CHANGED;
    }
  }
  if (c->sample_rate != desc.sample_rate) {
    c->sample_rate = desc.sample_rate;
    stream->sample_rate = desc.sample_rate;
    stream->change_flags |= AFW_STREAM_FORMAT_CHANGED;
  }
  if (c->bitrate != desc.bitrate) {
    c->bitrate = desc.bitrate;
    stream->bitrate = desc.bitrate;
    stream->change_flags |= AFW_STREAM_FORMAT_CHANGED;
  }

  // Running average in kbit/s x 1024; published when it strays by more than 1/32.
  const uint32_t s = stream->bitrate;
  const uint32_t f = desc.bitrate;
  if (s == 0) {
    stream->bitrate = f;
    c->average_bitrate = f * 1024;
  } else {
    // An average of 0 means none has been kept since the reset, so it starts from the stream's
    // current bitrate.
    if (c->average_bitrate == 0) c->average_bitrate = s * 1024;
    // Each frame weighs 1/32. After steady 128, one frame of 160 gives (131072 x 31 + 163840) / 32
    // = 132096, which rounds to 129. The stream bitrate was just set to 160, the difference 31
    // exceeds 160 / 32 = 5, and 129 is stored.
    c->average_bitrate = (c->average_bitrate * 31 + f * 1024) >> 5;
    const uint32_t e = (c->average_bitrate + 512) >> 10;
    const uint32_t diff = e > s ? e - s : s - e;
    if (diff > (s >> 5)) {
      stream->bitrate = e;
      stream->change_flags |= AFW_STREAM_FORMAT_CHANGED;
    }
  }

  if (stream->bitrate != 0 && (stream->change_flags & AFW_STREAM_FORMAT_CHANGED) &&
      c->data_size != 0 && out->sample_rate != 0) {
    const uint32_t position = c->pipeline->input.position;
    // Milliseconds decoded since the last flush, matching seek_base, which is set at the same
    // moment.
    const double t = static_cast<double>(c->decoded_samples) * 1000.0 / out->sample_rate;
    double b = stream->bitrate;
    if (position > c->seek_base && t > 0) b = (position - c->seek_base) / t;
    double x = 0;
    if (c->seek_base > c->data_start && b > 0) x = (c->seek_base - c->data_start) * 0.8 / b;
    // Worked in double so that a position past the end goes negative instead of wrapping.
    const double remaining =
        static_cast<double>(c->data_start) + c->data_size - static_cast<double>(position);
    // A kbit/s is one bit per millisecond, so bytes x 8 / bitrate is milliseconds: 160000 bytes at
    // 128 last 10000 ms.
    double duration = t + x + remaining * 8.0 / stream->bitrate;
    // Written as a negated test so that NaN also becomes 0. The upper limit keeps the conversion
    // to 32 bits in range.
    if (!(duration > 0)) duration = 0;
    if (duration > 4.0e9) duration = 4.0e9;
    stream->duration_ms = static_cast<uint32_t>(duration);
    stream->change_flags |= AFW_STREAM_FORMAT_CHANGED;
  }
  return AFW_OK;
}

float mpeg_codec_position_to_fraction(void* instance, uint32_t position) {
  mpeg_codec_instance* c = as_codec(instance);
  // Also guards the unsigned subtraction and the division below.
  if (position < c->data_start || c->data_size == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(position - c->data_start) / c->data_size);
}

// Maps a fraction of playing time to a fraction of the whole input, tag included, not to a byte
// offset.
float mpeg_codec_fraction_to_position(void* instance, float fraction) {
  mpeg_codec_instance* c = as_codec(instance);
  // The negated test catches NaN too.
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  double result = fraction;
  if (c->toc) {
    const double pos = fraction * 100.0;
    int i = static_cast<int>(pos);
    double next;
    // The table has no entry 100, so the last step runs up to 256, the end of the data; fraction 1
    // thus gives exactly 1.
    if (i >= 99) {
      i = 99;
      next = 256;
    } else {
      next = c->toc[i + 1];
    }
    // Interpolates between neighbouring entries, which are in 256ths of the data. Fraction 0.125
    // is position 12.5; with entries 40 and 48 the result is 44 / 256, about 0.172.
    result = (c->toc[i] + (pos - i) * (next - c->toc[i])) / 256.0;
  }
  if (c->data_start != 0 && c->data_size != 0) {
    // Shifts from the audio data to the full input: with 1000 tag bytes and 9000 data bytes, 0.5
    // becomes 5500 / 10000 = 0.55.
    result = (result * c->data_size + c->data_start) /
             (static_cast<double>(c->data_start) + c->data_size);
  }
  return static_cast<float>(result);
}

int32_t mpeg_codec_set_config(void* instance, const afw_codec_config* block, uint32_t mask) {
  mpeg_codec_instance* c = as_codec(instance);
  if (!c || !block) return AFW_ERR_PARAM;
  // A refused routing does not keep the block's other fields from being taken.
  int32_t result = AFW_OK;
  if (mask & AFW_CONFIG_ROUTING) {
    if (block->routing < 0 || block->routing > 3) result = AFW_ERR_PARAM;
    else c->config.routing = block->routing;
  }
  if (mask & AFW_CONFIG_QUALITY) c->config.quality = block->quality;
  if (mask & AFW_CONFIG_EQUALIZER) {
    // A null equalizer pointer with this flag set removes the gains. A failure here replaces any
    // routing error, while fields taken above stay changed.
    const int32_t r = synth_set_equalizer(c->left, c->right, block->equalizer);
    if (r < 0) return r;
  }
  return result;
}

int32_t mpeg_codec_get_config(void* instance, afw_codec_config* block, uint32_t mask) {
  mpeg_codec_instance* c = as_codec(instance);
  if (!c || !block) return AFW_ERR_PARAM;
  if (mask & AFW_CONFIG_ROUTING) block->routing = c->config.routing;
  if (mask & AFW_CONFIG_QUALITY) block->quality = c->config.quality;
  // Unlike in set_config, a null pointer here just skips the gains.
  if ((mask & AFW_CONFIG_EQUALIZER) && block->equalizer) {
    return synth_get_equalizer(c->left, c->right, block->equalizer);
  }
  return AFW_OK;
}

void mpeg_codec_describe(codec_module_desc* desc) {
  if (!desc) return;
  *desc = codec_module_desc{};
  desc->version = AFW_API_VERSION;
  desc->probe = mpeg_codec_probe;
  desc->query = mpeg_codec_info;
  desc->create = mpeg_codec_new;
  desc->destroy = mpeg_codec_delete;
  desc->decode = mpeg_codec_decode;
  desc->start = mpeg_codec_start;
  desc->position_to_fraction = mpeg_codec_position_to_fraction;
  desc->fraction_to_position = mpeg_codec_fraction_to_position;
  desc->reset = mpeg_codec_reset;
  desc->stop = nullptr;
  desc->reset_at = mpeg_codec_reset_at;
  desc->flush = mpeg_codec_flush;
  desc->set_config = mpeg_codec_set_config;
  desc->get_config = mpeg_codec_get_config;
}
