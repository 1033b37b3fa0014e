// A small named-value list with change listeners, and its flat big-endian
// serialised form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/afw/afw_result.h"

enum : int32_t {
  PROP_KIND_STRING = 0,
  PROP_KIND_VALUE = 1,
};

// The value pointer points at the record's value field; it is null when the
// record is being deleted. For a string record the field holds the text pointer.
typedef void (*prop_callback)(void* user, const char* name, intptr_t* value);

struct prop_record {
  char* name;
  int32_t kind;
  intptr_t value;  // a pointer-sized word, or the owned text of a string
  prop_record* previous;
  prop_record* next;
};

struct prop_listener {
  char* name;
  void* user;
  prop_callback callback;
  prop_listener* next;
  prop_listener* previous;
};

struct prop_triple {
  const char* name;
  int32_t kind;
  intptr_t value;  // the word, or a const char* for a string
};

struct prop_enumeration {
  int32_t count;
  prop_triple* items;
};

struct prop_store {
  prop_record* records;
  prop_listener* listeners;
  prop_triple* last_enumeration;
};

int32_t prop_store_create(prop_store** out);
void prop_store_destroy(prop_store* store);
// Unlinks and frees every record without notifying; listeners stay.
void prop_store_clear(prop_store* store);

int32_t prop_set_value(prop_store* store, const char* name, intptr_t value);
int32_t prop_get_value(prop_store* store, const char* name, intptr_t* value);
int32_t prop_set_string(prop_store* store, const char* name, const char* text);
// Copies the text with its 0 byte; AFW_ERR_PARAM (buffer untouched) when it
// needs more than buffer_size bytes.
int32_t prop_get_string(prop_store* store, const char* name, char* buffer, size_t buffer_size);
int32_t prop_delete(prop_store* store, const char* name);

int32_t prop_add_listener(prop_store* store, const char* name, void* user, prop_callback callback,
                          prop_listener** handle);
int32_t prop_remove_listener(prop_store* store, prop_listener* handle);

// Records in list order (newest first); the array stays owned by the store
// until the next enumeration or the store's destruction.
int32_t prop_enumerate(prop_store* store, prop_enumeration* out);

// Serialised size in bytes, or AFW_ERR_PARAM when a name or text is too long
// for its 16-bit length field.
int32_t prop_serialized_size(const prop_enumeration* list);
// Bytes written, or AFW_ERR_PARAM when the buffer is too small.
int32_t prop_serialize(const prop_enumeration* list, uint8_t* buffer, size_t buffer_size);
// Parses a serialised list of `size` bytes. The triples go at the start of
// `buffer`, the names and texts after them; returns the bytes consumed, or
// AFW_ERR_PARAM for a truncated or malformed list or a buffer too small.
int32_t prop_parse(const uint8_t* bytes, size_t size, prop_enumeration* out, void* buffer,
                   size_t buffer_size);
