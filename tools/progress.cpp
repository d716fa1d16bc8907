/*
 * Decides whether a long command shows its progress, and draws the bar on standard error. Update
 * passes on only counts that are multiples of 4,096, and Draw drops those that come too soon after
 * the last drawing. Finish draws regardless of the interval and ends the line, once per bar.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/clipdb.h"

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// 1234567 -> "1,234,567".
std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: in 1234567 before the 2 (six left)
    // and before the 5 (three left).
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string Clock(double seconds) {
  // Rounds to whole seconds before splitting, so 59.6 shows as 1:00 and not as 0:60.
  const auto whole = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text;
}

}  // namespace

bool WantsProgress(const CommandArgs& args, int64_t total) {
  return WantsProgress(args.Has("--progress"), args.Has("--quiet"), total);
}

bool WantsProgress(bool forced, bool quiet, int64_t total) {
  if (quiet) return false;
  if (forced) return true;
  return total > kProgressThreshold && isatty(STDERR_FILENO) == 1;
}

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double seconds) {
  // An empty total counts as complete, which avoids dividing by zero.
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(share * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
  std::string line = label + " [" + bar + "] " + percent + "  " + Grouped(done) + "/" +
                     Grouped(total);
  // Without elapsed time or finished items there is no rate to divide by. With 500,000 of
  // 1,000,000 done in 2 seconds, the rate is 250,000/s and the remaining 500,000 take 0:02.
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + Grouped(static_cast<int64_t>(rate)) + "/s";
    line += "  " + Clock(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

// drawn_ starts one interval in the past, so the first Draw isn't held back; it is computed from
// start_, which must stay declared before it.
ProgressBar::ProgressBar(std::string label, int64_t total, bool shown)
    : label_(std::move(label)),
      total_(total),
      shown_(shown),
      start_(std::chrono::steady_clock::now()),
      drawn_(start_ - kRedrawInterval) {}

void ProgressBar::Draw(int64_t done, bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - drawn_ < kRedrawInterval) return;
  drawn_ = now;
  lastDone_ = done;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The escape sequence erases what a longer earlier line left to the right of the new text.
  std::fprintf(stderr, "\r%s\x1B[K", ProgressLine(label_, done, total_, seconds).c_str());
  if (last) std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ProgressBar::Finish(int64_t done) {
  // The destructor calls this too, so finished_ keeps a second final line from being drawn.
  if (!shown_ || finished_) return;
  finished_ = true;
  Draw(done, true);
}
