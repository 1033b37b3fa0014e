/*
 * Sets up a pipeline, keeps its registered modules and drives the way from input to decoded PCM.
 * Modules are registered first; then an input is opened and started, frames are decoded, and the
 * input is stopped and closed. Starting an input opens the filter chain and picks a codec by
 * probing, and the codec then pulls its bytes back through the service table, which leads to
 * afw_input_read. Decoding leaves the PCM and its format in `p->format`, where the output side
 * picks them up. `input.state` guards reading, decoding and seeking, while the codec instance
 * outlives an input and is replaced only when another codec is chosen.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoding/afw/afw.h"
#include "decoding/afw/afw_internal.h"

namespace {

// Held in `output.flags` until afw_output_start stores the chain's own flags. The top bit is
// clear, so the cast to int32_t keeps the value positive.
constexpr uint32_t kOutputFlagsAtCreation = 0x7FBFFFFFu;

using afw_detail::copy_name;
using afw_detail::internal_error;
using afw_detail::version_ok;

// `field` must hold AFW_MIME_BYTES bytes. strncpy writes no terminator when the text fills the
// space, so the last byte is set by hand; longer text is cut.
void set_text(char* field, const char* text) {
  std::strncpy(field, text, AFW_MIME_BYTES - 1);
  field[AFW_MIME_BYTES - 1] = 0;
}

// A null name and an empty one count as equal.
bool same_name(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Time fields from a position in seconds.
void set_time(afw_stream_fields& f, double seconds) {
  // Written as a negated test so that NaN also becomes 0. The cap below keeps the value within
  // uint32_t, where the conversion is defined.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 4.0e9) seconds = 4.0e9;
  // 3725.5 seconds become 1 hour, 2 minutes, 5 seconds and 50 hundredths.
  const uint32_t whole = static_cast<uint32_t>(seconds);
  f.hours = whole / 3600;
  f.minutes = (whole / 60) % 60;
  f.seconds = whole % 60;
  f.hundredths = static_cast<uint32_t>((seconds - whole) * 100.0);
  if (f.hundredths > 99) f.hundredths = 99;
}

// Turns a byte position into a fraction from 0 to 1. A codec's own mapping comes first; otherwise
// the position is divided by the input size, so 250000 of 1000000 gives 0.25. With neither
// available the result is 0.
float fraction_of(afw_pipeline* p, uint32_t position) {
  float fraction = 0.0f;
  const codec_module_desc* codec = p->codec.module ? &p->codec.module->desc : nullptr;
  if (codec && codec->position_to_fraction && p->codec.instance) {
    fraction = codec->position_to_fraction(p->codec.instance, position);
  } else if (p->input.size) {
    // Divided as double because a float can't hold every 32-bit position exactly.
    fraction = static_cast<float>(static_cast<double>(position) / p->input.size);
  }
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  return fraction;
}

// ---- The input chain, from its head --------------------------------------------------
afw_input_filter* chain(afw_pipeline* p) { return p->registry->input_filters; }
// These helpers read the chain's head at each call, so a filter added or removed takes part from
// the next call on.
int32_t chain_open(afw_pipeline* p) { return afw_input_chain_open(chain(p)); }
int32_t chain_close(afw_pipeline* p) { return afw_input_chain_close(chain(p)); }
int32_t chain_read(afw_pipeline* p, void* buffer, uint32_t length) {
  return afw_input_chain_read(chain(p), buffer, length);
}
int32_t chain_seek(afw_pipeline* p, uint32_t position) {
  return afw_input_chain_seek(chain(p), position);
}
int32_t chain_flags(afw_pipeline* p) { return afw_input_chain_flags(chain(p)); }
uint32_t chain_size(afw_pipeline* p) { return afw_input_chain_size(chain(p)); }

// Destroys and frees the filters up to the terminal node. The terminal is a member of the
// registry, not a separate allocation, so it must not be freed here.
template <class Node>
void free_filters(Node* head) {
  while (head && head->id != 0) {
    Node* next = head->next;
    if (head->desc.destroy) head->desc.destroy(head->instance);
    std::free(head);
    head = next;
  }
}

// Called before the chain opens, so that a module can fill in the size and the type while opening;
// afw_input_start looks at both afterwards.
void reset_input_fields(afw_pipeline* p) {
  p->input.position = 0;
  p->input.size = 0;
  p->input.flags = 0;
  set_text(p->input.mime, "unknown");
}

// ---- Service table ---------------------------------------------------------------------
prop_store* stream_store(afw_pipeline* p) { return p->stream.fields.props; }
prop_store* global_store(afw_pipeline* p) { return p->registry->global_props; }

// Changing a stream property marks the stream fields as changed, even if the store then refuses
// the value. Each decode call clears the mark first, so after a decode it covers the changes made
// since that call began.
int32_t svc_stream_set_value(afw_pipeline* p, const char* name, intptr_t value) {
  p->stream.fields.change_flags |= AFW_STREAM_PROPS_CHANGED;
  return prop_set_value(stream_store(p), name, value);
}
int32_t svc_stream_get_value(afw_pipeline* p, const char* name, intptr_t* value) {
  return prop_get_value(stream_store(p), name, value);
}
int32_t svc_stream_set_string(afw_pipeline* p, const char* name, const char* text) {
  p->stream.fields.change_flags |= AFW_STREAM_PROPS_CHANGED;
  return prop_set_string(stream_store(p), name, text);
}
int32_t svc_stream_get_string(afw_pipeline* p, const char* name, char* buffer, size_t size) {
  return prop_get_string(stream_store(p), name, buffer, size);
}
int32_t svc_stream_delete(afw_pipeline* p, const char* name) {
  p->stream.fields.change_flags |= AFW_STREAM_PROPS_CHANGED;
  return prop_delete(stream_store(p), name);
}
// Global properties raise no change flag. They last as long as the pipeline, while the stream's
// are cleared whenever an input starts.
int32_t svc_global_set_value(afw_pipeline* p, const char* name, intptr_t value) {
  return prop_set_value(global_store(p), name, value);
}
int32_t svc_global_get_value(afw_pipeline* p, const char* name, intptr_t* value) {
  return prop_get_value(global_store(p), name, value);
}
int32_t svc_global_set_string(afw_pipeline* p, const char* name, const char* text) {
  return prop_set_string(global_store(p), name, text);
}
int32_t svc_global_get_string(afw_pipeline* p, const char* name, char* buffer, size_t size) {
  return prop_get_string(global_store(p), name, buffer, size);
}
int32_t svc_global_delete(afw_pipeline* p, const char* name) {
  return prop_delete(global_store(p), name);
}
int32_t svc_global_add_listener(afw_pipeline* p, const char* name, void* user,
                                prop_callback callback, prop_listener** handle) {
  return prop_add_listener(global_store(p), name, user, callback, handle);
}
int32_t svc_global_remove_listener(afw_pipeline* p, prop_listener* handle) {
  return prop_remove_listener(global_store(p), handle);
}

// Clearing `module` matters as much as destroying the instance: afw_input_start compares it with
// the chosen codec to decide whether to create a new one. A `max_output` of 0 switches off the
// buffer size test in afw_decode_frame.
void free_codec_instance(afw_pipeline* p) {
  if (p->codec.instance && p->codec.module) p->codec.module->desc.destroy(p->codec.instance);
  p->codec.instance = nullptr;
  p->codec.module = nullptr;
  p->codec.max_output = 0;
  p->codec.kind = 0;
}

// Answers for input and output modules that have no `query` of their own, as if they had a single
// device.
int32_t default_query(afw_module_info* info, uint32_t flags) {
  if (flags & AFW_INFO_NAME) {
    std::strcpy(info->name, "unknown module name");
    info->description[0] = 0;
  }
  if (flags & AFW_INFO_DEVICE_COUNT) info->index = 1;
  if (flags & AFW_INFO_DEVICE) {
    // Here `index` is read as the device asked for, and only 0 exists. The count above writes 1 to
    // the same field, so count and device have to be asked for in separate calls.
    if (info->index != 0) return AFW_ERR_PARAM;
    std::strcpy(info->name, "unknown device name");
    info->kind = 1;
  }
  return AFW_OK;
}

template <class Node>
Node* find_node(Node* head, int32_t id) {
  for (Node* n = head; n; n = n->next) {
    if (n->id == id) return n;
  }
  return nullptr;
}

// Frees only the list nodes. Instances must be destroyed beforehand, because their `destroy`
// pointers are kept in these nodes.
template <class Node>
void free_nodes(Node* head) {
  while (head) {
    Node* next = head->next;
    std::free(head);
    head = next;
  }
}

// Puts the new module at the front and numbers it one above the previous head, so three
// registrations leave the list as 2, 1, 0. Nodes aren't removed singly, which keeps the ids
// unique. Probing runs from the head, so later modules take precedence.
template <class Node, class Desc>
int32_t add_node(Node** head, const Desc* desc, int32_t* count) {
  Node* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
  if (!node) return AFW_ERR_NO_MEMORY;
  // The description is copied by value, so the caller's struct needn't outlive the call, but
  // whatever its pointers refer to must.
  node->desc = *desc;
  node->id = *head ? (*head)->id + 1 : 0;
  node->next = *head;
  *head = node;
  ++*count;
  return node->id;
}

// Having no codec yet isn't an error: the setting stays in the registry, and afw_input_start
// passes it on when it creates one.
int32_t pass_config(afw_pipeline* p, uint32_t mask) {
  const afw_codec_node* m = p->codec.module;
  if (m && p->codec.instance && m->desc.set_config) {
    return m->desc.set_config(p->codec.instance, &p->registry->codec_config, mask);
  }
  return AFW_OK;
}

// Lets the codec overwrite the stored settings with those it really uses. Its result is ignored,
// so the stored values serve if it fails.
void refresh_config(afw_pipeline* p, uint32_t mask) {
  const afw_codec_node* m = p->codec.module;
  if (m && p->codec.instance && m->desc.get_config) {
    m->desc.get_config(p->codec.instance, &p->registry->codec_config, mask);
  }
}

}  // namespace

// ---- Creation and destruction -------------------------------------------------------
int32_t afw_pipeline_create(afw_pipeline** out) {
  if (!out) return AFW_ERR_PARAM;
  *out = nullptr;
  // The zeroed memory matters: it makes lists and instances null, states 0, and the ids of both
  // terminal nodes 0, which is how the chains recognise their end.
  afw_pipeline* p = static_cast<afw_pipeline*>(std::calloc(1, sizeof(afw_pipeline)));
  if (!p) return AFW_ERR_NO_MEMORY;
  p->registry = static_cast<afw_registry*>(std::calloc(1, sizeof(afw_registry)));
  if (!p->registry || prop_store_create(&p->registry->global_props) != AFW_OK ||
      prop_store_create(&p->stream.fields.props) != AFW_OK) {
    // Undone by hand because afw_pipeline_destroy reads through the registry, which may be null at
    // this point.
    if (p->registry) prop_store_destroy(p->registry->global_props);
    std::free(p->registry);
    std::free(p);
    return AFW_ERR_NO_MEMORY;
  }
  p->output.flags = static_cast<int32_t>(kOutputFlagsAtCreation);
  afw_registry& reg = *p->registry;
  reg.input_terminal.pipeline = p;
  // An empty chain consists of its terminal alone, so a list head isn't null after creation.
  reg.input_filters = &reg.input_terminal;
  reg.output_terminal.pipeline = p;
  reg.output_filters = &reg.output_terminal;
  set_text(p->input.mime, "unknown");
  afw_services& s = p->services;
  // Modules get the pipeline in `create` and can reach these functions through `p->services`.
  s.read_input = afw_input_read;
  s.seek_input = afw_seek_position;
  s.flush_codec = afw_codec_flush;
  s.stream_set_value = svc_stream_set_value;
  s.stream_get_value = svc_stream_get_value;
  s.stream_set_string = svc_stream_set_string;
  s.stream_get_string = svc_stream_get_string;
  s.stream_delete = svc_stream_delete;
  s.global_set_value = svc_global_set_value;
  s.global_get_value = svc_global_get_value;
  s.global_set_string = svc_global_set_string;
  s.global_get_string = svc_global_get_string;
  s.global_delete = svc_global_delete;
  s.global_add_listener = svc_global_add_listener;
  s.global_remove_listener = svc_global_remove_listener;

  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  // The low byte of 1 comes first only on a little-endian machine. On others creation fails, and
  // `*out` remains null.
  if (first != 1) {
    afw_pipeline_destroy(p);
    return AFW_ERR_FAIL;
  }
  *out = p;
  return AFW_OK;
}

// The order matters. Closing runs through the filters and the module's node, so these are freed
// only afterwards. The codec's `destroy` is called when the stream properties are already gone, so
// it must not use them; the global store still exists then.
int32_t afw_pipeline_destroy(afw_pipeline* p) {
  if (!p) return AFW_OK;
  afw_input_close(p);
  free_filters(p->registry->input_filters);
  free_nodes(p->registry->inputs);
  afw_output_close(p);
  free_filters(p->registry->output_filters);
  free_nodes(p->registry->outputs);
  prop_store_destroy(p->stream.fields.props);
  std::free(p->registry->codec_config.equalizer);
  // Must precede the freeing of the codec nodes, since it calls `destroy` through one of them.
  free_codec_instance(p);
  free_nodes(p->registry->codecs);
  prop_store_destroy(p->registry->global_props);
  std::free(p->registry);
  std::free(p);
  return AFW_OK;
}

// ---- Registration ------------------------------------------------------------------
int32_t afw_register_codec_module(afw_pipeline* p, const codec_module_desc* d) {
  if (!p || !d) return AFW_ERR_PARAM;
  if (!version_ok(d->version)) return AFW_ERR_VERSION;
  // The operations tested here are called without a null test later on, so a codec lacking one
  // must not get into the list. Others, such as `reset`, `flush` and `stop`, are optional and
  // tested at each use.
  if (!d->probe) return internal_error(p, "null 'probe' method in module");
  if (!d->query) return internal_error(p, "null 'query' method");
  if (!d->create) return internal_error(p, "null 'new' method in module");
  if (!d->destroy) return internal_error(p, "null 'new' method in module");
  if (!d->decode) return internal_error(p, "null 'decode' method in module");
  return add_node(&p->registry->codecs, d, &p->codec_count);
}

int32_t afw_register_input_module(afw_pipeline* p, const input_module_desc* d) {
  if (!p || !d) return AFW_ERR_PARAM;
  if (!version_ok(d->version)) return AFW_ERR_VERSION;
  // `probe` isn't required: a module without one can still be opened by its id.
  if (!d->create || !d->destroy) return internal_error(p, "null 'new' method in module");
  if (!d->open) return internal_error(p, "null 'open' method in module");
  if (!d->close) return internal_error(p, "null 'close' method in module");
  if (!d->read) return internal_error(p, "null 'read' method in module");
  return add_node(&p->registry->inputs, d, &p->input_count);
}

int32_t afw_register_output_module(afw_pipeline* p, const output_module_desc* d) {
  if (!p || !d) return AFW_ERR_PARAM;
  if (!version_ok(d->version)) return AFW_ERR_VERSION;
  if (!d->create || !d->destroy) return internal_error(p, "null 'new' method in module");
  if (!d->open) return internal_error(p, "null 'open' method in module");
  if (!d->close) return internal_error(p, "null 'close' method in module");
  // The output chain calls `write` directly once it reaches the module, so it can't be missing.
  if (!d->write) return internal_error(p, "null 'write' method in module");
  return add_node(&p->registry->outputs, d, &p->output_count);
}

// ---- Input -----------------------------------------------------------------------------
int32_t afw_input_open(afw_pipeline* p, const char* name, int32_t module_id) {
  if (!p) return AFW_ERR_PARAM;
  if (!name) name = "";
  afw_input_node* module = nullptr;
  if (module_id == -1) {
    for (afw_input_node* n = p->registry->inputs; n; n = n->next) {
      // A probe accepts a name by returning 0, and the first module to accept is taken.
      if (n->desc.probe && n->desc.probe(name) == 0) {
        module = n;
        break;
      }
    }
    if (!module) return AFW_ERR_NO_INPUT_MODULE;
  } else {
    module = find_node(p->registry->inputs, module_id);
    if (!module) return AFW_ERR_NO_MODULE;
  }
  // Opening the same input again changes nothing: the instance, its position and its state are
  // kept.
  if (p->input.instance && p->input.module == module && same_name(p->input.name, name)) {
    return AFW_OK;
  }
  // The old input is closed only after a module has been found, so an unknown name or id leaves it
  // untouched.
  afw_input_close(p);
  p->input.name = copy_name(name);
  if (!p->input.name) return AFW_ERR_NO_MEMORY;
  void* instance = nullptr;
  const int32_t r = module->desc.create(&instance, name, module, p);
  if (r < 0) {
    p->input.instance = nullptr;
    return r;
  }
  p->input.instance = instance;
  p->input.module = module;
  p->input.flags = 0;
  return AFW_OK;
}

// Opens the chain, chooses the codec and readies it. Once the chain is open, each failure below
// goes through afw_input_stop, so that it is closed again.
int32_t afw_input_start(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (!p->input.module) return internal_error(p, "null input module");
  if (!p->input.instance) return internal_error(p, "null input instance");
  if (p->input.state == 1) return internal_error(p, "input not closed");

  prop_store* props = p->stream.fields.props;
  // The property store is emptied but kept. Its pointer is saved around the memset, which would
  // otherwise lose it.
  prop_store_clear(props);
  std::memset(&p->stream, 0, sizeof(p->stream));
  p->stream.fields.props = props;
  reset_input_fields(p);

  int32_t r = chain_open(p);
  if (r < 0) return r;
  // Must be set before the codec search, because afw_input_stop refuses to work unless the state
  // is 1.
  p->input.state = 1;
  // A size stored by the module while opening takes precedence over the chain's answer.
  if (p->input.size == 0) p->input.size = chain_size(p);
  p->input.flags = chain_flags(p);

  const char* mime = p->input.mime[0] ? p->input.mime : "audio/unknown";
  const char* name = p->input.name ? p->input.name : "";
  afw_codec_node* chosen = nullptr;
  for (afw_codec_node* n = p->registry->codecs; n; n = n->next) {
    if (n->desc.probe(mime, name) == 0) {
      chosen = n;
      break;
    }
  }
  if (!chosen) {
    afw_input_stop(p);
    return AFW_ERR_NO_CODEC;
  }
  // If the last input used the same codec, its instance is kept and only reset below. Otherwise
  // the old one is destroyed before the new one is created.
  if (p->codec.module != chosen) {
    free_codec_instance(p);
    void* instance = nullptr;
    r = chosen->desc.create(&instance, mime, name, chosen, p);
    if (r < 0 || !instance) {
      afw_input_stop(p);
      return r < 0 ? r : AFW_ERR_INTERNAL;
    }
    p->codec.instance = instance;
    p->codec.module = chosen;
    afw_module_info info{};
    // A failed query is tolerated: `max_output` then stays 0, and afw_decode_frame accepts a
    // buffer of whatever size.
    if (chosen->desc.query(&info, AFW_INFO_MAX_OUTPUT | AFW_INFO_KIND) >= 0) {
      p->codec.max_output = info.max_output;
      p->codec.kind = info.kind;
    }
    // A new instance knows nothing of settings made earlier, so it gets all three now.
    pass_config(p, AFW_CONFIG_ROUTING | AFW_CONFIG_QUALITY | AFW_CONFIG_EQUALIZER);
  }
  if (chosen->desc.reset) {
    r = chosen->desc.reset(p->codec.instance, mime, name);
    if (r < 0) {
      afw_input_stop(p);
      return r;
    }
  }
  // Bit 0 is the same flag that afw_seek_position requires. The result of `start` is ignored.
  if ((p->input.flags & 1) && chosen->desc.start) {
    chosen->desc.start(p->codec.instance, &p->stream.fields);
  }
  return AFW_OK;
}

int32_t afw_input_control(afw_pipeline* p, int32_t code, void* data, uint32_t length) {
  if (!p) return AFW_ERR_PARAM;
  if (!p->input.instance || !p->input.module) return internal_error(p, "null input instance");
  return afw_input_chain_control(chain(p), code, data, length);
}

int32_t afw_input_stop(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (p->input.state != 1 || !p->input.instance) return internal_error(p, "input not open");
  // The fields are cleared before the chain closes, so a module's `close` already sees position
  // and size as 0.
  reset_input_fields(p);
  const int32_t r = chain_close(p);
  p->input.state = 0;
  // The codec stops after the input has been closed, so its `stop` can't read any more:
  // afw_input_read refuses once the state is 0.
  if (p->codec.module && p->codec.instance && p->codec.module->desc.stop) {
    p->codec.module->desc.stop(p->codec.instance);
  }
  return r;
}

int32_t afw_input_close(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  std::free(p->input.name);
  p->input.name = nullptr;
  // A name without an instance can remain from a failed open, so it has been freed before this
  // return.
  if (!p->input.instance) return AFW_OK;
  // The chain's close needs the instance, so stopping comes before `destroy`.
  if (p->input.state == 1) afw_input_stop(p);
  p->input.module->desc.destroy(p->input.instance);
  p->input.instance = nullptr;
  p->input.module = nullptr;
  return AFW_OK;
}

int32_t afw_input_read(afw_pipeline* p, void* buffer, uint32_t length) {
  if (!p) return AFW_ERR_PARAM;
  if (p->input.state != 1 || !p->input.instance) return internal_error(p, "input not open");
  const int32_t n = chain_read(p, buffer, length);
  if (n < 0) return n;
  // A count of 0 is reported as the end of the input, so success always means that the buffer was
  // filled completely.
  if (n == 0) return AFW_ERR_END_OF_INPUT;
  // A module that hands back less than asked leaves the rest unfilled.
  if (static_cast<uint32_t>(n) != length) return AFW_ERR_FAIL;
  // Only full reads move the position. If 4096 bytes are wanted and 1000 arrive, the call fails
  // and the position stays where it was.
  p->input.position += static_cast<uint32_t>(n);
  return AFW_OK;
}

// ---- Decoding -------------------------------------------------------------------------------
[[noreturn]] void afw_raise_bitstream_error(afw_pipeline*) { throw afw_bitstream_escape{}; }

int32_t afw_decode_frame(afw_pipeline* p, void* pcm, size_t pcm_bytes) {
  if (!p) return AFW_ERR_PARAM;
  if (p->input.state != 1) return internal_error(p, "input not open");
  if (!p->codec.instance || !p->codec.module) return internal_error(p, "null input instance");
  // The registry's buffer is shared by all calls without one, so the PCM in it lasts only until
  // the next such decode.
  if (!pcm) {
    pcm = p->registry->default_pcm;
    pcm_bytes = AFW_DEFAULT_PCM_BYTES;
  }
  // The size test comes before decoding because the codec may write up to `max_output` bytes. It
  // applies to the registry's buffer too.
  if (p->codec.max_output > 0 && pcm_bytes < static_cast<size_t>(p->codec.max_output)) {
    return AFW_ERR_PARAM;
  }
  afw_output_format& f = p->format;
  // Saved now because the codec writes its new format into the same struct.
  const uint32_t old_bytes = f.bytes_per_sample;
  const uint32_t old_channels = f.channels;
  const uint32_t old_rate = f.sample_rate;
  f.pcm = static_cast<int16_t*>(pcm);
  f.pcm_bytes = pcm_bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pcm_bytes);
  // Samples count as 2 bytes unless the codec sets something else.
  f.bytes_per_sample = 2;
  p->stream.fields.change_flags = 0;

  int32_t r;
  // Nonzero while a codec is decoding. A normal return and a caught escape both pass the decrement
  // below.
  ++p->registry->escape_depth;
  try {
    r = p->codec.module->desc.decode(p->codec.instance, &f, &p->stream.fields);
  } catch (const afw_bitstream_escape&) {
    // afw_raise_bitstream_error throws from deep inside a decoder and lands here, where the
    // exception becomes an ordinary result code.
    r = AFW_ERR_BITSTREAM;
  }
  --p->registry->escape_depth;
  // After a failure the fraction, the time and the format's change flags keep their earlier
  // values.
  if (r < 0) return r;

  // Progress is measured by the bytes read, so data that the codec has fetched but not yet decoded
  // already counts.
  p->stream.fraction = fraction_of(p, p->input.position);
  afw_stream_fields& s = p->stream.fields;
  double seconds = 0;
  // A known duration is preferred: 200000 ms at fraction 0.25 gives 50 seconds. Otherwise the
  // bitrate in kbit/s serves, as 1 kbit/s is 125 bytes per second: 160000 bytes at 128 give 10
  // seconds.
  if (s.duration_ms) seconds = s.duration_ms * static_cast<double>(p->stream.fraction) * 0.001;
  else if (s.bitrate) seconds = p->input.position / (s.bitrate * 125.0);
  set_time(s, seconds);

  f.change_flags = 0;
  if (f.bytes_per_sample != old_bytes) f.change_flags |= AFW_FORMAT_SAMPLE_SIZE_CHANGED;
  // A change of channels also raises the rate flag, even when the rate is the same.
  if (f.channels != old_channels) f.change_flags |= AFW_FORMAT_CHANNELS_CHANGED | AFW_FORMAT_RATE_CHANGED;
  if (f.sample_rate != old_rate) f.change_flags |= AFW_FORMAT_RATE_CHANGED;
  return AFW_OK;
}

int32_t afw_codec_flush(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (p->codec.module && p->codec.instance && p->codec.module->desc.flush) {
    return p->codec.module->desc.flush(p->codec.instance);
  }
  return AFW_OK;
}

// ---- Seeking --------------------------------------------------------------------------
int32_t afw_seek_position(afw_pipeline* p, uint32_t position) {
  if (!p) return AFW_ERR_PARAM;
  if (p->input.state != 1 || !p->input.instance) return internal_error(p, "input not open");
  // Seeking needs bit 0 of the input flags and a known size; both are set when the input starts.
  if (!(p->input.flags & 1) || p->input.size == 0) return AFW_ERR_FAIL;
  // A position past the end is moved to the end instead of being refused.
  if (position > p->input.size) position = p->input.size;
  p->input.position = position;
  p->stream.fraction = fraction_of(p, position);
  // Only the duration is used here, so the time becomes 0 when it isn't known, whatever the
  // bitrate.
  set_time(p->stream.fields,
           p->stream.fields.duration_ms * static_cast<double>(p->stream.fraction) * 0.001);
  // `reset_at` runs before the input has moved, so a codec must not read in it: it would still get
  // bytes from the old place.
  if (p->codec.module && p->codec.instance && p->codec.module->desc.reset_at) {
    p->codec.module->desc.reset_at(p->codec.instance, position);
  }
  return chain_seek(p, position);
}

int32_t afw_seek_fraction(afw_pipeline* p, float fraction) {
  if (!p) return AFW_ERR_PARAM;
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  const codec_module_desc* codec = p->codec.module ? &p->codec.module->desc : nullptr;
  if (codec && codec->fraction_to_position && p->codec.instance) {
    // Despite its name this gives a fraction again, not a byte position: the share of the input at
    // which that share of the playing time lies. It comes from a module, so it is limited to 0 to
    // 1 once more.
    fraction = codec->fraction_to_position(p->codec.instance, fraction);
    if (!(fraction >= 0.0f)) fraction = 0.0f;
    if (fraction > 1.0f) fraction = 1.0f;
  }
  // With a size of 1000000, a fraction of 0.25 seeks to byte 250000.
  return afw_seek_position(p, static_cast<uint32_t>(static_cast<double>(p->input.size) * fraction));
}

int32_t afw_seek_seconds(afw_pipeline* p, float seconds) {
  if (!p) return AFW_ERR_PARAM;
  if (!(seconds > 0.0f)) seconds = 0.0f;
  const uint32_t duration = p->stream.fields.duration_ms;
  // 30 seconds of 120000 ms give 0.25. Without a known duration the seek goes to the beginning.
  const float fraction = duration ? seconds * 1000.0f / static_cast<float>(duration) : 0.0f;
  return afw_seek_fraction(p, fraction);
}

int32_t afw_seek_time(afw_pipeline* p, uint32_t hours, uint32_t minutes, uint32_t seconds,
                      uint32_t hundredths) {
  // 1 hour, 2 minutes, 3 seconds and 50 hundredths add up to 3723.5 seconds. Minutes or seconds
  // above 59 are simply added. The null test for `p` is left to afw_seek_seconds.
  const double total = hours * 3600.0 + minutes * 60.0 + seconds + hundredths * 0.01;
  return afw_seek_seconds(p, static_cast<float>(total));
}

// ---- Module information ---------------------------------------------------------------
int32_t afw_input_module_info(afw_pipeline* p, int32_t id, afw_module_info* info, uint32_t flags) {
  if (!p || !info) return AFW_ERR_PARAM;
  afw_input_node* n = find_node(p->registry->inputs, id);
  if (!n) return AFW_ERR_NO_MODULE;
  // `query` is optional for input and output modules, and default_query answers in its place.
  return n->desc.query ? n->desc.query(info, flags) : default_query(info, flags);
}

int32_t afw_output_module_info(afw_pipeline* p, int32_t id, afw_module_info* info,
                               uint32_t flags) {
  if (!p || !info) return AFW_ERR_PARAM;
  afw_output_node* n = find_node(p->registry->outputs, id);
  if (!n) return AFW_ERR_NO_MODULE;
  return n->desc.query ? n->desc.query(info, flags) : default_query(info, flags);
}

int32_t afw_codec_module_info(afw_pipeline* p, int32_t id, afw_module_info* info, uint32_t flags) {
  if (!p || !info) return AFW_ERR_PARAM;
  afw_codec_node* n = find_node(p->registry->codecs, id);
  if (!n) return AFW_ERR_NO_MODULE;
  if (!n->desc.query) return AFW_ERR_FAIL;
  return n->desc.query(info, flags);
}

// ---- Codec configuration ---------------------------------------------------------------
int32_t afw_set_channel_routing(afw_pipeline* p, int32_t routing) {
  if (!p) return AFW_ERR_PARAM;
  // Stored before it is passed on, so the value also reaches a codec that is created later.
  p->registry->codec_config.routing = routing;
  return pass_config(p, AFW_CONFIG_ROUTING);
}

int32_t afw_set_quality(afw_pipeline* p, int32_t quality) {
  if (!p) return AFW_ERR_PARAM;
  p->registry->codec_config.quality = quality;
  return pass_config(p, AFW_CONFIG_QUALITY);
}

int32_t afw_set_equalizer(afw_pipeline* p, const int8_t* gains64) {
  if (!p) return AFW_ERR_PARAM;
  afw_codec_config& c = p->registry->codec_config;
  // The 64 gains are copied, so the caller may free its array. The buffer is allocated once and
  // reused; null gains free it, and the codec is then told that there is no equalizer.
  if (gains64) {
    if (!c.equalizer) {
      c.equalizer = static_cast<int8_t*>(std::malloc(64));
      if (!c.equalizer) return AFW_ERR_NO_MEMORY;
    }
    std::memcpy(c.equalizer, gains64, 64);
  } else {
    std::free(c.equalizer);
    c.equalizer = nullptr;
  }
  return pass_config(p, AFW_CONFIG_EQUALIZER);
}

int32_t afw_get_channel_routing(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  // The codec may have settled on another value than the one set, so it is asked before the stored
  // one is returned.
  refresh_config(p, AFW_CONFIG_ROUTING);
  return p->registry->codec_config.routing;
}

int32_t afw_get_quality(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  refresh_config(p, AFW_CONFIG_QUALITY);
  return p->registry->codec_config.quality;
}

int32_t afw_get_equalizer(afw_pipeline* p, int8_t* gains64) {
  if (!p || !gains64) return AFW_ERR_PARAM;
  afw_codec_config& c = p->registry->codec_config;
  // The codec is asked only when a 64-byte buffer exists. Without an equalizer the caller gets 64
  // zeros.
  if (c.equalizer) refresh_config(p, AFW_CONFIG_EQUALIZER);
  if (c.equalizer) std::memcpy(gains64, c.equalizer, 64);
  else std::memset(gains64, 0, 64);
  return AFW_OK;
}
