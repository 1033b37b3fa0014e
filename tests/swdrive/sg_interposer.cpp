// Test-only LD_PRELOAD library: presents the software CD drive as a Linux
// SCSI generic device to unmodified programs.
//
//   CORVANE_SWDRIVE_SG      the path that becomes the device (need not exist)
//   CORVANE_SWDRIVE_CONFIG  the drive configuration; its first drive is used
//   CORVANE_SWDRIVE_TRACE   optional file that receives one line per command
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/swdrive/swdrive.h"
#include "platform/swdrive/trace.h"

namespace {

// Guards g_fds and is held by OpenDevice while the drive is built. It is recursive because
// whatever runs under it may reach close() or ioctl() in this library, which take the lock again
// on the same thread.
std::recursive_mutex g_mutex;
// Descriptors handed out by OpenDevice and not yet closed; membership alone decides whether
// ioctl() and the fstat hooks answer for the drive.
std::set<int> g_fds;
std::unique_ptr<swdrive::Drive> g_drive;
// Only stored and returned by the two time-out ioctls; DoSgIo takes its limit from each request's
// header.
unsigned g_timeoutTicks = 6000;

template <typename F>
F Real(const char* name) {
  // RTLD_NEXT finds the definition after this library in search order. A plain call to open() or
  // close() from here would land in the hook again.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The match is by exact spelling, so another path to the same file goes to the real function. With
// the variable unset or empty nothing matches.
bool IsDevicePath(const char* path) {
  const char* dev = std::getenv("CORVANE_SWDRIVE_SG");
  return path && dev && *dev && std::strcmp(path, dev) == 0;
}

bool IsDeviceFd(int fd) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_fds.count(fd) != 0;
}

void Trace(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  swdrive::TraceText(line);
}

// Built once and kept for the life of the process, so the drive's state carries over from one open
// to the next. OpenDevice makes the first call under g_mutex; ioctls come later and just get the
// pointer.
swdrive::Drive* TheDrive() {
  if (g_drive) return g_drive.get();
  std::vector<swdrive::DriveConfig> drives;
  std::string adapterId, error;
  const char* cfg = std::getenv("CORVANE_SWDRIVE_CONFIG");
  if (cfg && *cfg) {
    if (!swdrive::LoadConfigFile(cfg, drives, adapterId, &error)) {
      std::fprintf(stderr, "swdrive interposer: %s\n", error.c_str());
      // Drops whatever was parsed before the error, so the default drive below is used instead of
      // a half-read one.
      drives.clear();
    }
  }
  if (drives.empty()) drives.emplace_back();
  g_drive = std::make_unique<swdrive::Drive>(drives.front());
  return g_drive.get();
}

// Opens /dev/null to get a real descriptor number that the kernel will not give out twice while it
// is open. Of the caller's flags only the access mode is kept, so O_CREAT or O_EXCL have no effect
// on the device.
int OpenDevice(int flags) {
  auto realOpen = Real<int (*)(const char*, int, ...)>("open");
  int fd = realOpen("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
  if (fd < 0) return fd;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The drive must exist before the descriptor is listed, since from then on other threads' ioctls
  // are routed to it.
  TheDrive();
  g_fds.insert(fd);
  Trace("open -> %d\n", fd);
  return fd;
}

void FakeStat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0666;
  st->st_rdev = makedev(21, 0);
  st->st_nlink = 1;
  st->st_blksize = 4096;
}

// Returns -1 with errno only for a malformed request. A command that the drive fails or that times
// out still returns 0, with the outcome in the header's status fields.
int DoSgIo(sg_io_hdr_t* h) {
  if (!h || h->interface_id != 'S') {
    errno = ENOSYS;
    return -1;
  }
  // Scatter lists are refused because dxferp is used as one flat buffer, and the upper length
  // limit keeps the copy within cdb[16].
  if (h->iovec_count != 0 || h->cmd_len < 6 || h->cmd_len > 16 || !h->cmdp) {
    errno = EINVAL;
    return -1;
  }
  swdrive::Command c;
  uint8_t cdb[16] = {};
  std::memcpy(cdb, h->cmdp, h->cmd_len);
  c.cdb = cdb;
  c.cdbLength = h->cmd_len;
  c.data = static_cast<uint8_t*>(h->dxferp);
  c.length = h->dxfer_len;
  switch (h->dxfer_direction) {
    case SG_DXFER_TO_DEV: c.direction = swdrive::Direction::Out; break;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV: c.direction = swdrive::Direction::In; break;
    default: c.direction = swdrive::Direction::None; c.length = 0; break;
  }
  // Bytes the drive does not fill then read as zero rather than as the caller's old data.
  if (c.direction == swdrive::Direction::In && c.data) std::memset(c.data, 0, c.length);
  unsigned timeout = h->timeout ? h->timeout : 60000;
  auto started = std::chrono::steady_clock::now();
  // Sleeps to a deadline counted from the start of the command, not for a full time-out from now:
  // with 6000 ms allowed and 1000 ms already spent, it waits 5000 more.
  swdrive::AbortWait wait = [&](uint32_t) {
    // The kernel gives up on a command after its time-out.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(timeout));
    return true;
  };
  swdrive::Response r = TheDrive()->Execute(c, wait);
  h->status = r.status;
  // The masked form drops bit 0, so status 2 (check condition) becomes 1.
  h->masked_status = uint8_t(r.status >> 1);
  h->msg_status = 0;
  h->host_status = 0;
  h->driver_status = 0;
  h->sb_len_wr = 0;
  h->info = 0;
  h->resid = 0;
  h->duration = unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (r.aborted) {
    h->host_status = 0x03;    // time-out
    h->driver_status = 0x06;  // time-out
    h->info = SG_INFO_CHECK;
  } else {
    // The residue is the part not delivered: 4096 bytes asked and 100 transferred gives 3996.
    if (c.direction == swdrive::Direction::In) h->resid = int(c.length - r.transferred);
    if (r.status == 2 && r.senseLength) {
      // Sense data is cut to the caller's room: 18 bytes with mx_sb_len 8 copies 8.
      unsigned n = std::min<unsigned>(h->mx_sb_len, r.senseLength);
      if (h->sbp && n) std::memcpy(h->sbp, r.sense, n);
      h->sb_len_wr = uint8_t(n);
      h->driver_status = 0x08;  // sense
    }
    if (r.status) h->info = SG_INFO_CHECK;
  }
  swdrive::TraceCommand(c, r);
  return 0;
}

// Only SG_IO runs a command on the drive; the other requests are answered from constants,
// g_timeoutTicks or the drive's configuration.
int DeviceIoctl(int fd, unsigned long request, void* arg) {
  switch (request) {
    case SG_IO: return DoSgIo(static_cast<sg_io_hdr_t*>(arg));
    // Programs take a value of 30000 or more as support for the sg_io_hdr_t interface.
    case SG_GET_VERSION_NUM: *static_cast<int*>(arg) = 30527; return 0;
    // The time-out is the ioctl's return value, not written through arg.
    case SG_GET_TIMEOUT: return int(g_timeoutTicks);
    case SG_SET_TIMEOUT: g_timeoutTicks = unsigned(*static_cast<int*>(arg)); return 0;
    case SG_GET_RESERVED_SIZE: *static_cast<int*>(arg) = 256 * 1024; return 0;
    // Accepted without effect; the size reported above stays 256 KiB.
    case SG_SET_RESERVED_SIZE: return 0;
    case SG_EMULATED_HOST: *static_cast<int*>(arg) = 0; return 0;
    case SG_GET_SG_TABLESIZE: *static_cast<int*>(arg) = 128; return 0;
    case SG_SET_COMMAND_Q: case SG_SET_FORCE_PACK_ID: case SG_SET_KEEP_ORPHAN: case SG_SET_DEBUG: return 0;
    case SG_GET_COMMAND_Q: case SG_GET_PACK_ID: case SG_GET_NUM_WAITING: *static_cast<int*>(arg) = 0; return 0;
    case SG_GET_SCSI_ID: {
      auto* id = static_cast<struct sg_scsi_id*>(arg);
      std::memset(id, 0, sizeof *id);
      const swdrive::DriveConfig& cfg = TheDrive()->Config();
      id->host_no = cfg.adapter;
      id->scsi_id = cfg.target;
      // SCSI peripheral type 5 is a CD/DVD device.
      id->scsi_type = 5;
      id->h_cmd_per_lun = 1;
      id->d_queue_depth = 1;
      return 0;
    }
    case 0x5382: {  // SCSI_IOCTL_GET_IDLUN
      const swdrive::DriveConfig& cfg = TheDrive()->Config();
      int* v = static_cast<int*>(arg);
      // Target in the low byte, adapter in the top byte, LUN and channel between them zero:
      // adapter 1, target 5 gives 0x01000005.
      v[0] = (cfg.target & 0xFF) | (cfg.adapter & 0xFF) << 24;
      v[1] = 0;
      return 0;
    }
    case 0x5386:  // SCSI_IOCTL_GET_BUS_NUMBER
      *static_cast<int*>(arg) = TheDrive()->Config().adapter; return 0;
    // Not forwarded to the real ioctl, because the descriptor underneath is /dev/null.
    default:
      Trace("ioctl %d 0x%lx refused\n", fd, request);
      errno = ENOTTY;
      return -1;
  }
}

}  // namespace

