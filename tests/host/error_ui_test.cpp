// Error state, Kex$STOP and the user-interface implementations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/error_state.h"
#include "hostif/timing.h"
#include "host/ui.h"

namespace {

// An invented address that serves as an identity: the tests compare it and never look behind it.
HostFile* FakeFile(uintptr_t n) { return reinterpret_cast<HostFile*>(n); }

// Error state, message texts and the stop-text source outlive a single test, so they are reset
// around each one. A source left installed would feed later tests from gStackTop.
class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kex$clearerror();
    HostClearStopTexts();
  }
  void TearDown() override {
    Kex$clearerror();
    HostClearLocalizedMessages();
    HostSetStopTextSource(nullptr);
  }
};

TEST_F(ErrorStateTest, CodeFileAndFileErrorUntilCleared) {
  EXPECT_EQ(Kex$ERRORCODE(), 0);
  Kex$seterror(90);
  Kex$SetErrorFile(FakeFile(0x1000));
  Kex$setfileerror("-212", "invalid command");
  EXPECT_EQ(Kex$ERRORCODE(), 90);
  EXPECT_EQ(HostErrorFile(), FakeFile(0x1000));
  EXPECT_EQ(HostFileErrorCode(), "-212");
  EXPECT_EQ(HostFileErrorMessage(), "invalid command");
  // The snapshot must not depend on the live state: it is restored after a clear has emptied code,
  // file and texts.
  HostErrorSnapshot saved = HostSaveErrorState();
  Kex$clearerror();
  EXPECT_EQ(Kex$ERRORCODE(), 0);
  EXPECT_EQ(HostErrorFile(), nullptr);
  EXPECT_EQ(HostFileErrorCode(), "");
  HostRestoreErrorState(saved);
  EXPECT_EQ(Kex$ERRORCODE(), 90);
  EXPECT_EQ(HostFileErrorMessage(), "invalid command");
  // Null for either part reads back as an empty text, not as a null pointer.
  Kex$setfileerror(nullptr, nullptr);
  EXPECT_EQ(HostFileErrorCode(), "");
}

TEST_F(ErrorStateTest, EachThreadHasItsOwnState) {
  Kex$seterror(5);
  int32_t seen = -1;
  // The new thread starts with 0 although this one holds 5, and its own 32 must not come back
  // here. The join puts the write to seen before its reading.
  std::thread other([&] {
    seen = Kex$ERRORCODE();
    Kex$seterror(32);
  });
  other.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(Kex$ERRORCODE(), 5);
}

TEST_F(ErrorStateTest, HostTextsAndLocalisedMessages) {
  EXPECT_STREQ(Kex$err_message(2), "File Not Found");
  EXPECT_STREQ(Kex$err_message(32), "File Is Already Locked");
  // A code without a text of its own still gets one made from its number, while Kex$IsfGetMsg
  // answers null until a text is set, and again after that text is set to null.
  EXPECT_STREQ(Kex$err_message(12345), "Error 12345");
  EXPECT_EQ(Kex$IsfGetMsg(4012), nullptr);
  HostSetLocalizedMessage(4012, "Ungueltiger Befehl");
  EXPECT_STREQ(Kex$IsfGetMsg(4012), "Ungueltiger Befehl");
  HostSetLocalizedMessage(4012, nullptr);
  EXPECT_EQ(Kex$IsfGetMsg(4012), nullptr);
}

// A string stack of one entry at most; an empty string means there is none.
std::string gStackTop;
// Taking the text also empties the stack, so the second Kex$STOP gets false and shows an empty
// text.
bool PopStackTop(std::string* text) {
  if (gStackTop.empty()) return false;
  *text = gStackTop;
  gStackTop.clear();
  return true;
}

TEST_F(ErrorStateTest, StopShowsTheTopOfTheStringStackThroughTheUi) {
  ScopedScriptedUi ui;
  HostSetStopTextSource(PopStackTop);
  gStackTop = "File CUST.DBF, xBase Error (-205): file not found";
  Kex$STOP();
  Kex$STOP();  // empty stack: an empty text
  // HostStop takes its text from the argument instead of the source, yet ends up in the same two
  // records, the stop texts and the UI.
  HostStop("direct");
  const std::vector<std::string> expected = {
      "File CUST.DBF, xBase Error (-205): file not found", "", "direct"};
  EXPECT_EQ(HostStopTexts(), expected);
  EXPECT_EQ(ui.Texts(), expected);
  EXPECT_EQ(ui.Shown()[0].kind, UiShown::kText);
}

