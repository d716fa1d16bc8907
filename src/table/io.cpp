#include "table/io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

#include "table/engine_state.h"
#include "table/immortal.h"

// ---- the default backend: plain POSIX calls -------------------------------------------------

int IoBackend::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t IoBackend::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t IoBackend::Write(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}
ssize_t IoBackend::PRead(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t IoBackend::PWrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
off_t IoBackend::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int IoBackend::Stat(int fd, struct stat* st) { return ::fstat(fd, st); }
int IoBackend::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int IoBackend::Sync(int fd) { return ::fsync(fd); }
int IoBackend::Close(int fd) { return ::close(fd); }
int IoBackend::Unlink(const char* path) { return ::unlink(path); }
int IoBackend::Rename(const char* from, const char* to) { return RenameNoReplace(from, to); }
int IoBackend::Replace(const char* from, const char* to) { return ::rename(from, to); }
int IoBackend::Link(const char* from, const char* to) { return ::link(from, to); }
int IoBackend::Flock(int fd, int operation) { return ::flock(fd, operation); }
int IoBackend::RegionLock(int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_SETLK, lock); }
int IoBackend::RegionLockQuery(int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_GETLK, lock); }

// Offsets up to 4 GB - 1 and locks near 2,000,000,000 need 64-bit file offsets, also in the
// i386 build (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "the primitives need 64-bit file offsets");

namespace {

// Never destroyed, and constant-initialised: there before any dynamic initialisation and
// after every static destructor.
constinit Immortal<IoBackend> gPosixStorage;
IoBackend& gPosix = gPosixStorage.value;
IoBackend* gBackend = &gPosix;

// Every open: never inherited by a child program, never blocking on a FIFO or device.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// What the primitives remember of each handle they opened.
struct HandleInfo {
  bool readOnly;  // opened for reading only: writes are refused
  bool writable;  // the descriptor itself is open for writing (write locks possible)
};
std::unordered_map<int, HandleInfo>& Handles() {
  static std::unordered_map<int, HandleInfo> handles;
  return handles;
}

bool IsEmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }

int32_t OpenFailureCode(int32_t platformError) {
  switch (platformError) {
    case kSysNotFound: return kErrNotFound;
    case kSysPathNotFound: return kErrPathNotFound;
    case kSysTooManyFiles: return kErrNoHandles;
    case kSysAccessDenied: return kErrAccessDenied;
    case kSysInvalidAccess: return kErrInvalidAccess;
    case kSysSharingViolation: return kErrAccessDenied;
    default: return kErrCouldNotOpen;
  }
}

