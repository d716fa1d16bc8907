#include "hostif/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_chars.h"
#include "system/posix_files.h"

namespace {

constexpr int32_t kHostNotFound = 2;
constexpr int32_t kHostPathNotFound = 3;
constexpr int32_t kHostTooManyFiles = 4;
constexpr int32_t kHostAccessDenied = 5;
constexpr int32_t kHostInvalidFilename = 45;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` equal to `part` without regard to ASCII case (the smallest in byte order
// when several are), or "" when none is.
std::string FindIgnoringCase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (const struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, part.c_str()) != 0) continue;
    if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  ::closedir(d);
  return best;
}

// Resolves every part that does not exist as written; stops resolving at the first part that
// exists in no case (the rest is kept as written).
std::string Resolve(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string done = path[0] == '/' ? "/" : "";
  size_t at = done.size();
  bool resolving = true;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty()) {
      if (resolving && part != "." && part != ".." && !Exists(done + part)) {
        std::string found = FindIgnoringCase(done, part);
        if (found.empty()) {
          resolving = false;
        } else {
          part = found;
        }
      }
      done += part;
    }
    if (slash < path.size()) done += '/';
    at = slash + 1;
  }
  return done;
}

std::string WithSlashes(const char* name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// The host's file codes are the platform's numbers for a missing file, a missing directory and
// too many open files; every other failure is "access denied".
int32_t HostCodeOf(int err, const char* path) {
  const int32_t e = PlatformErrorOf(err, path);
  static_assert(kSysNotFound == kHostNotFound && kSysPathNotFound == kHostPathNotFound &&
                kSysTooManyFiles == kHostTooManyFiles);
  return (e == kSysNotFound || e == kSysPathNotFound || e == kSysTooManyFiles) ? e
                                                                              : kHostAccessDenied;
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Copies the bytes of `in` (from its start) over the emptied `out`. Answers 0 or a host code.
int32_t CopyBytes(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kHostAccessDenied;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return kHostAccessDenied;
      done += w;
    }
  }
}

// Copies the whole of the open source `in` into `target`. A fresh target must not exist yet
// (O_EXCL: a rename never replaces a file) and *created tells that this call made it;
// otherwise the target is emptied only once nobody else holds it, which also refuses a copy
// of a file onto itself. Answers 0 or a host code.
int32_t CopyInto(int in, const char* target, bool fresh, bool* created) {
  *created = false;
  if (::lseek(in, 0, SEEK_SET) != 0) return kHostAccessDenied;
  Fd out(::open(target, O_WRONLY | O_CREAT | (fresh ? O_EXCL : 0) | kOpenFlags, 0666));
  if (out.get() < 0) return errno == EEXIST ? kHostAccessDenied : HostCodeOf(errno, target);
  *created = fresh;
  if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(out.get(), 0) != 0) {
    return kHostAccessDenied;
  }
  return CopyBytes(in, out.get());
}

int32_t CopyFile(const char* source, const char* target) {
  Fd in(::open(source, O_RDONLY | kOpenFlags));
  if (in.get() < 0) return HostCodeOf(errno, source);
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kHostAccessDenied;
  if (::flock(in.get(), LOCK_SH | LOCK_NB) != 0) return kHostAccessDenied;
  bool created = false;
  return CopyInto(in.get(), target, false, &created);
}

// Across file systems: a copy from the source already held exclusively (a second open of it
// would be refused by that very lock), then the source is removed. A failed copy removes the
// partial target it created.
int32_t MoveAcrossFileSystems(int in, const char* source, const char* target) {
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return kHostAccessDenied;
  bool created = false;
  int32_t r = CopyInto(in, target, true, &created);
  if (r != 0) {
    if (created) ::unlink(target);
    return r;
  }
  return ::unlink(source) == 0 ? 0 : kHostAccessDenied;
}

int32_t RenameFile(const char* source, const char* target) {
  // Held exclusively across the rename, so that no other handle has the file open.
  Fd in(::open(source, O_RDONLY | kOpenFlags));
  if (in.get() < 0) return HostCodeOf(errno, source);
  if (::flock(in.get(), LOCK_EX | LOCK_NB) != 0) return kHostAccessDenied;
  if (RenameNoReplace(source, target) == 0) return 0;
  const int err = errno;
  if (err != EXDEV) return HostCodeOf(err, target);  // an existing target: access denied
  return MoveAcrossFileSystems(in.get(), source, target);
}

}  // namespace

extern "C" {

int32_t drv_ChkName(const char* name, char* output, const char* extension, int32_t /*flag*/) {
  if (output != nullptr) output[0] = '\0';
  if (name == nullptr || name[0] == '\0' || output == nullptr) return kHostInvalidFilename;
  try {
    std::string path = WithSlashes(name);
    if (path.back() == '/') return kHostInvalidFilename;
    const size_t base = path.find_last_of('/') + 1;  // npos + 1 == 0
    if (extension != nullptr && extension[0] != '\0' &&
        path.find('.', base) == std::string::npos) {
      std::string ext = extension[0] == '.' ? extension : std::string(".") + extension;
      for (char& c : ext) c = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(c)));
      path += ext;
    }
    path = Resolve(path);
    if (path.size() + 1 > kDrvNameSize) return kHostInvalidFilename;
    std::memcpy(output, path.c_str(), path.size() + 1);
    return 0;
  } catch (...) {
    output[0] = '\0';
    return kHostInvalidFilename;
  }
}

int32_t drv_CopyOrRenameFile(const char* source, const char* target, int32_t rename) {
  if (source == nullptr || target == nullptr || source[0] == '\0' || target[0] == '\0') {
    return kHostNotFound;
  }
  try {
    const std::string from = WithSlashes(source);
    const std::string to = WithSlashes(target);
    return rename ? RenameFile(from.c_str(), to.c_str()) : CopyFile(from.c_str(), to.c_str());
  } catch (...) {
    return kHostAccessDenied;
  }
}

int32_t drv_PathIsDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  try {
    std::string p = WithSlashes(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    return ::stat(Resolve(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

char* drv_Strup(char* text) {
  if (text == nullptr) return nullptr;
  for (char* c = text; *c; ++c) *c = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(*c)));
  return text;
}
}
