/*
 * Turns the text of a run script into a list of statements and carries none of them out.
 * ParseRunScript cuts the text into lines and hands them to one ScriptParser, which splits off the
 * "=>" expectation, makes tokens of the rest and passes them to FileStatement for a file operation
 * or to Runner for the other statements. Labels, values and keys are resolved against the
 * declaration at this point, so a wrong one is reported with its line. The parser carries the
 * current file and the names of the spawned runs from line to line, so the order of lines matters:
 * USE decides how later labels are read, and WAIT needs an earlier SPAWN.
 */
#include "tools/run_script.h"

#include <strings.h>

#include <cctype>
#include <map>

#include "tools/run_operations.h"
#include "tools/run_output.h"
#include "tools/run_record.h"
#include "tools/script_numbers.h"

namespace {

// WAITFOR without its seconds.
constexpr int64_t kDefaultWaitSeconds = 30;

// The kind keeps quoted and bare forms apart: "5" in quotes is a text and not a number, and a
// quoted "=" is not the sign of an assignment.
struct Token {
  enum Kind { kWord, kText, kBytes, kEquals } kind = kWord;
  std::string text;  // the word, or the bytes of a text or of x"..."
};

// Gives -1 for a character that is no hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits a statement into tokens. Words end at blanks, '=' and '"'.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
  // Tokens are appended to out, so a caller that reuses a vector has to clear it first. Brackets
  // and commas do not end a word: QTY[1,3] is one token, but a blank after the comma would make
  // two.
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '=') {
      out->push_back({Token::kEquals, "="});
      ++i;
    } else if (c == '"') {
      Token t{Token::kText, ""};
      size_t used = 0;
      if (!UnquoteText(std::string_view(line).substr(i), &t.text, &used)) {
        *error = "a text in quotes is not closed or has a bad escape (\\\", \\\\, \\xNN)";
        return false;
      }
      out->push_back(t);
      i += used;
    } else if ((c == 'x' || c == 'X') && i + 1 < line.size() && line[i + 1] == '"') {
      size_t end = line.find('"', i + 2);
      // The digits lie between i + 2 and end. x"4142" has four of them and gives the two bytes AB,
      // x"" gives none, and an odd number is refused so that the loop below can read in pairs.
      if (end == std::string::npos || (end - i - 2) % 2 != 0) {
        *error = "x\"...\" holds pairs of hexadecimal digits";
        return false;
      }
      Token t{Token::kBytes, ""};
      for (size_t p = i + 2; p < end; p += 2) {
        int high = HexDigit(line[p]), low = HexDigit(line[p + 1]);
        if (high < 0 || low < 0) {
          *error = "x\"...\" holds pairs of hexadecimal digits";
          return false;
        }
        t.text += static_cast<char>(high * 16 + low);
      }
      out->push_back(t);
      i = end + 1;
    } else {
      size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
             line[end] != '=' && line[end] != '"') {
        ++end;
      }
      out->push_back({Token::kWord, line.substr(i, end - i)});
      i = end;
    }
  }
  return true;
}

// The position of "=>" outside quoted texts, or npos.
size_t FindArrow(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    // Steps over the escaped character, so that \" does not end the quoted text. In MEMO NOTE =
    // "a=>b" => 0 the second arrow is the one found.
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '=' && line[i + 1] == '>') {
      return i;
    }
  }
  return std::string::npos;
}

// Whitespace outside quoted texts squeezed to one blank, none at the ends.
std::string Squeeze(const std::string& text) {
  std::string out;
  bool quoted = false, blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A blank is written only when another character follows it, which is why none is left at
    // either end.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
    // Copies the escaped character at once, so that an escaped quote does not change the quoted
    // state.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
    }
  }
  return out;
}

// Script words: a 32-bit value, signed or unsigned.
bool ParseNumber(const std::string& word, int64_t* out) {
  // The limit of ParseScriptNumber applies in both directions; the second test raises the lower
  // end to -2147483648.
  return ParseScriptNumber(word, 0xFFFFFFFFull, out) && *out >= INT32_MIN;
}

bool IsNumberWord(const Token& t) {
  int64_t n = 0;
  return t.kind == Token::kWord && ParseNumber(t.text, &n);
}

// A 32-bit argument word as the host passes it (sign-extended to the pointer's width).
uintptr_t WordOf(int64_t n) {
  // Narrowing to 32 bits first gives both notations the same word: 4294967295 and -1 both become a
  // pointer-sized word with all bits set.
  return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(n))));
}

