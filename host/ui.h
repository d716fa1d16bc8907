// The user-interface interface of the host stand-in: message boxes, the open-file dialog and
// texts shown to the user (Kex$STOP). Two implementations: ScriptedUi for tests (answers queued
// in advance, everything shown recorded) and TerminalUi for the command-line tool (prompts on a
// terminal; without a terminal it answers every question with its default).
//
// The one process-wide instance is reached through Ui(); SetUi installs another (not owned).
// Calls arrive under the driver's call lock; the implementations lock their own state anyway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "hostif/message_box.h"

// Message-box styles and answers, with the values of the original platform's message boxes.
constexpr uint32_t kUiOk = 0x00;
constexpr uint32_t kUiOkCancel = 0x01;
constexpr uint32_t kUiYesNoCancel = 0x03;
constexpr uint32_t kUiYesNo = 0x04;
constexpr uint32_t kUiButtonMask = 0x0F;
constexpr uint32_t kUiIconStop = 0x10;
constexpr uint32_t kUiIconQuestion = 0x20;
constexpr uint32_t kUiIconExclamation = 0x30;
constexpr uint32_t kUiIconInformation = 0x40;

constexpr int kUiAnswerOk = 1;
constexpr int kUiAnswerCancel = 2;
constexpr int kUiAnswerYes = 6;
constexpr int kUiAnswerNo = 7;

// The answer a box gives when nobody chooses: the first button (OK or Yes).
int UiDefaultAnswer(uint32_t style);

// One request to the open-file dialog.
struct UiFileRequest {
  std::string title;
  std::string start;             // a file name or folder to start from (may be empty)
  std::string defaultExtension;  // added to a typed name without one, e.g. "DBF"
  std::string filter;            // "label|pattern|label|pattern", e.g. "All Files (*.*)|*.*"
  bool multiple = false;         // several files may be chosen
};

// The dialog's answer. chosen = false with failure 0 means the user cancelled; a non-zero
// failure carries the dialog's extended error (0x3003: buffer too small, 0x3002: invalid name,
// 2: initialisation failure, ...).
struct UiFileAnswer {
  bool chosen = false;
  uint32_t failure = 0;
  std::vector<std::string> paths;  // full paths of the chosen files, in the order chosen
};

class HostUi {
 public:
  virtual ~HostUi() = default;
  // Shows a message box; answers the button chosen (kUiAnswer*).
  virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t style) = 0;
  virtual UiFileAnswer ChooseFile(const UiFileRequest& request) = 0;
  // Shows a text that needs no answer (Kex$STOP, messages of the tool).
  virtual void ShowText(const std::string& text) = 0;
};

HostUi& Ui();
// Installs `ui` (null restores the default terminal one); answers the previous one.
HostUi* SetUi(HostUi* ui);

// What a ScriptedUi recorded.
struct UiShown {
  enum Kind { kMessageBox, kFileDialog, kText } kind;
  std::string text;     // message text; for the dialog its title
  std::string caption;  // message caption; for the dialog its filter
  uint32_t style = 0;   // message style; for the dialog 1 when several files may be chosen
  std::string start;    // dialog only: where it started
  std::string defaultExtension;  // dialog only
  int answer = 0;       // message box: the button answered
};

class ScriptedUi : public HostUi {
 public:
  // Answers for the next message boxes, in order; once they run out a box answers its default.
  void QueueAnswer(int answer);
  // Answers for the next file dialogs, in order; once they run out a dialog is cancelled.
  void QueueFiles(std::vector<std::string> paths);
  void QueueCancel();
  void QueueFailure(uint32_t failure);

  int MessageBox(const std::string& text, const std::string& caption, uint32_t style) override;
  UiFileAnswer ChooseFile(const UiFileRequest& request) override;
  void ShowText(const std::string& text) override;

  std::vector<UiShown> Shown() const;
  // Only the texts of message boxes and shown texts, in order.
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<UiFileAnswer> files_;
  std::vector<UiShown> shown_;
};

// Scripted UI installed for the lifetime of the object (tests).
class ScopedScriptedUi : public ScriptedUi {
 public:
  ScopedScriptedUi() : previous_(SetUi(this)) {}
  ~ScopedScriptedUi() override { SetUi(previous_); }
  ScopedScriptedUi(const ScopedScriptedUi&) = delete;
  ScopedScriptedUi& operator=(const ScopedScriptedUi&) = delete;

 private:
  HostUi* previous_;
};

// Prompts on `in`/`out` (stdin and stderr by default). When `interactive` is false (no terminal)
// it only prints: boxes answer their default, dialogs are cancelled.
class TerminalUi : public HostUi {
 public:
  TerminalUi(FILE* in, FILE* out, bool interactive);
  int MessageBox(const std::string& text, const std::string& caption, uint32_t style) override;
  UiFileAnswer ChooseFile(const UiFileRequest& request) override;
  void ShowText(const std::string& text) override;

 private:
  bool ReadLine(std::string* line);
  FILE* in_;
  FILE* out_;
  bool interactive_;
  std::mutex mutex_;
};

// The host's message box (hostif/message_box.h) shows through Ui() and answers the button.
