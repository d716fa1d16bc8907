/*
 * Routes message boxes, file dialogs and plain texts to whichever user interface is installed, or
 * to a terminal on stdin and stderr when none is. The scripted interface takes its answers from
 * queues and records what it was asked to show; the terminal one prints and, if interactive, reads
 * typed lines. Both fall back on UiDefaultAnswer when a message box gets no choice. Each public
 * method locks the object's own mutex, so a helper called from one must not lock it again.
 */
#include "host/ui.h"

#include <unistd.h>

#include <cctype>

namespace {

// Built on first use, so whether stdin is a terminal is decided once, at that moment.
HostUi& DefaultUi() {
  static TerminalUi terminal(stdin, stderr, ::isatty(STDIN_FILENO) != 0);
  return terminal;
}

HostUi* gUi = nullptr;

// "NAME" gets ".EXT" when it has no extension of its own.
std::string WithDefaultExtension(std::string name, const std::string& extension) {
  if (extension.empty()) return name;
  // The dot is looked for only after the last separator, so a dot in a folder name does not count:
  // "/data.d/NAME" with "DBF" becomes "/data.d/NAME.DBF".
  size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  if (name.find('.', base) == std::string::npos) name += "." + extension;
  return name;
}

// The folder part of a start text (up to its last separator), or "".
std::string FolderOf(const std::string& start) {
  size_t slash = start.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : start.substr(0, slash + 1);
}

}  // namespace

int UiDefaultAnswer(uint32_t style) {
  // The mask drops the icon bits: a question box with Yes and No has style 0x24, which leaves 0x04
  // and answers Yes.
  switch (style & kUiButtonMask) {
    case kUiYesNo:
    case kUiYesNoCancel:
      return kUiAnswerYes;
    default:
      return kUiAnswerOk;
  }
}

HostUi& Ui() { return gUi ? *gUi : DefaultUi(); }

// The answer is null while the default terminal is in use, and passing that null back restores it.
// Nested replacements must therefore be undone in reverse order.
HostUi* SetUi(HostUi* ui) {
  HostUi* previous = gUi;
  gUi = ui;
  return previous;
}

// ---- ScriptedUi -----------------------------------------------------------------------------

void ScriptedUi::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

void ScriptedUi::QueueFiles(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  UiFileAnswer a;
  a.chosen = true;
  a.paths = std::move(paths);
  files_.push_back(std::move(a));
}

void ScriptedUi::QueueCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(UiFileAnswer{});
}

void ScriptedUi::QueueFailure(uint32_t failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  UiFileAnswer a;
  a.failure = failure;
  files_.push_back(a);
}

int ScriptedUi::MessageBox(const std::string& text, const std::string& caption, uint32_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  int answer = UiDefaultAnswer(style);
  // A queued answer is used as it is, without a check that the box's style offers that button.
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  UiShown shown{UiShown::kMessageBox, text, caption, style, {}, {}, answer};
  shown_.push_back(std::move(shown));
  return answer;
}

UiFileAnswer ScriptedUi::ChooseFile(const UiFileRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  UiShown shown{UiShown::kFileDialog, request.title, request.filter,
                request.multiple ? 1u : 0u, request.start, request.defaultExtension, 0};
  // Recorded before the queue is looked at, so dialogs that end in a cancel or a failure appear in
  // the record too.
  shown_.push_back(std::move(shown));
  if (files_.empty()) return UiFileAnswer{};
  UiFileAnswer a = std::move(files_.front());
  files_.pop_front();
  return a;
}

void ScriptedUi::ShowText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(UiShown{UiShown::kText, text, {}, 0, {}, {}, 0});
}

std::vector<UiShown> ScriptedUi::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::vector<std::string> ScriptedUi::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const UiShown& s : shown_) {
    if (s.kind != UiShown::kFileDialog) texts.push_back(s.text);
  }
  return texts;
}

void ScriptedUi::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.clear();
  files_.clear();
  shown_.clear();
}

// ---- TerminalUi -----------------------------------------------------------------------------

TerminalUi::TerminalUi(FILE* in, FILE* out, bool interactive)
    : in_(in), out_(out), interactive_(interactive) {}

// Called with mutex_ already held. A last line without a newline still counts; false means no
// stream, or the end of input with nothing read. An empty line is true with empty text, which
// callers treat as a choice of its own.
bool TerminalUi::ReadLine(std::string* line) {
  line->clear();
  if (in_ == nullptr) return false;
  // An int, because EOF must stay distinct from every byte value.
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  if (c == EOF && line->empty()) return false;
  while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
  return true;
}

int TerminalUi::MessageBox(const std::string& text, const std::string& caption, uint32_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
  const uint32_t buttons = style & kUiButtonMask;
  const int fallback = UiDefaultAnswer(style);
  if (!interactive_ || buttons == kUiOk) return fallback;
  const bool yesNo = buttons == kUiYesNo || buttons == kUiYesNoCancel;
  // Button values other than the Yes/No pair reach this point with a cancel choice, so style 0x03
  // prompts "(y)es/(n)o/(c)ancel? ".
  const bool cancel = buttons != kUiYesNo;
  for (;;) {
    std::fprintf(out_, "%s%s? ", yesNo ? "(y)es/(n)o" : "(o)k", cancel ? "/(c)ancel" : "");
    std::fflush(out_);
    std::string line;
    // End of input has to leave the loop here, since asking again could never get an answer.
    if (!ReadLine(&line)) return fallback;
    if (line.empty()) return fallback;
    // Only the first letter counts, in either case. The cast is needed because tolower is
    // undefined for negative char values.
    const int c = std::tolower(static_cast<unsigned char>(line[0]));
    if (yesNo && c == 'y') return kUiAnswerYes;
    if (yesNo && c == 'n') return kUiAnswerNo;
    if (!yesNo && c == 'o') return kUiAnswerOk;
    if (cancel && c == 'c') return kUiAnswerCancel;
  }
}

UiFileAnswer TerminalUi::ChooseFile(const UiFileRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "%s (%s)\n", request.title.c_str(), request.filter.c_str());
  UiFileAnswer answer;
  if (!interactive_) return answer;
  const std::string folder = FolderOf(request.start);
  for (;;) {
    std::fprintf(out_, "%s: ", request.multiple && !answer.paths.empty()
                                   ? "next file name (empty to finish)"
                                   : "file name (empty to cancel)");
    std::fflush(out_);
    std::string line;
    // With multiple choice, the names entered before an empty line or the end of input are kept.
    if (!ReadLine(&line) || line.empty()) break;
    std::string path = WithDefaultExtension(line, request.defaultExtension);
    // Only a leading '/' marks a path as absolute. With the start "/data/x.dbf" and extension
    // "DBF", typing "CUST" gives "/data/CUST.DBF".
    if (path[0] != '/' && !folder.empty()) path = folder + path;
    answer.paths.push_back(path);
    if (!request.multiple) break;
  }
  answer.chosen = !answer.paths.empty();
  return answer;
}

void TerminalUi::ShowText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

extern "C" int Kex$MessageBox(const char* text, const char* caption, uint32_t style) {
  // Exceptions must not cross into callers that use the C interface.
  try {
    return Ui().MessageBox(text ? text : "", caption ? caption : "", style);
  } catch (...) {
    return UiDefaultAnswer(style);  // out of memory: nothing shown, the default answered
  }
}
