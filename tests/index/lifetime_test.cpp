// Lifetime of engine objects: every kind gives its file back when it is freed, also after a
// failed close, and a process may exit with objects still open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntx_test_util.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/io.h"

namespace {

// Fails every write while armed.
class FailingWrites : public IoBackend {
 public:
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (armed) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }
  bool armed = false;
};

DbfFieldDefinition NameField() {
  DbfFieldDefinition s{};
  std::strcpy(s.name, "NAME");
  s.type = 'C';
  s.length = 10;
  return s;
}

class LifetimeTest : public IndexTest {
 protected:
  std::string table_ = dir.File("T.DBF");
  std::string index_ = dir.File("T.NTX");

  void CreateFiles() {
    DbfFieldDefinition field = NameField();
    ASSERT_EQ(DbfCreate(table_.c_str(), 1, &field, 6), 0);
    char expression[] = "NAME";
    ASSERT_EQ(NtxCreate(index_.c_str(), 'C', expression, 10, 0), 0);
  }
};

// A buffered change whose flush fails makes the close fail; the engine's shutdown then frees the
// object. Its file must be closed with it, so that the file can be opened exclusively again.
TEST_F(LifetimeTest, ObjectsFreedAfterAFailedCloseGiveTheirFilesBack) {
  CreateFiles();
  int32_t table = -1;
  int32_t index = -1;
  ASSERT_EQ(DbfOpen(&table, table_.c_str(), 6), 0);
  ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), 0);
  int32_t length = 0, count = 0;
  uint8_t* image = nullptr;
  ASSERT_EQ(DbfRecordLayout(table, &length, &count, &image), 0);
  std::memcpy(image, " ALPHA     ", 11);
  int32_t record = 0;
  ASSERT_EQ(DbfWriteRecord(table, &record, kDbfAppend), 0);
  ASSERT_EQ(NtxAddKey(index, "ALPHA     ", 1), 0);

  FailingWrites failing;
  IoBackend* previous = IoSetBackend(&failing);
  failing.armed = true;
  EXPECT_LT(DbfClose(table), 0);
  EXPECT_LT(NtxClose(index), 0);
  EngineShutdown();  // the close routines fail again; the objects are freed all the same
  IoSetBackend(previous);

  ASSERT_EQ(EngineStartup(255, 15), 0);
  EXPECT_EQ(IoExists(table_.c_str()), 1) << "the table is still held open";
  EXPECT_EQ(IoExists(index_.c_str()), 1) << "the index is still held open";
  ASSERT_EQ(DbfOpen(&table, table_.c_str(), 6), 0);
  ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), 0);
  EXPECT_EQ(DbfClose(table), 0);
  EXPECT_EQ(NtxClose(index), 0);
}

// A process that exits with a shared table and index open, a record and the update lock held,
// runs the static destructors of the engines and the file primitives: nothing may touch state
// that is already gone (the sanitizer build reports it and the child then fails).
TEST_F(LifetimeTest, AProcessExitsCleanlyWithObjectsOpenAndLocked) {
  CreateFiles();
  const std::string table = table_;
  const std::string index = index_;
  EngineShutdown();
  pid_t child = fork();
  if (child == 0) {
    int code = 1;
    int32_t t = -1;
    int32_t i = -1;
    if (EngineStartup(255, 15) == 0 &&
        DbfOpen(&t, table.c_str(), 6 | kDbfOpenShared | kDbfOpenDirectCommit) == 0 &&
        DbfLockRecord(t, 1) == 0 && NtxOpen(&i, index.c_str(), kNtxModeShared) == 0 &&
        NtxLock(i) == 0) {
      code = 0;
    }
    std::exit(code);  // static destructors run; EngineShutdown is never called
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(EngineStartup(255, 15), 0);
  EXPECT_EQ(IoExists(table_.c_str()), 1);
}

}  // namespace