extern "C" {

// The mode argument of open(), present only when a file may be created.
#define SWDRIVE_MODE_ARG(flags)                  \
  mode_t mode = 0;                               \
  if ((flags) & (O_CREAT | O_TMPFILE)) {         \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode = va_arg(ap, mode_t);                   \
    va_end(ap);                                  \
  }

int open(const char* path, int flags, ...) {
  // Declares `mode`, which stays 0 when the flags call for no mode argument.
  SWDRIVE_MODE_ARG(flags)
  return IsDevicePath(path) ? OpenDevice(flags) : Real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  SWDRIVE_MODE_ARG(flags)
  return IsDevicePath(path) ? OpenDevice(flags) : Real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}
// dirfd plays no part in the match; the path alone is compared with the device's.
int openat(int dirfd, const char* path, int flags, ...) {
  SWDRIVE_MODE_ARG(flags)
  return IsDevicePath(path) ? OpenDevice(flags)
                            : Real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  SWDRIVE_MODE_ARG(flags)
  return IsDevicePath(path) ? OpenDevice(flags)
                            : Real<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}

// glibc's fortified headers turn some open() calls without a mode into this entry point, so
// programs built that way would miss the device without it.
int __open_2(const char* path, int flags) {
  if (IsDevicePath(path)) return OpenDevice(flags);
  return Real<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (IsDevicePath(path)) return OpenDevice(flags);
  return Real<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int close(int fd) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Forgotten before the real close: once the number is free, another thread's open could
    // receive it, and a late erase would remove that new entry.
    g_fds.erase(fd);
  }
  return Real<int (*)(int)>("close")(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // Read as a pointer whatever the request, and passed on unchanged for descriptors that are not
  // the drive's.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (IsDeviceFd(fd)) return DeviceIoctl(fd, request, arg);
  return Real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
}

// The stat family: the device path and its descriptors look like a SCSI generic node.
#define SWDRIVE_PATH_STAT(name, type)                                                \
  int name(const char* path, type* st) {                                             \
    if (IsDevicePath(path)) return FakeStat(reinterpret_cast<struct stat*>(st)), 0;  \
    return Real<int (*)(const char*, type*)>(#name)(path, st);                       \
  }
#define SWDRIVE_FD_STAT(name, type)                                                  \
  int name(int fd, type* st) {                                                       \
    if (IsDeviceFd(fd)) return FakeStat(reinterpret_cast<struct stat*>(st)), 0;      \
    return Real<int (*)(int, type*)>(#name)(fd, st);                                 \
  }
// Programs built against older glibc reach stat() through these versioned functions; `ver` matters
// only to the real one.
#define SWDRIVE_VER_PATH_STAT(name, type)                                            \
  int name(int ver, const char* path, type* st) {                                    \
    if (IsDevicePath(path)) return FakeStat(reinterpret_cast<struct stat*>(st)), 0;  \
    return Real<int (*)(int, const char*, type*)>(#name)(ver, path, st);             \
  }
#define SWDRIVE_VER_FD_STAT(name, type)                                              \
  int name(int ver, int fd, type* st) {                                              \
    if (IsDeviceFd(fd)) return FakeStat(reinterpret_cast<struct stat*>(st)), 0;      \
    return Real<int (*)(int, int, type*)>(#name)(ver, fd, st);                       \
  }

// The stat64 variants rely on struct stat64 having the layout of struct stat, as on 64-bit Linux.
SWDRIVE_PATH_STAT(stat, struct stat)
SWDRIVE_PATH_STAT(stat64, struct stat64)
SWDRIVE_PATH_STAT(lstat, struct stat)
SWDRIVE_PATH_STAT(lstat64, struct stat64)
SWDRIVE_FD_STAT(fstat, struct stat)
SWDRIVE_FD_STAT(fstat64, struct stat64)
SWDRIVE_VER_PATH_STAT(__xstat, struct stat)
SWDRIVE_VER_PATH_STAT(__xstat64, struct stat64)
SWDRIVE_VER_PATH_STAT(__lxstat, struct stat)
SWDRIVE_VER_PATH_STAT(__lxstat64, struct stat64)
SWDRIVE_VER_FD_STAT(__fxstat, struct stat)
SWDRIVE_VER_FD_STAT(__fxstat64, struct stat64)

int access(const char* path, int mode) {
  // Succeeds for every mode, since the device path need not exist on disk.
  if (IsDevicePath(path)) return 0;
  return Real<int (*)(const char*, int)>("access")(path, mode);
}

}  // extern "C"
