// Running a parsed script of `clipdb run` against the loaded driver: each statement's work and
// its output lines; "=>" checks and --stop.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/statements.h"
#include "tools/run_declaration.h"
#include "tools/run_files.h"
#include "tools/run_processes.h"
#include "tools/run_script.h"

struct RunOptions {
  bool stop = false;
  bool timing = false;
  bool raw = false;
  std::string scriptName;
  std::vector<std::string> passOn;  // --driver and --settings, for SPAWN
};

// Exit statuses of a run.
constexpr int kRunExitOk = 0;
constexpr int kRunExitMismatch = 1;
constexpr int kRunExitUnreadable = 2;
constexpr int kRunExitTimeout = 3;

class RunSession {
 public:
  RunSession(RunDeclaration& declaration, DriverEntry entry, const RunOptions& options);
  // Ends the run as a host program ends: DESTROY for every file the driver holds a block of,
  // so that the driver closes what is open and frees its blocks.
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Runs the statements in order; answers the exit status of the run.
  int Run(const std::vector<RunStatement>& statements);

 private:
  // What a statement left: its code (for those that give one) and its answer as printed.
  struct Outcome {
    bool hasCode = false;
    int32_t code = 0;
    bool hasAnswer = false;
    std::string answer;
    bool printLine = false;  // the "STATEMENT -> CODE" line is written
  };
  Outcome Execute(const RunStatement& s, long long* milliseconds);
  Outcome FileStatement(const RunStatement& s, long long* milliseconds);
  Outcome RunnerStatement(const RunStatement& s);
  std::string AnswerText(const RunStatement& s);
  std::string Address(uintptr_t address);

  RunDeclaration& declaration_;
  Statements statements_;
  RunOptions options_;
  RunFileSystem files_;
  RunProcesses processes_;
  std::map<std::string, uintptr_t> states_;
  std::map<uintptr_t, int> addresses_;
};
