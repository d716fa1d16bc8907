// clipdb run: the lines of what the driver shows through the host (declaration-error reports,
// message boxes, stopped texts, the file error), made from what the host stand-in records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/decl_errors.h"
#include "host/error_state.h"
#include "host/ui.h"
#include "run_support.h"
#include "tools/run_output.h"

namespace {

// The calls go straight to the driver's host functions, with no script in between, and
// TakeHostReportLines then turns their records into text. The declaration is passed along because
// a memo with neither label nor number can be named only through it.
TEST(RunReportsTest, HostReportsBecomeLinesOfTheirOwn) {
  TestDir dir;
  WriteFileBytes(dir.File("decl.json"), kCustomerDeclaration);
  RunDeclaration declaration;
  std::string error;
  ASSERT_TRUE(ReadRunDeclaration(dir.File("decl.json"), &declaration, &error)) << error;
  RunHostSettings host;
  // One answer for the one message box raised below, whose call must return it.
  host.messageBoxAnswers = {kUiAnswerNo};
  host.declErrorAnswer = 47;
  InstallRunHost(host);
  // Starts from an empty list, so that a declaration error reported earlier in this process cannot
  // add a line.
  HostClearDeclErrors();

  char fieldLabel[] = "CUS:NAME";
  Drv_FLD field{};
  field.label = fieldLabel;
  field.ordinal = 1;
  EXPECT_EQ(DFSetFielderror(&field, 700, "Invalid Picture in NAME", "NAME"), 47);
  Drv_KCB key{};  // a key without a label: its place in the list
  // The written number is one more than the ordinal: 2 shows as key #3.
  key.ordinal = 2;
  EXPECT_EQ(DFSetKeyerror(&key, 1, nullptr, nullptr), 47);
  Drv_MCB memo{};  // no label, not numbered yet: found by its host object
  memo.hostMemo = declaration.files[0].host->memos[0];
  EXPECT_EQ(DFSetMemoerror(&memo, 702, "No \"Matching\"\x01", "NAME"), 47);
  EXPECT_EQ(Kex$MessageBox("Index name\nclash", "Create", kUiYesNo), kUiAnswerNo);
  HostStop("stopped \\ here");
  Kex$setfileerror("-212", "File CUST.DBF, xBase Error (-212): \xE9");

  // The prefix of CUS:NAME is dropped, a null text is written as a bare null, and quotes,
  // backslashes and bytes such as 0x0A or 0xE9 are escaped, so a message with a newline still
  // takes one line.
  EXPECT_EQ(TakeHostReportLines(declaration),
            (std::vector<std::string>{
                "DECLERR field NAME 700 \"NAME\": \"Invalid Picture in NAME\"",
                "DECLERR key #3 1 null: null",
                "DECLERR memo #1 702 \"NAME\": \"No \\\"Matching\\\"\\x01\"",
                "MSGBOX \"Create\": \"Index name\\x0Aclash\"",
                "STOP \"stopped \\\\ here\"",
                "FILEERROR -212: \"File CUST.DBF, xBase Error (-212): \\xE9\"",
            }));
  Kex$clearerror();
  EXPECT_EQ(TakeHostReportLines(declaration), std::vector<std::string>{})
      << "each report is written once";
  // The answer and the host interface outlive the test body, so both are reset for the tests that
  // follow in this process.
  HostSetDeclErrorAnswer(0);
  SetUi(nullptr);
}

// Only the reading of the declaration is checked here; no host is installed.
TEST(RunReportsTest, TheHostObjectSetsWhatTheStandInAnswers) {
  TestDir dir;
  WriteFileBytes(dir.File("decl.json"), R"json({"files": [{"file": "a"}], "host": {
    "decl_error_answer": 75, "oem_code_page": 850, "collation": 1, "wide_upper_case": true,
    "today": "20240229", "message_boxes": ["yes", "no", 2],
    "file_dialogs": [["/x/a.dbf", "/x/b.dbf"], null, {"failure": "0x3003"}]}})json");
  RunDeclaration declaration;
  std::string error;
  ASSERT_TRUE(ReadRunDeclaration(dir.File("decl.json"), &declaration, &error)) << error;
  const RunHostSettings& host = declaration.host;
  EXPECT_EQ(host.declErrorAnswer, 75);
  // Stops here when the settings are absent, since the lines below dereference the optional.
  ASSERT_TRUE(host.chars.has_value());
  EXPECT_EQ(host.chars->oemCodePage, 850);
  // The JSON names no ANSI code page, so this is the default.
  EXPECT_EQ(host.chars->ansiCodePage, 1252);
  EXPECT_EQ(host.chars->collation, 1);
  EXPECT_TRUE(host.chars->wideUpperCase);
  EXPECT_EQ(host.today, 20240229);
  // Words and plain numbers can be mixed: the 2 is read as kUiAnswerCancel.
  EXPECT_EQ(host.messageBoxAnswers, (std::vector<int>{kUiAnswerYes, kUiAnswerNo, kUiAnswerCancel}));
  ASSERT_EQ(host.fileDialogs.size(), 3u);
  EXPECT_EQ(host.fileDialogs[0].kind, RunDialogAnswer::kFiles);
  EXPECT_EQ(host.fileDialogs[0].paths, (std::vector<std::string>{"/x/a.dbf", "/x/b.dbf"}));
  EXPECT_EQ(host.fileDialogs[1].kind, RunDialogAnswer::kCancel);
  EXPECT_EQ(host.fileDialogs[2].kind, RunDialogAnswer::kFailure);
  // JSON has no hexadecimal numbers, so the code is given as text and converted.
  EXPECT_EQ(host.fileDialogs[2].failure, 0x3003u);
}

}  // namespace
