// The decoding pipeline: input, codec and output modules joined through
// descriptors, with the stream information, the output format, two property
// stores and the escape that ends a frame on a bitstream error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/afw/afw_result.h"
#include "decoding/afw/prop_store.h"

// Bits 8 to 23 of a descriptor's version word must match.
constexpr uint32_t AFW_API_VERSION = 0x00040300u;
constexpr uint32_t AFW_DEFAULT_PCM_BYTES = 8192;

struct afw_pipeline;
struct afw_input_node;
struct afw_output_node;
struct afw_codec_node;

// Filled by a module query; owned by the caller.
struct afw_module_info {
  int32_t index;  // index, or the device count for flag 2
  int32_t kind;
  char name[255];
  char description[257];
  int32_t max_output;  // maximum output bytes per frame
};

enum : uint32_t {
  AFW_INFO_NAME = 1,
  AFW_INFO_DEVICE_COUNT = 2,
  AFW_INFO_DEVICE = 4,
  AFW_INFO_MAX_OUTPUT = 8,
  AFW_INFO_KIND = 16,
};

// Stream information from the change flags on; the codec's start and decode
// receive a pointer to this part.
enum : uint32_t {
  AFW_STREAM_PROPS_CHANGED = 1,
  AFW_STREAM_FORMAT_CHANGED = 2,  // rate, bitrate, duration or channels
  AFW_STREAM_MIME_CHANGED = 4,
};
constexpr size_t AFW_MIME_BYTES = 64;

struct afw_stream_fields {
  uint32_t change_flags;
  uint32_t duration_ms;
  uint32_t sample_rate;
  uint32_t bitrate;  // kbit/s
  uint32_t channels;
  char mime[AFW_MIME_BYTES];
  prop_store* props;
  uint32_t hours;
  uint32_t minutes;
  uint32_t seconds;
  uint32_t hundredths;
};

struct afw_stream_info {
  float fraction;  // position 0..1
  afw_stream_fields fields;
};

enum : uint32_t {
  AFW_FORMAT_SAMPLE_SIZE_CHANGED = 1,
  AFW_FORMAT_CHANNELS_CHANGED = 2,
  AFW_FORMAT_RATE_CHANGED = 4,  // also set with a channel change
};

struct afw_output_format {
  uint32_t change_flags;
  int16_t* pcm;
  uint32_t samples;  // per channel, of the last frame
  uint32_t bytes_per_sample;
  uint32_t channels;
  uint32_t sample_rate;
  uint32_t latency;
  uint32_t pcm_bytes;  // capacity of pcm in bytes
};

// Handed to the codec as one block; masks 1, 2 and 4 select the fields.
struct afw_codec_config {
  int32_t routing;  // 0 stereo, 1 left, 2 right, 3 mixed
  int32_t quality;  // 0 full, 1 half, 2 quarter rate
  int8_t* equalizer;  // 64 bytes or none
};
enum : uint32_t {
  AFW_CONFIG_ROUTING = 1,
  AFW_CONFIG_QUALITY = 2,
  AFW_CONFIG_EQUALIZER = 4,
};

// ---- Module descriptors --------------------------------------------------------
// probe, query and create work without an instance; the rest take it first.
struct input_module_desc {
  uint32_t version;
  int32_t (*probe)(const char* name);  // 0 accepts
  int32_t (*query)(afw_module_info* info, uint32_t flags);
  int32_t (*create)(void** instance, const char* name, afw_input_node* entry, afw_pipeline* p);
  int32_t (*destroy)(void* instance);
  int32_t (*open)(void* instance);
  int32_t (*close)(void* instance);
  int32_t (*read)(void* instance, void* buffer, uint32_t length);  // bytes or a code
  int32_t (*seek)(void* instance, uint32_t position);
  int32_t (*flags)(void* instance);  // bit 0 seekable
  uint32_t (*size)(void* instance);
  int32_t (*control)(void* instance, int32_t code, void* data, uint32_t length);
};

struct codec_module_desc {
  uint32_t version;
  int32_t (*probe)(const char* mime, const char* name);
  int32_t (*query)(afw_module_info* info, uint32_t flags);
  int32_t (*create)(void** instance, const char* mime, const char* name, afw_codec_node* entry,
                    afw_pipeline* p);
  int32_t (*destroy)(void* instance);
  int32_t (*decode)(void* instance, afw_output_format* out, afw_stream_fields* stream);
  int32_t (*start)(void* instance, afw_stream_fields* stream);
  float (*position_to_fraction)(void* instance, uint32_t position);
  float (*fraction_to_position)(void* instance, float fraction);
  int32_t (*reset)(void* instance, const char* mime, const char* name);
  int32_t (*stop)(void* instance);
  int32_t (*reset_at)(void* instance, uint32_t position);
  int32_t (*flush)(void* instance);
  int32_t (*set_config)(void* instance, const afw_codec_config* block, uint32_t mask);
  int32_t (*get_config)(void* instance, afw_codec_config* block, uint32_t mask);
  void* unused;
};

