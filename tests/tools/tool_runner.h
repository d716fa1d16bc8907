// Runs the clipdb executable as a child process and collects what it wrote.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The exit status a sanitizer report gives the child (never one of the tool's own).
constexpr int kSanitizerExit = 86;

struct ToolResult {
  int exitCode = -1;   // the exit status when the tool exited normally, else -1
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool hung = false;   // killed after the safety limit (a hang, not a slow run)
  std::string out;
  std::string err;

  bool Exited() const { return signal == 0 && !hung; }
};

// Runs CLIPDB_PATH with the arguments, in `workDir` when it is not empty. The child is killed
// when it has not finished after a generous safety limit, so that a hang fails the test instead
// of stopping the suite.
// `environment` adds or replaces variables ("NAME=value") for the child.
ToolResult RunClipdb(const std::vector<std::string>& args, const std::string& workDir = "",
                     const std::vector<std::string>& environment = {});

// Runs the tool as RunClipdb does and kills it with SIGKILL when it still runs after `delay`
// (result.signal is then SIGKILL).
ToolResult RunClipdbKilledAfter(const std::vector<std::string>& args,
                                std::chrono::microseconds delay);

// The lines of a text, without their newlines (a last line without one counts too).
std::vector<std::string> Lines(const std::string& text);
// Fields of a line separated by single tabs.
std::vector<std::string> TabFields(const std::string& line);
