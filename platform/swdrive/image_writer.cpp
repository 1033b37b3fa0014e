/*
 * Queued bytes form one contiguous range of one descriptor, start_ to end_. Add and AddCopy first
 * call Reserve, which flushes if the new bytes break that range or a limit is reached, then grow
 * the last piece or append one. Flush turns the pieces into iovecs and writes until they are used
 * up or a write fails.
 */
#include "platform/swdrive/image_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace swdrive {
namespace {

constexpr size_t kMaxPieces = IOV_MAX;
constexpr size_t kMaxCopied = size_t(1) << 20;

}  // namespace

// Starts a new run when the piece does not continue the queued one.
bool ImageWriter::Reserve(int fd, int64_t at) {
  if (failed_) return false;
  // The limits are tested before the new bytes go in, so one large copy can take copies_ past
  // kMaxCopied.
  if (!pieces_.empty() && (fd != fd_ || at != end_ || pieces_.size() >= kMaxPieces ||
                           copies_.size() >= kMaxCopied)) {
    if (!Flush()) return false;
  }
  if (pieces_.empty()) {
    fd_ = fd;
    start_ = end_ = at;
  }
  return true;
}

bool ImageWriter::Add(int fd, const uint8_t* data, size_t n, int64_t at) {
  if (!Reserve(fd, at)) return false;
  Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
  if (last && last->data && last->data + last->length == data) {
    last->length += n;
  } else {
    pieces_.push_back(Piece{data, 0, n});
  }
  end_ += int64_t(n);
  return true;
}

bool ImageWriter::AddCopy(int fd, const uint8_t* data, size_t n, int64_t at) {
  if (!Reserve(fd, at)) return false;
  // Kept as an offset because a later insert may reallocate copies_; Flush makes the pointer once
  // the buffer has stopped growing.
  size_t offset = copies_.size();
  copies_.insert(copies_.end(), data, data + n);
  Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
  if (last && !last->data && last->offset + last->length == offset) {
    last->length += n;
  } else {
    pieces_.push_back(Piece{nullptr, offset, n});
  }
  end_ += int64_t(n);
  return true;
}

bool ImageWriter::Flush() {
  if (failed_) return false;
  std::vector<iovec> iov;
  iov.reserve(pieces_.size());
  for (const Piece& p : pieces_) {
    const uint8_t* base = p.data ? p.data : copies_.data() + p.offset;
    // Were only empty pieces passed on, pwritev would return 0, which counts as failure below.
    if (p.length) iov.push_back(iovec{const_cast<uint8_t*>(base), p.length});
  }
  int64_t at = start_;
  size_t next = 0;
  while (next < iov.size()) {
    ssize_t w = pwritev(fd_, iov.data() + next, int(std::min(iov.size() - next, kMaxPieces)), at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      break;
    }
    at += w;
    // Step over what went out; a short write leaves the rest of a piece.
    size_t left = size_t(w);
    while (left && next < iov.size() && left >= iov[next].iov_len) left -= iov[next++].iov_len;
    // With two 2048-byte pieces and w = 3000, the first is passed and the second resumes 952 bytes
    // in, 1096 left.
    if (left) {
      iov[next].iov_base = static_cast<uint8_t*>(iov[next].iov_base) + left;
      iov[next].iov_len -= left;
    }
  }
  pieces_.clear();
  copies_.clear();
  return !failed_;
}

}  // namespace swdrive