struct output_module_desc {
  uint32_t version;
  int32_t (*probe)(const char* name);
  int32_t (*query)(afw_module_info* info, uint32_t flags);
  int32_t (*create)(void** instance, const char* name, afw_output_node* entry, afw_pipeline* p);
  int32_t (*destroy)(void* instance);
  int32_t (*open)(void* instance);
  int32_t (*close)(void* instance);
  int32_t (*write)(void* instance, const void* buffer, uint32_t bytes, uint32_t bytes_per_sample,
                   uint32_t channels, uint32_t rate);
  int32_t (*seek)(void* instance, uint32_t position);
  int32_t (*flags)(void* instance);
  uint32_t (*size)(void* instance);
  int32_t (*control)(void* instance, int32_t code, void* data, uint32_t length);
  int32_t (*settings)(void* instance, int32_t* block, uint32_t mask);
  int32_t (*get_buffer)(void* instance, void** buffer, uint32_t bytes);
};

struct afw_input_node {
  int32_t id;
  input_module_desc desc;
  afw_input_node* next;
};
struct afw_output_node {
  int32_t id;
  output_module_desc desc;
  afw_output_node* next;
};
struct afw_codec_node {
  int32_t id;
  codec_module_desc desc;
  afw_codec_node* next;
};

// ---- Filters ---------------------------------------------------------------------
// A filter sits in front of the input (or the output). Each stage operation
// gets the next node of the chain and passes the call on with the
// afw_*_chain_* functions below; a missing stage operation passes it on
// by itself. The chain ends in a terminal node (id 0) that calls the
// module instance.
struct afw_input_filter;
struct afw_output_filter;

struct input_filter_desc {
  uint32_t version;
  const char* (*name)();
  int32_t (*create)(void** instance, int32_t id, afw_pipeline* p);
  int32_t (*destroy)(void* instance);
  int32_t (*open)(void* instance, afw_input_filter* next);
  int32_t (*close)(void* instance, afw_input_filter* next);
  int32_t (*read)(void* instance, afw_input_filter* next, void* buffer, uint32_t length);
  int32_t (*seek)(void* instance, afw_input_filter* next, uint32_t position);
  int32_t (*flags)(void* instance, afw_input_filter* next);
  uint32_t (*size)(void* instance, afw_input_filter* next);
  int32_t (*control)(void* instance, afw_input_filter* next, int32_t code, void* data,
                     uint32_t length);
};

struct output_filter_desc {
  uint32_t version;
  const char* (*name)();
  int32_t (*create)(void** instance, int32_t id, afw_pipeline* p);
  int32_t (*destroy)(void* instance);
  int32_t (*open)(void* instance, afw_output_filter* next);
  int32_t (*close)(void* instance, afw_output_filter* next);
  int32_t (*write)(void* instance, afw_output_filter* next, const void* buffer, uint32_t bytes,
                   uint32_t bytes_per_sample, uint32_t channels, uint32_t rate);
  int32_t (*seek)(void* instance, afw_output_filter* next, uint32_t position);
  int32_t (*flags)(void* instance, afw_output_filter* next);
  uint32_t (*size)(void* instance, afw_output_filter* next);
  int32_t (*control)(void* instance, afw_output_filter* next, int32_t code, void* data,
                     uint32_t length);
  int32_t (*settings)(void* instance, afw_output_filter* next, int32_t* block, uint32_t mask);
  int32_t (*get_buffer)(void* instance, afw_output_filter* next, void** buffer, uint32_t bytes);
};

struct afw_input_filter {
  int32_t id;  // 0: the terminal node
  input_filter_desc desc;
  void* instance;
  afw_pipeline* pipeline;
  afw_input_filter* next;
};

struct afw_output_filter {
  int32_t id;
  output_filter_desc desc;
  void* instance;
  afw_pipeline* pipeline;
  afw_output_filter* next;
};

// ---- Pipeline parts -------------------------------------------------------------
struct afw_input_state {
  int32_t state;  // 0 no instance or opened, 1 started
  int32_t flags;  // bit 0 seekable
  uint32_t position;
  uint32_t size;  // 0 unknown
  void* instance;
  afw_input_node* module;
  char* name;
  char mime[AFW_MIME_BYTES];
};

