// File primitives: the one seam between the engines and the operating system.
//
// Every primitive answers an int32 engine result (0 on success, a negative EngineCode on
// failure) and leaves a failure in the engine error (EngineState). A success answers 0 and
// leaves the engine error as it was: an earlier failure stays recorded there until the next
// operation resets it, but is never reported as the result of a call that succeeded.
// Positions and lengths are unsigned 32-bit byte counts: files up to 4 GB - 1.
//
// Semantics kept from the original platform, emulated on POSIX:
//  * Sharing. Every handle holds a flock() on its descriptor: LOCK_SH for a shared open, LOCK_EX
//    for an exclusive one and for a created file, never waiting. flock() belongs to the open file
//    description, so an exclusive open excludes every other handle, in this process or another.
//    flock() and the fcntl region locks below are independent on local file systems, so the
//    sharing lock can never collide with a region lock. (On NFS, and on CIFS since Linux 5.5,
//    flock() is emulated with byte-range locks: such mounts are unsupported for shared use.)
//  * IoCreate opens without truncating, takes the exclusive sharing lock, and only then empties
//    the file, so that a file another handle holds open, shared or exclusively, is refused with
//    -240 (the sharing violation; host code 5) and left intact. The created file is exclusive
//    until its handle is closed. Other failures answer -246.
//  * Region locks are Linux open-file-description locks (F_OFD_SETLK): exclusive (shared only
//    through IoLockRegionShared), owned by one handle (a second handle of the same process is
//    refused too), allowed beyond the end of the file, dropped when the handle is closed.
//  * A write lock needs a descriptor open for writing. A handle opened read-only is therefore
//    opened for reading and writing when the file's permissions allow it; the primitives refuse
//    writes through it themselves (-201). When the file cannot be opened for writing, the handle
//    is read-only at system level and its region locks are read locks: they still exclude every
//    writer's lock, and two such read-only handles (which can never write) may lock the same
//    region.
//  * A file that another handle holds open counts as absent for IoExists; rename and delete
//    refuse a file that another handle holds open (they take the exclusive sharing lock first,
//    through a read-only or, for a file this process may not read, a write-only descriptor).
//    A file this process may neither read nor write is refused too (access denied), since
//    whether another handle holds it open cannot be told.
//  * Rename never replaces an existing target, as on the original platform (the target's data
//    could belong to another process); the refusal answers 0xC000 + 183. IoReplace is the one
//    rename that replaces, for a finished work file taking the place of the file it rebuilds.
//  * Work files (IoCreateWorkFile) have no name, or lose it at once, so that they vanish with
//    their handle even when the process is killed.
//  * Region locks follow the original's exact-region rules: a lock that overlaps one the same
//    handle already holds is refused (-279) without a system call, since the system would merge
//    the two; an unlock must name a held region exactly. An unlock that only partly overlaps a
//    held region is refused before the system call (the system would split the held lock); one
//    that overlaps nothing held calls the system and answers -279, as the original's does.
//    A zero-length region (which the system reads as "to the end of all offsets") is refused.
//  * Every descriptor is opened with O_CLOEXEC and O_NONBLOCK (so that a FIFO or device given as
//    a name cannot hang an open); only regular files are opened (-240 otherwise).
//  * Files of 4 GB and more cannot be described by the 32-bit lengths: IoSize answers -204.
//
// Tests inject faults by installing an IoBackend (below) that overrides single system calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "system/posix_files.h"
#include "table/engine_error.h"

using SysHandle = int;                 // the system file handle (a descriptor)
constexpr SysHandle kNoSysHandle = -1;  // "not open"

// Open-mode bits of IoOpen.
constexpr uint32_t kOpenReadOnly = 0x100;  // read access only (else read and write)
constexpr uint32_t kOpenShared = 0x400;    // others may open the file too (else exclusive)

// Bits of the caller's flag word that IoOpen sets or clears to match the open.
constexpr uint16_t kHandleFlagReadOnly = 0x01;
constexpr uint16_t kHandleFlagShared = 0x04;

// The platform's error numbers (PlatformError) and PlatformErrorOf, the one place where errno
// becomes one of them, are in system/posix_files.h, shared with the host stand-in.

[[nodiscard]] int32_t IoOpen(SysHandle* out, const char* name, uint32_t mode, uint16_t* flags);
[[nodiscard]] int32_t IoCreate(SysHandle* out, const char* name);
// Creates a file that must not exist yet (O_EXCL), exclusive like IoCreate. When it exists,
// answers -246 and sets *existed; used to take temporary names.
[[nodiscard]] int32_t IoCreateNew(SysHandle* out, const char* name, bool* existed);
[[nodiscard]] int32_t IoRead(SysHandle h, void* buffer, uint32_t count);
[[nodiscard]] int32_t IoWrite(SysHandle h, const void* buffer, uint32_t count, int16_t commit);
// Positioned transfers: as IoRead and IoWrite (the same answers, the same short-read count in
// the engine state), at `offset` instead of the handle's position, which they leave alone.
// One system call per transfer where the system delivers it whole, against a seek plus a
// transfer; for readers that walk a file in blocks.
[[nodiscard]] int32_t IoReadAt(SysHandle h, void* buffer, uint32_t count, uint64_t offset);
[[nodiscard]] int32_t IoWriteAt(SysHandle h, const void* buffer, uint32_t count, uint64_t offset,
                                int16_t commit);
