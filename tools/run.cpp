// clipdb run DECLARATION.json [SCRIPT]: the statement runner over the driver's entry CLIPPER.
// The declaration says what a compiled 4GL program declares (run_declaration.h), the script
// the file statements (run_script.h); the output says what each statement answered
// (run_output.h). Exit 0 when the script ran to its end, 1 at the first "=>" mismatch (or, with
// --stop, at the first statement whose code is not 0), 2 when the declaration or the script
// cannot be read, 3 on a timeout.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <fstream>
#include <sstream>

#include "host/codepages.h"
#include "host/settings.h"
#include "tools/clipdb.h"
#include "tools/files.h"
#include "tools/run_driver.h"
#include "tools/run_output.h"
#include "tools/run_session.h"

namespace {

volatile sig_atomic_t gTimeoutSeconds = 0;

// Only async-signal-safe calls: the message is put together by hand.
void WriteFromSignal(const char* text, size_t length) {
  ssize_t ignored = ::write(2, text, length);
  (void)ignored;
}

void OnTimeout(int) {
  RunProcesses::KillAllFromSignal();
  char digits[12];
  size_t n = 0;
  for (int seconds = gTimeoutSeconds; n == 0 || seconds > 0; seconds /= 10) {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + seconds % 10);
  }
  static const char kStart[] = "clipdb: run: timed out after ";
  static const char kEnd[] = " seconds\n";
  WriteFromSignal(kStart, sizeof kStart - 1);
  WriteFromSignal(digits + sizeof digits - n, n);
  WriteFromSignal(kEnd, sizeof kEnd - 1);
  ::_exit(kRunExitTimeout);
}

int Unreadable(const std::string& line) {
  std::fprintf(stderr, "clipdb: %s\n", line.c_str());
  return kRunExitUnreadable;
}

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool ReadScript(const std::string& name, std::string* text) {
  if (name == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return !in.bad();
}

bool ParseSeconds(const std::string& text, int* seconds) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || n < 1 || n > 86400) return false;
  *seconds = static_cast<int>(n);
  return true;
}

}  // namespace

int RunRun(const CommandArgs& args) {
  RunOptions options;
  options.stop = args.Has("--stop");
  options.timing = args.Has("--timing");
  options.raw = args.Has("--raw");
  int timeout = 0;
  if (args.Has("--timeout") && !ParseSeconds(args.Option("--timeout"), &timeout)) {
    return Unreadable("run: --timeout takes seconds (1 to 86400)");
  }
  SelfExecutable();  // read before any CD
  if (args.Has("--settings")) {
    const std::string settings = AbsolutePath(args.Option("--settings"));
    ::setenv(kSettingsVariable, settings.c_str(), 1);
    HostReloadCharSettings();
    options.passOn = {"--settings", settings};
  }

  LoadedDriver driver;
  std::string error;
  if (!LoadDriver(args.Option("--driver"), &driver, &error)) return Unreadable(error);
  options.passOn.push_back("--driver");
  options.passOn.push_back(AbsolutePath(driver.path));

  RunDeclaration declaration;
  if (!ReadRunDeclaration(FoundFileName(args.positional[0]), &declaration, &error)) {
    return Unreadable(error);
  }
  options.scriptName = args.positional.size() > 1 ? args.positional[1] : "-";
  if (options.scriptName != "-") options.scriptName = FoundFileName(options.scriptName);
  std::string text;
  if (!ReadScript(options.scriptName, &text)) {
    return Unreadable(options.scriptName + ": cannot be read");
  }
  std::vector<RunStatement> statements;
  const std::string shownName = options.scriptName == "-" ? "(standard input)" : options.scriptName;
  if (!ParseRunScript(shownName, text, declaration, &statements, &error)) return Unreadable(error);

  InstallRunHost(declaration.host);
  if (timeout > 0) {
    gTimeoutSeconds = timeout;
    struct sigaction action {};
    action.sa_handler = OnTimeout;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(static_cast<unsigned>(timeout));
  }
  RunSession session(declaration, driver.entry, options);
  int status = session.Run(statements);
  std::fflush(stdout);
  return status;
}
