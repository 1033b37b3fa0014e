// Gathers the sectors of one WRITE into as few positioned writes as the
// image file allows: runs of consecutive offsets go out together with
// pwritev, pieces of the host's buffer without being copied.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace swdrive {

class ImageWriter {
 public:
  // Queues n bytes for offset `at` of file fd; `data` must stay valid and
  // unchanged until the next Flush (a piece that starts a new run sends the
  // queued one sooner). False once a write has failed (queued pieces are then
  // dropped, and every later call fails too).
  bool Add(int fd, const uint8_t* data, size_t n, int64_t at);
  // The same for bytes that may change before the flush: they are copied.
  bool AddCopy(int fd, const uint8_t* data, size_t n, int64_t at);
  // Writes everything queued; false when a write failed now or before.
  bool Flush();

 private:
  struct Piece {
    const uint8_t* data;  // nullptr: `offset` bytes into copies_
    size_t offset, length;
  };
  bool Reserve(int fd, int64_t at);

  std::vector<Piece> pieces_;
  std::vector<uint8_t> copies_;
  int fd_ = -1;
  int64_t start_ = 0, end_ = 0;
  bool failed_ = false;
};

}  // namespace swdrive
