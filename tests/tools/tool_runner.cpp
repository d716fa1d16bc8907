/*
 * Starts the tool with fork and execve and gathers its two output streams through pipes until both
 * close or a deadline passes, then reaps it and translates its wait status. Both public runners
 * share this path and differ only in the deadline: the safety limit marks the result as hung,
 * while a requested delay leaves SIGKILL as the signal. The line and tab splitters serve tests
 * that pick the collected text apart.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace {

// Far beyond what any command takes on the fixtures, sanitizers included.
constexpr auto kSafetyLimit = std::chrono::seconds(120);

// The environment of the child: ours, with the sanitizers' exit status set apart from the
// tool's own (1 for faults found, 2 for failures), so that a sanitizer report can never pass
// for an expected outcome.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  // The names keep their "=", so that the prefix comparison below matches whole names and not
  // longer ones that begin alike.
  std::vector<std::string> replaced = {"ASAN_OPTIONS=", "UBSAN_OPTIONS="};
  for (const std::string& entry : extra) replaced.push_back(entry.substr(0, entry.find('=') + 1));
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    bool keep = true;
    for (const std::string& name : replaced) {
      keep = keep && std::strncmp(*entry, name.c_str(), name.size()) != 0;
    }
    if (keep) env.push_back(*entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* old = std::getenv(name);
    std::string value = std::string(name) + "=" + (old && *old ? std::string(old) + ":" : "");
    // Comes after the inherited options because the last setting of a flag wins: "detect_leaks=0"
    // becomes "detect_leaks=0:exitcode=86".
    env.push_back(value + "exitcode=" + std::to_string(kSanitizerExit));
  }
  return env;
}

}  // namespace

namespace {

// Runs the tool; a child still running after `killAfter` (when given) is killed with SIGKILL.
ToolResult Run(const std::vector<std::string>& args, const std::string& workDir,
               const std::vector<std::string>& environment,
               std::optional<std::chrono::microseconds> killAfter) {
  ToolResult result;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec removes the original descriptors at execve, while the copies made by dup2 stay
  // open as the tool's output.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<std::string> argvText;
  argvText.push_back(CLIPDB_PATH);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argvText, which must not change or go away before execve.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = ChildEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    int nullInput = open("/dev/null", O_RDONLY);
    if (nullInput >= 0) dup2(nullInput, STDIN_FILENO);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // test process.
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + (killAfter ? *killAfter : Clock::duration(kSafetyLimit));
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.hung = !killAfter;
      kill(pid, SIGKILL);
      break;
    }
    // Rounds up to whole milliseconds: 300 microseconds left wait 1 ms, where 0 would make the
    // loop spin until the deadline.
    int ready = poll(fds, 2, static_cast<int>((left.count() + 999) / 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since output may still be in the pipe; only a read of 0 bytes
      // tells its end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream goes on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Waits after a kill too, which leaves no zombie and supplies the status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // The SIGKILL of the safety limit is this runner's own, so it is told by `hung` alone.
  if (result.hung) result.signal = 0;
  return result;
}

}  // namespace

ToolResult RunClipdb(const std::vector<std::string>& args, const std::string& workDir,
                     const std::vector<std::string>& environment) {
  return Run(args, workDir, environment, std::nullopt);
}

ToolResult RunClipdbKilledAfter(const std::vector<std::string>& args,
                                std::chrono::microseconds delay) {
  return Run(args, "", {}, delay);
}

// An empty text has no lines, and a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Empty fields are kept, also at the end: "a\t" gives two fields and an empty line gives one.
std::vector<std::string> TabFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}
