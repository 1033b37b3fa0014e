// Filter chains in front of the input and the output, and the output side
// of the pipeline.
#include <cstdlib>
#include <cstring>

#include "decoding/afw/afw.h"
#include "decoding/afw/afw_internal.h"

namespace {

using afw_detail::copy_name;
using afw_detail::internal_error;
using afw_detail::version_ok;

// Gives the module's operations only once both a module and an instance are set, so a non-null
// result also means that `instance` may be passed to them. `n` itself must not be null. The
// callers pass the terminal node, whose pipeline pointer is set at creation.
const input_module_desc* input_module(afw_input_filter* n) {
  afw_pipeline* p = n->pipeline;
  return p && p->input.module && p->input.instance ? &p->input.module->desc : nullptr;
}

const output_module_desc* output_module(afw_output_filter* n) {
  afw_pipeline* p = n->pipeline;
  return p && p->output.module && p->output.instance ? &p->output.module->desc : nullptr;
}

// Finds the stage that handles a call: the first filter from `node` on that
// has the operation, or the terminal node (null filter).
template <class Node, class Op>
Node* handler(Node* node, Op op) {
  while (node && node->id != 0 && !(node->desc.*op)) node = node->next;
  // Null tells the caller that no filter took the call, so the module has to. Filters without the
  // operation are skipped, so a filter need only fill in the operations it changes.
  return node && node->id != 0 ? node : nullptr;
}

// A chain can be entered at any node, because a filter is handed its successor. The chain
// functions therefore walk to the node with id 0 to find the pipeline and its module.
template <class Node>
Node* terminal(Node* node) {
  while (node && node->id != 0) node = node->next;
  return node;
}

// Inserts a filter and returns its id, which is positive. Position -1 puts it at the head, where
// it sees calls first. Position 0 matches the terminal node and so puts it last, and a positive
// position puts it in front of the filter with that id. With the chain 1, 0, adding at position 0
// gives 1, 2, 0.
template <class Node, class Desc>
int32_t add_filter(afw_pipeline* p, Node** head, const Desc* desc, int32_t position) {
  if (!p || !desc || !desc->name || position < -1) return AFW_ERR_PARAM;
  // Only bits 8 to 23 of the version are compared, so 0x00020105 and 0x00020109 match: both give
  // 0x0201.
  if (!version_ok(desc->version)) return AFW_ERR_VERSION;
  if (!desc->create) return internal_error(p, "null 'new' method in module");
  // The place: in front of the node with the id `position`, or the head.
  Node** link = head;
  if (position != -1) {
    while (*link && (*link)->id != position) link = &(*link)->next;
    // No node has this id. Position 0 doesn't end here, because the terminal node is in the list.
    if (!*link) return AFW_ERR_FAIL;
  }
  // Looks for the smallest free id. The list isn't sorted by id, so each hit restarts the scan
  // from the head. With ids 3 and 1 in the list, 1 is taken, the second scan finds no 2, and the
  // new filter gets 2. Starting at 1 keeps clear of the terminal's 0.
  int32_t id = 1;
  for (bool taken = true; taken; ) {
    taken = false;
    for (Node* n = *head; n; n = n->next) {
      if (n->id == id) {
        taken = true;
        ++id;
        break;
      }
    }
  }
  Node* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
  if (!node) return AFW_ERR_NO_MEMORY;
  node->id = id;
  node->desc = *desc;
  node->pipeline = p;
  // The filter is created before it is linked, so a failure needs no unlinking, only the node's
  // release, and calls made meanwhile don't reach a half-built filter. `create` already gets the
  // final id.
  const int32_t r = desc->create(&node->instance, id, p);
  if (r < 0) {
    std::free(node);
    return r;
  }
  // `link` is the address of either the head pointer or some node's `next`, so inserting at the
  // head needs no case of its own.
  node->next = *link;
  *link = node;
  return id;
}

// Removes one filter, chosen by `position`: -2 takes the first one called `name`, -1 the first in
// the chain, 0 the last before the terminal, and a positive value the one with that id. `name` is
// read only for -2. The loops stop at id 0, so the terminal node can't be removed, and they rely
// on its being there.
template <class Node>
int32_t remove_filter(afw_pipeline* p, Node** head, const char* name, int32_t position) {
  if (!p) return AFW_ERR_PARAM;
  Node** link = nullptr;
  if (position == -2) {
    if (!name) return AFW_ERR_PARAM;
    for (Node** l = head; (*l)->id != 0; l = &(*l)->next) {
      const char* n = (*l)->desc.name();
      if (n && std::strcmp(n, name) == 0) {
        link = l;
        break;
      }
    }
  } else if (position == -1) {
    // When the head is the terminal there is no filter to take, and `link` stays null.
    if ((*head)->id != 0) link = head;
  } else if (position == 0) {
    for (Node** l = head; (*l)->id != 0; l = &(*l)->next) {
      // Only the filter right before the terminal passes this test, so the loop needs no break.
      if ((*l)->next->id == 0) link = l;
    }
  } else {
    for (Node** l = head; (*l)->id != 0; l = &(*l)->next) {
      if ((*l)->id == position) {
        link = l;
        break;
      }
    }
  }
  // Reached for an empty chain, an unknown name or an unknown id; nothing has been changed yet.
  if (!link) return AFW_ERR_FAIL;
  Node* gone = *link;
  *link = gone->next;
  // The filter is unlinked before its `destroy` runs, so chain calls made from there no longer
  // reach it.
  if (gone->desc.destroy) gone->desc.destroy(gone->instance);
  std::free(gone);
  // Gives the id of the new first filter, or 0 when only the terminal is left.
  return (*head)->id;
}

// Calls `fn` for each filter from head to tail, leaving out the terminal. `n->next` is read after
// the callback returns, so the callback must not remove the filter it is being told about.
template <class Node>
int32_t enum_filters(afw_pipeline* p, Node* head, void* user, afw_filter_enum_fn fn) {
  if (!p || !fn) return AFW_ERR_PARAM;
  for (Node* n = head; n && n->id != 0; n = n->next) fn(user, n->id, n->desc.name());
  return AFW_OK;
}

int32_t output_not_open(afw_pipeline* p) { return internal_error(p, "output not open"); }

}  // namespace

