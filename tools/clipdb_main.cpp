// clipdb: inspect, dump, walk, check and build Clipper data sets (DBF tables, NTX indexes,
// DBT memo files) through the engines.
//
// The command line is: clipdb COMMAND ARGUMENTS... [OPTIONS]. Options may stand anywhere after
// the command; "--" ends them. Each command names what is missing when called short.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table/engine_error.h"
#include "table/engine_state.h"
#include "tools/clipdb.h"

namespace {

struct OptionSpec {
  const char* name;   // "--memos"
  const char* value;  // name of its value ("TABLE.DBF"), or null for a flag
};

struct CommandSpec {
  const char* name;
  std::vector<const char*> required;  // positional arguments that must be given
  std::vector<const char*> optional;  // positional arguments that may follow them
  std::vector<OptionSpec> options;
  const char* summary;
  int (*run)(const CommandArgs&);
};

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"info", {"FILE"}, {}, {}, "the header of a DBF, NTX or DBT file", RunInfo},
      {"dump", {"TABLE.DBF"}, {}, {{"--memos", nullptr}},
       "the records in record order (--memos: with their memo texts)", RunDump},
      {"keys", {"INDEX.NTX"}, {}, {{"--reverse", nullptr}},
       "the index entries in key order (--reverse: from the last one)", RunKeys},
      {"check", {"INDEX.NTX"}, {}, {{"--table", "TABLE.DBF"}},
       "the index's structure (--table: and its keys against the table)", RunCheck},
      {"index", {"TABLE.DBF", "INDEX.NTX", "EXPRESSION"}, {},
       {{"--unique", nullptr}, {"--descending", nullptr}},
       "builds an index over the table in bulk", RunIndex},
      {"run", {"DECLARATION.json"}, {"SCRIPT"},
       {{"--driver", "PATH"}, {"--settings", "FILE"}, {"--stop", nullptr},
        {"--timeout", "SECONDS"}, {"--timing", nullptr}, {"--raw", nullptr}},
       "runs a script of file statements through the driver (standard input without SCRIPT "
       "or with -)",
       RunRun},
      {"declare", {"TABLE.DBF"}, {"INDEX.NTX..."}, {},
       "writes the declaration that opens an existing table and its indexes with `run`",
       RunDeclare},
      {"demo", {}, {"DIR"}, {},
       "makes a small sample data set (in DIR or a new temporary directory) and shows it",
       RunDemo},
  };
  return commands;
}

std::string Synopsis(const CommandSpec& command) {
  std::string text = std::string("clipdb ") + command.name;
  for (const char* arg : command.required) text += std::string(" ") + arg;
  for (const char* arg : command.optional) text += std::string(" [") + arg + "]";
  for (const OptionSpec& option : command.options) {
    text += std::string(" [") + option.name;
    if (option.value) text += std::string(" ") + option.value;
    text += "]";
  }
  return text;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: clipdb COMMAND ARGUMENTS...\n\ncommands:\n");
  for (const CommandSpec& command : Commands()) {
    std::fprintf(out, "  %s\n      %s\n", Synopsis(command).c_str(), command.summary);
  }
  std::fprintf(out,
               "\nexit status: 0 success, 1 check found faults, 2 a file could not be opened or "
               "read, or the command line is wrong\n");
}

int UsageError(const CommandSpec& command, const std::string& problem) {
  std::fprintf(stderr, "clipdb %s: %s\nusage: %s\n", command.name, problem.c_str(),
               Synopsis(command).c_str());
  return kExitFailure;
}

const OptionSpec* FindOption(const CommandSpec& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Parses the arguments after the command's name. Answers -1 when they are usable, else the
// exit status (usage printed).
int ParseArgs(const CommandSpec& command, int argc, char** argv, CommandArgs* args) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::printf("usage: %s\n  %s\n", Synopsis(command).c_str(), command.summary);
      return kExitOk;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      std::string name = arg;
      std::string value;
      bool hasValue = false;
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        hasValue = true;
      }
      const OptionSpec* option = FindOption(command, name);
      if (!option) return UsageError(command, "unknown option " + name);
      if (option->value && !hasValue) {
        if (i + 1 >= argc) {
          return UsageError(command, std::string("missing argument ") + option->value +
                                         " after " + option->name);
        }
        value = argv[++i];
      } else if (!option->value && hasValue) {
        return UsageError(command, std::string("option ") + option->name + " takes no value");
      }
      args->options[name] = value;
    } else {
      args->positional.push_back(arg);
    }
  }
  size_t given = args->positional.size();
  if (given < command.required.size()) {
    std::string missing = "missing argument";
    if (command.required.size() - given > 1) missing += "s";
    for (size_t i = given; i < command.required.size(); ++i) {
      missing += std::string(" ") + command.required[i];
    }
    return UsageError(command, missing);
  }
  // An optional argument written "NAME..." may be given any number of times.
  const bool repeated = !command.optional.empty() &&
                        std::string(command.optional.back()).ends_with("...");
  if (!repeated && given > command.required.size() + command.optional.size()) {
    return UsageError(command,
                      "unexpected argument " + args->positional[command.required.size() +
                                                                command.optional.size()]);
  }
  return -1;
}

}  // namespace

int ReportEngineFailure(const std::string& file, int32_t code) {
  const char* message = EngineMessage(code);
  // The engines leave some codes without a text; the ones the tool meets get a plain one.
  if ((!message || !*message) && code == kErrLockRefused) message = "locked by another program";
  if (!message || !*message) message = "engine error";
  std::fprintf(stderr, "clipdb: %s: %s (engine error %d)\n", file.c_str(), message,
               static_cast<int>(code));
  return kExitFailure;
}

int ReportFailure(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "clipdb: %s: %s\n", file.c_str(), text.c_str());
  return kExitFailure;
}

void ReportWarning(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "clipdb: %s: warning: %s\n", file.c_str(), text.c_str());
}

int RefuseDirectory(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return ReportFailure(path, "is a directory");
  return kExitOk;
}

// 250 handle slots, as the driver uses; the date format is the engines' one form.
EngineSession::EngineSession() : status_(EngineStartup(255, 2)) {}
EngineSession::~EngineSession() { EngineShutdown(); }

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitFailure;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const CommandSpec& command : Commands()) {
    if (name != command.name) continue;
    CommandArgs args;
    int status = ParseArgs(command, argc - 2, argv + 2, &args);
    if (status >= 0) return status;
    EngineSession session;
    if (session.status() < 0) return ReportEngineFailure("engine start-up", session.status());
    status = command.run(args);
    std::fflush(stdout);
    return status;
  }
  std::fprintf(stderr, "clipdb: unknown command %s (clipdb --help lists the commands)\n",
               name.c_str());
  return kExitFailure;
}
