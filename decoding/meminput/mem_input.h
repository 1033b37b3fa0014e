// "Input From Memory": the pipeline's input module over a streaming 64 KiB
// byte ring fed with MEM_INPUT_WRITE and closed with MEM_INPUT_END, or a
// static "size@address" buffer.
#pragma once

#include <cstdint>

#include "decoding/afw/afw.h"

enum : int32_t {
  MEM_INPUT_WRITE = 4097,
  MEM_INPUT_RESET = 4098,
  MEM_INPUT_SET_MIME = 4099,
  MEM_INPUT_SET_LENGTH = 4100,
  // Streaming only: no more bytes will be written; a read that the ring can
  // no longer serve returns AFW_ERR_END_OF_INPUT instead of
  // AFW_ERR_NEED_DATA. MEM_INPUT_RESET and a new open take it back.
  MEM_INPUT_END = 4101,
};

constexpr uint32_t MEM_INPUT_RING_BYTES = 65536;

struct byte_ring {
  uint32_t start;
  uint32_t end;
  uint32_t write;
  uint32_t read;
  uint8_t data[MEM_INPUT_RING_BYTES];
};

struct mem_input_static {
  uint32_t position;
  uint32_t size;
  uintptr_t address;
};

struct mem_input_instance {
  afw_input_node* entry;
  afw_pipeline* pipeline;
  int32_t mode;  // 1 streaming, 0 static
  void* buffer;  // byte_ring or mem_input_static
  uint32_t declared_length;
  char* mime;
  int32_t ended;  // streaming: MEM_INPUT_END was given
};

void mem_input_describe(input_module_desc* desc);

int32_t mem_input_probe(const char* name);
int32_t mem_input_info(afw_module_info* info, uint32_t flags);
int32_t mem_input_new(void** instance, const char* name, afw_input_node* entry, afw_pipeline* p);
int32_t mem_input_read(void* instance, void* buffer, uint32_t count);
int32_t mem_input_control(void* instance, int32_t code, void* data, uint32_t length);
// Hexadecimal size, "@", hexadecimal address, nothing after; empty runs are 0.
int32_t parse_size_at_address(const char* text, uint32_t* size, uintptr_t* address);

// Ring arithmetic (one byte always stays free).
uint32_t byte_ring_free(const byte_ring* ring);
uint32_t byte_ring_available(const byte_ring* ring);