// ---- Filters ----------------------------------------------------------------------
int32_t afw_add_input_filter(afw_pipeline* p, const input_filter_desc* desc, int32_t position) {
  // The null test is needed here as well as in add_filter, because the address of the list head is
  // taken through `p` before that call.
  return p ? add_filter(p, &p->registry->input_filters, desc, position) : AFW_ERR_PARAM;
}
int32_t afw_add_output_filter(afw_pipeline* p, const output_filter_desc* desc, int32_t position) {
  return p ? add_filter(p, &p->registry->output_filters, desc, position) : AFW_ERR_PARAM;
}
int32_t afw_remove_input_filter(afw_pipeline* p, const char* name, int32_t position) {
  return p ? remove_filter(p, &p->registry->input_filters, name, position) : AFW_ERR_PARAM;
}
int32_t afw_remove_output_filter(afw_pipeline* p, const char* name, int32_t position) {
  return p ? remove_filter(p, &p->registry->output_filters, name, position) : AFW_ERR_PARAM;
}
int32_t afw_enum_input_filters(afw_pipeline* p, void* user, afw_filter_enum_fn fn) {
  return p ? enum_filters(p, p->registry->input_filters, user, fn) : AFW_ERR_PARAM;
}
int32_t afw_enum_output_filters(afw_pipeline* p, void* user, afw_filter_enum_fn fn) {
  return p ? enum_filters(p, p->registry->output_filters, user, fn) : AFW_ERR_PARAM;
}

// ---- Input chain -------------------------------------------------------------------
int32_t afw_input_chain_open(afw_input_filter* node) {
  // The filter gets its own instance and the next node. It can go on down the chain by calling
  // this same function with that node, or answer the call itself. The other chain functions work
  // alike.
  if (afw_input_filter* f = handler(node, &input_filter_desc::open)) {
    return f->desc.open(f->instance, f->next);
  }
  const input_module_desc* m = input_module(terminal(node));
  // `open` is called without a null test because registration refuses input modules that lack
  // `open`, `close` or `read`. The optional operations are tested before use.
  return m ? m->open(terminal(node)->pipeline->input.instance) : AFW_ERR_INTERNAL;
}

int32_t afw_input_chain_close(afw_input_filter* node) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::close)) {
    return f->desc.close(f->instance, f->next);
  }
  const input_module_desc* m = input_module(terminal(node));
  return m ? m->close(terminal(node)->pipeline->input.instance) : AFW_ERR_INTERNAL;
}

