// The file-system statements of `clipdb run`: what another program does to the files while
// the driver works on them, without writing that program.
//
//   RAWLOCK path offset length    a write lock (a read lock on a file that cannot be opened for
//   RAWUNLOCK path offset length  writing) on the runner's own descriptor of the file, an
//                                 open-file-description lock as other programs take them; it
//                                 does not wait
//   HOLDOPEN path shared|exclusive  the sharing lock (flock) that another program's open takes
//   CLOSEHELD path                  closes that descriptor
//   TOUCH path                      creates the file or updates its time
//   CD dir, FILES [pattern], WAITFOR path seconds
//
// Codes, in the host's numbering: 0 done, 2 the file does not exist, 5 refused (another holds
// a conflicting lock, or nothing to release), 90 any other failure of the file system.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int32_t kRunDone = 0;
constexpr int32_t kRunNoFile = 2;
constexpr int32_t kRunRefused = 5;
constexpr int32_t kRunFileSystem = 90;

class RunFileSystem {
 public:
  RunFileSystem() = default;
  ~RunFileSystem();
  RunFileSystem(const RunFileSystem&) = delete;
  RunFileSystem& operator=(const RunFileSystem&) = delete;

  int32_t RawLock(const std::string& path, int64_t offset, int64_t length);
  int32_t RawUnlock(const std::string& path, int64_t offset, int64_t length);
  int32_t HoldOpen(const std::string& path, bool exclusive);
  int32_t CloseHeld(const std::string& path);
  int32_t Touch(const std::string& path);
  int32_t ChangeDirectory(const std::string& path);
  // "FILE name size" for each file the pattern matches, sorted by name.
  std::vector<std::string> Files(const std::string& pattern);
  // Waits until the path exists; false when `seconds` pass first.
  bool WaitFor(const std::string& path, int64_t seconds);

 private:
  int Descriptor(const std::string& path, int32_t* code, bool* writable);
  struct LockFile {
    int fd;
    bool writable;
  };
  std::map<std::string, LockFile> lockFiles_;  // by absolute path
  std::map<std::string, int> held_;            // by absolute path
};
