/*
 * Keeps a doubly linked list of named records, each holding a pointer-sized word or an owned copy
 * of a text, and calls the listeners registered under a name when its record is set or deleted.
 * Setters look the name up first and add a record only when there is none, so names stay unique.
 * prop_enumerate turns the live list into an enumeration, prop_serialize writes one out as bytes,
 * and prop_parse rebuilds one inside the caller's buffer without touching a store. There is no
 * locking here.
 */
#include "decoding/afw/prop_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* copy_text(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

prop_record* find_record(prop_store* store, const char* name) {
  for (prop_record* r = store->records; r; r = r->next) {
    if (std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Listeners run newest first. One added by a callback goes to the head, behind the walk, so it is
// first called on the next change.
void notify(prop_store* store, const char* name, intptr_t* value) {
  prop_listener* l = store->listeners;
  while (l) {
    prop_listener* next = l->next;  // a callback may remove its own listener
    if (std::strcmp(l->name, name) == 0) l->callback(l->user, name, value);
    l = next;
  }
}

// The kind decides ownership: a string's value is heap text, while a plain word is never freed,
// even if the caller stored a pointer in it.
void free_record(prop_record* r) {
  if (r->kind == PROP_KIND_STRING) std::free(reinterpret_cast<char*>(r->value));
  std::free(r->name);
  std::free(r);
}

// A null previous marks the head, so there store->records moves on instead. The caller still has
// to free r.
void unlink_record(prop_store* store, prop_record* r) {
  if (r->previous) r->previous->next = r->next;
  else store->records = r->next;
  if (r->next) r->next->previous = r->previous;
}

// On success the record takes over value, which for a string is heap text; on null the caller
// still owns it. No duplicate check is made here, so callers try find_record first.
prop_record* add_record(prop_store* store, const char* name, int32_t kind, intptr_t value) {
  prop_record* r = static_cast<prop_record*>(std::calloc(1, sizeof(prop_record)));
  if (!r) return nullptr;
  r->name = copy_text(name);
  if (!r->name) {
    std::free(r);
    return nullptr;
  }
  r->kind = kind;
  r->value = value;
  r->next = store->records;
  if (store->records) store->records->previous = r;
  store->records = r;
  return r;
}

// Fills from the last byte backwards, so 0x0102 in 2 bytes becomes 01 02. Higher bits that do not
// fit are dropped.
void put_be(uint8_t* p, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint32_t get_be(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Serialised bytes of one triple, or 0 when a length does not fit its field.
size_t triple_size(const prop_triple& t) {
  if (!t.name) return 0;
  const size_t n = std::strlen(t.name);
  if (n > 0xFFFF) return 0;
  // Kind 1, length 2, name n, its 0 byte 1 and the word 4: the name "ab" gives 10 bytes.
  if (t.kind == PROP_KIND_VALUE) return n + 8;
  if (t.kind != PROP_KIND_STRING) return 0;
  const char* text = reinterpret_cast<const char*>(t.value);
  const size_t v = text ? std::strlen(text) : 0;
  if (v > 0xFFFF) return 0;
  // A string replaces the 4-byte word with a 2-byte length, the text and a 0 byte: "ab" with text
  // "xyz" takes 2 + 3 + 7 = 12.
  return n + v + 7;
}

}  // namespace

int32_t prop_store_create(prop_store** out) {
  if (!out) return AFW_ERR_PARAM;
  *out = static_cast<prop_store*>(std::calloc(1, sizeof(prop_store)));
  return *out ? AFW_OK : AFW_ERR_NO_MEMORY;
}

void prop_store_clear(prop_store* store) {
  if (!store) return;
  prop_record* r = store->records;
  while (r) {
    prop_record* next = r->next;
    free_record(r);
    r = next;
  }
  store->records = nullptr;
}

void prop_store_destroy(prop_store* store) {
  if (!store) return;
  prop_store_clear(store);
  prop_listener* l = store->listeners;
  while (l) {
    prop_listener* next = l->next;
    std::free(l->name);
    std::free(l);
    l = next;
  }
  std::free(store->last_enumeration);
  std::free(store);
}

int32_t prop_set_value(prop_store* store, const char* name, intptr_t value) {
  if (!store || !name) return AFW_ERR_PARAM;
  prop_record* r = find_record(store, name);
  if (r) {
    // Setters never change a record's kind; writing a word over a string would lose the owned
    // text.
    if (r->kind != PROP_KIND_VALUE) return AFW_ERR_PROPERTY_KIND;
    r->value = value;
  } else {
    r = add_record(store, name, PROP_KIND_VALUE, value);
    if (!r) return AFW_ERR_NO_MEMORY;
  }
  notify(store, name, &r->value);
  return AFW_OK;
}

int32_t prop_get_value(prop_store* store, const char* name, intptr_t* value) {
  if (!store || !name || !value) return AFW_ERR_PARAM;
  prop_record* r = find_record(store, name);
  if (!r) return AFW_ERR_NO_PROPERTY;
  if (r->kind != PROP_KIND_VALUE) return AFW_ERR_PROPERTY_KIND;
  *value = r->value;
  return AFW_OK;
}

int32_t prop_set_string(prop_store* store, const char* name, const char* text) {
  if (!store || !name || !text) return AFW_ERR_PARAM;
  prop_record* r = find_record(store, name);
  if (r && r->kind != PROP_KIND_STRING) return AFW_ERR_PROPERTY_KIND;
  // Copying before the old text is freed lets text be the stored string itself, and a failed
  // allocation leaves the old value in place.
  char* copy = copy_text(text);
  if (!copy) return AFW_ERR_NO_MEMORY;
  if (r) {
    std::free(reinterpret_cast<char*>(r->value));
    r->value = reinterpret_cast<intptr_t>(copy);
  } else {
    r = add_record(store, name, PROP_KIND_STRING, reinterpret_cast<intptr_t>(copy));
    if (!r) {
      std::free(copy);
      return AFW_ERR_NO_MEMORY;
    }
  }
  notify(store, name, &r->value);
  return AFW_OK;
}

int32_t prop_get_string(prop_store* store, const char* name, char* buffer, size_t buffer_size) {
  if (!store || !name || !buffer) return AFW_ERR_PARAM;
  prop_record* r = find_record(store, name);
  if (!r) return AFW_ERR_NO_PROPERTY;
  if (r->kind != PROP_KIND_STRING) return AFW_ERR_PROPERTY_KIND;
  const char* text = reinterpret_cast<const char*>(r->value);
  const size_t n = std::strlen(text);
  if (n + 1 > buffer_size) return AFW_ERR_PARAM;
  std::memcpy(buffer, text, n + 1);
  return AFW_OK;
}

int32_t prop_delete(prop_store* store, const char* name) {
  if (!store || !name) return AFW_ERR_PARAM;
  prop_record* r = find_record(store, name);
  if (!r) return AFW_ERR_NO_PROPERTY;
  // Listeners run while the record is still linked, so they can read its last value through the
  // getters.
  notify(store, name, nullptr);
  // A listener may have deleted it meanwhile; look it up again.
  r = find_record(store, name);
  if (r) {
    unlink_record(store, r);
    free_record(r);
  }
  return AFW_OK;
}

int32_t prop_add_listener(prop_store* store, const char* name, void* user, prop_callback callback,
                          prop_listener** handle) {
  if (!store || !name || !callback || !handle) return AFW_ERR_PARAM;
  prop_listener* l = static_cast<prop_listener*>(std::calloc(1, sizeof(prop_listener)));
  if (!l) return AFW_ERR_NO_MEMORY;
  l->name = copy_text(name);
  if (!l->name) {
    std::free(l);
    return AFW_ERR_NO_MEMORY;
  }
  l->user = user;
  l->callback = callback;
  l->next = store->listeners;
  if (store->listeners) store->listeners->previous = l;
  store->listeners = l;
  *handle = l;
  return AFW_OK;
}

int32_t prop_remove_listener(prop_store* store, prop_listener* handle) {
  if (!store) return AFW_ERR_PARAM;
  // The handle is only compared until it matches a listed pointer, so null or a handle from
  // another store ends in AFW_ERR_FAIL.
  for (prop_listener* l = store->listeners; l; l = l->next) {
    if (l != handle) continue;
    if (l->previous) l->previous->next = l->next;
    else store->listeners = l->next;
    if (l->next) l->next->previous = l->previous;
    std::free(l->name);
    std::free(l);
    return AFW_OK;
  }
  return AFW_ERR_FAIL;
}

int32_t prop_enumerate(prop_store* store, prop_enumeration* out) {
  if (!store || !out) return AFW_ERR_PARAM;
  int32_t count = 0;
  for (prop_record* r = store->records; r; r = r->next) ++count;
  prop_triple* items = nullptr;
  if (count > 0) {
    items = static_cast<prop_triple*>(std::calloc(static_cast<size_t>(count), sizeof(prop_triple)));
    if (!items) return AFW_ERR_NO_MEMORY;
    int32_t i = 0;
    for (prop_record* r = store->records; r; r = r->next, ++i) {
      // The triples borrow the names and texts of the records. Replacing a string, deleting its
      // record or clearing the store ends the life of those pointers, although the array itself
      // remains.
      items[i] = {r->name, r->kind, r->value};
    }
  }
  // The old array goes only once the new one exists, so a failed allocation leaves the previous
  // enumeration intact.
  std::free(store->last_enumeration);
  store->last_enumeration = items;
  out->count = count;
  out->items = items;
  return AFW_OK;
}

int32_t prop_serialized_size(const prop_enumeration* list) {
  if (!list || list->count < 0 || (list->count > 0 && !list->items)) return AFW_ERR_PARAM;
  size_t total = 4;
  for (int32_t i = 0; i < list->count; ++i) {
    const size_t n = triple_size(list->items[i]);
    if (n == 0) return AFW_ERR_PARAM;
    total += n;
    // The size is returned as int32_t, where a larger total could not be told from an error.
    if (total > 0x7FFFFFFF) return AFW_ERR_PARAM;
  }
  return static_cast<int32_t>(total);
}

int32_t prop_serialize(const prop_enumeration* list, uint8_t* buffer, size_t buffer_size) {
  const int32_t total = prop_serialized_size(list);
  if (total < 0) return total;
  if (!buffer || static_cast<size_t>(total) > buffer_size) return AFW_ERR_PARAM;
  uint8_t* p = buffer;
  put_be(p, static_cast<uint32_t>(list->count), 4);
  p += 4;
  for (int32_t i = 0; i < list->count; ++i) {
    const prop_triple& t = list->items[i];
    const size_t n = std::strlen(t.name);
    *p++ = static_cast<uint8_t>(t.kind);
    put_be(p, static_cast<uint32_t>(n), 2);
    std::memcpy(p + 2, t.name, n + 1);
    p += n + 3;
    if (t.kind == PROP_KIND_VALUE) {
      // Only the low 32 bits are written and prop_parse sign-extends them: -2 travels as FF FF FF
      // FE and returns as -2, but a word outside the int32_t range does not survive.
      put_be(p, static_cast<uint32_t>(t.value), 4);
      p += 4;
    } else {
      const char* text = reinterpret_cast<const char*>(t.value);
      const size_t v = text ? std::strlen(text) : 0;
      put_be(p, static_cast<uint32_t>(v), 2);
      if (v) std::memcpy(p + 2, text, v);
      p[2 + v] = 0;
      p += v + 3;
    }
  }
  return total;
}

int32_t prop_parse(const uint8_t* bytes, size_t size, prop_enumeration* out, void* buffer,
                   size_t buffer_size) {
  if (!bytes || !out || !buffer) return AFW_ERR_PARAM;
  if (size < 4) return AFW_ERR_PARAM;
  // The triples are written straight into buffer, so it must be aligned for them, even for an
  // empty list.
  if (reinterpret_cast<uintptr_t>(buffer) % alignof(prop_triple) != 0) return AFW_ERR_PARAM;
  const uint32_t count = get_be(bytes, 4);
  // Every record takes at least 7 bytes (a string record with an empty name
  // and an empty text), which bounds the count by the input.
  if (count > (size - 4) / 7) return AFW_ERR_PARAM;
  const size_t table = static_cast<size_t>(count) * sizeof(prop_triple);
  if (table > buffer_size) return AFW_ERR_PARAM;
  prop_triple* items = static_cast<prop_triple*>(buffer);
  char* text = static_cast<char*>(buffer) + table;
  size_t text_left = buffer_size - table;
  size_t at = 4;

  // Moves one 0-terminated text from the input to the buffer. Both cursors advance only after all
  // checks pass, so at never exceeds size and size - at cannot wrap. The text "ab" uses 3 bytes on
  // each side.
  auto take_text = [&](size_t len, const char** result) -> bool {
    if (size - at < len + 1 || bytes[at + len] != 0) return false;
    if (text_left < len + 1) return false;
    std::memcpy(text, bytes + at, len);
    text[len] = 0;
    // A 0 byte inside the text would make the stored length lie.
    if (std::strlen(text) != len) return false;
    *result = text;
    text += len + 1;
    text_left -= len + 1;
    at += len + 1;
    return true;
  };

  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 3) return AFW_ERR_PARAM;
    const uint8_t kind = bytes[at];
    const size_t n = get_be(bytes + at + 1, 2);
    at += 3;
    if (kind > 1) return AFW_ERR_PARAM;
    prop_triple t{};
    t.kind = kind;
    if (!take_text(n, &t.name)) return AFW_ERR_PARAM;
    if (kind == PROP_KIND_VALUE) {
      if (size - at < 4) return AFW_ERR_PARAM;
      t.value = static_cast<int32_t>(get_be(bytes + at, 4));
      at += 4;
    } else {
      if (size - at < 2) return AFW_ERR_PARAM;
      const size_t v = get_be(bytes + at, 2);
      at += 2;
      const char* value = nullptr;
      if (!take_text(v, &value)) return AFW_ERR_PARAM;
      // The pointer leads into buffer, not into bytes, so the input may be released while buffer
      // must outlive the result.
      t.value = reinterpret_cast<intptr_t>(value);
    }
    items[i] = t;
  }
  out->count = static_cast<int32_t>(count);
  out->items = count ? items : nullptr;
  // Bytes after the last record are not an error; the return value tells the caller where they
  // start.
  return static_cast<int32_t>(at);
}