// Takes the sharing lock of a fresh descriptor without waiting. Answers 0 or a platform error.
int32_t TakeSharingLock(int fd, bool shared) {
  if (gBackend->Flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? int32_t{kSysSharingViolation} : PlatformErrorOf(errno, nullptr);
}

// 0 for a regular file, else the platform error to report (directories, FIFOs, devices).
int32_t RegularFileCheck(int fd) {
  struct stat st;
  if (gBackend->Stat(fd, &st) != 0) return PlatformErrorOf(errno, nullptr);
  return S_ISREG(st.st_mode) ? 0 : int32_t{kSysAccessDenied};
}

// False when memory runs out; the caller then closes the descriptor and answers -203.
bool Remember(int fd, bool readOnly, bool writable) {
  try {
    Handles()[fd] = HandleInfo{readOnly, writable};
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Opens `path` and takes an exclusive sharing lock on it, so that no other handle has it open
// while the caller deletes or renames it. Answers the descriptor, or -1 with a platform error.
// A file this process may not read is opened for writing only (any descriptor carries the
// lock); one it may neither read nor write answers -1: whether it is held open cannot be told.
int OpenAlone(const char* path, int32_t* platformError) {
  int fd = gBackend->Open(path, O_RDONLY | kOpenFlags, 0);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = gBackend->Open(path, O_WRONLY | kOpenFlags, 0);
  }
  if (fd < 0) {
    *platformError = PlatformErrorOf(errno, path);
    return -1;
  }
  int32_t e = TakeSharingLock(fd, false);
  if (e != 0) {
    gBackend->Close(fd);
    *platformError = e;
    return -1;
  }
  return fd;
}

}  // namespace

IoBackend* IoSetBackend(IoBackend* backend) {
  IoBackend* previous = gBackend == &gPosix ? nullptr : gBackend;
  gBackend = backend ? backend : &gPosix;
  return previous;
}

IoBackend& IoSystem() { return *gBackend; }

bool IoIsReadOnly(SysHandle h) {
  auto it = Handles().find(h);
  return it != Handles().end() && it->second.readOnly;
}

int32_t IoOpen(SysHandle* out, const char* name, uint32_t mode, uint16_t* flags) {
  *out = kNoSysHandle;
  if (IsEmptyName(name)) return SetEngineError(kErrInvalidFilename);
  const bool readOnly = (mode & kOpenReadOnly) != 0;
  const bool shared = (mode & kOpenShared) != 0;

  // Read and write even for read-only handles, so that they can take write locks; fall back
  // to a read-only descriptor when the file's permissions allow nothing else.
  bool writable = true;
  int fd = gBackend->Open(name, O_RDWR | kOpenFlags, 0);
  if (fd < 0 && readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = gBackend->Open(name, O_RDONLY | kOpenFlags, 0);
  }
  if (fd < 0) return SetEngineError(OpenFailureCode(PlatformErrorOf(errno, name)));

  int32_t e = RegularFileCheck(fd);
  if (e == 0) e = TakeSharingLock(fd, shared);
  if (e != 0) {
    gBackend->Close(fd);
    return SetEngineError(OpenFailureCode(e));
  }
  if (!Remember(fd, readOnly, writable)) {
    gBackend->Close(fd);
    return SetEngineError(kErrNoMemory);
  }
  if (flags) {
    *flags = static_cast<uint16_t>(*flags & ~(kHandleFlagReadOnly | kHandleFlagShared));
    if (readOnly) *flags |= kHandleFlagReadOnly;
    if (shared) *flags |= kHandleFlagShared;
  }
  *out = fd;
  return kEngineOk;
}

namespace {

// Shared part of IoCreate and IoCreateNew: the file is opened without truncating, the exclusive
// sharing lock is taken, and only then is the file emptied, so that a file any other handle
// holds open (shared or exclusive, in this process or another) is never emptied under it: the
// creation is refused with -240 (the sharing violation) and the file is left as it was. The new
// file stays exclusive until its handle is closed, so nobody reads it half-written.
int32_t CreateWith(SysHandle* out, const char* name, int extraFlags, bool* existed) {
  *out = kNoSysHandle;
  if (existed) *existed = false;
  if (IsEmptyName(name)) return SetEngineError(kErrInvalidFilename);
  int fd = gBackend->Open(name, O_RDWR | O_CREAT | kOpenFlags | extraFlags, 0666);
  if (fd < 0) {
    if (existed && errno == EEXIST) *existed = true;
    return SetEngineError(kErrCouldNotOpen);
  }
  int32_t e = RegularFileCheck(fd);
  if (e == 0) e = TakeSharingLock(fd, false);
  if (e == 0 && gBackend->Truncate(fd, 0) != 0) e = PlatformErrorOf(errno, name);
  if (e != 0) {
    gBackend->Close(fd);
    return SetEngineError(e == kSysSharingViolation ? kErrAccessDenied : kErrCouldNotOpen);
  }
  if (!Remember(fd, false, true)) {
    gBackend->Close(fd);
    return SetEngineError(kErrNoMemory);
  }
  *out = fd;
  return kEngineOk;
}

}  // namespace

int32_t IoCreate(SysHandle* out, const char* name) { return CreateWith(out, name, 0, nullptr); }

int32_t IoCreateNew(SysHandle* out, const char* name, bool* existed) {
  return CreateWith(out, name, O_EXCL, existed);
}

namespace {

// True when a transfer of `count` bytes at `offset` stays within what off_t can address.
bool FitsFileOffsets(uint64_t offset, uint32_t count) {
  return offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - count;
}

// Calls `step(done)` (one read or write of the bytes from `done` on, answering the system
// call's result) until all `count` bytes are moved, the call fails or it moves nothing; an
// interrupted call is repeated. Answers the bytes moved.
template <typename Step>
uint32_t TransferAll(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

}  // namespace

int32_t IoRead(SysHandle h, void* buffer, uint32_t count) {
  EngineState& engine = Engine();
  engine.lastReadCount = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const uint32_t done = TransferAll(
      count, [&](uint32_t at) { return gBackend->Read(h, bytes + at, count - at); });
  engine.lastReadCount = done;
  if (done < count) return SetEngineError(kErrReadFailure);
  return kEngineOk;
}

int32_t IoWrite(SysHandle h, const void* buffer, uint32_t count, int16_t commit) {
  if (IoIsReadOnly(h)) return SetEngineError(kErrWriteFailure);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const uint32_t done = TransferAll(
      count, [&](uint32_t at) { return gBackend->Write(h, bytes + at, count - at); });
  if (done < count) return SetEngineError(kErrWriteFailure);
  if (commit) return IoFlush(h);
  return kEngineOk;
}

int32_t IoReadAt(SysHandle h, void* buffer, uint32_t count, uint64_t offset) {
  EngineState& engine = Engine();
  engine.lastReadCount = 0;
  if (!FitsFileOffsets(offset, count)) return SetEngineError(kErrReadFailure);
  auto* bytes = static_cast<unsigned char*>(buffer);
  const uint32_t done = TransferAll(count, [&](uint32_t at) {
    return gBackend->PRead(h, bytes + at, count - at, static_cast<off_t>(offset + at));
  });
  engine.lastReadCount = done;
  if (done < count) return SetEngineError(kErrReadFailure);
  return kEngineOk;
}

int32_t IoWriteAt(SysHandle h, const void* buffer, uint32_t count, uint64_t offset,
                  int16_t commit) {
  if (IoIsReadOnly(h) || !FitsFileOffsets(offset, count)) {
    return SetEngineError(kErrWriteFailure);
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const uint32_t done = TransferAll(count, [&](uint32_t at) {
    return gBackend->PWrite(h, bytes + at, count - at, static_cast<off_t>(offset + at));
  });
  if (done < count) return SetEngineError(kErrWriteFailure);
  if (commit) return IoFlush(h);
  return kEngineOk;
}

int32_t IoSeek(SysHandle h, uint32_t offset) {
  if (gBackend->Seek(h, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return SetEngineError(kErrSeekFailure);
  }
  return kEngineOk;
}

int32_t IoTell(SysHandle h, uint32_t* position) {
  off_t at = gBackend->Seek(h, 0, SEEK_CUR);
  *position = at < 0 ? 0 : static_cast<uint32_t>(at);
  return kEngineOk;
}

int32_t IoSize(SysHandle h, uint32_t* length) {
  // fstat leaves the position alone, as the original's seek-to-end-and-back did.
  struct stat st;
  *length = 0;
  if (gBackend->Stat(h, &st) != 0) return SetEngineError(kErrReposition);
  // A length that 32 bits cannot carry would wrap into a wrong, small length.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
    return SetEngineError(kErrReposition);
  }
  *length = static_cast<uint32_t>(st.st_size);
  return kEngineOk;
}

int32_t IoAtEnd(SysHandle h, uint8_t* atEnd) {
  uint32_t position = 0;
  uint32_t length = 0;
  IoTell(h, &position);
  int32_t r = IoSize(h, &length);
  *atEnd = position >= length ? 1 : 0;
  return r;
}

int32_t IoTruncate(SysHandle h, uint32_t length) {
  int32_t r = IoSeek(h, length);
  if (r < 0) return r;
  if (IoIsReadOnly(h) || gBackend->Truncate(h, static_cast<off_t>(length)) != 0) {
    return SetEngineError(kErrWriteFailure);
  }
  return kEngineOk;
}

int32_t IoFlush(SysHandle h) {
  if (gBackend->Sync(h) != 0) return SetEngineError(kErrInvalidHandle);
  return kEngineOk;
}

int32_t IoClose(SysHandle h) {
  // The system drops the handle's region locks with it; so does the lock table, since the
  // descriptor number may be reused by the next open.
  auto& locks = Engine().locks;
  std::erase_if(locks, [h](const LockEntry& e) { return e.handle == h; });
  Handles().erase(h);
  if (gBackend->Close(h) != 0) return SetEngineError(kErrInvalidHandle);
  return kEngineOk;
}

int32_t IoDelete(const char* name) {
  if (IsEmptyName(name)) return kStatusNotFoundDelete;
  int32_t platformError = 0;
  int fd = OpenAlone(name, &platformError);
  if (fd < 0) return kStatusNotFoundDelete;
  int rc = gBackend->Unlink(name);
  gBackend->Close(fd);
  return rc == 0 ? 0 : kStatusNotFoundDelete;
}

namespace {

// The engine result of a failed rename's errno, judged against the target name.
int32_t RenameFailure(int err, const char* to) {
  const int32_t e = PlatformErrorOf(err, to);
  if (e == kSysAccessDenied) return SetEngineError(kErrAccessDenied);
  if (e == kSysNotFound) return SetEngineError(kErrNotFound);
  return SetEngineError(0xC000 + e);
}

// The refusal of a name that cannot be held alone: another handle has it open, it is missing,
// or this process can open it neither to read nor to write, so that whether another handle has
// it open cannot be told (such a file is refused rather than renamed or replaced unchecked).
int32_t HoldRefusal(int32_t platformError) {
  if (platformError == kSysNotFound) return SetEngineError(kErrNotFound);
  if (platformError == kSysAccessDenied) return SetEngineError(kErrAccessDenied);
  return SetEngineError(0xC000 + platformError);
}

}  // namespace

int32_t IoRename(const char* from, const char* to) {
  if (IsEmptyName(from) || IsEmptyName(to)) return SetEngineError(kErrNotFound);
  // The exclusive sharing lock is held across the rename: no other handle can open the file
  // in between.
  int32_t platformError = 0;
  int fd = OpenAlone(from, &platformError);
  if (fd < 0) return HoldRefusal(platformError);
  int rc = gBackend->Rename(from, to);
  int err = errno;
  gBackend->Close(fd);
  if (rc == 0) return kEngineOk;
  return RenameFailure(err, to);
}

int32_t IoReplace(const char* from, const char* to) {
  if (IsEmptyName(from) || IsEmptyName(to)) return SetEngineError(kErrNotFound);
  int32_t platformError = 0;
  const int source = OpenAlone(from, &platformError);
  if (source < 0) return HoldRefusal(platformError);
  // The target is held alone too, so that no program loses the file it has open; a missing
  // target is simply created.
  const int target = OpenAlone(to, &platformError);
  if (target < 0 && platformError != kSysNotFound) {
    gBackend->Close(source);
    return HoldRefusal(platformError);
  }
  const int rc = gBackend->Replace(from, to);
  const int err = errno;
  if (target >= 0) gBackend->Close(target);
  gBackend->Close(source);
  if (rc == 0) return kEngineOk;
  return RenameFailure(err, to);
}

int32_t IoLink(const char* from, const char* to) {
  if (IsEmptyName(from) || IsEmptyName(to)) return SetEngineError(kErrNotFound);
  if (gBackend->Link(from, to) == 0) return kEngineOk;
  const int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == EMLINK) {
    return SetEngineError(kIoLinkRefused);
  }
  return RenameFailure(err, to);
}

int32_t IoUpgradeSharing(SysHandle h, bool* sharedAgain) {
  *sharedAgain = true;
  if (gBackend->Flock(h, LOCK_EX | LOCK_NB) == 0) return kEngineOk;
  *sharedAgain = gBackend->Flock(h, LOCK_SH | LOCK_NB) == 0;
  return SetEngineError(0xC000 + kSysSharingViolation);
}

int32_t IoDowngradeSharing(SysHandle h) {
  if (gBackend->Flock(h, LOCK_SH | LOCK_NB) == 0) return kEngineOk;
  return SetEngineError(0xC000 + kSysSharingViolation);
}

int32_t IoCreateWorkFile(SysHandle* out, const char* directory, const char* fallbackName,
                         bool* existed) {
  *out = kNoSysHandle;
  *existed = false;
  const char* where = IsEmptyName(directory) ? "." : directory;
  int fd = gBackend->Open(where, O_RDWR | O_TMPFILE | O_EXCL | kOpenFlags, 0600);
  if (fd >= 0) {
    if (!Remember(fd, false, true)) {
      gBackend->Close(fd);
      return SetEngineError(kErrNoMemory);
    }
    *out = fd;
    return kEngineOk;
  }
  // No unnamed files here (an older kernel, a file system without them): a named file that
  // loses its name at once. A crash between the two calls is the only moment it can be left.
  const int32_t rc = IoCreateNew(out, fallbackName, existed);
  if (rc < 0) return rc;
  if (gBackend->Unlink(fallbackName) != 0) {
    (void)IoClose(*out);
    *out = kNoSysHandle;
    return SetEngineError(kErrCouldNotOpen);
  }
  return kEngineOk;
}

int IoExists(const char* name) {
  if (IsEmptyName(name)) return 0;
  int fd = gBackend->Open(name, O_RDONLY | kOpenFlags, 0);
  if (fd < 0) return 0;
  bool ok = RegularFileCheck(fd) == 0 && gBackend->Flock(fd, LOCK_EX | LOCK_NB) == 0;
  gBackend->Close(fd);
  return ok ? 1 : 0;
}

namespace {

bool Overlaps(const LockEntry& e, uint64_t offset, uint64_t length) {
  return offset < uint64_t{e.offset} + e.length && uint64_t{e.offset} < offset + length;
}

// IoLockRegion and IoLockRegionShared. `shared`: a read lock, whatever the handle's access.
int32_t LockOrUnlockRegion(SysHandle h, int unlock, uint32_t offset, uint32_t length, bool shared) {
  EngineState& engine = Engine();
  if (!unlock && static_cast<int>(engine.locks.size()) >= engine.lockCapacity) {
    return SetEngineError(kErrLockBufferOverflow);
  }
  if (length == 0) return SetEngineError(kErrLockRefused);

  // Exact-region rules of the original platform, which the system's locks do not keep by
  // themselves (they merge and split ranges of one owner).
  auto held = engine.locks.end();
  for (auto e = engine.locks.begin(); e != engine.locks.end(); ++e) {
    if (e->handle != h || !Overlaps(*e, offset, length)) continue;
    if (!unlock) return SetEngineError(kErrLockRefused);
    if (e->offset != offset || e->length != length) return SetEngineError(kErrLockRefused);
    held = e;
    break;
  }

  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  auto it = Handles().find(h);
  const bool writable = it == Handles().end() || it->second.writable;
  fl.l_type = static_cast<short>(unlock ? F_UNLCK : (writable && !shared ? F_WRLCK : F_RDLCK));
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (gBackend->RegionLock(h, &fl) != 0) return SetEngineError(kErrLockRefused);

  if (!unlock) {
    engine.locks.push_back(LockEntry{offset, length, h});
    return kEngineOk;
  }
  // The original refuses to unlock a region it does not hold.
  if (held == engine.locks.end()) return SetEngineError(kErrLockRefused);
  engine.locks.erase(held);  // later entries move down, keeping their order
  return kEngineOk;
}

}  // namespace

int32_t IoLockRegion(SysHandle h, int unlock, uint32_t offset, uint32_t length) {
  return LockOrUnlockRegion(h, unlock, offset, length, false);
}

int32_t IoLockRegionShared(SysHandle h, uint32_t offset, uint32_t length) {
  return LockOrUnlockRegion(h, 0, offset, length, true);
}

int32_t IoRegionHolder(SysHandle h, uint32_t offset, uint32_t length, RegionHolder* holder) {
  *holder = RegionHolder::kNone;
  if (length == 0) return SetEngineError(kErrLockRefused);
  // Asking about a write lock reports any lock of another handle on the region; on one byte an
  // exclusive lock excludes every other, so the one reported tells the kind.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (gBackend->RegionLockQuery(h, &fl) != 0) return SetEngineError(kErrLockRefused);
  if (fl.l_type == F_WRLCK) *holder = RegionHolder::kExclusive;
  if (fl.l_type == F_RDLCK) *holder = RegionHolder::kShared;
  return kEngineOk;
}

int32_t IoRegionHeldExclusively(SysHandle h, uint32_t offset, uint32_t length, bool* exclusive) {
  RegionHolder holder = RegionHolder::kNone;
  const int32_t rc = IoRegionHolder(h, offset, length, &holder);
  *exclusive = holder == RegionHolder::kExclusive;
  return rc;
}
