// Helpers of the file-primitive tests: a backend that counts and fails chosen system calls,
// small file helpers, and a second process that holds something while the test probes it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "table/engine_state.h"
#include "table/io.h"

// Counts every call and fails the ones a test arms. A failing call sets errno to `error`.
class FaultBackend : public IoBackend {
 public:
  int opens = 0, reads = 0, writes = 0, syncs = 0, locks = 0, renames = 0, unlinks = 0, flocks = 0;
  int preads = 0, pwrites = 0;

  int failOpenWithRdwr = 0;   // errno for O_RDWR opens (0: pass)
  uint32_t readLimit = 0;     // non-zero: each read delivers at most this many bytes
  int readFailAfter = -1;     // reads that succeed before every later one fails (EIO)
  uint32_t writeLimit = 0;    // non-zero: each write takes at most this many bytes
  int writeFailAfter = -1;    // writes that succeed before every later one fails
  bool writeReturnsZero = false;
  bool failSync = false;
  bool failLock = false;      // region locks refused with EAGAIN
  bool failSeek = false;
  bool failStat = false;
  bool failTruncate = false;
  bool failFlock = false;     // sharing lock refused with EWOULDBLOCK
  int lastFlock = 0;          // the operation of the last sharing lock asked for

  int Open(const char* path, int flags, mode_t mode) override {
    ++opens;
    if (failOpenWithRdwr && (flags & O_ACCMODE) == O_RDWR) return Fail(failOpenWithRdwr);
    return IoBackend::Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    ++reads;
    if (readFailAfter >= 0 && reads > readFailAfter) return Fail(EIO);
    if (readLimit && count > readLimit) count = readLimit;
    return IoBackend::Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    ++writes;
    if (writeFailAfter >= 0 && writes > writeFailAfter) return Fail(ENOSPC);
    if (writeReturnsZero) return 0;
    if (writeLimit && count > writeLimit) count = writeLimit;
    return IoBackend::Write(fd, buffer, count);
  }
  // Positioned transfers count and fail with the plain ones: `reads` and `writes` count every
  // transfer, `preads` and `pwrites` the positioned ones among them.
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    ++reads;
    ++preads;
    if (readFailAfter >= 0 && reads > readFailAfter) return Fail(EIO);
    if (readLimit && count > readLimit) count = readLimit;
    return IoBackend::PRead(fd, buffer, count, offset);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    ++writes;
    ++pwrites;
    if (writeFailAfter >= 0 && writes > writeFailAfter) return Fail(ENOSPC);
    if (writeReturnsZero) return 0;
    if (writeLimit && count > writeLimit) count = writeLimit;
    return IoBackend::PWrite(fd, buffer, count, offset);
  }
  off_t Seek(int fd, off_t offset, int whence) override {
    if (failSeek) return Fail(EINVAL);
    return IoBackend::Seek(fd, offset, whence);
  }
  int Stat(int fd, struct stat* st) override {
    if (failStat) return Fail(EIO);
    return IoBackend::Stat(fd, st);
  }
  int Truncate(int fd, off_t length) override {
    if (failTruncate) return Fail(EIO);
    return IoBackend::Truncate(fd, length);
  }
  int Sync(int fd) override {
    ++syncs;
    if (failSync) return Fail(EIO);
    return IoBackend::Sync(fd);
  }
  int Unlink(const char* path) override {
    ++unlinks;
    return IoBackend::Unlink(path);
  }
  int Rename(const char* from, const char* to) override {
    ++renames;
    return IoBackend::Rename(from, to);
  }
  int Flock(int fd, int operation) override {
    ++flocks;
    lastFlock = operation;
    if (failFlock) return Fail(EWOULDBLOCK);
    return IoBackend::Flock(fd, operation);
  }
  int RegionLock(int fd, struct flock* lock) override {
    ++locks;
    if (failLock) return Fail(EAGAIN);
    return IoBackend::RegionLock(fd, lock);
  }

 private:
  static int Fail(int e) {
    errno = e;
    return -1;
  }
};

// Installs a backend for one scope.
class ScopedBackend {
 public:
  explicit ScopedBackend(IoBackend* b) : previous_(IoSetBackend(b)) {}
  ~ScopedBackend() { IoSetBackend(previous_); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  IoBackend* previous_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `body` in a forked child that starts its own engine (it never uses a descriptor of the
// parent) and answers what body answered. `body` must not use GoogleTest macros.
inline int32_t InChild(const std::function<int32_t()>& body) {
  int p[2];
  if (::pipe(p) != 0) return INT32_MIN;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    int32_t r = EngineStartup(255, 15);
    if (r == 0) r = body();
    ssize_t ignored = ::write(p[1], &r, sizeof r);
    (void)ignored;
    ::_exit(0);
  }
  ::close(p[1]);
  int32_t r = INT32_MIN;
  if (::read(p[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = INT32_MIN;
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return r;
}

// A second process that runs `setup` (with its own engine), reports its result, and keeps
// whatever it opened or locked until Release() or destruction.
class HoldingPeer {
 public:
  explicit HoldingPeer(const std::function<int32_t()>& setup) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      int32_t r = EngineStartup(255, 15);
      if (r == 0) r = setup();
      ssize_t ignored = ::write(report[1], &r, sizeof r);
      char c;
      ignored = ::read(hold[0], &c, 1);  // returns when the parent closes its end
      (void)ignored;
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    holdFd_ = hold[1];
    if (::read(report[0], &result_, sizeof result_) != static_cast<ssize_t>(sizeof result_)) {
      result_ = INT32_MIN;
    }
    ::close(report[0]);
  }
  ~HoldingPeer() { Release(); }
  HoldingPeer(const HoldingPeer&) = delete;
  HoldingPeer& operator=(const HoldingPeer&) = delete;

  int32_t result() const { return result_; }
  // Lets the peer end (closing everything it held) and waits for it.
  void Release() {
    if (holdFd_ >= 0) ::close(holdFd_);
    holdFd_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int holdFd_ = -1;
  int32_t result_ = INT32_MIN;
};

// Opens a file in the calling process, for use inside InChild/HoldingPeer bodies.
inline int32_t OpenOnly(const std::string& path, uint32_t mode) {
  SysHandle h;
  uint16_t flags = 0;
  return IoOpen(&h, path.c_str(), mode, &flags);
}

inline int32_t OpenAndLock(const std::string& path, uint32_t offset, uint32_t length) {
  SysHandle h;
  uint16_t flags = 0;
  int32_t r = IoOpen(&h, path.c_str(), kOpenShared, &flags);
  if (r < 0) return r;
  return IoLockRegion(h, 0, offset, length);
}
