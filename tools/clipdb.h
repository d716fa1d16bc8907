// The clipdb command-line tool: what every command shares.
//
// Exit status: 0 success; 1 when `check` finds faults; 2 when a file cannot be opened or read,
// and for a command line the tool cannot use (both with one line on standard error).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/text_encoding.h"

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitFailure = 2;

// What `clipdb --version` shows.
constexpr const char* kClipdbVersion = "1.0.0";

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
// The same with plain words before the engine's message:
// "clipdb: FILE: WORDS: MESSAGE (engine error CODE)".
int ReportEngineFailure(const std::string& file, const std::string& words, int32_t code);
// "clipdb: FILE: TEXT" for failures that are the tool's own findings.
int ReportFailure(const std::string& file, const std::string& text);

// "clipdb: FILE: warning: TEXT" on standard error, for findings that do not stop a command.
void ReportWarning(const std::string& file, const std::string& text);
// "clipdb: FILE: note: TEXT" on standard error, for choices the tool made on its own.
void ReportNote(const std::string& file, const std::string& text);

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
int RunExport(const CommandArgs& args);

// The commands' work, also used by the demo. A negative limit shows everything.
int ShowInfo(const std::string& path);
int DumpTable(const std::string& path, bool memos, int32_t maxRecords,
              const EncodingRequest& encoding = {});
int ListKeys(const std::string& path, bool reverse, int64_t maxEntries,
             const EncodingRequest& encoding = {});
// "clipdb COMMAND: PROBLEM" and the command's usage line on standard error (kExitFailure).
int ReportUsageError(const char* command, const std::string& problem);
// The --encoding option of a command line (raw when absent); false after reporting a value
// the tool does not know (as a usage error of `command`).
[[nodiscard]] bool EncodingOption(const CommandArgs& args, const char* command,
                                  EncodingRequest* request);
// `progress`: whether a comparison with the table shows a progress bar (see progress.h).
int CheckIndex(const std::string& path, bool withTable, const std::string& tablePath,
               const CommandArgs* progress = nullptr);
int BuildIndex(const std::string& tablePath, const std::string& indexPath,
               const std::string& expression, bool unique, bool descending);

// Reports a directory given where a file is wanted; kExitOk when the path is no directory.
int RefuseDirectory(const std::string& path);
