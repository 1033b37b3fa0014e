/*
 * Builds, extends and frees the linked error records that the core's functions return, and
 * supplies the aligned blocks those records live in. CreateError starts a chain, AddErrorTrace
 * appends to its tail on the way up, and DeleteError releases it. When a new chain cannot get its
 * record, one static record stands in for it; it is recognised by its address, so appending and
 * freeing leave it untouched. That record and the failure counter are shared by the whole process
 * without a lock.
 */
#include "encoder/core/errorhnd/errorhnd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char oomFile[] = "errorhnd";
char oomContext[] = "error()";
char oomMessage[] = "errorhnd: the error handler has run out of memory";
ErrorInfo oomRecord = {oomFile, 0, oomContext, oomMessage, nullptr};

int32_t failAfter = -1;  // allocations to pass before one fails; negative: none fails

// The part of a source path after its last '/'.
const char* BaseName(const char* file) {
  if (!file) return "";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// A record with copies of the texts, or null when any allocation fails
// (nothing stays allocated).
ErrorInfo* NewRecord(const char* file, int32_t line, const char* context, const char* message) {
  auto* rec = static_cast<ErrorInfo*>(AlignedCalloc(1, sizeof(ErrorInfo), __FILE__, __LINE__));
  if (!rec) return nullptr;
  rec->line = line;
  rec->file = DupString(BaseName(file));
  rec->context = context ? DupString(context) : nullptr;
  rec->message = message ? DupString(message) : nullptr;
  // A null context or message is allowed, so a missing copy counts as a failure only where a text
  // was passed in.
  if (!rec->file || (context && !rec->context) || (message && !rec->message)) {
    AlignedFree(rec->file);
    AlignedFree(rec->context);
    AlignedFree(rec->message);
    AlignedFree(rec);
    return nullptr;
  }
  return rec;
}

}  // namespace

ErrorInfo* CreateError(const char* file, int32_t line, const char* context, const char* format, ...) {
  char message[200];
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  ErrorInfo* rec = NewRecord(file, line, context, message);
  return rec ? rec : &oomRecord;
}

ErrorInfo* AddErrorTrace(const char* file, int32_t line, const char* context, ErrorInfo* chain) {
  // The static record is shared by unrelated errors; a trace linked to it would turn up in later
  // ones.
  if (!chain || chain == &oomRecord) return chain;
  ErrorInfo* rec = NewRecord(file, line, context, nullptr);
  if (!rec) return chain;
  ErrorInfo* last = chain;
  while (last->next) last = last->next;
  last->next = rec;
  return chain;
}

void DeleteError(ErrorInfo* chain) {
  while (chain && chain != &oomRecord) {
    // The link has to be read before the record holding it is freed.
    ErrorInfo* next = chain->next;
    AlignedFree(chain->file);
    AlignedFree(chain->context);
    AlignedFree(chain->message);
    AlignedFree(chain);
    chain = next;
  }
}

const ErrorInfo* OutOfMemoryError() { return &oomRecord; }

void FatalError(const char* message, const char* file, int32_t line) {
  std::fprintf(stderr, "\a##########\nfatal error: %s in file %s, %d", message ? message : "", file ? file : "",
               static_cast<int>(line));
  std::fprintf(stderr, "\nThis is a program design failure - Aborting.\n##########\n");
  std::fflush(stderr);
  std::exit(20);
}

char* DupString(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AlignedAlloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void* AlignedAlloc(size_t size) {
  // With a count of 2, two calls pass (2, 1, 0); the third finds 0, disarms the hook and returns
  // null.
  if (failAfter == 0) {
    failAfter = -1;
    return nullptr;
  }
  if (failAfter > 0) --failAfter;
  void* block = nullptr;
  // A size of 0 becomes 1, so a null result means failure and not an empty block.
  if (posix_memalign(&block, 16, size ? size : 1) != 0) return nullptr;
  return block;
}

void* AlignedMalloc(size_t size, const char*, int32_t) { return AlignedAlloc(size); }

void* AlignedCalloc(size_t count, size_t size, const char*, int32_t) {
  // Dividing first detects a product that would wrap around; size is tested before it to avoid a
  // division by zero.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = AlignedAlloc(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void AlignedFree(void* block) { std::free(block); }

void SetAlignedAllocFailure(int32_t successes) { failAfter = successes; }