int32_t afw_input_chain_read(afw_input_filter* node, void* buffer, uint32_t length) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::read)) {
    return f->desc.read(f->instance, f->next, buffer, length);
  }
  // The count from the module goes back unchanged; afw_input_read decides what zero or a short
  // count means.
  const input_module_desc* m = input_module(terminal(node));
  return m ? m->read(terminal(node)->pipeline->input.instance, buffer, length) : AFW_ERR_INTERNAL;
}

int32_t afw_input_chain_seek(afw_input_filter* node, uint32_t position) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::seek)) {
    return f->desc.seek(f->instance, f->next, position);
  }
  const input_module_desc* m = input_module(terminal(node));
  // A missing module is an internal error, while a module that can't seek gives the ordinary
  // AFW_ERR_FAIL.
  if (!m) return AFW_ERR_INTERNAL;
  return m->seek ? m->seek(terminal(node)->pipeline->input.instance, position) : AFW_ERR_FAIL;
}

int32_t afw_input_chain_flags(afw_input_filter* node) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::flags)) {
    return f->desc.flags(f->instance, f->next);
  }
  const input_module_desc* m = input_module(terminal(node));
  // Without the operation the flags are 0. Bit 0 is then clear, which makes afw_seek_position
  // refuse and afw_input_start skip the codec's `start`.
  return m && m->flags ? m->flags(terminal(node)->pipeline->input.instance) : 0;
}

uint32_t afw_input_chain_size(afw_input_filter* node) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::size)) {
    return f->desc.size(f->instance, f->next);
  }
  const input_module_desc* m = input_module(terminal(node));
  // Zero stands for an unknown size, and afw_seek_position refuses to seek in such an input.
  return m && m->size ? m->size(terminal(node)->pipeline->input.instance) : 0;
}

int32_t afw_input_chain_control(afw_input_filter* node, int32_t code, void* data, uint32_t length) {
  if (afw_input_filter* f = handler(node, &input_filter_desc::control)) {
    return f->desc.control(f->instance, f->next, code, data, length);
  }
  const input_module_desc* m = input_module(terminal(node));
  if (!m) return AFW_ERR_INTERNAL;
  return m->control ? m->control(terminal(node)->pipeline->input.instance, code, data, length)
                    : AFW_ERR_FAIL;
}

// ---- Output chain ---------------------------------------------------------------------
int32_t afw_output_chain_open(afw_output_filter* node) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::open)) {
    return f->desc.open(f->instance, f->next);
  }
  const output_module_desc* m = output_module(terminal(node));
  return m ? m->open(terminal(node)->pipeline->output.instance) : AFW_ERR_INTERNAL;
}

int32_t afw_output_chain_close(afw_output_filter* node) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::close)) {
    return f->desc.close(f->instance, f->next);
  }
  const output_module_desc* m = output_module(terminal(node));
  return m ? m->close(terminal(node)->pipeline->output.instance) : AFW_ERR_INTERNAL;
}

int32_t afw_output_chain_write(afw_output_filter* node, const void* buffer, uint32_t bytes,
                               uint32_t bytes_per_sample, uint32_t channels, uint32_t rate) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::write)) {
    // The sample format travels with every write, so a filter that converts the data can hand
    // different values to the next node.
    return f->desc.write(f->instance, f->next, buffer, bytes, bytes_per_sample, channels, rate);
  }
  const output_module_desc* m = output_module(terminal(node));
  return m ? m->write(terminal(node)->pipeline->output.instance, buffer, bytes, bytes_per_sample,
                      channels, rate)
           : AFW_ERR_INTERNAL;
}

int32_t afw_output_chain_seek(afw_output_filter* node, uint32_t position) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::seek)) {
    return f->desc.seek(f->instance, f->next, position);
  }
  const output_module_desc* m = output_module(terminal(node));
  if (!m) return AFW_ERR_INTERNAL;
  return m->seek ? m->seek(terminal(node)->pipeline->output.instance, position) : AFW_ERR_FAIL;
}

int32_t afw_output_chain_flags(afw_output_filter* node) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::flags)) {
    return f->desc.flags(f->instance, f->next);
  }
  const output_module_desc* m = output_module(terminal(node));
  // Zero here means that afw_decode_and_write won't ask for the latency.
  return m && m->flags ? m->flags(terminal(node)->pipeline->output.instance) : 0;
}

