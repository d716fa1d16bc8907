/*
 * Carries out parsed statements one by one. Run sends file statements through statements_ to the
 * driver and the rest to RunnerStatement, which works through files_ and processes_ or prints
 * directly. Both hand back an Outcome, and from it Run decides whether to print the "->" line,
 * whether "=>" holds and whether to go on. Saved handles in states_ and address numbers in
 * addresses_ last for the whole session, so later statements can refer to earlier ones.
 */
#include "tools/run_session.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <thread>

#include "hostif/record_services.h"
#include "hostif/timing.h"
#include "tools/run_check.h"
#include "tools/run_output.h"
#include "tools/run_record.h"

namespace {

// A file without a driver block prints zero in every field, so the line has the same shape before
// the block exists.
std::string StatusLine(const HostFile* file) {
  const Drv_FCB* fcb = file->slot;
  char line[160];
  std::snprintf(line, sizeof line, "STATUS status=0x%04x flags=0x%04x current=%d held=%d watched=%d",
                fcb ? fcb->status : 0u, fcb ? static_cast<unsigned>(fcb->engineFlags) : 0u,
                fcb ? fcb->currentRecord : 0, fcb ? fcb->heldRecord : 0,
                fcb ? fcb->watchedRecord : 0);
  return line;
}

}  // namespace

RunSession::RunSession(RunDeclaration& declaration, DriverEntry entry, const RunOptions& options)
    : declaration_(declaration), statements_(entry), options_(options), processes_(options.passOn) {}

RunSession::~RunSession() {
  for (RunFile& file : declaration_.files) {
    // The code is dropped, since a destructor has no way to hand it on.
    if (file.host->slot) static_cast<void>(statements_.Destroy(file.host));
  }
}

// Real addresses can differ from run to run, so unless raw output is asked for they are numbered
// in the order first seen, which keeps output comparable.
std::string RunSession::Address(uintptr_t address) {
  if (options_.raw) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, address);
    return text;
  }
  // emplace leaves a known address alone, so it keeps its number. With two addresses known, a new
  // third one becomes "@3".
  auto [found, added] = addresses_.emplace(address, static_cast<int>(addresses_.size()) + 1);
  return "@" + std::to_string(found->second);
}

// Reads what the latest driver call left in statements_, so it must run before the next Call.
std::string RunSession::AnswerText(const RunStatement& s) {
  switch (s.answer) {
    case RunAnswer::kNumber:
      return std::to_string(static_cast<int32_t>(statements_.Answer()));
    case RunAnswer::kText:
      return statements_.AnswerTextNull() ? "null" : QuoteText(statements_.AnswerText());
    case RunAnswer::kAddress:
      return Address(static_cast<uintptr_t>(statements_.Answer()));
    case RunAnswer::kState:
      // A handle that was given a name prints as that name, not as an address.
      return s.stateOut.empty() ? Address(static_cast<uintptr_t>(statements_.Answer())) : s.stateOut;
    case RunAnswer::kNone:
      break;
  }
  return "";
}

// Turns the argument words into plain values, makes the call and picks up its answer. Only the
// call itself is timed, in whole milliseconds, so 1.9 ms counts as 1.
RunSession::Outcome RunSession::FileStatement(const RunStatement& s, long long* milliseconds) {
  std::vector<uintptr_t> words;
  for (const RunWord& w : s.words) {
    if (w.kind != RunWord::kState) {
      words.push_back(w.value);
    } else {
      // find is used because operator[] would add the unknown name to the map.
      auto found = states_.find(w.state);
      words.push_back(found == states_.end() ? 0 : found->second);  // an unknown name is 0
    }
  }
  HostFile* file = declaration_.files[s.file].host;
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.hasCode = true;
  outcome.printLine = true;
  outcome.code = statements_.Call(s.operation, file, s.texts, words);
  *milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // Stored whatever the code was, so a call that failed replaces the name's earlier handle too.
  if (!s.stateOut.empty()) states_[s.stateOut] = static_cast<uintptr_t>(statements_.Answer());
  if (s.answer != RunAnswer::kNone) {
    outcome.hasAnswer = true;
    outcome.answer = AnswerText(s);
  }
  return outcome;
}