struct afw_output_state {
  int32_t state;
  int32_t flags;
  void* instance;
  afw_output_node* module;
  char* name;
};

struct afw_codec_slot {
  void* instance;
  afw_codec_node* module;
  int32_t max_output;
  int32_t kind;
};

typedef void (*afw_error_fn)(void* user, int32_t a, int32_t b, const char* title,
                             const char* message);

struct afw_error_reporter {
  void* user;
  afw_error_fn report;
};

// Operations that modules call back, each with the pipeline first.
struct afw_services {
  int32_t (*read_input)(afw_pipeline* p, void* buffer, uint32_t length);
  int32_t (*seek_input)(afw_pipeline* p, uint32_t position);
  int32_t (*flush_codec)(afw_pipeline* p);
  int32_t (*stream_set_value)(afw_pipeline* p, const char* name, intptr_t value);
  int32_t (*stream_get_value)(afw_pipeline* p, const char* name, intptr_t* value);
  int32_t (*stream_set_string)(afw_pipeline* p, const char* name, const char* text);
  int32_t (*stream_get_string)(afw_pipeline* p, const char* name, char* buffer, size_t size);
  int32_t (*stream_delete)(afw_pipeline* p, const char* name);
  int32_t (*global_set_value)(afw_pipeline* p, const char* name, intptr_t value);
  int32_t (*global_get_value)(afw_pipeline* p, const char* name, intptr_t* value);
  int32_t (*global_set_string)(afw_pipeline* p, const char* name, const char* text);
  int32_t (*global_get_string)(afw_pipeline* p, const char* name, char* buffer, size_t size);
  int32_t (*global_delete)(afw_pipeline* p, const char* name);
  int32_t (*global_add_listener)(afw_pipeline* p, const char* name, void* user,
                                 prop_callback callback, prop_listener** handle);
  int32_t (*global_remove_listener)(afw_pipeline* p, prop_listener* handle);
};

struct afw_registry {
  uint8_t default_pcm[AFW_DEFAULT_PCM_BYTES];
  afw_codec_config codec_config;
  afw_input_filter* input_filters;  // head; the chain ends at input_terminal
  afw_input_filter input_terminal;
  afw_output_filter* output_filters;
  afw_output_filter output_terminal;
  afw_input_node* inputs;
  afw_output_node* outputs;
  afw_codec_node* codecs;
  prop_store* global_props;
  int32_t escape_depth;  // > 0 while a decode is armed
};

struct afw_pipeline {
  afw_input_state input;
  afw_output_state output;
  afw_codec_slot codec;
  int32_t input_count;
  int32_t output_count;
  int32_t codec_count;
  afw_stream_info stream;
  afw_output_format format;
  afw_error_reporter reporter;
  afw_services services;
  afw_registry* registry;
};

// ---- Operations -------------------------------------------------------------------
int32_t afw_pipeline_create(afw_pipeline** out);
int32_t afw_pipeline_destroy(afw_pipeline* p);

int32_t afw_register_codec_module(afw_pipeline* p, const codec_module_desc* desc);
int32_t afw_register_input_module(afw_pipeline* p, const input_module_desc* desc);
int32_t afw_register_output_module(afw_pipeline* p, const output_module_desc* desc);

int32_t afw_input_open(afw_pipeline* p, const char* name, int32_t module_id);
int32_t afw_input_start(afw_pipeline* p);
int32_t afw_input_control(afw_pipeline* p, int32_t code, void* data, uint32_t length);
int32_t afw_input_stop(afw_pipeline* p);
int32_t afw_input_close(afw_pipeline* p);

// Decodes one frame into pcm (capacity pcm_bytes), or into the registry's
// 8192-byte buffer when pcm is null. A buffer smaller than the codec's
// maximum frame output is refused with AFW_ERR_PARAM.
int32_t afw_decode_frame(afw_pipeline* p, void* pcm, size_t pcm_bytes);

// Services that modules call (also reachable through the service table).
int32_t afw_input_read(afw_pipeline* p, void* buffer, uint32_t length);
int32_t afw_seek_position(afw_pipeline* p, uint32_t position);
int32_t afw_codec_flush(afw_pipeline* p);

int32_t afw_seek_fraction(afw_pipeline* p, float fraction);
int32_t afw_seek_seconds(afw_pipeline* p, float seconds);
int32_t afw_seek_time(afw_pipeline* p, uint32_t hours, uint32_t minutes, uint32_t seconds,
                      uint32_t hundredths);

int32_t afw_input_module_info(afw_pipeline* p, int32_t module_id, afw_module_info* info,
                              uint32_t flags);