// Needs the $ and at least one letter, digit or underscore after it.
bool IsStateName(const std::string& word) {
  if (word.size() < 2 || word[0] != '$') return false;
  for (size_t i = 1; i < word.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(word[i])) && word[i] != '_') return false;
  }
  return true;
}

// Holds two kinds of state. file_ and spawned_ last for the whole script, while tokens_ belongs to
// the line being parsed and error_ holds the reason of the last failure. The statement parsers
// find the statement's name in tokens_[0] and their arguments from tokens_[1] on.
class ScriptParser {
 public:
  ScriptParser(const RunDeclaration& declaration, std::vector<RunStatement>* out)
      : declaration_(declaration), out_(out) {}

  // Parses one line; false with the reason.
  bool Line(int number, const std::string& raw, std::string* error);

 private:
  // Answers false so that a parser can record the reason and leave in one return statement.
  bool Fail(const std::string& reason) {
    error_ = reason;
    return false;
  }
  const RunFile& File() const { return declaration_.files[file_]; }
  bool Expectation(const std::string& text, RunExpectation* out);
  bool FileStatement(const RunOperation* op, int32_t code, size_t first, RunStatement* s);
  bool Generic(size_t first, RunStatement* s);
  bool KeyWord(const Token& t, RunWord* word);
  bool Runner(const std::string& keyword, RunStatement* s);
  // The runner statements, one parser each.
  bool Use(RunStatement* s);
  bool Assignment(RunStatement* s);  // LET and MEMO
  bool NoArguments(RunStatement* s);
  bool ShowMemo(RunStatement* s);
  bool Files(RunStatement* s);
  bool OnePath(RunStatement* s);     // CD, TOUCH, CLOSEHELD, WAIT
  bool Today(RunStatement* s);
  bool RawLock(RunStatement* s);     // RAWLOCK and RAWUNLOCK
  bool HoldOpen(RunStatement* s);
  bool Spawn(RunStatement* s);
  bool WaitFor(RunStatement* s);
  bool Sleep(RunStatement* s);
  bool NumberAt(size_t at, int64_t low, int64_t high, int64_t* value) const;
  bool Path(size_t at, std::string* out);
  // The count includes the statement's name: Count(2) asks for exactly one argument.
  bool Count(size_t count) {
    if (tokens_.size() == count) return true;
    return Fail(tokens_.size() < count ? "an argument is missing" : "too many arguments");
  }

  // Kept as a reference, so the declaration must outlive the parser.
  const RunDeclaration& declaration_;
  std::vector<RunStatement>* out_;
  std::vector<Token> tokens_;
  // Index into the declared files; the first one is current until a USE chooses another.
  size_t file_ = 0;
  // Names are added by Spawn and not taken out by WAIT, so a name serves for one SPAWN in a
  // script.
  std::map<std::string, bool> spawned_;
  std::string error_;
};

// Reads what follows the arrow, either CODE or CODE = ANSWER, which is one token or three. It uses
// a token list of its own, apart from tokens_.
bool ScriptParser::Expectation(const std::string& text, RunExpectation* out) {
  std::vector<Token> t;
  if (!Tokenize(text, &t, &error_)) return false;
  int64_t code = 0;
  if (t.empty() || t[0].kind != Token::kWord || !ParseNumber(t[0].text, &code)) {
    return Fail("\"=>\" is followed by the code that the statement must give");
  }
  out->present = true;
  // A code written unsigned wraps to its signed value: 4294967295 is kept as -1.
  out->code = static_cast<int32_t>(code);
  if (t.size() == 1) return true;
  if (t.size() != 3 || t[1].kind != Token::kEquals) {
    return Fail("\"=> CODE\" may be followed only by \"= ANSWER\"");
  }
  out->hasAnswer = true;
  const Token& a = t[2];
  int64_t n = 0;
  // The answer is written anew from its parsed value, so that different spellings of the same text
  // or number end up alike. null, $name and @n are kept as they were written.
  if (a.kind == Token::kText) {
    out->answer = QuoteText(a.text);
  } else if (a.kind == Token::kWord && ParseNumber(a.text, &n)) {
    out->answer = std::to_string(n);
  } else if (a.kind == Token::kWord &&
             (a.text == "null" || IsStateName(a.text) || (a.text.size() > 1 && a.text[0] == '@'))) {
    out->answer = a.text;
  } else {
    return Fail("an answer is a number, a text in quotes, null, $name or @n");
  }
  return true;
}

