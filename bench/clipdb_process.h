// Whole clipdb processes for the benchmarks that time the tool as users run it. The tool is
// CLIPDB_PATH, or the build the environment variable CLIPDB names (an earlier version, say).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline const char* ClipdbPath() {
  const char* chosen = std::getenv("CLIPDB");
  return chosen != nullptr && *chosen != '\0' ? chosen : CLIPDB_PATH;
}

// Runs clipdb with the arguments, standard output to `out` (a path), and waits for it; the
// exit status, or -1.
inline int RunClipdb(const std::vector<std::string>& args, const char* out) {
  const char* const tool = ClipdbPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadWhole(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}
