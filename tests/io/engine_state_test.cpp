// Start-up, shutdown and the handle table.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "io_support.h"
#include "test_dir.h"

namespace {

// Drives the engine's global state through start-up, handle allocation and shutdown, and checks
// the tables, error code and close calls left behind. A test first calls EngineStartup, which
// sizes the handle table, then registers a factory and close routine for a kind, because start-up
// drops earlier close routines. AllocHandleSlot then runs the factory to fill a slot. The close
// routines here record their handle in a global list and release the slot themselves, so a test
// can read afterwards what shutdown closed and in which order.
struct TestObject : EngineObject {
  int value = 0;
};

std::vector<int32_t> gClosed;

int32_t CloseTestObject(int32_t handle) {
  gClosed.push_back(handle);
  ReleaseHandleSlot(handle);
  return 0;
}
EngineObject* MakeTestObject() { return new (std::nothrow) TestObject; }
EngineObject* NoMemory() { return nullptr; }
EngineObject* ThrowsBadAlloc() { throw std::bad_alloc(); }

class EngineStateTest : public ::testing::Test {
 protected:
  // The list is a global that outlives the fixture, so handles closed in one test would otherwise
  // show up in the next.
  void SetUp() override { gClosed.clear(); }
  // Some tests have already shut the engine down themselves, so EngineShutdown has to accept a
  // second call in a row.
  void TearDown() override { EngineShutdown(); }
};

// One row per start-up call. The slot count is the requested number less 5, and the lock capacity
// is twice the slots: 255 gives 250 and 500, 6 gives 1 and 2. Requests below 5 or above
// kMaxHandleCapacity + 5 fail and leave no slots.
struct StartupCase {
  int32_t handles;
  int32_t dateFormat;
  int32_t result;
  size_t slots;
  int16_t lockCapacity;
  // Formats 2 to 19 are kept and others become 2, judged on the low byte: 0x10F is stored as 15,
  // while -1 has low byte 255 and becomes 2. The format is stored even when the handle count is
  // refused.
  int32_t storedFormat;
};

TEST_F(EngineStateTest, StartupSizesTablesAndClampsTheDateFormat) {
  const StartupCase cases[] = {
      {255, 15, 0, 250, 500, 15},  {5, 2, 0, 0, 0, 2},         {6, 19, 0, 1, 2, 19},
      {255, 1, 0, 250, 500, 2},    {255, 20, 0, 250, 500, 2},  {255, 0x10F, 0, 250, 500, 15},
      {255, -1, 0, 250, 500, 2},   {4, 15, kErrInvalidHandle, 0, 0, 15},
      {4, 20, kErrInvalidHandle, 0, 0, 2},
      {0, 15, kErrInvalidHandle, 0, 0, 15},
      {kMaxHandleCapacity + 5, 15, 0, static_cast<size_t>(kMaxHandleCapacity),
       static_cast<int16_t>(2 * kMaxHandleCapacity), 15},
      {kMaxHandleCapacity + 6, 15, kErrInvalidHandle, 0, 0, 15},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handles << "/" << c.dateFormat);
    // A value no case expects, so a start-up that left the error code untouched would fail the
    // next checks.
    Engine().engineError = 99;
    EXPECT_EQ(EngineStartup(c.handles, c.dateFormat), c.result);
    EXPECT_EQ(Engine().engineError, c.result);
    EXPECT_EQ(Engine().handles.size(), c.slots);
    EXPECT_EQ(Engine().lockCapacity, c.lockCapacity);
    EXPECT_EQ(Engine().defaultDateFormat, c.storedFormat);
    EXPECT_EQ(Engine().handlesInUse, 0);
    EXPECT_TRUE(Engine().locks.empty());
  }
}

TEST_F(EngineStateTest, StartupDiscardsEarlierTablesAndCloseRoutines) {
  ASSERT_EQ(EngineStartup(255, 15), 0);
  RegisterObjectKind(kKindTable, MakeTestObject, CloseTestObject);
  int32_t h;
  ASSERT_EQ(AllocHandleSlot(&h, kKindTable, nullptr), 0);
  ASSERT_EQ(EngineStartup(10, 15), 0);
  EXPECT_EQ(Engine().handles.size(), 5u);
  EXPECT_EQ(Engine().handlesInUse, 0);
  EXPECT_EQ(Engine().closeRoutines[kKindTable], nullptr);
}

