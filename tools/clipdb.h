// The clipdb command-line tool: what every command shares.
//
// Exit status: 0 success; 1 when `check` finds faults; 2 when a file cannot be opened or read,
// and for a command line the tool cannot use (both with one line on standard error).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitFailure = 2;

// A command line after the command's name: positional arguments in order, options by name
// ("--memos" -> "", "--table X" -> "X").
struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Option(const std::string& option) const {
    auto found = options.find(option);
    return found == options.end() ? std::string() : found->second;
  }
};

// The one form of a failure message: "clipdb: FILE: MESSAGE (engine error CODE)" on standard
// error. Answers kExitFailure so that callers can return it.
int ReportEngineFailure(const std::string& file, int32_t code);
// "clipdb: FILE: TEXT" for failures that are the tool's own findings.
int ReportFailure(const std::string& file, const std::string& text);

// "clipdb: FILE: warning: TEXT" on standard error, for findings that do not stop a command.
void ReportWarning(const std::string& file, const std::string& text);

// Opens the engines' shared state for one command; EngineShutdown closes whatever is left.
class EngineSession {
 public:
  EngineSession();
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  int32_t status() const { return status_; }

 private:
  int32_t status_;
};

// The commands. Each gets its arguments checked for number and options by the frame.
int RunInfo(const CommandArgs& args);
int RunDump(const CommandArgs& args);
int RunKeys(const CommandArgs& args);
int RunCheck(const CommandArgs& args);
int RunIndex(const CommandArgs& args);
int RunDemo(const CommandArgs& args);
int RunRun(const CommandArgs& args);
int RunDeclare(const CommandArgs& args);

// The commands' work, also used by the demo. A negative limit shows everything.
int ShowInfo(const std::string& path);
int DumpTable(const std::string& path, bool memos, int32_t maxRecords);
int ListKeys(const std::string& path, bool reverse, int64_t maxEntries);
int CheckIndex(const std::string& path, bool withTable, const std::string& tablePath);
int BuildIndex(const std::string& tablePath, const std::string& indexPath,
               const std::string& expression, bool unique, bool descending);

// Reports a directory given where a file is wanted; kExitOk when the path is no directory.
int RefuseDirectory(const std::string& path);
