// clipdb: inspect, dump, walk, check, export and build Clipper data sets (DBF tables, NTX
// indexes, DBT memo files) through the engines.
//
// The command line is: clipdb COMMAND ARGUMENTS... [OPTIONS], parsed by CLI11. Options may stand
// anywhere after the command; "--" ends them. CLI11 finds the positional arguments, options and
// unknown words; the tool itself names what is missing or too much in its own fixed line forms
// ("clipdb CMD: missing argument X" and a usage line, exit 2), which other programs read.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "table/engine_error.h"
#include "table/engine_state.h"
#include "tools/clipdb.h"

namespace {

struct OptionForm {
  const char* name;   // "--memos"
  const char* value;  // name of its value ("TABLE.DBF"), or null for a flag
  const char* help;
  bool inSynopsis = true;  // false for the options several commands share
};

struct CommandForm {
  const char* name;
  std::vector<const char*> required;  // positional arguments that must be given
  std::vector<const char*> optional;  // positional arguments that may follow them
  std::vector<OptionForm> options;
  const char* summary;
  int (*run)(const CommandArgs&);
};

constexpr OptionForm kEncoding = {
    "--encoding", "CP",
    "converts stored text to UTF-8 from code page CP (cp437, cp850, cp852, cp866, cp1250, "
    "cp1251, cp1252), from the table's code-page byte (auto), or not at all (raw, the default)"};
constexpr OptionForm kProgress = {
    "--progress", nullptr, "shows progress on standard error even when it is no terminal",
    false};
constexpr OptionForm kQuiet = {"--quiet", nullptr, "shows no progress", false};

const std::vector<CommandForm>& Commands() {
  static const std::vector<CommandForm> commands = {
      {"info", {"FILE"}, {}, {}, "the header of a DBF, NTX or DBT file", RunInfo},
      {"dump", {"TABLE.DBF"}, {},
       {{"--memos", nullptr, "adds each memo's text after its field"}, kEncoding},
       "the records in record order (--memos: with their memo texts)", RunDump},
      {"keys", {"INDEX.NTX"}, {},
       {{"--reverse", nullptr, "from the last entry backwards"}, kEncoding},
       "the index entries in key order (--reverse: from the last one)", RunKeys},
      {"check", {"INDEX.NTX"}, {},
       {{"--table", "TABLE.DBF", "also checks every record's key against the index"},
        kProgress, kQuiet},
       "the index's structure (--table: and its keys against the table)", RunCheck},
      {"index", {"TABLE.DBF", "INDEX.NTX", "EXPRESSION"}, {},
       {{"--unique", nullptr, "one entry for each key value"},
        {"--descending", nullptr, "keys in descending order"}},
       "builds an index over the table in bulk", RunIndex},
      {"export", {"TABLE.DBF"}, {},
       {{"--format", "csv|json|jsonl", "CSV with a header row (the default), a JSON array of "
                                       "objects, or JSON Lines"},
        {"--memos", nullptr, "memo texts instead of their block numbers"}, kEncoding,
        {"--deleted", "skip|include|only", "which records by their deletion flag (default skip)"},
        kProgress, kQuiet},
       "the records as CSV, JSON or JSON Lines", RunExport},
      {"run", {"DECLARATION.json"}, {"SCRIPT"},
       {{"--driver", "PATH", "the driver library to load"},
        {"--settings", "FILE", "the settings file"},
        {"--stop", nullptr, "stops at the first statement that fails"},
        {"--timeout", "SECONDS", "the longest wait for a lock"},
        {"--timing", nullptr, "shows each statement's time"},
        {"--raw", nullptr, "shows the host blocks as they are"}},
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

std::string Synopsis(const CommandForm& command) {
  std::string text = std::string("clipdb ") + command.name;
  for (const char* arg : command.required) text += std::string(" ") + arg;
  for (const char* arg : command.optional) text += std::string(" [") + arg + "]";
  for (const OptionForm& option : command.options) {
    if (!option.inSynopsis) continue;
    text += std::string(" [") + option.name;
    if (option.value) text += std::string(" ") + option.value;
    text += "]";
  }
  return text;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: clipdb COMMAND ARGUMENTS...\n       clipdb --version\n\ncommands:\n");
  for (const CommandForm& command : Commands()) {
    std::fprintf(out, "  %s\n      %s\n", Synopsis(command).c_str(), command.summary);
  }
  std::fprintf(out,
               "\nclipdb COMMAND --help describes a command's arguments and options.\n"
               "check --table and export show progress on standard error for more than 100,000 "
               "records when it is a terminal (--progress: always, --quiet: never).\n"
               "\nexit status: 0 success, 1 check found faults, 2 a file could not be opened or "
               "read, or the command line is wrong\n");
}

int UsageError(const CommandForm& command, const std::string& problem) {
  std::fprintf(stderr, "clipdb %s: %s\nusage: %s\n", command.name, problem.c_str(),
               Synopsis(command).c_str());
  return kExitFailure;
}

// A command's help: the synopsis as the first line, then CLI11's lists of the positional
// arguments and options.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const CommandForm& command) : command_(command) {}
  std::string make_usage(const CLI::App*, std::string) const override { return ""; }
  std::string make_description(const CLI::App*) const override {
    return "usage: " + Synopsis(command_) + "\n  " + command_.summary + "\n";
  }

 private:
  const CommandForm& command_;
};

// The parsed words of one command: one target per positional argument and option.
struct ParsedCommand {
  std::vector<std::string> single;                   // by declared argument
  std::vector<std::string> repeated;                 // of a last argument "NAME..."
  size_t repeatedAt = SIZE_MAX;                      // which argument that is
  std::vector<std::string> values;                    // by option
  std::vector<CLI::Option*> positionalOptions;
  std::vector<CLI::Option*> optionOptions;
};

void Declare(const CommandForm& command, CLI::App& app, ParsedCommand& parsed) {
  app.formatter(std::make_shared<HelpFormatter>(command));
  app.allow_extras();
  app.positionals_at_end(false);
  std::vector<const char*> names = command.required;
  names.insert(names.end(), command.optional.begin(), command.optional.end());
  parsed.single.resize(names.size());
  parsed.values.resize(command.options.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    const bool repeated = name.ends_with("...");
    if (repeated) {
      name.resize(name.size() - 3);
      parsed.repeatedAt = i;
    }
    CLI::Option* option = repeated ? app.add_option(name, parsed.repeated)
                                   : app.add_option(name, parsed.single[i]);
    option->type_name("");
    if (i < command.required.size()) option->description("(required)");
    parsed.positionalOptions.push_back(option);
  }
  for (size_t i = 0; i < command.options.size(); ++i) {
    const OptionForm& form = command.options[i];
    CLI::Option* option = nullptr;
    if (form.value) {
      option = app.add_option(form.name, parsed.values[i], form.help)->type_name(form.value);
    } else {
      option = app.add_flag(form.name, form.help)->disable_flag_override();
    }
    parsed.optionOptions.push_back(option);
  }
}

bool IsOptionWord(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && word[1] == '-';
}

// Options are long ("--name") and -h: any other word that starts with one '-' ("-ID", a key
// expression; "-", standard input) is an argument. CLI11 would read it as short options, so it
// reaches CLI11 behind a mark byte that no command-line word starts with, removed afterwards.
constexpr char kArgumentMark = '\x01';

std::string Marked(const std::string& word) {
  const bool shortForm = word.size() > 1 && word[0] == '-' && word[1] != '-';
  return shortForm && word != "-h" ? kArgumentMark + word : word;
}

std::string Unmarked(const std::string& word) {
  return !word.empty() && word[0] == kArgumentMark ? word.substr(1) : word;
}

// The tool's own line for an option CLI11 could not take: a value option at the end of the
// line, or a flag given a value.
int OptionProblem(const CommandForm& command, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    for (const OptionForm& form : command.options) {
      if (!form.value && word.starts_with(std::string(form.name) + "=")) {
        return UsageError(command, std::string("option ") + form.name + " takes no value");
      }
      if (form.value && word == form.name && i + 1 >= argc) {
        return UsageError(command,
                          std::string("missing argument ") + form.value + " after " + form.name);
      }
    }
  }
  return UsageError(command, "the command line cannot be read");
}

// Fills args from what CLI11 parsed; answers -1 when the command line is usable, else the exit
// status (usage printed).
int Collect(const CommandForm& command, CLI::App& app, const ParsedCommand& parsed,
            CommandArgs* args) {
  // CLI11 keeps the "--" that ends the options among the words it did not use; the words
  // after it are positional arguments even when they start with "--".
  std::vector<std::string> extras;
  bool optionsEnded = false;
  for (const std::string& word : app.remaining()) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && IsOptionWord(word)) {
      return UsageError(command, "unknown option " + word.substr(0, word.find('=')));
    }
    extras.push_back(Unmarked(word));
  }
  for (size_t i = 0; i < parsed.single.size(); ++i) {
    if (parsed.positionalOptions[i]->count() == 0 || parsed.repeatedAt == i) break;
    args->positional.push_back(Unmarked(parsed.single[i]));
  }
  for (const std::string& word : parsed.repeated) args->positional.push_back(Unmarked(word));
  const size_t given = args->positional.size();
  if (given < command.required.size()) {
    std::string missing = "missing argument";
    if (command.required.size() - given > 1) missing += "s";
    for (size_t i = given; i < command.required.size(); ++i) {
      missing += std::string(" ") + command.required[i];
    }
    return UsageError(command, missing);
  }
  if (!extras.empty()) return UsageError(command, "unexpected argument " + extras.front());
  for (size_t i = 0; i < command.options.size(); ++i) {
    if (parsed.optionOptions[i]->count() > 0) {
      args->options[command.options[i].name] = Unmarked(parsed.values[i]);
    }
  }
  return -1;
}