uint32_t afw_output_chain_size(afw_output_filter* node) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::size)) {
    return f->desc.size(f->instance, f->next);
  }
  const output_module_desc* m = output_module(terminal(node));
  return m && m->size ? m->size(terminal(node)->pipeline->output.instance) : 0;
}

int32_t afw_output_chain_control(afw_output_filter* node, int32_t code, void* data,
                                 uint32_t length) {
  // `data` may be null: afw_decode_and_write asks for the latency with a null pointer and length
  // 0, and reads the answer from the return value.
  if (afw_output_filter* f = handler(node, &output_filter_desc::control)) {
    return f->desc.control(f->instance, f->next, code, data, length);
  }
  const output_module_desc* m = output_module(terminal(node));
  if (!m) return AFW_ERR_INTERNAL;
  return m->control ? m->control(terminal(node)->pipeline->output.instance, code, data, length)
                    : AFW_ERR_FAIL;
}

int32_t afw_output_chain_settings(afw_output_filter* node, int32_t* block, uint32_t mask) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::settings)) {
    return f->desc.settings(f->instance, f->next, block, mask);
  }
  const output_module_desc* m = output_module(terminal(node));
  if (!m) return AFW_ERR_INTERNAL;
  if (m->settings) return m->settings(terminal(node)->pipeline->output.instance, block, mask);
  // Stands in for a module without settings. The five values go to block[2] through block[6], so
  // the caller's block needs at least seven entries; block[0] and block[1] stay as they were, and
  // `mask` isn't looked at.
  const int32_t defaults[5] = {2, 100, 100, 50, 1};
  std::memcpy(block + 2, defaults, sizeof defaults);
  return AFW_OK;
}

// A failure here is harmless to afw_decode_and_write, which then decodes into the registry's own
// buffer.
int32_t afw_output_chain_get_buffer(afw_output_filter* node, void** buffer, uint32_t bytes) {
  if (afw_output_filter* f = handler(node, &output_filter_desc::get_buffer)) {
    return f->desc.get_buffer(f->instance, f->next, buffer, bytes);
  }
  const output_module_desc* m = output_module(terminal(node));
  if (!m) return AFW_ERR_INTERNAL;
  return m->get_buffer ? m->get_buffer(terminal(node)->pipeline->output.instance, buffer, bytes)
                       : AFW_ERR_FAIL;
}

// ---- Output --------------------------------------------------------------------------
int32_t afw_output_open(afw_pipeline* p, const char* name, int32_t module_id) {
  if (!p) return AFW_ERR_PARAM;
  // Keeps null away from `probe`, strcmp and copy_name below.
  if (!name) name = "";
  afw_output_node* module = nullptr;
  for (afw_output_node* n = p->registry->outputs; n; n = n->next) {
    // With -1 the first module whose `probe` returns 0 wins, and modules without a probe are
    // passed over. New modules go to the front of the list, so the latest registered is asked
    // first. Other values must match an id exactly; 0 is a real id.
    if (module_id == -1 ? n->desc.probe && n->desc.probe(name) == 0 : n->id == module_id) {
      module = n;
      break;
    }
  }
  if (!module) return module_id == -1 ? AFW_ERR_NO_OUTPUT_MODULE : AFW_ERR_NO_MODULE;
  // Opening the same name with the same module again keeps the instance, along with its started or
  // stopped state.
  if (p->output.instance && p->output.module == module && p->output.name &&
      std::strcmp(p->output.name, name) == 0) {
    return AFW_OK;
  }
  afw_output_close(p);
  p->output.name = copy_name(name);
  if (!p->output.name) return AFW_ERR_NO_MEMORY;
  void* instance = nullptr;
  // If this fails, `instance` and `module` are still null. The copied name stays behind, and the
  // next afw_output_close frees it.
  const int32_t r = module->desc.create(&instance, name, module, p);
  if (r < 0) return r;
  p->output.instance = instance;
  p->output.module = module;
  return AFW_OK;
}