TEST(ScriptedUi, AnswersFromItsQueueAndRecordsEverything) {
  // In place as the current UI while it lives, so Kex$MessageBox and Ui() both reach it.
  ScopedScriptedUi ui;
  ui.QueueAnswer(kUiAnswerNo);
  EXPECT_EQ(Kex$MessageBox("Overwrite?", "Clipper Driver", kUiYesNo | kUiIconQuestion),
            kUiAnswerNo);
  // The one queued answer is used up, so the default for the style applies: OK here, Yes for the
  // box with Yes, No and Cancel.
  EXPECT_EQ(Ui().MessageBox("two keys", "Clipper Driver", kUiIconExclamation), kUiAnswerOk);
  EXPECT_EQ(Ui().MessageBox("again?", "", kUiYesNoCancel), kUiAnswerYes);  // default answer
  // Queued outcomes are used in order, one for each ChooseFile: files, cancel, failure.
  ui.QueueFiles({"/data/CUST.DBF"});
  ui.QueueCancel();
  ui.QueueFailure(0x3003);
  UiFileRequest request;
  request.title = "Open Clipper File";
  request.defaultExtension = "DBF";
  request.filter = "Clipper Files (*.dbf)|*.DBF|All Files (*.*)|*.*";
  UiFileAnswer a = Ui().ChooseFile(request);
  EXPECT_TRUE(a.chosen);
  EXPECT_EQ(a.paths, std::vector<std::string>{"/data/CUST.DBF"});
  a = Ui().ChooseFile(request);
  EXPECT_FALSE(a.chosen);
  // A zero failure code tells a plain cancel from a dialog that failed.
  EXPECT_EQ(a.failure, 0u);
  a = Ui().ChooseFile(request);
  EXPECT_EQ(a.failure, 0x3003u);
  a = Ui().ChooseFile(request);  // queue empty: cancelled
  EXPECT_FALSE(a.chosen);
  const std::vector<UiShown> shown = ui.Shown();
  // Three message boxes and four file dialogs in call order, so index 3 is the first dialog.
  // Texts() further down leaves the dialog titles out.
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0].text, "Overwrite?");
  EXPECT_EQ(shown[0].caption, "Clipper Driver");
  EXPECT_EQ(shown[0].style, kUiYesNo | kUiIconQuestion);
  EXPECT_EQ(shown[0].answer, kUiAnswerNo);
  EXPECT_EQ(shown[3].kind, UiShown::kFileDialog);
  EXPECT_EQ(shown[3].text, "Open Clipper File");
  EXPECT_EQ(shown[3].defaultExtension, "DBF");
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"Overwrite?", "two keys", "again?"}));
  ui.Clear();
  EXPECT_TRUE(ui.Shown().empty());
}

// A TerminalUi over in-memory streams.
struct Terminal {
  // The const_cast is needed for fmemopen's signature; mode "r" does not write to the input.
  explicit Terminal(const char* input, bool interactive = true)
      : in(fmemopen(const_cast<char*>(input), std::strlen(input), "r")),
        out(open_memstream(&buffer, &size)),
        ui(in, out, interactive) {}
  ~Terminal() {
    std::fclose(in);
    // Closing comes before the free, because open_memstream still updates the buffer on close and
    // leaves its release to the caller.
    std::fclose(out);
    std::free(buffer);
  }
  std::string Output() {
    // buffer and size are current only after a flush.
    std::fflush(out);
    return std::string(buffer, size);
  }
  FILE* in;
  // buffer and size must be declared before out: members are initialised in this order, and these
  // defaults would otherwise overwrite what open_memstream has stored. ui comes last since it
  // takes both streams.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out;
  TerminalUi ui;
};

TEST(TerminalUi, PromptsAndReadsAnswers) {
  // The first box reads "x" and "n", the second the empty line, the third "c"; the fourth finds
  // the input at its end.
  Terminal t("x\nn\n\nc\n");
  EXPECT_EQ(t.ui.MessageBox("Replace?", "Clipper Driver", kUiYesNo), kUiAnswerNo);  // x ignored
  EXPECT_EQ(t.ui.MessageBox("Replace?", "", kUiYesNo), kUiAnswerYes);  // empty: default
  EXPECT_EQ(t.ui.MessageBox("Go on?", "", kUiOkCancel), kUiAnswerCancel);
  EXPECT_EQ(t.ui.MessageBox("Done", "", kUiOk), kUiAnswerOk);  // end of input
  const std::string out = t.Output();
  EXPECT_NE(out.find("Clipper Driver: Replace?"), std::string::npos);
  EXPECT_NE(out.find("(y)es/(n)o? "), std::string::npos);
  EXPECT_NE(out.find("Done\n"), std::string::npos);
}

TEST(TerminalUi, FileDialogCompletesNamesInTheStartFolder) {
  // With multiple set, names are read until an empty line. "cust" gets folder and extension,
  // "sales.ntx" just the folder, "/abs/x" just the extension.
  Terminal t("cust\nsales.ntx\n/abs/x\n\n");
  UiFileRequest r;
  r.title = "Open Clipper Indexes";
  r.start = "/data/";
  r.defaultExtension = "NTX";
  r.multiple = true;
  UiFileAnswer a = t.ui.ChooseFile(r);
  EXPECT_TRUE(a.chosen);
  EXPECT_EQ(a.paths, (std::vector<std::string>{"/data/cust.NTX", "/data/sales.ntx", "/abs/x.NTX"}));
  // An empty line before any name is a cancel.
  Terminal cancel("\n");
  EXPECT_FALSE(cancel.ui.ChooseFile(r).chosen);
}

TEST(TerminalUi, WithoutATerminalItOnlyPrints) {
  // The waiting "n" must stay unread: the box gives its default, Yes, and the file dialog counts
  // as cancelled.
  Terminal t("n\n", false);
  EXPECT_EQ(t.ui.MessageBox("Replace?", "", kUiYesNo), kUiAnswerYes);
  EXPECT_FALSE(t.ui.ChooseFile(UiFileRequest{}).chosen);
  t.ui.ShowText("shown");
  EXPECT_NE(t.Output().find("shown\n"), std::string::npos);
}

TEST(Timing, ClockCountsHundredthsAndDelayWaits) {
  const int32_t start = HostClock();
  Kex$DELAY(10000);  // 20 ms: at least one hundredth passes
  const int32_t later = HostClock();
  EXPECT_GE(later - start, 1);
  EXPECT_GE(start, 0);
  // Zero and negative delays must return as well, and the clock must not have gone back.
  Kex$DELAY(0);
  Kex$DELAY(-5);
  EXPECT_GE(HostClock(), later);
}

}  // namespace
