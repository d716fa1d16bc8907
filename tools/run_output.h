// The output forms of `clipdb run`, which tests and other programs read:
//
//   STATEMENT -> CODE[ = ANSWER][ (N ms)]
//   DECLERR field|key|memo LABEL CODE ATTRIBUTE: MESSAGE
//   MSGBOX "TITLE": "TEXT"
//   STOP "TEXT"
//   FILEERROR CODE: "TEXT"
//
// Texts in answers and reports are quoted, with \" and \\ and \xNN (two upper-case hex digits)
// for bytes below 0x20, 0x7F and above; a null text is written null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_declaration.h"

// A text in the output's quoted form.
std::string QuoteText(std::string_view bytes);
// The inverse for a script's quoted text (the quotes included). False for a malformed one;
// `used` is the number of characters the quoted text took.
bool UnquoteText(std::string_view text, std::string* bytes, size_t* used);

// Writes one line to standard output and flushes it, so that a run ended by a timeout or a
// signal still leaves every line written before.
void RunWriteLine(const std::string& line);

// The lines of what the driver showed through the host since the last call: declaration-error
// reports, message boxes, stopped texts and the file error of the last statement. Forgets what
// it has written.
std::vector<std::string> TakeHostReportLines(const RunDeclaration& declaration);

// Installs the scripted user interface of the run (answers queued from the declaration's host
// settings) and the other host settings.
void InstallRunHost(const RunHostSettings& settings);
