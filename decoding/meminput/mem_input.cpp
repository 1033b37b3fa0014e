/*
 * Serves input bytes from memory in one of two modes, chosen by the name given to mem_input_new.
 * An empty name creates a ring that the host fills through mem_input_control and mem_input_read
 * drains; a "size@address" name reads a fixed block in place. The mode also fixes the type behind
 * the instance's buffer pointer, so each cast of it depends on mode. Callers reach these functions
 * through the table that mem_input_describe fills.
 */
#include "decoding/meminput/mem_input.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kRing = MEM_INPUT_RING_BYTES;

mem_input_instance* as_instance(void* instance) {
  return static_cast<mem_input_instance*>(instance);
}

// Equal read and write positions mean empty; the old data bytes stay but can no longer be reached.
void ring_clear(byte_ring* ring) {
  ring->start = 0;
  ring->end = kRing;
  ring->write = 0;
  ring->read = 0;
}

// Takes only what fits and returns that count, so the caller must offer the rest again. In a ring
// of 16 with write at 12, 6 bytes split into 4 at the end and 2 at the start, leaving write at 2.
uint32_t ring_write(byte_ring* ring, const uint8_t* bytes, uint32_t count) {
  const uint32_t n = count < byte_ring_free(ring) ? count : byte_ring_free(ring);
  const uint32_t first = n < kRing - ring->write ? n : kRing - ring->write;
  std::memcpy(ring->data + ring->write, bytes, first);
  std::memcpy(ring->data, bytes + first, n - first);
  ring->write = (ring->write + n) % kRing;
  return n;
}

