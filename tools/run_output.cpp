/*
 * Turns what the host recorded into printable lines and sets up the scripted user interface that
 * does part of the recording. InstallRunHost queues the answers and installs the one ScriptedUi of
 * the process; TakeHostReportLines later reads that same object along with the declaration errors
 * and the file error. QuoteText and UnquoteText convert between raw bytes and the quoted form, so
 * that a text with control bytes still fits on one line.
 */
#include "tools/run_output.h"

#include <cstdio>

#include "host/decl_errors.h"
#include "host/error_state.h"
#include "hostif/timing.h"
#include "host/ui.h"

namespace {

// The object is static because SetUi receives its address, which has to stay valid after
// InstallRunHost returns.
ScriptedUi& RunUi() {
  static ScriptedUi ui;
  return ui;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* KindName(DeclErrorReport::Kind kind) {
  switch (kind) {
    case DeclErrorReport::kField: return "field";
    case DeclErrorReport::kKey: return "key";
    case DeclErrorReport::kMemo: return "memo";
  }
  return "?";
}

// The label without the prefix of any file of the run; "#n" for an entry without a label.
std::string ReportedLabel(const RunDeclaration& declaration, const DeclErrorReport& report) {
  int32_t entry = report.entry;
  // A memo report can carry entry 0. Its number is then found by comparing the reported object
  // with the memos of each file: index 2 becomes entry 3.
  if (report.kind == DeclErrorReport::kMemo && entry == 0) {
    for (const RunFile& file : declaration.files) {
      for (int i = 0; i < file.host->memoCount; ++i) {
        if (file.host->memos[i] == report.hostObject) entry = i + 1;
      }
    }
  }
  if (report.nullLabel || report.label.empty()) return "#" + std::to_string(entry);
  for (const RunFile& file : declaration.files) {
    // The colon is part of the comparison: with the prefix CUS, "CUS:ID" becomes "ID" while
    // "CUST:ID" is left alone.
    const std::string prefix = file.prefix + ":";
    if (!file.prefix.empty() && report.label.compare(0, prefix.size(), prefix) == 0) {
      return report.label.substr(prefix.size());
    }
  }
  return report.label;
}

// Keeps a null text, written null, apart from an empty one, written "".
std::string QuoteOrNull(const std::string& text, bool isNull) {
  return isNull ? "null" : QuoteText(text);
}

}  // namespace

std::string QuoteText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    // char may be signed; a byte such as 0xE9 would then be negative and give a wrong index into
    // kHex.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Text after the closing quote is left to the caller: for "a\x41" followed by more, bytes becomes
// aA and used is 7. On failure used is not set and bytes may hold the part read so far.
bool UnquoteText(std::string_view text, std::string* bytes, size_t* used) {
  if (text.empty() || text[0] != '"') return false;
  bytes->clear();
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *used = i + 1;
      return true;
    }
    if (c != '\\') {
      *bytes += c;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    char next = text[++i];
    if (next == '"' || next == '\\') {
      *bytes += next;
    } else if ((next == 'x' || next == 'X') && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      *bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // This stops on the second hex digit; the loop's own increment then moves past it.
      i += 2;
    } else {
      return false;
    }
  }
  // The text ended without a closing quote.
  return false;
}

void RunWriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<std::string> TakeHostReportLines(const RunDeclaration& declaration) {
  std::vector<std::string> lines;
  for (const DeclErrorReport& r : HostDeclErrors()) {
    lines.push_back(std::string("DECLERR ") + KindName(r.kind) + " " +
                    ReportedLabel(declaration, r) + " " + std::to_string(r.code) + " " +
                    QuoteOrNull(r.attribute, r.nullAttribute) + ": " +
                    QuoteOrNull(r.message, r.nullMessage));
  }
  // Cleared only after the loop has read the reports, so the next call does not repeat them.
  HostClearDeclErrors();
  for (const UiShown& shown : RunUi().Shown()) {
    if (shown.kind == UiShown::kMessageBox) {
      lines.push_back("MSGBOX " + QuoteText(shown.caption) + ": " + QuoteText(shown.text));
    } else if (shown.kind == UiShown::kText) {
      lines.push_back("STOP " + QuoteText(shown.text));
    } else {
      lines.push_back("FILEDIALOG " + QuoteText(shown.text) + ": " + QuoteText(shown.start));
    }
  }
  RunUi().Clear();
  HostClearStopTexts();
  const HostErrorSnapshot error = HostSaveErrorState();
  if (error.hasFileError) {
    lines.push_back("FILEERROR " + error.fileErrorCode + ": " + QuoteText(error.fileErrorMessage));
  }
  return lines;
}

void InstallRunHost(const RunHostSettings& settings) {
  ScriptedUi& ui = RunUi();
  for (int answer : settings.messageBoxAnswers) ui.QueueAnswer(answer);
  for (const RunDialogAnswer& dialog : settings.fileDialogs) {
    switch (dialog.kind) {
      case RunDialogAnswer::kFiles: ui.QueueFiles(dialog.paths); break;
      case RunDialogAnswer::kCancel: ui.QueueCancel(); break;
      case RunDialogAnswer::kFailure: ui.QueueFailure(dialog.failure); break;
    }
  }
  SetUi(&ui);
  // A setting the declaration leaves out is not touched, so the host keeps its own value.
  if (settings.declErrorAnswer) HostSetDeclErrorAnswer(*settings.declErrorAnswer);
  if (settings.chars) HostSetCharSettings(*settings.chars);
  if (settings.today) {
    // Splits YYYYMMDD by division: 20310405 gives 2031, then 203104 % 100 = 4, then 5.
    HostSetToday(*settings.today / 10000, *settings.today / 100 % 100, *settings.today % 100);
  }
}