// Looks the label up in the current file and stores the address of the host's key. The statement
// therefore depends on the host structure staying where it is.
bool ScriptParser::KeyWord(const Token& t, RunWord* word) {
  if (t.kind != Token::kWord) return Fail("a key label is expected");
  int key = File().KeyIndex(t.text);
  if (key < 0) return Fail("no key is labelled \"" + t.text + "\"");
  word->kind = RunWord::kKey;
  word->value = reinterpret_cast<uintptr_t>(File().host->keys[key]);
  return true;
}

// Parses the arguments from token number first on. With an operation from the table, each letter
// of its shape stands for one argument and the count must match. A null op means the code came
// from OP, where no shape is known and Generic goes by the look of each token.
bool ScriptParser::FileStatement(const RunOperation* op, int32_t code, size_t first,
                                 RunStatement* s) {
  s->kind = RunKind::kFile;
  s->operation = code;
  s->answer = AnswerOfCode(code);
  if (!op) return Generic(first, s);
  const std::string shape = op->arguments;
  if (tokens_.size() - first != shape.size()) {
    return Fail(std::string(op->name) + " takes " +
                (shape.empty() ? std::string("no arguments")
                               : std::to_string(shape.size()) + " argument(s)"));
  }
  // Keys, numbers and saved states share the words list in the order written, while texts go to a
  // list of their own. A shape "ktn" thus gives two words and one text, with the number as the
  // second word.
  for (size_t i = 0; i < shape.size(); ++i) {
    const Token& t = tokens_[first + i];
    RunWord word;
    int64_t n = 0;
    switch (shape[i]) {
      case 'k':
        if (!KeyWord(t, &word)) return false;
        s->words.push_back(word);
        break;
      case 'n':
        if (t.kind != Token::kWord || !ParseNumber(t.text, &n)) {
          return Fail("argument " + std::to_string(i + 1) + " is a number");
        }
        word.value = WordOf(n);
        s->words.push_back(word);
        break;
      case 't':
        if (t.kind != Token::kText) return Fail("argument " + std::to_string(i + 1) + " is a text in quotes");
        s->texts.push_back(t.text);
        break;
      case 's':
        if (t.kind != Token::kWord || !IsStateName(t.text)) return Fail("a saved state $name is expected");
        word.kind = RunWord::kState;
        word.state = t.text;
        s->words.push_back(word);
        break;
      case 'S':
        if (t.kind != Token::kWord || !IsStateName(t.text)) {
          return Fail("GETSTATE takes its flag and then the $name that receives the handle");
        }
        // This name receives a value, so it is kept apart and adds no entry to words.
        s->stateOut = t.text;
        break;
    }
  }
  return true;
}

// OP CODE ...: numbers and keys are words, texts are texts, $name a saved state, in order.
bool ScriptParser::Generic(size_t first, RunStatement* s) {
  for (size_t i = first; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    RunWord word;
    int64_t n = 0;
    if (t.kind == Token::kText) {
      // Tested before the push, so the third text is the one refused.
      if (s->texts.size() == 2) return Fail("an operation takes at most two texts");
      s->texts.push_back(t.text);
    } else if (t.kind == Token::kWord && ParseNumber(t.text, &n)) {
      word.value = WordOf(n);
      s->words.push_back(word);
    } else if (t.kind == Token::kWord && IsStateName(t.text)) {
      word.kind = RunWord::kState;
      word.state = t.text;
      s->words.push_back(word);
    } else if (t.kind == Token::kWord) {
      if (!KeyWord(t, &word)) return false;
      s->words.push_back(word);
    } else {
      return Fail("OP takes numbers, texts, key labels and $names");
    }
  }
  return true;
}

// Quotes let a path contain blanks or "=", which would otherwise end the word.
bool ScriptParser::Path(size_t at, std::string* out) {
  if (at >= tokens_.size()) return Fail("a path is missing");
  const Token& t = tokens_[at];
  if (t.kind != Token::kWord && t.kind != Token::kText) return Fail("a path is a word or a text in quotes");
  *out = t.text;
  return true;
}

// Both bounds are included. It records no reason on failure, so the caller has to call Fail; value
// may have been changed even when the answer is false.
bool ScriptParser::NumberAt(size_t at, int64_t low, int64_t high, int64_t* value) const {
  return at < tokens_.size() && tokens_[at].kind == Token::kWord &&
         ParseNumber(tokens_[at].text, value) && *value >= low && *value <= high;
}

