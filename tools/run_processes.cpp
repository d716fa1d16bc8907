/*
 * Starts child processes, waits for them and reduces their end to one number. RunProcesses runs
 * this same executable again with its output sent to files and tracks the children by name;
 * RunCollecting runs a given program and gathers its output through pipes. Both also enter their
 * pids in gSpawned, a fixed table of atomics that KillAllFromSignal can walk inside a signal
 * handler, where a map or a lock could not be used.
 */
#include "tools/run_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace {

// Pids of spawned runs, for the timeout's signal handler.
constexpr int kMaxSpawned = 64;
// Static storage starts at zero, and zero marks a free slot.
std::atomic<pid_t> gSpawned[kMaxSpawned];

// The exchange claims a slot only while it is still free. With all 64 taken the pid is not
// recorded.
void Remember(pid_t pid) {
  for (auto& slot : gSpawned) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void Forget(pid_t pid) {
  for (auto& slot : gSpawned) {
    // Set anew for each slot, because a failed exchange overwrites it with the slot's value.
    pid_t expected = pid;
    slot.compare_exchange_strong(expected, 0);
  }
}

// The pointers lead into the caller's strings, which must outlive the result. execv needs the
// closing null.
std::vector<char*> Argv(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

void ReadAll(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

const std::string& SelfExecutable() {
  static const std::string self = [] {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the length comes from its result.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("clipdb");
  }();
  return self;
}

// Waits for the children to end by themselves; EndAll is the one that sends SIGTERM first.
RunProcesses::~RunProcesses() {
  for (auto& entry : running_) {
    WaitFor(entry.second);
    Forget(entry.second);
  }
}

int RunProcesses::Spawn(const std::string& name, const std::string& declaration,
                        const std::string& script) {
  std::vector<std::string> arguments = {"run"};
  arguments.insert(arguments.end(), passOn_.begin(), passOn_.end());
  arguments.push_back("--");
  arguments.push_back(declaration);
  arguments.push_back(script);
  // Built before fork, so that the child need not allocate memory before execv.
  std::vector<char*> argv = Argv(SelfExecutable(), arguments);
  // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so the new
  // program keeps only its standard ones.
  int out = ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return 90;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) return 90;
  running_[name] = pid;
  Remember(pid);
  return 0;
}

void RunProcesses::EndAll() {
  for (auto& entry : running_) {
    ::kill(entry.second, SIGTERM);
    WaitFor(entry.second);
    Forget(entry.second);
  }
  running_.clear();
}

int RunProcesses::Wait(const std::string& name) {
  auto found = running_.find(name);
  if (found == running_.end()) return -1;
  int status = WaitFor(found->second);
  Forget(found->second);
  running_.erase(found);
  return status;
}

void RunProcesses::KillAllFromSignal() {
  for (auto& slot : gSpawned) {
    pid_t pid = slot.load();
    // The test matters: kill with pid 0 would signal the runner's own process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
}

int RunCollecting(const std::string& executable, const std::vector<std::string>& arguments,
                  std::string* out, std::string* err) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return -1;
  }
  std::vector<char*> argv = Argv(executable, arguments);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return -1;
  }
  Remember(pid);
  // The checker writes little to standard error: read standard output first, then the rest.
  ReadAll(outPipe[0], out);
  // Each read lasts until end of file, which can come only because the parent closed its write
  // ends above.
  ReadAll(errPipe[0], err);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // Waiting before reading could hang, with the child blocked on a full pipe.
  int status = WaitFor(pid);
  Forget(pid);
  return status;
}