// Makes no check of its own: the caller must first see that count bytes are available.
void ring_read(byte_ring* ring, uint8_t* out, uint32_t count) {
  const uint32_t first = count < kRing - ring->read ? count : kRing - ring->read;
  std::memcpy(out, ring->data + ring->read, first);
  std::memcpy(out + first, ring->data, count - first);
  ring->read = (ring->read + count) % kRing;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a run of hex digits whose value must not pass max; advances text.
// Leading zeros do not count against the bound.
bool parse_hex(const char*& text, uint64_t* value, uint64_t max) {
  uint64_t v = 0;
  for (int d; (d = hex_digit(*text)) >= 0; ++text) {
    // Testing before the shift keeps v from overflowing 64 bits. The test after it catches the
    // last digit: with max 0x25, 2 passes here but 0x27 is refused below.
    if (v > (max >> 4)) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// For a static block this frees only the small descriptor; the memory at its address belongs to
// the caller.
int32_t mem_input_delete(void* instance) {
  mem_input_instance* m = as_instance(instance);
  if (!m) return AFW_OK;
  std::free(m->buffer);
  std::free(m->mime);
  std::free(m);
  return AFW_OK;
}

int32_t mem_input_open(void* instance) {
  mem_input_instance* m = as_instance(instance);
  if (m->mime && m->pipeline) {
    std::strncpy(m->pipeline->input.mime, m->mime, AFW_MIME_BYTES - 1);
    // strncpy writes no 0 byte when the source fills the space, so the last byte is set by hand.
    m->pipeline->input.mime[AFW_MIME_BYTES - 1] = 0;
  }
  // Opening empties the ring, so data must be written after the open, not before it.
  if (m->mode == 1) ring_clear(static_cast<byte_ring*>(m->buffer));
  m->ended = 0;
  return AFW_OK;
}

int32_t mem_input_close(void*) { return AFW_OK; }

int32_t mem_input_seek(void* instance, uint32_t position) {
  mem_input_instance* m = as_instance(instance);
  // The ring does not keep a position to return to, so only a static block can seek.
  if (m->mode == 1) return AFW_ERR_INTERNAL;
  mem_input_static* s = static_cast<mem_input_static*>(m->buffer);
  if (position >= s->size) return AFW_ERR_PARAM;
  s->position = position;
  return AFW_OK;
}

int32_t mem_input_flags(void* instance) { return as_instance(instance)->mode == 1 ? 0 : 1; }

uint32_t mem_input_size(void* instance) {
  mem_input_instance* m = as_instance(instance);
  // A stream has no size of its own; this is 0 until MEM_INPUT_SET_LENGTH supplies one.
  if (m->mode == 1) return m->declared_length;
  return static_cast<mem_input_static*>(m->buffer)->size;
}

}  // namespace

// One slot always stays unused, since a full ring would otherwise look empty. With 16 slots, read
// at 5 and write at 2, 2 are free and 13 available, 15 in all.
uint32_t byte_ring_free(const byte_ring* ring) {
  if (ring->write < ring->read) return ring->read - ring->write - 1;
  return kRing - (ring->write - ring->read) - 1;
}

uint32_t byte_ring_available(const byte_ring* ring) {
  if (ring->write >= ring->read) return ring->write - ring->read;
  return kRing - (ring->read - ring->write);
}

// Both numbers are hex without a prefix: "1F4@8000" gives size 500 and address 32768, while
// "0x10@0" fails at the x. The outputs are written only on success.
int32_t parse_size_at_address(const char* text, uint32_t* size, uintptr_t* address) {
  if (!text || !size || !address) return -1;
  uint64_t s = 0, a = 0;
  if (!parse_hex(text, &s, UINT32_MAX)) return -1;
  if (*text != '@') return -1;
  ++text;
  if (!parse_hex(text, &a, UINTPTR_MAX)) return -1;
  if (*text != 0) return -1;
  *size = static_cast<uint32_t>(s);
  *address = static_cast<uintptr_t>(a);
  return 0;
}

// Checks the form only: "10@0" passes here, yet mem_input_new refuses it for its null address.
int32_t mem_input_probe(const char* name) {
  if (!name || !*name) return 0;
  uint32_t size;
  uintptr_t address;
  return parse_size_at_address(name, &size, &address) == 0 ? 0 : -1;
}

int32_t mem_input_info(afw_module_info* info, uint32_t flags) {
  if (!info) return AFW_ERR_PARAM;
  if (flags & AFW_INFO_NAME) {
    std::strcpy(info->name, "Input From Memory");
    std::strcpy(info->description, "Version 1.0");
  }
  // index is an output here but an input below, so ask for the count and a device in separate
  // calls; with both flags the 2 written here is refused as a device number.
  if (flags & AFW_INFO_DEVICE_COUNT) info->index = 2;
  if (flags & AFW_INFO_DEVICE) {
    if (info->index == 0) {
      std::strcpy(info->name, "[null or empty string]");
      std::strcpy(info->description, "streaming buffer");
      info->kind = 3;
    } else if (info->index == 1) {
      std::strcpy(info->name, "size@address");
      std::strcpy(info->description, "static buffer");
      info->kind = 1;
    } else {
      return AFW_ERR_PARAM;
    }
  }
  return AFW_OK;
}

int32_t mem_input_new(void** instance, const char* name, afw_input_node* entry, afw_pipeline* p) {
  if (!instance) return AFW_ERR_PARAM;
  *instance = nullptr;
  uint32_t size = 0;
  uintptr_t address = 0;
  const bool streaming = !name || !*name;
  if (!streaming) {
    if (parse_size_at_address(name, &size, &address) != 0) return AFW_ERR_PARAM;
    // A buffer that claims bytes at the null address cannot be read.
    if (size != 0 && address == 0) return AFW_ERR_PARAM;
  }
  mem_input_instance* m = static_cast<mem_input_instance*>(std::calloc(1, sizeof(*m)));
  if (!m) return AFW_ERR_NO_MEMORY;
  // entry and pipeline are borrowed; mem_input_delete does not free them.
  m->entry = entry;
  m->pipeline = p;
  if (streaming) {
    m->mode = 1;
    byte_ring* ring = static_cast<byte_ring*>(std::malloc(sizeof(byte_ring)));
    if (!ring) {
      std::free(m);
      return AFW_ERR_NO_MEMORY;
    }
    ring_clear(ring);
    m->buffer = ring;
  } else {
    m->mode = 0;
    mem_input_static* s = static_cast<mem_input_static*>(std::calloc(1, sizeof(*s)));
    if (!s) {
      std::free(m);
      return AFW_ERR_NO_MEMORY;
    }
    s->size = size;
    s->address = address;
    m->buffer = s;
  }
  *instance = m;
  return AFW_OK;
}

int32_t mem_input_read(void* instance, void* buffer, uint32_t count) {
  mem_input_instance* m = as_instance(instance);
  if (!m || (!buffer && count)) return AFW_ERR_PARAM;
  if (m->mode == 1) {
    byte_ring* ring = static_cast<byte_ring*>(m->buffer);
    // More than the ring can ever hold could never be served.
    if (count >= kRing) return AFW_ERR_PARAM;
    if (byte_ring_available(ring) < count) {
      // Reads are all or nothing. With 10 bytes left, a request for 20 fails and consumes none, so
      // a smaller read can still fetch them, even after the end was signalled.
      return m->ended ? AFW_ERR_END_OF_INPUT : AFW_ERR_NEED_DATA;
    }
    ring_read(ring, static_cast<uint8_t*>(buffer), count);
    return static_cast<int32_t>(count);
  }
  mem_input_static* s = static_cast<mem_input_static*>(m->buffer);
  // The sum is made in 64 bits because position 16 plus count 0xFFFFFFF0 would wrap to 0 in 32 and
  // pass.
  if (static_cast<uint64_t>(s->position) + count > s->size) return AFW_ERR_END_OF_INPUT;
  if (count > 0x7FFFFFFFu) return AFW_ERR_PARAM;
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(s->address) + s->position, count);
  s->position += count;
  return static_cast<int32_t>(count);
}

int32_t mem_input_control(void* instance, int32_t code, void* data, uint32_t length) {
  mem_input_instance* m = as_instance(instance);
  if (!m) return AFW_ERR_PARAM;
  switch (code) {
    case MEM_INPUT_WRITE: {
      if (m->mode != 1 || (!data && length)) return AFW_ERR_PARAM;
      const uint32_t n =
          ring_write(static_cast<byte_ring*>(m->buffer), static_cast<const uint8_t*>(data), length);
      return static_cast<int32_t>(n);
    }
    case MEM_INPUT_RESET:
      if (m->mode != 1) return AFW_ERR_PARAM;
      ring_clear(static_cast<byte_ring*>(m->buffer));
      m->ended = 0;
      return AFW_OK;
    case MEM_INPUT_END:
      if (m->mode != 1) return AFW_ERR_PARAM;
      m->ended = 1;
      return AFW_OK;
    case MEM_INPUT_SET_MIME: {
      char* copy = nullptr;
      if (data) {
        const char* text = static_cast<const char*>(data);
        // The text is cut to fit the pipeline's field, which is filled at the next open. Null data
        // removes the stored type.
        const size_t n = strnlen(text, AFW_MIME_BYTES - 1);
        copy = static_cast<char*>(std::malloc(n + 1));
        if (!copy) return AFW_ERR_NO_MEMORY;
        std::memcpy(copy, text, n);
        copy[n] = 0;
      }
      std::free(m->mime);
      m->mime = copy;
      return AFW_OK;
    }
    case MEM_INPUT_SET_LENGTH:
      if (!data) return AFW_ERR_PARAM;
      // memcpy allows an unaligned source; length is not consulted, so data must point at 4
      // readable bytes.
      std::memcpy(&m->declared_length, data, sizeof(uint32_t));
      return AFW_OK;
    default:
      return AFW_ERR_FAIL;
  }
}

void mem_input_describe(input_module_desc* desc) {
  if (!desc) return;
  *desc = input_module_desc{};
  desc->version = AFW_API_VERSION;
  desc->probe = mem_input_probe;
  desc->query = mem_input_info;
  desc->create = mem_input_new;
  desc->destroy = mem_input_delete;
  desc->open = mem_input_open;
  desc->close = mem_input_close;
  desc->read = mem_input_read;
  desc->seek = mem_input_seek;
  desc->flags = mem_input_flags;
  desc->size = mem_input_size;
  desc->control = mem_input_control;
}
