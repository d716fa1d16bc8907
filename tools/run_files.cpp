/*
 * Locks, touches and lists files for a script and turns errno into a small set of result codes.
 * Range locks and whole-file locks use separate descriptors: Descriptor opens one per path for
 * RawLock and RawUnlock and keeps it until destruction, while HoldOpen keeps its own until
 * CloseHeld. Both maps are keyed by the resolved path.
 */
#include "tools/run_files.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace {

// fcntl may report a conflicting lock as EAGAIN or EACCES, so both mean refused. An open denied by
// permissions gives the same code.
int32_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: return kRunNoFile;
    case EAGAIN: case EACCES: return kRunRefused;
    default: return kRunFileSystem;
  }
}

// The path a descriptor is kept by: absolute, so that a CD does not change which file it is.
std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath needs an existing file; for a missing one the path stays as written.
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

}  // namespace

RunFileSystem::~RunFileSystem() {
  for (auto& entry : lockFiles_) ::close(entry.second.fd);
  for (auto& entry : held_) ::close(entry.second);
}

int RunFileSystem::Descriptor(const std::string& path, int32_t* code, bool* writable) {
  const std::string key = Absolute(path);
  auto found = lockFiles_.find(key);
  // Open-file-description locks belong to one open of the file. A second open of the same path
  // would conflict with the runner's own earlier locks and could not release them.
  if (found != lockFiles_.end()) {
    *writable = found->second.writable;
    return found->second.fd;
  }
  bool canWrite = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    canWrite = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *code = CodeOfErrno(errno);
    return -1;
  }
  lockFiles_[key] = {fd, canWrite};
  *writable = canWrite;
  return fd;
}

int32_t RunFileSystem::RawLock(const std::string& path, int64_t offset, int64_t length) {
  int32_t code = kRunDone;
  bool writable = false;
  int fd = Descriptor(path, &code, &writable);
  if (fd < 0) return code;
  // The empty braces also set l_pid to 0, which F_OFD_SETLK requires.
  struct flock lock {};
  // fcntl refuses a write lock on a descriptor that is not open for writing.
  lock.l_type = writable ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 reaches to the end of the file, however far it grows.
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return CodeOfErrno(errno);
  return kRunDone;
}

int32_t RunFileSystem::RawUnlock(const std::string& path, int64_t offset, int64_t length) {
  auto found = lockFiles_.find(Absolute(path));
  if (found == lockFiles_.end()) return kRunRefused;
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(found->second.fd, F_OFD_SETLK, &lock) != 0) return CodeOfErrno(errno);
  return kRunDone;
}

int32_t RunFileSystem::HoldOpen(const std::string& path, bool exclusive) {
  const std::string key = Absolute(path);
  if (held_.count(key)) return kRunRefused;  // one held open per path
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CodeOfErrno(errno);
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // The code is worked out before close, which may change errno.
    int32_t code = errno == EWOULDBLOCK ? kRunRefused : CodeOfErrno(errno);
    ::close(fd);
    return code;
  }
  held_[key] = fd;
  return kRunDone;
}

int32_t RunFileSystem::CloseHeld(const std::string& path) {
  auto found = held_.find(Absolute(path));
  if (found == held_.end()) return kRunRefused;
  ::close(found->second);
  held_.erase(found);
  return kRunDone;
}

int32_t RunFileSystem::Touch(const std::string& path) {
  // Without O_TRUNC an existing file keeps its contents.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return CodeOfErrno(errno);
  // Opening an existing file does not change its times, so they are set to now explicitly.
  int32_t code = ::futimens(fd, nullptr) == 0 ? kRunDone : CodeOfErrno(errno);
  ::close(fd);
  return code;
}

int32_t RunFileSystem::ChangeDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? kRunDone : CodeOfErrno(errno);
}

std::vector<std::string> RunFileSystem::Files(const std::string& pattern) {
  std::vector<std::string> lines;
  glob_t found{};
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    std::vector<std::string> names(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    // glob orders names by the locale; this gives plain byte order everywhere.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat info;
      if (::stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      lines.push_back("FILE " + name + " " + std::to_string(static_cast<long long>(info.st_size)));
    }
  }
  ::globfree(&found);
  return lines;
}

bool RunFileSystem::WaitFor(const std::string& path, int64_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The path is tested before the deadline, so even 0 seconds gives one test.
    if (::access(path.c_str(), F_OK) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
