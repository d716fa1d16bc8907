/*
 * Checks three host services: the trace file, the replaceable hooks for remote files, and the
 * record of declaration errors. A trace object is acquired by name, shared between its users and
 * given back with Drop; it writes between StartLogging and StopLogging. The remote hooks are null
 * until a fake module is installed, and then take their names from the string stack. Hooks and
 * error reports are process-wide state, so their tests put them back at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/decl_errors.h"
#include "host/remote_hooks.h"
#include "host/string_stack.h"
#include "hostif/trace_file.h"
#include "test_dir.h"

namespace {

// Returns the whole file as text; a file that cannot be opened gives an empty string, so the
// searches in it then fail.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TraceFileTest, SharedObjectIsCountedAndDeletedBelowZero) {
  Drv_FCB a{}, b{};
  TraceFile* first = TraceFile::Acquire("Clipper", &a);
  ASSERT_NE(first, nullptr);
  // Later counts are compared with this one, so the test does not depend on the number the first
  // user starts at.
  int32_t base = first->Users();
  TraceFile* second = TraceFile::Acquire("Clipper", &b);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->Users(), base + 1);
  TraceFile::Drop(second);
  EXPECT_EQ(first->Users(), base);
  TraceFile::Drop(first);  // the sanitizer build checks the delete
}

TEST(TraceFileTest, WritesOperationLinesAndMessagesWhileLogging) {
  TestDir dir;
  std::string log = dir.File("t.log");
  Drv_FCB fcb{};
  char name[] = "CUST.DBF";
  char label[] = "BYID";
  fcb.fileName = name;
  Drv_KCB key{};
  key.label = label;
  TraceFile* trace = TraceFile::Acquire("Clipper", &fcb);
  ASSERT_NE(trace, nullptr);
  EXPECT_FALSE(trace->Logging());
  trace->WriteOp(&fcb, &key, kOpNext, 0, trace->StartTiming());  // not logging: nothing
  ASSERT_TRUE(trace->StartLogging(log.c_str()));
  EXPECT_TRUE(trace->Logging());
  EXPECT_EQ(trace->LogName(), log);
  trace->WriteOp(&fcb, &key, kOpNext, 33, trace->StartTiming());
  // The second argument tells whether the line ends: false leaves it open, so this text and "32"
  // form one line. StartLine below ends the line that "open" left unfinished.
  trace->Message("Locking failed with error ", false);
  trace->Message("32", true);
  trace->Message("open", false);
  trace->StartLine();
  // Without a key the label column shows "-", and this operation code is written as the number
  // 0x4F instead of a name such as NEXT.
  trace->WriteOp(&fcb, nullptr, 0x4f, 80, trace->StartTiming());
  trace->StopLogging();
  EXPECT_FALSE(trace->Logging());
  TraceFile::Drop(trace);
  std::string text = ReadFile(log);
  EXPECT_NE(text.find(" CUST.DBF NEXT BYID 33 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nLocking failed with error 32\nopen\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" CUST.DBF 0x4F - 80 "), std::string::npos) << text;
  EXPECT_FALSE(trace == nullptr);
}

TEST(TraceFileTest, StartLoggingRefusesAPathItCannotOpen) {
  Drv_FCB fcb{};
  TraceFile* trace = TraceFile::Acquire("Clipper", &fcb);
  // A failed start leaves the object usable and not logging, so it can still be dropped normally.
  EXPECT_FALSE(trace->StartLogging("/nonexistent-dir/x/y.log"));
  EXPECT_FALSE(trace->StartLogging(nullptr));
  EXPECT_FALSE(trace->Logging());
  TraceFile::Drop(trace);
}

TEST(RemoteHooksTest, UnsetByDefaultAndFilledByTheFake) {
  EXPECT_EQ(FindRemoteDriver, nullptr);
  EXPECT_EQ(CallRemoteFile, nullptr);
  FakeRemoteModule fake;
  HostInstallFakeRemote(&fake);
  ASSERT_NE(FindRemoteDriver, nullptr);
  // The driver name goes first and the file name on top; FindRemoteDriver takes both from the
  // stack instead of from parameters.
  Kex$PushCString("Clipper");
  Kex$PushCString("R.DBF");
  void* driver = FindRemoteDriver();
  EXPECT_NE(driver, nullptr);
  EXPECT_EQ(HostStackDepth(), 0u) << "both names are taken off the stack";
  HostFile file{};
  void* remote = FindRemoteFile(driver, &file, 0);
  ASSERT_NE(remote, nullptr);
  const char* answer = nullptr;
  int32_t length = 0;
  EXPECT_EQ(CallRemoteFile(remote, kOpSend, "CMD", 0, &answer, &length), 0);
  // The answer comes back as a pointer and a length, so the string is built from both rather than
  // up to a terminator.
  EXPECT_EQ(std::string(answer, static_cast<size_t>(length)), "7");
  // The arguments differ with the operation: here a word comes before the text, and the fake keeps
  // 2 in words[0] and "15" as the text.
  EXPECT_EQ(CallRemoteFile(remote, kOpResetK, static_cast<intptr_t>(2), "15", 2), 0);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].text, "CMD");
  EXPECT_EQ(fake.calls[1].words[0], 2);
  EXPECT_EQ(fake.calls[1].text, "15");
  DestroyRemoteFile(driver, &file, 0);
  EXPECT_EQ(fake.destroyed, 1);
  Kex$PushCString("Other");
  Kex$PushCString("R.DBF");
  EXPECT_EQ(FindRemoteDriver(), nullptr);
  // Installing null clears the hooks again, which the checks at the top of this test rely on when
  // it is repeated in one process.
  HostInstallFakeRemote(nullptr);
  EXPECT_EQ(FindRemoteDriver, nullptr);
}

TEST(DeclErrorsTest, RecordsReportsAndAnswersTheChosenValue) {
  HostClearDeclErrors();
  HostSetDeclErrorAnswer(0);
  Drv_KCB key{};
  EXPECT_EQ(DFSetKeyerror(&key, 2, nullptr, nullptr), 0);
  // The chosen answer is what the calls return from here on; the report made before it keeps its
  // place as the first one.
  HostSetDeclErrorAnswer(75);
  Drv_FLD field{};
  EXPECT_EQ(DFSetFielderror(&field, 5, "too big", "DIM"), 75);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, DeclErrorReport::kKey);
  // Null pointers are recorded as flags, which keeps a missing message apart from an empty one.
  EXPECT_TRUE(reports[0].nullMessage);
  EXPECT_TRUE(reports[0].nullAttribute);
  EXPECT_EQ(reports[1].attribute, "DIM");
  HostSetDeclErrorAnswer(0);
  HostClearDeclErrors();
}

}  // namespace
