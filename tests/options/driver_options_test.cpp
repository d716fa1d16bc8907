/*
 * Checks what the text of a driver string does to a file block and to the Y2K switch, which is
 * shared state outside the block. The cases go in three ways: loading a whole string, applying a
 * single token, and asking for a recovery with no table open. Each test declares a file through
 * the fixture, sets a starting state, makes the call and then compares the block, the switch and
 * the answer. The settings file named by an environment variable is a further input, so the
 * fixture clears both it and the switch around each test.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/driver_test_support.h"
#include "host/settings.h"
#include "options/driver_options.h"
#include "table/dbf_table.h"

namespace {

class DriverOptions : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ::unsetenv(kSettingsVariable);
    // The setter takes no file block, so a value left on by one test would reach the next.
    DbfSetZeroY2K(false);
  }
  void TearDown() override {
    ::unsetenv(kSettingsVariable);
    DbfSetZeroY2K(false);
    DriverTest::TearDown();
  }
  // Only declares the file and hands back its block. The options are not loaded here, so a test
  // can first give the block a state of its own.
  Drv_FCB* FileWith(const std::string& driverString) {
    FileDeclaration& d = NewFile(dir_.File("CUST"));
    d.Field(kHostTypePictured, "NAME", 10);
    d.DriverString(driverString);
    return Block(d);
  }
  static bool IgnoresStatus(const Drv_FCB* fcb) {
    return (fcb->engineFlags & kEngineReadDeleted) != 0;
  }
};

// The "before" values matter as much as the results: they tell a switch that sets a value from one
// that leaves it alone.
struct LoadCase {
  const char* driverString;
  int32_t buffersBefore;
  bool ignoreBefore;
  bool zeroBefore;
  int32_t buffers;
  bool ignore;
  bool zero;
  bool recover;
};

TEST_F(DriverOptions, LoadAppliesEverySwitchOfTheDriverString) {
  // Starting from 7 buffers, "/BUFFERS=ABC" ends at 0 because the value is not a number, while
  // "/BUFFERSX=5" and a bare "/BUFFERS" keep the 7. An empty value still turns IGNORESTATUS on,
  // yet YES turns ZEROY2K off.
  const LoadCase cases[] = {
      {"/BUFFERS 20 IGNORESTATUS=ON", 0, false, false, 20, true, false, false},
      {"buffers=20", 0, false, false, 20, false, false, false},
      {"/BUFFERS=ABC", 7, false, false, 0, false, false, false},
      {"/BUFFERSX=5", 7, false, false, 7, false, false, false},
      {"/BUFFERS", 7, false, false, 7, false, false, false},
      {"/IGNORESTATUS=YES", 0, false, false, 0, true, false, false},
      {"/IGNORESTATUS=", 0, false, false, 0, true, false, false},
      {"/IGNORESTATUS=off", 0, true, false, 0, false, false, false},
      {"/IGNORESTATUS", 0, true, false, 0, true, false, false},
      {"/ZEROY2K=YES", 0, false, true, 0, false, false, false},
      {"/zeroy2k on", 0, false, false, 0, false, true, false},
      {"/ZEROY2K", 0, false, true, 0, false, true, false},
      {"/RECOVER", 0, false, false, 0, false, false, true},
      {"/RECOVER ON", 0, false, false, 0, false, false, false},
      {"/RECOVER=", 0, false, false, 0, false, false, false},
      {"/RECOVER NOW", 0, false, false, 0, false, false, true},
      {"/XYZ=1 /BUFFERS=4", 0, false, false, 4, false, false, false},
      // An unusable switch stops the applying of those after it.
      {"/BUFFERS=3 /=5 /IGNORESTATUS=ON", 0, false, false, 3, false, false, false},
  };
  for (const LoadCase& c : cases) {
    Drv_FCB* fcb = FileWith(c.driverString);
    ASSERT_NE(fcb, nullptr);
    fcb->buffers = c.buffersBefore;
    if (c.ignoreBefore) fcb->engineFlags = static_cast<uint16_t>(fcb->engineFlags | kEngineReadDeleted);
    DbfSetZeroY2K(c.zeroBefore);
    // Declared inside the loop so that a recover flag set by one case cannot show up in the next.
    LoadedOptions loaded;
    LoadDriverOptions(fcb, &loaded);
    EXPECT_EQ(Val(fcb->buffers), c.buffers) << c.driverString;
    EXPECT_EQ(IgnoresStatus(fcb), c.ignore) << c.driverString;
    EXPECT_EQ(DbfZeroY2K(), c.zero) << c.driverString;
    EXPECT_EQ(loaded.recover, c.recover) << c.driverString;
  }
}

TEST_F(DriverOptions, TheSettingsKeyTurnsZeroY2KOnOverTheDriverString) {
  std::string path = dir_.File("settings.ini");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(path) << "[ZRClipper]\nY2KZERO=1\n";
  ::setenv(kSettingsVariable, path.c_str(), 1);
  Drv_FCB* fcb = FileWith("/ZEROY2K=OFF");
  ASSERT_NE(fcb, nullptr);
  LoadedOptions loaded;
  LoadDriverOptions(fcb, &loaded);
  EXPECT_TRUE(DbfZeroY2K());

  // The same block is loaded again: OFF in the driver string clears the switch that the first load
  // turned on, and a key of 0 does not set it again.
  std::ofstream(path) << "[ZRClipper]\nY2KZERO=0\n";
  LoadDriverOptions(fcb, &loaded);
  EXPECT_FALSE(DbfZeroY2K()) << "the settings key can only turn the option on";
}

TEST_F(DriverOptions, ApplyAnswersTheStateBeforeTheSwitch) {
  Drv_FCB* fcb = FileWith("");
  ASSERT_NE(fcb, nullptr);
  fcb->buffers = 20;
  OptionAnswer answer;
  // A writable array, not a literal, because the call changes the token in place.
  char buffers[] = "BUFFERS=8";
  ASSERT_EQ(ApplyDriverOption(fcb, buffers, &answer), 0);
  EXPECT_TRUE(answer.given);
  EXPECT_EQ(answer.text, "20");
  EXPECT_EQ(Val(fcb->buffers), 8);

  // A name without a value is a query: it answers the current state and changes nothing.
  char query[] = "ignorestatus";
  ASSERT_EQ(ApplyDriverOption(fcb, query, &answer), 0);
  EXPECT_EQ(answer.text, "OFF");
  EXPECT_FALSE(IgnoresStatus(fcb));
  EXPECT_STREQ(query, "IGNORESTATUS") << "the token is upper-cased in place";

  char unknown[] = "XYZ=1";
  // An unknown name is no error. The answer object still holds given = true from the calls above,
  // so the call itself has to clear it.
  ASSERT_EQ(ApplyDriverOption(fcb, unknown, &answer), 0);
  EXPECT_FALSE(answer.given);
}

TEST_F(DriverOptions, RecoverWithoutAnOpenTableAnswersTheMappedHandleError) {
  Drv_FCB* fcb = FileWith("");
  ASSERT_NE(fcb, nullptr);
  OptionAnswer answer;
  char recover[] = "RECOVER";
  // The same missing table gives two codes: the host's file system error through the option, and
  // the engine's own handle error from the direct call.
  EXPECT_EQ(ApplyDriverOption(fcb, recover, &answer), kHostFileSystem);
  EXPECT_FALSE(answer.given);
  EXPECT_EQ(RecoverDeletedRecords(fcb), kErrInvalidHandle);
}

}  // namespace