bool ScriptParser::Use(RunStatement* s) {
  if (!Count(2) || tokens_[1].kind != Token::kWord) return Fail("USE names a file by its prefix");
  for (size_t i = 0; i < declaration_.files.size(); ++i) {
    // Prefixes are compared without regard to case, and the first file that matches is taken.
    if (::strcasecmp(declaration_.files[i].prefix.c_str(), tokens_[1].text.c_str()) == 0) {
      // Takes effect during parsing: key, field and memo labels on the following lines are looked
      // up in this file.
      file_ = i;
      s->file = i;
      return true;
    }
  }
  return Fail("no file has the prefix \"" + tokens_[1].text + "\"");
}

// Serves both statements and tells them apart by s->kind, which Runner sets beforehand. LET is
// resolved completely here, to an offset in the record buffer and the bytes to put there; MEMO
// keeps its bytes as given, with no padding and no check of their size.
bool ScriptParser::Assignment(RunStatement* s) {
  const std::string keyword = s->kind == RunKind::kMemo ? "MEMO" : "LET";
  if (tokens_.size() != 4 || tokens_[1].kind != Token::kWord || tokens_[2].kind != Token::kEquals) {
    return Fail(keyword + " is written " + keyword + " LABEL = VALUE");
  }
  const Token& v = tokens_[3];
  if (s->kind == RunKind::kMemo) {
    s->memo = File().MemoIndex(tokens_[1].text);
    if (s->memo < 0) return Fail("no memo is labelled \"" + tokens_[1].text + "\"");
    if (v.kind != Token::kText && v.kind != Token::kBytes) return Fail("MEMO takes a text or x\"...\"");
    s->bytes = v.text;
    return true;
  }
  const RunField* field = nullptr;
  if (!FindRunElement(File(), tokens_[1].text, &field, &s->offset, &error_)) return false;
  if (v.kind == Token::kEquals) return Fail("a value follows \"=\"");
  // A bare word counts as a number here even if it is none; EncodeRunValue then refuses it with a
  // reason that suits the field.
  RunValue value{v.kind == Token::kWord    ? RunValue::kNumber
                 : v.kind == Token::kText ? RunValue::kText
                                          : RunValue::kBytes,
                 v.text};
  return EncodeRunValue(*field, value, &s->bytes, &error_);
}

bool ScriptParser::NoArguments(RunStatement*) { return Count(1); }

bool ScriptParser::ShowMemo(RunStatement* s) {
  if (!Count(2)) return false;
  s->memo = File().MemoIndex(tokens_[1].text);
  if (s->memo < 0) return Fail("no memo is labelled \"" + tokens_[1].text + "\"");
  return true;
}

bool ScriptParser::Files(RunStatement* s) {
  if (tokens_.size() > 2) return Fail("FILES takes at most one pattern");
  // The default goes in first, and Path replaces it when a pattern is given.
  s->args.push_back("*");
  return tokens_.size() == 1 || Path(1, &s->args[0]);
}

bool ScriptParser::OnePath(RunStatement* s) {
  // The element must exist before Path gets its address.
  s->args.emplace_back();
  if (!Count(2) || !Path(1, &s->args[0])) return false;
  // Judged by the order of lines in the script: a WAIT placed above its SPAWN is refused.
  if (s->kind == RunKind::kWait && !spawned_.count(s->args[0])) {
    return Fail("no SPAWN before names \"" + s->args[0] + "\"");
  }
  return true;
}

bool ScriptParser::Today(RunStatement* s) {
  int32_t y = 0, m = 0, d = 0;
  if (!Count(2) || tokens_[1].kind != Token::kWord || !ParseYmd(tokens_[1].text, &y, &m, &d) ||
      y < 1 || m < 1 || m > 12 || d < 1 || d > 31) {
    return Fail("TODAY takes a date YYYYMMDD");
  }
  // Packs the date into one decimal number: 2024, 12 and 31 give 20241231.
  s->number = y * 10000 + m * 100 + d;
  return true;
}

bool ScriptParser::RawLock(RunStatement* s) {
  s->args.emplace_back();
  if (!Count(4) || !Path(1, &s->args[0])) return false;
  if (!NumberAt(2, 0, 0xFFFFFFFFll, &s->number) || !NumberAt(3, 1, 0xFFFFFFFFll, &s->length)) {
    // The message takes the name from the line, because RAWLOCK and RAWUNLOCK share this parser.
    return Fail(tokens_[0].text + " takes a path, an offset and a length (at least 1)");
  }
  return true;
}