// Parses the arguments after the command's name. Answers -1 when they are usable, else the
// exit status (usage or help printed).
int ParseArgs(const CommandForm& command, int argc, char** argv, CommandArgs* args) {
  CLI::App app(command.summary, std::string("clipdb ") + command.name);
  ParsedCommand parsed;
  Declare(command, app, parsed);
  std::vector<std::string> words;
  for (int i = argc - 1; i >= 0; --i) words.push_back(Marked(argv[i]));  // CLI11 pops the back
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError&) {
    return OptionProblem(command, argc, argv);
  }
  return Collect(command, app, parsed, args);
}

}  // namespace

int ReportEngineFailure(const std::string& file, int32_t code) {
  return ReportEngineFailure(file, "", code);
}

int ReportEngineFailure(const std::string& file, const std::string& words, int32_t code) {
  const char* message = EngineMessage(code);
  // The engines leave some codes without a text; the ones the tool meets get a plain one.
  if ((!message || !*message) && code == kErrLockRefused) message = "locked by another program";
  if (!message || !*message) message = "engine error";
  const std::string lead = words.empty() ? std::string() : words + ": ";
  std::fprintf(stderr, "clipdb: %s: %s%s (engine error %d)\n", file.c_str(), lead.c_str(),
               message, static_cast<int>(code));
  return kExitFailure;
}

int ReportFailure(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "clipdb: %s: %s\n", file.c_str(), text.c_str());
  return kExitFailure;
}

void ReportWarning(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "clipdb: %s: warning: %s\n", file.c_str(), text.c_str());
}

void ReportNote(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "clipdb: %s: note: %s\n", file.c_str(), text.c_str());
}

bool EncodingOption(const CommandArgs& args, const char* command, EncodingRequest* request) {
  *request = EncodingRequest();
  if (!args.Has("--encoding")) return true;
  std::string problem;
  if (ParseEncoding(args.Option("--encoding"), request, &problem)) return true;
  ReportUsageError(command, problem);
  return false;
}

int ReportUsageError(const char* command, const std::string& problem) {
  for (const CommandForm& form : Commands()) {
    if (std::string(command) == form.name) return UsageError(form, problem);
  }
  std::fprintf(stderr, "clipdb %s: %s\n", command, problem.c_str());
  return kExitFailure;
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
  if (name == "--version") {
    std::printf("clipdb %s\n", kClipdbVersion);
    return kExitOk;
  }
  for (const CommandForm& command : Commands()) {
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