int32_t afw_output_start(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (!p->output.module) return internal_error(p, "null output module");
  if (!p->output.instance) return internal_error(p, "null output instance");
  if (p->output.state == 1) return internal_error(p, "output not closed");
  // Zeroing the format makes the first decoded frame differ from it, so afw_decode_frame raises
  // its change flags and the latency is asked for anew.
  p->format.bytes_per_sample = 0;
  p->format.channels = 0;
  p->format.sample_rate = 0;
  const int32_t r = afw_output_chain_open(p->registry->output_filters);
  if (r < 0) return r;
  // The state changes only after the chain has opened, so a failed start can be tried again. The
  // flags are read afterwards and replace the earlier ones.
  p->output.state = 1;
  p->output.flags = afw_output_chain_flags(p->registry->output_filters);
  return AFW_OK;
}

int32_t afw_output_stop(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (p->output.state != 1 || !p->output.instance) return output_not_open(p);
  const int32_t r = afw_output_chain_close(p->registry->output_filters);
  // The output counts as stopped even if closing failed; the error is still returned.
  p->output.state = 0;
  return r;
}

int32_t afw_output_close(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  // The name goes first, before the instance test, because a failed open can leave a name without
  // an instance.
  std::free(p->output.name);
  p->output.name = nullptr;
  if (!p->output.instance) return AFW_OK;
  // Stopping must come before `destroy`, since the chain's close still uses the instance. Its
  // result is dropped.
  if (p->output.state == 1) afw_output_stop(p);
  p->output.module->desc.destroy(p->output.instance);
  p->output.instance = nullptr;
  p->output.module = nullptr;
  return AFW_OK;
}

int32_t afw_output_write(afw_pipeline* p, const void* buffer, uint32_t bytes,
                         uint32_t bytes_per_sample, uint32_t channels, uint32_t rate) {
  if (!p) return AFW_ERR_PARAM;
  if (p->output.state != 1 || !p->output.instance) return output_not_open(p);
  return afw_output_chain_write(p->registry->output_filters, buffer, bytes, bytes_per_sample,
                                channels, rate);
}

int32_t afw_output_control(afw_pipeline* p, int32_t code, void* data, uint32_t length) {
  if (!p) return AFW_ERR_PARAM;
  // Unlike writing, control calls need only an open output, not a started one.
  if (!p->output.instance) return internal_error(p, "null output instance");
  return afw_output_chain_control(p->registry->output_filters, code, data, length);
}

int32_t afw_output_settings(afw_pipeline* p, int32_t* block, uint32_t mask) {
  if (!p) return AFW_ERR_PARAM;
  if (p->output.state != 1 || !p->output.instance) return output_not_open(p);
  if (!block) return internal_error(p, "null control block");
  return afw_output_chain_settings(p->registry->output_filters, block, mask);
}

// Produces one frame and sends it on: it asks the output for a buffer, decodes into that or the
// registry's buffer, updates the latency and writes. Both input and output must have been started.
int32_t afw_decode_and_write(afw_pipeline* p) {
  if (!p) return AFW_ERR_PARAM;
  if (p->output.state != 1 || !p->output.instance) return output_not_open(p);
  const uint32_t want = p->codec.max_output > 0 ? static_cast<uint32_t>(p->codec.max_output)
                                                : AFW_DEFAULT_PCM_BYTES;
  void* buffer = nullptr;
  int32_t r = afw_output_chain_get_buffer(p->registry->output_filters, &buffer, want);
  if (r < 0 || !buffer) buffer = nullptr;  // the registry's buffer serves
  // A null buffer with size 0 makes afw_decode_frame use `default_pcm`.
  r = afw_decode_frame(p, buffer, buffer ? want : 0);
  if (r < 0) return r;
  const afw_output_format& f = p->format;
  // The latency is asked for only when the format has changed. A negative answer leaves the old
  // value in place.
  if ((p->output.flags & AFW_OUTPUT_FLAG_LATENCY) && f.change_flags) {
    const int32_t latency =
        afw_output_chain_control(p->registry->output_filters, AFW_OUTPUT_GET_LATENCY, nullptr, 0);
    if (latency >= 0) p->format.latency = static_cast<uint32_t>(latency);
  }
  // `samples` counts per channel: 1152 samples in 2 channels of 2 bytes make 4608 bytes.
  const uint32_t bytes = f.samples * f.channels * f.bytes_per_sample;
  return afw_output_write(p, f.pcm, bytes, f.bytes_per_sample, f.channels, f.sample_rate);
}