bool ScriptParser::HoldOpen(RunStatement* s) {
  s->args.emplace_back();
  if (!Count(3) || !Path(1, &s->args[0])) return false;
  const std::string& mode = tokens_[2].text;
  if (tokens_[2].kind != Token::kWord ||
      (::strcasecmp(mode.c_str(), "shared") != 0 && ::strcasecmp(mode.c_str(), "exclusive") != 0)) {
    return Fail("HOLDOPEN takes a path and shared or exclusive");
  }
  s->exclusive = ::strcasecmp(mode.c_str(), "exclusive") == 0;
  return true;
}

bool ScriptParser::Spawn(RunStatement* s) {
  // The three arguments are the name, the declaration and the script, in that order.
  s->args.resize(3);
  if (!Count(4) || !Path(1, &s->args[0]) || !Path(2, &s->args[1]) || !Path(3, &s->args[2])) {
    return false;
  }
  // The name becomes NAME.out and NAME.err in the current directory; a slash would place them
  // elsewhere.
  if (s->args[0].find('/') != std::string::npos) return Fail("a SPAWN name is a plain word");
  if (spawned_[s->args[0]]) return Fail("\"" + s->args[0] + "\" is spawned already");
  spawned_[s->args[0]] = true;
  return true;
}

bool ScriptParser::WaitFor(RunStatement* s) {
  s->args.emplace_back();
  const size_t n = tokens_.size();
  // Set before the tokens are examined, so it stays when the seconds are left out.
  s->number = kDefaultWaitSeconds;
  if (n < 2 || n > 3 || !Path(1, &s->args[0]) || (n == 3 && !NumberAt(2, 0, 86400, &s->number))) {
    return Fail("WAITFOR takes a path and seconds");
  }
  return true;
}

bool ScriptParser::Sleep(RunStatement* s) {
  if (!Count(2) || !NumberAt(1, 0, 86400000, &s->number)) return Fail("SLEEP takes milliseconds");
  return true;
}

// Finds the parser for a statement that is no file operation. The keyword must already be in upper
// case, as Line passes it, because the comparison with the table is exact.
bool ScriptParser::Runner(const std::string& keyword, RunStatement* s) {
  using Parse = bool (ScriptParser::*)(RunStatement*);
  struct RunnerStatement {
    const char* keyword;
    RunKind kind;
    Parse parse;
  };
  static const RunnerStatement kStatements[] = {
      {"USE", RunKind::kUse, &ScriptParser::Use},
      {"LET", RunKind::kLet, &ScriptParser::Assignment},
      {"MEMO", RunKind::kMemo, &ScriptParser::Assignment},
      {"CLEAR", RunKind::kClear, &ScriptParser::NoArguments},
      {"SHOW", RunKind::kShow, &ScriptParser::NoArguments},
      {"STATUS", RunKind::kStatus, &ScriptParser::NoArguments},
      {"CHECK", RunKind::kCheck, &ScriptParser::NoArguments},
      {"SHOWMEMO", RunKind::kShowMemo, &ScriptParser::ShowMemo},
      {"FILES", RunKind::kFiles, &ScriptParser::Files},
      {"CD", RunKind::kCd, &ScriptParser::OnePath},
      {"TOUCH", RunKind::kTouch, &ScriptParser::OnePath},
      {"CLOSEHELD", RunKind::kCloseHeld, &ScriptParser::OnePath},
      {"WAIT", RunKind::kWait, &ScriptParser::OnePath},
      {"TODAY", RunKind::kToday, &ScriptParser::Today},
      {"RAWLOCK", RunKind::kRawLock, &ScriptParser::RawLock},
      {"RAWUNLOCK", RunKind::kRawUnlock, &ScriptParser::RawLock},
      {"HOLDOPEN", RunKind::kHoldOpen, &ScriptParser::HoldOpen},
      {"SPAWN", RunKind::kSpawn, &ScriptParser::Spawn},
      {"WAITFOR", RunKind::kWaitFor, &ScriptParser::WaitFor},
      {"SLEEP", RunKind::kSleep, &ScriptParser::Sleep},
  };
  for (const RunnerStatement& statement : kStatements) {
    if (keyword == statement.keyword) {
      // Must come before the call: Assignment and OnePath serve several keywords and read the kind
      // to know which one they have.
      s->kind = statement.kind;
      return (this->*statement.parse)(s);
    }
  }
  return Fail("unknown statement \"" + tokens_[0].text + "\"");
}

