// The script of `clipdb run`: one statement a line, parsed whole (against the declaration)
// before the first one runs, so that a script with a mistake runs nothing.
//
// A file statement is an operation name of the driver's operation table (any case) or
// OP CODE, followed by its arguments in the order of its argument list: numbers (decimal, or
// hexadecimal with 0x), texts in double quotes (escapes \", \\ and \xNN), key labels (bare
// words, without the prefix) and saved-state handles ($name). Runner statements: USE, LET,
// MEMO, CLEAR, SHOW, SHOWMEMO, STATUS, CHECK, FILES, CD, TODAY, RAWLOCK, RAWUNLOCK, HOLDOPEN,
// CLOSEHELD, SPAWN, WAIT, TOUCH, WAITFOR, SLEEP, ECHO. A statement that gives a code may end
// with "=> CODE" or "=> CODE = ANSWER".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/run_declaration.h"

enum class RunKind {
  kFile, kUse, kLet, kMemo, kClear, kShow, kShowMemo, kStatus, kCheck, kFiles, kCd, kToday,
  kRawLock, kRawUnlock, kHoldOpen, kCloseHeld, kSpawn, kWait, kTouch, kWaitFor, kSleep, kEcho,
};

// What an operation answers besides its code.
enum class RunAnswer { kNone, kNumber, kText, kAddress, kState };

// One argument word of a file statement.
struct RunWord {
  enum Kind { kNumber, kKey, kState } kind = kNumber;
  uintptr_t value = 0;  // the number, or the HostKey's address
  std::string state;    // kState: the handle's name
};

// The answer a statement's "=>" expects, in the form the output writes it.
struct RunExpectation {
  bool present = false;
  int32_t code = 0;
  bool hasAnswer = false;
  std::string answer;  // as the output writes it ("1", "\"CUST.DBF\"", "null", "$s", "@1")
};

struct RunStatement {
  int line = 0;
  RunKind kind = RunKind::kEcho;
  std::string text;     // as written, whitespace squeezed, without its "=>" part
  size_t file = 0;      // the file it acts on (by USE)
  RunExpectation expect;

  // File statements.
  int32_t operation = 0;
  RunAnswer answer = RunAnswer::kNone;
  std::vector<RunWord> words;
  std::vector<std::string> texts;  // first popped first
  std::string stateOut;            // GETSTATE: the name that receives the handle

  // Runner statements.
  std::vector<std::string> args;   // paths, names, the ECHO text
  int64_t number = 0;              // offsets, lengths, milliseconds, seconds, dates
  int64_t length = 0;
  bool exclusive = false;          // HOLDOPEN
  int32_t offset = 0;              // LET: where the bytes go in the record buffer
  std::string bytes;               // LET: the bytes; MEMO: the text
  int memo = -1;                   // MEMO, SHOWMEMO: 0-based memo
};

// Parses a whole script. On failure answers false with "SCRIPT:LINE: REASON".
bool ParseRunScript(const std::string& name, const std::string& text,
                    const RunDeclaration& declaration, std::vector<RunStatement>* out,
                    std::string* error);

// Whether the statement leaves a code (file statements and the runner statements that act on
// files): only those may carry "=>" and stop a run with --stop.
bool RunKindGivesCode(RunKind kind);
