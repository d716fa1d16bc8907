// Other processes of a run: SPAWN starts another `clipdb run` (this same executable, with the
// driver and settings of this run) whose standard output goes to NAME.out and standard error to
// NAME.err in the current directory; WAIT waits for it. CHECK runs `clipdb check` in a process
// of its own and reads what it writes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// The path of this executable (read once, before any CD).
const std::string& SelfExecutable();

class RunProcesses {
 public:
  // The options every spawned run passes on (--driver PATH, --settings FILE).
  explicit RunProcesses(std::vector<std::string> passOn) : passOn_(std::move(passOn)) {}
  // Waits for the spawned runs that no WAIT waited for.
  ~RunProcesses();
  RunProcesses(const RunProcesses&) = delete;
  RunProcesses& operator=(const RunProcesses&) = delete;

  // 0, or 90 when the process cannot be started (or the output file not made).
  int Spawn(const std::string& name, const std::string& declaration, const std::string& script);
  // The exit status of the spawned run (128 + signal when a signal ended it), -1 when unknown.
  int Wait(const std::string& name);

  // Ends every spawned run still going and waits for it (a run that ends early).
  void EndAll();

  // Signals every spawned run still going (async-signal-safe: used when a run times out).
  static void KillAllFromSignal();

 private:
  std::vector<std::string> passOn_;
  std::map<std::string, pid_t> running_;
};

// Runs an executable with the arguments and collects its standard output and standard error.
// Answers its exit status (-1 when it could not run).
int RunCollecting(const std::string& executable, const std::vector<std::string>& arguments,
                  std::string* out, std::string* err);