int32_t afw_output_module_info(afw_pipeline* p, int32_t module_id, afw_module_info* info,
                               uint32_t flags);
int32_t afw_codec_module_info(afw_pipeline* p, int32_t module_id, afw_module_info* info,
                              uint32_t flags);

int32_t afw_set_channel_routing(afw_pipeline* p, int32_t routing);
int32_t afw_set_quality(afw_pipeline* p, int32_t quality);
int32_t afw_set_equalizer(afw_pipeline* p, const int8_t* gains64);
int32_t afw_get_channel_routing(afw_pipeline* p);
int32_t afw_get_quality(afw_pipeline* p);
int32_t afw_get_equalizer(afw_pipeline* p, int8_t* gains64);

// ---- Filter chains ---------------------------------------------------------------
// position: the id of the filter to go in front of, 0 the terminal node, -1
// the head. The id returned is the smallest positive id not in use.
int32_t afw_add_input_filter(afw_pipeline* p, const input_filter_desc* desc, int32_t position);
int32_t afw_add_output_filter(afw_pipeline* p, const output_filter_desc* desc, int32_t position);
// position: -2 by name, -1 the head, 0 the filter next to the terminal
// node, else by id. Returns the id of the new head (0: the terminal node).
int32_t afw_remove_input_filter(afw_pipeline* p, const char* name, int32_t position);
int32_t afw_remove_output_filter(afw_pipeline* p, const char* name, int32_t position);
typedef void (*afw_filter_enum_fn)(void* user, int32_t id, const char* name);
int32_t afw_enum_input_filters(afw_pipeline* p, void* user, afw_filter_enum_fn fn);
int32_t afw_enum_output_filters(afw_pipeline* p, void* user, afw_filter_enum_fn fn);

// A call from the given node on down the chain.
int32_t afw_input_chain_open(afw_input_filter* node);
int32_t afw_input_chain_close(afw_input_filter* node);
int32_t afw_input_chain_read(afw_input_filter* node, void* buffer, uint32_t length);
int32_t afw_input_chain_seek(afw_input_filter* node, uint32_t position);
int32_t afw_input_chain_flags(afw_input_filter* node);
uint32_t afw_input_chain_size(afw_input_filter* node);
int32_t afw_input_chain_control(afw_input_filter* node, int32_t code, void* data, uint32_t length);
int32_t afw_output_chain_open(afw_output_filter* node);
int32_t afw_output_chain_close(afw_output_filter* node);
int32_t afw_output_chain_write(afw_output_filter* node, const void* buffer, uint32_t bytes,
                               uint32_t bytes_per_sample, uint32_t channels, uint32_t rate);
int32_t afw_output_chain_seek(afw_output_filter* node, uint32_t position);
int32_t afw_output_chain_flags(afw_output_filter* node);
uint32_t afw_output_chain_size(afw_output_filter* node);
int32_t afw_output_chain_control(afw_output_filter* node, int32_t code, void* data,
                                 uint32_t length);
int32_t afw_output_chain_settings(afw_output_filter* node, int32_t* block, uint32_t mask);
int32_t afw_output_chain_get_buffer(afw_output_filter* node, void** buffer, uint32_t bytes);

// ---- Output -----------------------------------------------------------------------
enum : uint32_t { AFW_OUTPUT_FLAG_LATENCY = 1u << 22 };
// Output control code that asks for the latency (result: the latency, or < 0).
constexpr int32_t AFW_OUTPUT_GET_LATENCY = 1;

int32_t afw_output_open(afw_pipeline* p, const char* name, int32_t module_id);
int32_t afw_output_start(afw_pipeline* p);
int32_t afw_output_stop(afw_pipeline* p);
int32_t afw_output_close(afw_pipeline* p);
int32_t afw_output_write(afw_pipeline* p, const void* buffer, uint32_t bytes,
                         uint32_t bytes_per_sample, uint32_t channels, uint32_t rate);
int32_t afw_output_control(afw_pipeline* p, int32_t code, void* data, uint32_t length);
// block: at least 7 words.
int32_t afw_output_settings(afw_pipeline* p, int32_t* block, uint32_t mask);
// Decodes one frame into a buffer the output lends and writes it there.
int32_t afw_decode_and_write(afw_pipeline* p);

// Ends the current frame: control returns to afw_decode_frame, which gives
// AFW_ERR_BITSTREAM. Implemented as a throw of afw_bitstream_escape, so
// anything a decoder holds on the stack is unwound; code that runs a
// decoder outside the pipeline catches that type itself.
struct afw_bitstream_escape {};
[[noreturn]] void afw_raise_bitstream_error(afw_pipeline* p);
