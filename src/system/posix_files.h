// The operating-system file calls that the file primitives (src/table/io) and the host
// stand-in (host/file_names) share, so that each is written once: errno read as the original
// platform's error numbers, and the rename that never replaces its target.
//
// It depends on POSIX and the standard library only: the engines include it through io.h, and
// the host stand-in, which includes no engine, includes it directly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

// The platform's error numbers that the engine codes and the host's file codes are derived from.
enum PlatformError : int32_t {
  kSysNotFound = 2,
  kSysPathNotFound = 3,
  kSysTooManyFiles = 4,
  kSysAccessDenied = 5,
  kSysInvalidAccess = 12,
  kSysNotSameDevice = 17,   // rename across file systems
  kSysSharingViolation = 32,
  kSysAlreadyExists = 183,  // rename onto an existing name
  kSysOther = 31,           // "general failure": every errno without a closer number
};

// True when the directory part of `path` does not exist (or is no directory); false for a name
// without a directory part.
inline bool ParentDirectoryMissing(const char* path) {
  try {
    std::string dir(path);
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return false;
    dir.resize(slash == 0 ? 1 : slash);
    struct stat st;
    return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  } catch (const std::bad_alloc&) {
    return false;  // reported as a missing file rather than a missing directory
  }
}

// The one place where errno becomes the platform's error number. `path` (may be null) lets a
// missing file be told from a missing directory.
inline int32_t PlatformErrorOf(int err, const char* path) {
  switch (err) {
    case ENOENT:
      return path && ParentDirectoryMissing(path) ? kSysPathNotFound : kSysNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kSysPathNotFound;
    case EMFILE:
    case ENFILE:
      return kSysTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kSysAccessDenied;
    case EINVAL:
    case EBADF:
      return kSysInvalidAccess;
    case EWOULDBLOCK:
      return kSysSharingViolation;
    case EEXIST:
    case ENOTEMPTY:
      return kSysAlreadyExists;
    case EXDEV:
      return kSysNotSameDevice;
    default:
      return kSysOther;
  }
}

// Renames without ever replacing an existing target (the target's data could belong to another
// process): 0, or -1 with errno (EEXIST when the target exists). File systems without
// RENAME_NOREPLACE are served by a test first, a narrow race, since nothing better exists there.
inline int RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}