[[nodiscard]] int32_t IoSeek(SysHandle h, uint32_t offset);
int32_t IoTell(SysHandle h, uint32_t* position);
[[nodiscard]] int32_t IoSize(SysHandle h, uint32_t* length);
int32_t IoAtEnd(SysHandle h, uint8_t* atEnd);
[[nodiscard]] int32_t IoTruncate(SysHandle h, uint32_t length);
[[nodiscard]] int32_t IoFlush(SysHandle h);
int32_t IoClose(SysHandle h);
// 0, or the warning 204 when the file could not be deleted (missing, held open elsewhere, or
// neither readable nor writable by this process).
int32_t IoDelete(const char* name);
// 0, -240 (access denied, also for a source this process may neither read nor write), -205
// (not found) or 0xC000 + the platform error number: 0xC020 (49184) while another handle holds
// the file open, 0xC0B7 when the target exists, 0xC003 when the target's directory is missing,
// 0xC011 across file systems, 0xC01F otherwise.
[[nodiscard]] int32_t IoRename(const char* from, const char* to);
// Renames `from` over `to`, replacing `to` when it exists; only for files this process made and
// holds for itself (a work file taking the place of the file it was built to replace). Both
// names are held under the exclusive sharing lock across the rename: a target that another
// handle holds open is refused with 0xC020 and left as it is. Answers as IoRename otherwise.
[[nodiscard]] int32_t IoReplace(const char* from, const char* to);
// Gives the file `from` the second name `to` (a hard link), which must not exist: the way to
// keep a backup of a file while it stays under its own name. Answers as IoRename; a file
// system that refuses hard links answers kIoLinkRefused, and the caller falls back to a rename.
[[nodiscard]] int32_t IoLink(const char* from, const char* to);
// IoLink's answer where the file system has no hard links (0xC000 + "not supported").
constexpr int32_t kIoLinkRefused = 0xC000 + 50;
// Turns a shared handle's sharing lock into the exclusive one without waiting, so that no other
// handle can open the file meanwhile. 0, or 0xC020 when another handle has the file open. The
// system drops the shared lock before it refuses, so a refusal takes it again at once;
// *sharedAgain tells whether that succeeded (false: the handle holds no sharing lock now, after
// another handle opened the file exclusively in that instant).
[[nodiscard]] int32_t IoUpgradeSharing(SysHandle h, bool* sharedAgain);
// Turns the exclusive sharing lock that IoUpgradeSharing took back into the shared one.
[[nodiscard]] int32_t IoDowngradeSharing(SysHandle h);
// A work file for reading and writing that vanishes when its handle is closed or the process
// dies: an unnamed file (O_TMPFILE) in `directory` ("" for the current one) where the file
// system allows it; otherwise the file `fallbackName` (a free name, taken with O_EXCL), whose
// name is removed right after it is opened. -246 and *existed as IoCreateNew when the fallback
// name is taken; the caller then tries another one.
[[nodiscard]] int32_t IoCreateWorkFile(SysHandle* out, const char* directory,
                                       const char* fallbackName, bool* existed);
// 1 when the file exists and no other handle holds it open, else 0. Never touches the engine
// error.
int IoExists(const char* name);
// unlock = 0 locks, non-zero unlocks. One attempt; -260 when the lock table is full, -279 when
// the system refuses.
[[nodiscard]] int32_t IoLockRegion(SysHandle h, int unlock, uint32_t offset, uint32_t length);
// A shared (read) lock on a region: it coexists with other handles' shared locks and keeps
// out every exclusive one (and is kept out by one). Same rules and answers as IoLockRegion; it
// is released with IoLockRegion(h, 1, offset, length).
[[nodiscard]] int32_t IoLockRegionShared(SysHandle h, uint32_t offset, uint32_t length);
// Which kind of lock other handles hold on a region, as the system sees it at this moment (the
// handle's own locks do not count): 0 with *holder, or -279 when the system cannot tell. The
// system names one of the locks in the way, so the kind is exact for a region of one byte, such
// as a lock byte. One system call (F_OFD_GETLK), no lock is taken.
enum class RegionHolder : uint8_t { kNone, kShared, kExclusive };
[[nodiscard]] int32_t IoRegionHolder(SysHandle h, uint32_t offset, uint32_t length,
                                     RegionHolder* holder);
// Whether another handle holds an exclusive lock on the region (IoRegionHolder's kExclusive):
// 0 with *exclusive (false: the region is free or held only by shared locks), or -279.
[[nodiscard]] int32_t IoRegionHeldExclusively(SysHandle h, uint32_t offset, uint32_t length,
                                              bool* exclusive);

// True when the handle was opened with read access only (its writes are refused).
bool IoIsReadOnly(SysHandle h);

// The system calls under the primitives. The default implementation calls POSIX; tests derive
// from it and override single calls to fail them (short reads, failed writes, flushes, locks).
class IoBackend {
 public:
  virtual ~IoBackend() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buffer, size_t count);
  virtual ssize_t Write(int fd, const void* buffer, size_t count);
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Stat(int fd, struct stat* st);
  virtual int Truncate(int fd, off_t length);
  virtual int Sync(int fd);
  virtual int Close(int fd);
  virtual int Unlink(const char* path);
  // Renames without replacing an existing target (EEXIST then).
  virtual int Rename(const char* from, const char* to);
  // Renames, replacing an existing target.
  virtual int Replace(const char* from, const char* to);
  // A second name for a file (link(2)); never replaces.
  virtual int Link(const char* from, const char* to);
  virtual int Flock(int fd, int operation);
  // F_OFD_SETLK with the given lock description.
  virtual int RegionLock(int fd, struct flock* lock);
  // F_OFD_GETLK: the lock description is replaced by a conflicting lock, or its type by F_UNLCK.
  virtual int RegionLockQuery(int fd, struct flock* lock);
};

// Installs a backend (null restores the POSIX one); answers the previous one. Not owned.
IoBackend* IoSetBackend(IoBackend* backend);
IoBackend& IoSystem();