// A kind that never calls the code lambda leaves hasCode false, and --stop then ignores it.
RunSession::Outcome RunSession::RunnerStatement(const RunStatement& s) {
  RunFile& file = declaration_.files[s.file];
  Outcome outcome;
  // With alwaysPrinted false, success is silent and only a nonzero code gets a line: a CD that
  // works prints nothing, while a RAWLOCK prints its 0.
  auto code = [&outcome](int32_t c, bool alwaysPrinted) {
    outcome.hasCode = true;
    outcome.code = c;
    outcome.printLine = alwaysPrinted || c != 0;
  };
  switch (s.kind) {
    // USE has no work left here, because each statement already carries the index of its file. Run
    // hands kFile to FileStatement.
    case RunKind::kUse: case RunKind::kFile:
      break;
    case RunKind::kLet:
      // Offset and length must already fit the record buffer; they are not checked at this point.
      std::memcpy(file.host->recordBuffer + s.offset, s.bytes.data(), s.bytes.size());
      break;
    case RunKind::kMemo: {
      HostMemo* memo = file.host->memos[s.memo];
      if (!memo->buffer) {
        code(37, false);  // no buffer until the driver has built the file's block
        break;
      }
      const size_t size = static_cast<uint32_t>(memo->size);
      // The memo buffer is filled exactly: with size 10, "abc" gets seven spaces after it, and a
      // longer text is cut to 10 bytes.
      std::string text = s.bytes.substr(0, size);
      text.resize(size, ' ');
      std::memcpy(memo->buffer, text.data(), size);
      code(0, false);
      break;
    }
    case RunKind::kClear:
      Kex$CLEAR(file.host->recordBuffer, file.host->layout, 0);
      break;
    case RunKind::kShow:
      RunWriteLine(ShowRecordLine(file));
      break;
    case RunKind::kShowMemo:
      RunWriteLine(ShowMemoLine(file, s.memo));
      break;
    case RunKind::kStatus:
      RunWriteLine(StatusLine(file.host));
      break;
    case RunKind::kCheck:
      for (const std::string& line : CheckLines(file)) RunWriteLine(line);
      break;
    case RunKind::kFiles:
      for (const std::string& line : files_.Files(s.args[0])) RunWriteLine(line);
      break;
    case RunKind::kCd:
      code(files_.ChangeDirectory(s.args[0]), false);
      break;
    case RunKind::kToday:
      // The number holds year, month and day as YYYYMMDD: division by 10000 leaves the year, and
      // the remainders by 100 give the other two.
      HostSetToday(static_cast<int32_t>(s.number / 10000), static_cast<int32_t>(s.number / 100 % 100),
                   static_cast<int32_t>(s.number % 100));
      break;
    case RunKind::kRawLock:
      code(files_.RawLock(s.args[0], s.number, s.length), true);
      break;
    case RunKind::kRawUnlock:
      code(files_.RawUnlock(s.args[0], s.number, s.length), true);
      break;
    case RunKind::kHoldOpen:
      code(files_.HoldOpen(s.args[0], s.exclusive), true);
      break;
    case RunKind::kCloseHeld:
      code(files_.CloseHeld(s.args[0]), true);
      break;
    case RunKind::kTouch:
      code(files_.Touch(s.args[0]), false);
      break;
    case RunKind::kSpawn:
      // A failed start is only printed. It sets no code, so --stop does not end the run here.
      if (processes_.Spawn(s.args[0], s.args[1], s.args[2]) != 0) {
        RunWriteLine("SPAWN " + s.args[0] + ": cannot start the process");
      }
      break;
    case RunKind::kWait:
      // hasCode stays false, so a nonzero exit status can fail a "=>" but never triggers --stop.
      outcome.code = processes_.Wait(s.args[0]);  // what `=>` checks: the exit status
      RunWriteLine("WAIT " + s.args[0] + " -> exit " + std::to_string(outcome.code));
      break;
    case RunKind::kWaitFor:
      break;  // the caller's: it ends the run
    case RunKind::kSleep:
      std::this_thread::sleep_for(std::chrono::milliseconds(s.number));
      break;
    case RunKind::kEcho:
      RunWriteLine(s.args[0]);
      break;
  }
  return outcome;
}

int RunSession::Run(const std::vector<RunStatement>& statements) {
  for (const RunStatement& s : statements) {
    // Tested here because a timeout has to return from Run. When the path appears in time,
    // RunnerStatement gets the statement and does nothing.
    if (s.kind == RunKind::kWaitFor && !files_.WaitFor(s.args[0], s.number)) {
      std::fprintf(stderr, "clipdb: %s:%d: WAITFOR %s: not there after %lld seconds\n",
                   options_.scriptName.c_str(), s.line, s.args[0].c_str(),
                   static_cast<long long>(s.number));
      processes_.EndAll();
      return kRunExitTimeout;
    }
    long long milliseconds = 0;
    Outcome outcome =
        s.kind == RunKind::kFile ? FileStatement(s, &milliseconds) : RunnerStatement(s);
    // Written before the "=>" check, so a mismatching statement still shows its own line first.
    if (outcome.printLine) {
      std::string line = s.text + " -> " + std::to_string(outcome.code);
      if (outcome.hasAnswer) line += " = " + outcome.answer;
      if (options_.timing && s.kind == RunKind::kFile) {
        line += " (" + std::to_string(milliseconds) + " ms)";
      }
      RunWriteLine(line);
    }
    if (s.kind == RunKind::kFile) {
      // Taken after each file statement and before any return below, so reports stand under the
      // call that produced them even when the run ends there.
      for (const std::string& report : TakeHostReportLines(declaration_)) RunWriteLine(report);
    }
    if (s.expect.present) {
      // Answers are compared as printed text, and only if the script named one: "=> 0" accepts any
      // answer, while "=> 0 = 1" fails on "0 = 2".
      const bool codeMatches = outcome.code == s.expect.code;
      const bool answerMatches =
          !s.expect.hasAnswer || (outcome.hasAnswer && outcome.answer == s.expect.answer);
      if (!codeMatches || !answerMatches) {
        std::string expected = std::to_string(s.expect.code);
        if (s.expect.hasAnswer) expected += " = " + s.expect.answer;
        std::string got = std::to_string(outcome.code);
        if (outcome.hasAnswer) got += " = " + outcome.answer;
        RunWriteLine("MISMATCH line " + std::to_string(s.line) + ": expected " + expected +
                     ", got " + got);
        return kRunExitMismatch;
      }
      continue;  // an expected code never stops the run
    }
    if (options_.stop && outcome.hasCode && outcome.code != 0) return kRunExitMismatch;
  }
  return kRunExitOk;
}
