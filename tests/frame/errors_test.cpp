#include <cstdlib>
#include <cstring>

#include "driver/engine_errors.h"
#include "frame_test_support.h"
#include "table/engine_error.h"

namespace {

class ErrorsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // Must come before the name is set, or it would wipe the pointer. It also leaves engineFlags
    // at 0, so extended reports stay off until a test turns them on.
    std::memset(&fcb_, 0, sizeof fcb_);
    fcb_.fileName = name_;
  }
  Drv_FCB fcb_;
  // Mixes both separators on purpose: a cut at the backslash alone would leave "sub/CUST.DBF",
  // while the reports below expect "CUST.DBF".
  char name_[32] = "C:\\DATA\\sub/CUST.DBF";
};

struct MapCase {
  int32_t code;
  int32_t host;
};

class QuietMapping : public ErrorsTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(QuietMapping, AnswersTheHostCodeWithoutAnyReport) {
  EXPECT_EQ(MapEngineError(&fcb_, GetParam().code), GetParam().host);
  EXPECT_EQ(Kex$ERRORCODE(), 0);
  EXPECT_EQ(HostFileErrorCode(), "");
  EXPECT_TRUE(HostStopTexts().empty());
}

// Some codes become 0 (201, 211, 214), some pass through unchanged (215, -262), and some are
// translated. An offset of 0xC000 alone decides nothing: 0xC000 + 32 gives 5, but 0xC000 + 5 comes
// back as it went in.
INSTANTIATE_TEST_SUITE_P(
    Codes, QuietMapping,
    ::testing::Values(MapCase{0, 0}, MapCase{201, 0}, MapCase{211, 0}, MapCase{214, 0},
                      MapCase{215, 215}, MapCase{75, 75}, MapCase{-1, -1}, MapCase{-200, -200},
                      MapCase{0xC000 + 5, 0xC000 + 5}, MapCase{0xC000 + 32, 5},
                      MapCase{-205, 2}, MapCase{-203, 8}, MapCase{-279, 32}, MapCase{-237, 32},
                      MapCase{-238, 332}, MapCase{-262, -262}, MapCase{-280, -280}));

TEST_F(ErrorsTest, EveryTableEntryMapsToItsHostCode) {
  int count = 0;
  const EngineErrorEntry* table = EngineErrorTable(&count);
  // The exact count makes an added or dropped table entry fail here, so this number has to change
  // together with the table.
  ASSERT_EQ(count, 63);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(MapEngineError(&fcb_, table[i].code), table[i].hostCode) << table[i].code;
  }
  HostClearStack();
}

TEST_F(ErrorsTest, FileSystemErrorAttachesCodeAndMessageEvenWithoutExtendedErrors) {
  EXPECT_EQ(MapEngineError(&fcb_, -212), kHostFileSystem);
  EXPECT_EQ(HostFileErrorCode(), "-212");
  EXPECT_EQ(HostFileErrorMessage(), "invalid command");
  EXPECT_TRUE(HostStopTexts().empty());
}

TEST_F(ErrorsTest, FileSystemErrorPrefersTheLocalisedMessageCut) {
  std::string longText(120, 'x');
  // 4012 is the number under which the text for -212 is looked up. The localised text wins over
  // "invalid command", and its 120 characters come back cut to 80.
  HostSetLocalizedMessage(4001 + 11, longText.c_str());
  EXPECT_EQ(MapEngineError(&fcb_, -212), kHostFileSystem);
  EXPECT_EQ(HostFileErrorMessage(), std::string(80, 'x'));
}

TEST_F(ErrorsTest, ExtendedErrorShowsTheComposedTextWithoutDirectory) {
  fcb_.engineFlags = kEngineExtErrors;
  EXPECT_EQ(MapEngineError(&fcb_, -205), kHostFileNotFound);
  EXPECT_EQ(Kex$ERRORCODE(), kHostFileNotFound);
  std::vector<std::string> shown = HostStopTexts();
  ASSERT_EQ(shown.size(), 1u);
  // The tail is the host's own text for the mapped code: -205 maps to 2, so message 2 follows the
  // colon.
  EXPECT_EQ(shown[0], std::string("File CUST.DBF, xBase Error (-205): ") + Kex$err_message(2));
  EXPECT_EQ(HostStackDepth(), 0u) << "Kex$STOP takes its text off the stack";
}

TEST_F(ErrorsTest, ExtendedLockRefusalShowsTheHostTextOf32) {
  fcb_.engineFlags = kEngineExtErrors;
  std::string host32 = Kex$err_message(32);
  EXPECT_EQ(MapEngineError(&fcb_, -279), 32);
  ASSERT_EQ(HostStopTexts().size(), 1u);
  EXPECT_EQ(HostStopTexts()[0], "File CUST.DBF, xBase Error (-279): " + host32);
}

TEST_F(ErrorsTest, ExtendedFileSystemErrorShowsTheEngineMessage) {
  fcb_.engineFlags = kEngineExtErrors;
  EXPECT_EQ(MapEngineError(&fcb_, -212), kHostFileSystem);
  ASSERT_EQ(HostStopTexts().size(), 1u);
  EXPECT_EQ(HostStopTexts()[0], "File CUST.DBF, xBase Error (-212): invalid command");
}

// Without a block there are no engine flags to ask for a report, yet the mapping still has to
// work: -205 gives 2 as it does with a block.
TEST_F(ErrorsTest, NullBlockMapsWithoutExtendedReports) {
  EXPECT_EQ(MapEngineError(nullptr, -205), 2);
  EXPECT_EQ(MapEngineError(nullptr, -233), kHostFileSystem);
  EXPECT_TRUE(HostStopTexts().empty());
}

TEST_F(ErrorsTest, ComposedTextIsCutToTheScratchBuffer) {
  fcb_.engineFlags = kEngineExtErrors;
  std::string longName(400, 'N');
  // The block only points into longName, so the string has to outlive the call. Its 400 characters
  // alone overflow the composed text, which must stop at 255.
  fcb_.fileName = longName.data();
  EXPECT_EQ(MapEngineError(&fcb_, -205), 2);
  ASSERT_EQ(HostStopTexts().size(), 1u);
  EXPECT_EQ(HostStopTexts()[0].size(), 255u);
}

TEST(FileNames, DirectoryIsCutAtEitherSeparator) {
  EXPECT_STREQ(FileNameWithoutDirectory("C:\\A\\B.DBF"), "B.DBF");
  EXPECT_STREQ(FileNameWithoutDirectory("/tmp/x/b.dbf"), "b.dbf");
  EXPECT_STREQ(FileNameWithoutDirectory("plain"), "plain");
  EXPECT_STREQ(FileNameWithoutDirectory(nullptr), "");
}

}  // namespace