// The selected table is one of the discarded objects: a start-up that then fails must not leave
// the selection pointing at freed memory.
TEST_F(EngineStateTest, FailedStartupForgetsTheSelectedTable) {
  ASSERT_EQ(EngineStartup(255, 15), 0);
  RegisterObjectKind(kKindTable, MakeTestObject, CloseTestObject);
  int32_t h;
  EngineObject* object = nullptr;
  ASSERT_EQ(AllocHandleSlot(&h, kKindTable, &object), 0);
  // The object is no DbfTable; the test needs only a non-null selection and never reads through
  // this pointer.
  Engine().currentTable = reinterpret_cast<DbfTable*>(object);
  EXPECT_EQ(EngineStartup(4, 15), kErrInvalidHandle);
  EXPECT_EQ(Engine().currentTable, nullptr);
  EXPECT_TRUE(Engine().handles.empty());
}

TEST_F(EngineStateTest, SlotsAreTakenLowestFirst) {
  ASSERT_EQ(EngineStartup(8, 15), 0);  // three slots
  RegisterObjectKind(kKindMemo, MakeTestObject, CloseTestObject);
  int32_t h[3];
  EngineObject* object = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(AllocHandleSlot(&h[i], kKindMemo, &object), 0);
    EXPECT_EQ(h[i], i);
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(HandleObjectAs<TestObject>(h[i], kKindMemo)->value, 0);
  }
  EXPECT_EQ(Engine().handlesInUse, 3);
  // Both outputs hold old values before the refused call, 5 here and the last object from the
  // loop, so the checks prove that a failure overwrites them with -1 and null.
  int32_t more = 5;
  EXPECT_EQ(AllocHandleSlot(&more, kKindMemo, &object), kErrNoHandles);
  EXPECT_EQ(more, -1);
  EXPECT_EQ(object, nullptr);
  ReleaseHandleSlot(1);
  EXPECT_EQ(Engine().handlesInUse, 2);
  EXPECT_EQ(HandleObject(1, kKindMemo), nullptr);
  ASSERT_EQ(AllocHandleSlot(&more, kKindMemo, &object), 0);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(HandleObject(1, kKindTable), nullptr);  // wrong kind
  EXPECT_EQ(HandleObject(-1, kKindMemo), nullptr);
  // With three slots, 3 is the first handle past the end.
  EXPECT_EQ(HandleObject(3, kKindMemo), nullptr);
}

struct AllocFailureCase {
  const char* label;
  uint8_t kind;
  ObjectFactory factory;
  int32_t expected;
};

TEST_F(EngineStateTest, AllocationFailuresAnswerTheirCodes) {
  const AllocFailureCase cases[] = {
      {"unknown kind", 2, MakeTestObject, kErrUnknownSwitch},
      {"free kind", kKindFree, MakeTestObject, kErrUnknownSwitch},
      {"kind beyond the table", 12, MakeTestObject, kErrUnknownSwitch},
      {"kind without factory", kKindIndex, nullptr, kErrUnknownSwitch},
      {"factory out of memory", kKindIndex, NoMemory, kErrNoMemory},
      {"factory throwing bad_alloc", kKindIndex, ThrowsBadAlloc, kErrNoMemory},
  };
  for (const AllocFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(EngineStartup(255, 15), 0);
    // Registration comes after start-up in every round, since start-up clears the close routines.
    RegisterObjectKind(c.kind, c.factory, CloseTestObject);
    // Starts at a plausible handle, so -1 shows that the failing call wrote it.
    int32_t h = 7;
    EXPECT_EQ(AllocHandleSlot(&h, c.kind, nullptr), c.expected);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Engine().handlesInUse, 0);
  }
}

