// The declaration file of `clipdb run`: JSON that says what a compiled 4GL program declares,
// turned into the host stand-in's declarations (host/declare.h) and the host settings of the
// run. Every key the JSON gives must mean something to the declaration API: an unknown key, a
// value of the wrong kind or one the API cannot express is an error naming its JSON path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/codepages.h"
#include "host/declare.h"

// One entry of a file's record layout, as the script addresses it.
struct RunField {
  std::string label;            // as written, without the prefix
  int entry = 0;                // 1-based layout entry
  uint8_t type = 0;
  int32_t elementSize = 0;
  std::vector<int32_t> dims;    // empty for a plain field
  bool over = false;            // lies over others (itself, or a group it belongs to)
  int parent = 0;               // the entry of its group (0: the record)
};

struct RunFile {
  std::string prefix;           // "" when the file has none
  std::unique_ptr<FileDeclaration> declaration;
  HostFile* host = nullptr;     // built; owned by the declaration
  std::vector<RunField> fields;            // in layout order (entry n at n - 1)
  std::map<std::string, int> fieldByLabel; // upper-case label -> entry
  std::vector<std::string> keyLabels;      // as written, in key order ("" when none)
  std::vector<std::string> memoLabels;     // as written, in memo order ("" when none)

  const RunField& Field(int entry) const { return fields[static_cast<size_t>(entry - 1)]; }
  // 0-based, -1 when none; labels compare without regard to case.
  int KeyIndex(const std::string& label) const;
  int MemoIndex(const std::string& label) const;
};

// One queued answer of the open-file dialog.
struct RunDialogAnswer {
  enum Kind { kFiles, kCancel, kFailure } kind = kCancel;
  std::vector<std::string> paths;
  uint32_t failure = 0;
};

// The "host" object: what the host stand-in answers and uses during the run.
struct RunHostSettings {
  std::optional<int32_t> declErrorAnswer;
  std::optional<HostCharSettings> chars;
  std::optional<int32_t> today;  // YYYYMMDD
  std::vector<int> messageBoxAnswers;
  std::vector<RunDialogAnswer> fileDialogs;
};

struct RunDeclaration {
  std::vector<RunFile> files;
  RunHostSettings host;
};

// Reads and builds the declaration. On failure answers false with the one error line
// "FILE:LINE: PATH: REASON" (or "FILE: REASON" when the file cannot be read).
bool ReadRunDeclaration(const std::string& path, RunDeclaration* out, std::string* error);

// Parses the YYYYMMDD form (digits only, any values); false when it is not eight digits.
bool ParseYmd(const std::string& text, int32_t* year, int32_t* month, int32_t* day);
