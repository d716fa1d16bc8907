// A progress bar on standard error for long commands: the share done, the rate and the time
// left, redrawn at most five times a second on one line ("\r"), and cleared at the end. It is
// shown for more than 100,000 records when standard error is a terminal, always with
// --progress, never with --quiet; standard output never sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct CommandArgs;

constexpr int64_t kProgressThreshold = 100000;

// Whether a command over `total` items shows progress, by its --progress and --quiet options.
bool WantsProgress(const CommandArgs& args, int64_t total);
bool WantsProgress(bool forced, bool quiet, int64_t total);

class ProgressBar {
 public:
  // Shows nothing when `shown` is false.
  ProgressBar(std::string label, int64_t total, bool shown);
  // A bar left without Finish (a command that failed) ends its line where it stands.
  ~ProgressBar() { Finish(lastDone_); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` items of the total are done.
  void Update(int64_t done) {
    if (shown_ && (done & 0xFFF) == 0) Draw(done, false);
  }
  // Draws the final state (`done` items) and ends the line.
  void Finish(int64_t done);

 private:
  void Draw(int64_t done, bool last);

  std::string label_;
  int64_t total_;
  bool shown_;
  bool finished_ = false;
  int64_t lastDone_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

// The text of one state: "LABEL [#####-----]  50%  500,000/1,000,000  250,000/s  0:02 left".
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double seconds);