// Parses one line that has no blanks at its start; the first word is taken from position 0. The
// statement is added to the list only when all of it is valid.
bool ScriptParser::Line(int number, const std::string& raw, std::string* error) {
  RunStatement s;
  s.line = number;
  s.file = file_;
  std::string line = raw;
  // ECHO prints the rest of its line as written.
  std::string first = line.substr(0, line.find_first_of(" \t"));
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Handled before the arrow and the tokens are looked for, since the rest is free text: ECHO a =>
  // "b is valid although its quote is never closed.
  if (first == "ECHO") {
    s.kind = RunKind::kEcho;
    std::string rest = line.substr(first.size());
    size_t start = rest.find_first_not_of(" \t");
    size_t end = rest.find_last_not_of(" \t\r");
    s.args.push_back(start == std::string::npos ? "" : rest.substr(start, end - start + 1));
    s.text = "ECHO";
    out_->push_back(s);
    return true;
  }
  size_t arrow = FindArrow(line);
  bool ok = true;
  if (arrow != std::string::npos) {
    ok = Expectation(line.substr(arrow + 2), &s.expect);
    // The arrow and what follows are cut off, so neither the tokens nor the statement's text
    // contain the expectation.
    line = line.substr(0, arrow);
  }
  s.text = Squeeze(line);
  // Tokenize appends, so the tokens of the line before must go first.
  tokens_.clear();
  ok = ok && Tokenize(line, &tokens_, &error_);
  if (ok && (tokens_.empty() || tokens_[0].kind != Token::kWord)) {
    ok = Fail("a statement starts with its name");
  }
  if (ok) {
    const std::string& name = tokens_[0].text;
    std::string keyword = name;
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Operation names are tried before the runner keywords, so a name present in both would be
    // taken as a file operation. OP itself is tested ahead of both.
    const RunOperation* op = FindOperationByName(name);
    int64_t code = 0;
    if (keyword == "OP") {
      // The code has to fit in 16 bits. The arguments then start at token 2, after OP and the
      // code.
      if (tokens_.size() < 2 || !IsNumberWord(tokens_[1]) || !ParseNumber(tokens_[1].text, &code) ||
          code < 0 || code > 0xFFFF) {
        ok = Fail("OP takes an operation code");
      } else {
        ok = FileStatement(nullptr, static_cast<int32_t>(code), 2, &s);
      }
    } else if (op) {
      ok = FileStatement(op, op->code, 1, &s);
    } else {
      ok = Runner(keyword, &s);
    }
    s.file = s.kind == RunKind::kUse ? s.file : file_;
  }
  // Refuses an expectation that could not be checked, such as SHOW => 0. This is tested last
  // because the kind is known only after parsing.
  if (ok && s.expect.present && !RunKindGivesCode(s.kind)) {
    ok = Fail("the statement gives no code for \"=>\" to check");
  }
  if (!ok) {
    *error = error_;
    return false;
  }
  out_->push_back(std::move(s));
  return true;
}

}  // namespace

// Decides which statements may carry "=>". A kind not listed is refused by Line when its script
// line has an expectation.
bool RunKindGivesCode(RunKind kind) {
  switch (kind) {
    case RunKind::kFile: case RunKind::kMemo: case RunKind::kCd: case RunKind::kTouch:
    case RunKind::kRawLock: case RunKind::kRawUnlock: case RunKind::kHoldOpen:
    case RunKind::kCloseHeld: case RunKind::kWait:
      return true;
    default:
      return false;
  }
}

// Stops at the first bad line with a reason such as NAME:12: ..., and leaves the statements parsed
// before it in out. The list is appended to and not cleared.
bool ParseRunScript(const std::string& name, const std::string& text,
                    const RunDeclaration& declaration, std::vector<RunStatement>* out,
                    std::string* error) {
  ScriptParser parser(declaration, out);
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still parsed; start then lies past the end of the text and
    // the loop finishes.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines and comments are skipped, so that reported numbers match the
    // script as an editor shows it.
    ++number;
    // Accepts scripts whose lines end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // A # starts a comment only as the first character that is not blank; later in a line it is an
    // ordinary character.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string reason;
    if (!parser.Line(number, line.substr(first), &reason)) {
      *error = name + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}