TEST_F(EngineStateTest, NoFreeSlotIsReportedBeforeAnUnknownKind) {
  // Five requested handles leave zero slots, so the full table is reported although kind 2 would
  // be refused as well.
  ASSERT_EQ(EngineStartup(5, 15), 0);
  int32_t h;
  EXPECT_EQ(AllocHandleSlot(&h, 2, nullptr), kErrNoHandles);
}

int32_t gErrorSeenByClose = 0;
int32_t CloseChecksError(int32_t handle) {
  gErrorSeenByClose = Engine().engineError;
  Engine().engineError = -202;  // a failing close must not stop the others
  gClosed.push_back(handle);
  ReleaseHandleSlot(handle);
  return -202;
}

int gHookRuns = 0;
void CountHook() { ++gHookRuns; }

TEST_F(EngineStateTest, ShutdownClosesWhatIsStillOpenThroughTheCloseRoutines) {
  ASSERT_EQ(EngineStartup(255, 15), 0);
  RegisterObjectKind(kKindTable, MakeTestObject, CloseChecksError);
  RegisterObjectKind(kKindIndex, MakeTestObject, CloseTestObject);
  RegisterObjectKind(kKindMemo, MakeTestObject, nullptr);  // freed with its slot
  int32_t h;
  ASSERT_EQ(AllocHandleSlot(&h, kKindTable, nullptr), 0);
  ASSERT_EQ(AllocHandleSlot(&h, kKindIndex, nullptr), 0);
  ASSERT_EQ(AllocHandleSlot(&h, kKindMemo, nullptr), 0);
  ASSERT_EQ(AllocHandleSlot(&h, kKindIndex, nullptr), 0);
  ReleaseHandleSlot(1);
  AddShutdownHook(CountHook);
  AddShutdownHook(CountHook);  // registered once
  // The counter is global and SetUp does not reset it.
  gHookRuns = 0;
  Engine().engineError = -205;
  EngineShutdown();
  // Handle 1 was already released and handle 2 has no close routine, which leaves 0 and 3 in slot
  // order. Handle 3 is reached although closing 0 returned -202.
  EXPECT_EQ(gClosed, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(gErrorSeenByClose, 0);  // reset before each close
  EXPECT_EQ(gHookRuns, 1);
  EXPECT_EQ(Engine().engineError, 0);
  EXPECT_TRUE(Engine().handles.empty());
  EXPECT_EQ(Engine().handlesInUse, 0);
  EXPECT_EQ(Engine().lockCapacity, 0);
}

TEST_F(EngineStateTest, ShutdownClosesRealFilesOfTheKinds) {
  TestDir dir;
  ASSERT_EQ(EngineStartup(255, 15), 0);
  struct FileObject : EngineObject {
    SysHandle fd = kNoSysHandle;
  };
  RegisterObjectKind(
      kKindTable, []() -> EngineObject* { return new (std::nothrow) FileObject; },
      [](int32_t handle) -> int32_t {
        auto* o = HandleObjectAs<FileObject>(handle, kKindTable);
        // The file is closed first because releasing the slot frees the object that holds fd.
        int32_t r = IoClose(o->fd);
        ReleaseHandleSlot(handle);
        return r;
      });
  WriteFile(dir.File("t.dbf"), "x");
  int32_t h;
  EngineObject* object;
  ASSERT_EQ(AllocHandleSlot(&h, kKindTable, &object), 0);
  uint16_t flags = 0;
  auto* file = static_cast<FileObject*>(object);
  ASSERT_EQ(IoOpen(&file->fd, dir.File("t.dbf").c_str(), 0, &flags), 0);
  ASSERT_EQ(IoLockRegion(file->fd, 0, 1000000001u, 1), 0);
  // The file is on disk, yet the answer is 0 while it is held open and locked here. The 1 after
  // shutdown therefore shows that the close routine let go of it.
  EXPECT_EQ(IoExists(dir.File("t.dbf").c_str()), 0);
  EngineShutdown();
  EXPECT_EQ(IoExists(dir.File("t.dbf").c_str()), 1);  // closed: nobody holds it
}

}  // namespace
