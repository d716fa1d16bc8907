/*
 * Checks the registration record and the built driver library that exports it. The record is
 * compared field by field in any build and byte by byte in the i386 build, first as linked into
 * the test and then as found in the loaded library. Further tests load the library to list its
 * exports, run file statements through its entry, and watch its process-wide objects being built
 * at load and destroyed at unload. Whatever uses the loaded entry has to be gone before the
 * library is closed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "hostif/blocks.h"
#include "frame/registration.h"
#include "host/call_state.h"
#include "hostif/classes.h"
#include "host/declare.h"
#include "host/statements.h"
#include "host/string_stack.h"
#include "test_dir.h"

namespace {

const uint8_t kLimits[28] = {0x00, 0x00, 0x08, 0xFF, 0x07, 0x00, 0x20, 0x00, 0x08, 0x00,
                             0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
const uint8_t kFirstList[64] = {
    0x01, 0x04, 0x02, 0x05, 0x03, 0x06, 0x34, 0x0E, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x39, 0x0D, 0x1D,
    0x0F, 0x10, 0x11, 0x48, 0x56, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x41, 0x19, 0x1A, 0x1B, 0x1C,
    0x3D, 0x3E, 0x1F, 0x1E, 0x36, 0x20, 0x21, 0x42, 0x43, 0x24, 0x25, 0x26, 0x3F, 0x40, 0x3C, 0x29,
    0x2A, 0x2B, 0x2C, 0x2F, 0x2D, 0x2E, 0x47, 0x55, 0x30, 0x31, 0x38, 0x32, 0x3A, 0x62, 0x63, 0x66};
const uint8_t kSecondList[7] = {0x01, 0x04, 0x06, 0x09, 0x12, 0x15, 0x16};

// Checks a registration record as the host reads it.
void ExpectRecord(const DrvReg& reg, DriverEntry entry) {
  EXPECT_STREQ(reg.driverName, "Clipper");
  EXPECT_STREQ(reg.moduleName, "Q71CLPX.DLL");
  EXPECT_STREQ(reg.description, "Clipper");
  EXPECT_STREQ(reg.secondModuleName, "Q71CLPSX.DLL");
  EXPECT_EQ(reg.entry, entry);
  EXPECT_EQ(reg.capabilities, 0x0095ADB1u);
  EXPECT_EQ(std::memcmp(reg.limits, kLimits, sizeof kLimits), 0);
  // Compared with the sizes of the running build, so the check also holds where alignment differs.
  // The fixed i386 numbers are checked separately.
  EXPECT_EQ(reg.fieldBlockSize, static_cast<int32_t>(sizeof(Drv_FLD)));
  EXPECT_EQ(reg.keyBlockSize, static_cast<int32_t>(sizeof(Drv_KCB)));
  EXPECT_EQ(reg.memoBlockSize, static_cast<int32_t>(sizeof(Drv_MCB)));
  EXPECT_EQ(reg.fileBlockSize, static_cast<int32_t>(sizeof(Drv_FCB)));
  for (uint8_t b : reg.zero9e) EXPECT_EQ(b, 0);
  // Both lists lie in one array, each led by its count: byte 0 holds 64, bytes 1 to 64 the codes,
  // byte 65 holds 7, and the second list starts at byte 66. The counts are asserted before the
  // comparisons that rely on them.
  const uint8_t* list = reg.operations;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list[0], 64);
  EXPECT_EQ(std::memcmp(list + 1, kFirstList, 64), 0);
  ASSERT_EQ(list[65], 7);
  EXPECT_EQ(std::memcmp(list + 66, kSecondList, 7), 0);
  ASSERT_NE(reg.designEntry, nullptr);
  EXPECT_EQ(reg.designEntry(), nullptr) << "no design-time interface yet";
}

// Puts the value together byte by byte, lowest first, so it works at unaligned offsets such as
// 0x6a: the bytes 4B 00 00 00 give 75. Its callers are compiled only for i386, hence the
// attribute.
[[maybe_unused]] uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 191 bytes of the i386 layout, offset by offset.
void ExpectBytes(const void* record, DriverEntry entry) {
#if defined(__i386__)
  uint8_t b[191];
  std::memcpy(b, record, sizeof b);
  // Compares the full width of a text field, so stray bytes after the text fail too: "Clipper" in
  // 21 bytes must be followed by 14 NULs.
  auto padded = [&](int offset, int width, const char* text) {
    std::string field(reinterpret_cast<const char*>(b + offset), static_cast<size_t>(width));
    std::string want(text);
    want.resize(static_cast<size_t>(width), '\0');
    EXPECT_EQ(field, want) << "at offset " << offset;
  };
  padded(0x00, 21, "Clipper");
  padded(0x15, 13, "Q71CLPX.DLL");
  {
    // The free text is the implementer's: a text, then NUL bytes to the end of its 41.
    const uint8_t* text = b + 0x22;
    // Stops at the first NUL or at 41. If there is no NUL, the check on the end fails and the loop
    // after it has nothing left to compare.
    int end = 0;
    while (end < 41 && text[end] != 0) ++end;
    EXPECT_LT(end, 41) << "the free text is NUL-terminated";
    for (int i = end; i < 41; ++i) EXPECT_EQ(text[i], 0) << "free text byte " << i;
  }
  padded(0x4b, 31, "Clipper");
  EXPECT_EQ(Le32(b + 0x6a), reinterpret_cast<uint32_t>(entry));
  EXPECT_EQ(Le32(b + 0x6e), 0x0095ADB1u);
  EXPECT_EQ(std::memcmp(b + 0x72, kLimits, 28), 0);
  // These four are the field, key, memo and file block sizes of the i386 layout, which a separate
  // test compares with sizeof.
  EXPECT_EQ(Le32(b + 0x8e), 75u);
  EXPECT_EQ(Le32(b + 0x92), 59u);
  EXPECT_EQ(Le32(b + 0x96), 41u);
  EXPECT_EQ(Le32(b + 0x9a), 245u);
  for (int i = 0x9e; i < 0xaa; ++i) EXPECT_EQ(b[i], 0);
  // Pointers take four bytes in this build, so the stored value can be turned back into an
  // address.
  const uint8_t* list = reinterpret_cast<const uint8_t*>(Le32(b + 0xaa));
  ASSERT_EQ(list[0], 64);
  EXPECT_EQ(std::memcmp(list + 1, kFirstList, 64), 0);
  ASSERT_EQ(list[65], 7);
  EXPECT_EQ(std::memcmp(list + 66, kSecondList, 7), 0);
  padded(0xae, 13, "Q71CLPSX.DLL");
  // The last field: 0xbb is 187, and four more bytes reach the record's end at 191.
  auto design = reinterpret_cast<DesignEntry>(Le32(b + 0xbb));
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design(), nullptr) << "the design-time entry answers no interface yet";
#else
  (void)record;
  (void)entry;
#endif
}

TEST(Registration, RecordHoldsWhatTheHostReads) { ExpectRecord(Clip$DrvReg, &CLIPPER); }

TEST(Registration, RecordBytesSitAtTheHostOffsets) {
#if !defined(__i386__)
  GTEST_SKIP() << "the byte layout is that of the i386 build";
#endif
  ExpectBytes(&Clip$DrvReg, &CLIPPER);
}

TEST(Registration, BlockSizesAreTheHostSizesInTheI386Build) {
#if defined(__i386__)
  EXPECT_EQ(sizeof(DrvReg), 191u);
  EXPECT_EQ(sizeof(Drv_FCB), 245u);
  EXPECT_EQ(sizeof(Drv_FLD), 75u);
  EXPECT_EQ(sizeof(Drv_KCB), 59u);
  EXPECT_EQ(sizeof(Drv_MCB), 41u);
  EXPECT_EQ(offsetof(Drv_FCB, engineFlags), 0x9fu);
  // The flags start at 0x9f and take two bytes, so the next field begins at 0xa1. A wider type
  // would shift everything behind it.
  EXPECT_EQ(sizeof(Drv_FCB::engineFlags), 2u) << "engine flags end where the open flags begin";
#else
  GTEST_SKIP() << "natural alignment in 64-bit builds";
#endif
}

TEST(Registration, OperationListsAnswerMembership) {
  EXPECT_TRUE(IsSupportedOperation(0x48));
  EXPECT_FALSE(IsSupportedOperation(0x08));
  // 0x16 stands in the second list, while 0x18 is only in the first. This shows that the two
  // lookups do not read on into each other's list.
  EXPECT_TRUE(IsSecondListOperation(0x16));
  EXPECT_FALSE(IsSecondListOperation(0x18));
}

// ---- The built driver library ---------------------------------------------------------------

std::vector<std::string> DynamicSymbols(const std::string& library) {
  std::vector<std::string> names;
  // The quotes keep a path with spaces together as one argument. Error output is dropped, so a
  // failed nm shows up only as an empty result, which the caller asserts against.
  std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return names;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The name is the last column: "00001234 T CLIPPER" gives "CLIPPER".
    size_t space = s.rfind(' ');
    if (space != std::string::npos) names.push_back(s.substr(space + 1));
  }
  pclose(out);
  return names;
}

TEST(DriverLibrary, ExportsExactlyTheEntryAndTheRegistrationRecord) {
  std::vector<std::string> names = DynamicSymbols(Q71CLPX_PATH);
  ASSERT_FALSE(names.empty()) << "nm found nothing in " << Q71CLPX_PATH;
  std::set<std::string> got(names.begin(), names.end());
  // Compares whole sets, so one extra exported symbol fails just as a missing one does.
  EXPECT_EQ(got, (std::set<std::string>{"CLIPPER", "Clip$DrvReg"}));
}

TEST(DriverLibrary, LoadedRecordMatchesAndNamesItsOwnEntry) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope. The lookups through this
  // handle find the library's own entry and record, not the copies linked into the test.
  void* lib = dlopen(Q71CLPX_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* reg = static_cast<const DrvReg*>(dlsym(lib, "Clip$DrvReg"));
  auto entry = reinterpret_cast<DriverEntry>(dlsym(lib, "CLIPPER"));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(entry, nullptr);
  ExpectRecord(*reg, entry);
  ExpectBytes(reg, entry);
  // Needs no file: the entry answers its own address, which must be the one the lookup found.
  EXPECT_EQ(entry(kOpEntryPoint, nullptr, nullptr), reinterpret_cast<intptr_t>(entry));
  EXPECT_EQ(entry(kOpQuiet, nullptr, nullptr), 0);
  {
    // A statement through the loaded library builds its block and answers its own record.
    Statements st(entry);
    // The inner block ends the life of the declaration and the statements before dlclose, while
    // the driver's code is still mapped.
    FileDeclaration d("CUST");
    HostFile* f = d.Build();
    EXPECT_EQ(st.Send(f, "REGISTER"), 0);
    // The answer must be the record inside the library; the test's own linked copy has equal
    // contents but another address.
    EXPECT_EQ(st.Answer(), reinterpret_cast<intptr_t>(reg));
    EXPECT_NE(f->slot, nullptr);
    EXPECT_TRUE(HostActivationOf(f).active);
    st.Destroy(f);
    EXPECT_EQ(f->slot, nullptr);
    EXPECT_EQ(HostStackDepth(), 0u);
  }
  dlclose(lib);
}

// The handlers live in an archive the library does not take whole: only the frame's explicit
// binding at load keeps them in, so that the loaded library creates, opens and closes files
// instead of answering 80.
TEST(DriverLibrary, TheLoadedLibraryRunsTheFileHandlers) {
  void* lib = dlopen(Q71CLPX_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto entry = reinterpret_cast<DriverEntry>(dlsym(lib, "CLIPPER"));
  ASSERT_NE(entry, nullptr);
  {
    TestDir dir;
    Statements st(entry);
    FileDeclaration d(dir.File("cust"));
    d.Attributes(kFileAttrCreate);
    int name = d.Field(kHostTypePictured, "CUS:NAME", 20);
    // With no file name given, the index file takes its name from the label without its prefix:
    // "CUS:BYNAME" becomes BYNAME.NTX in the directory of the data file.
    d.Key("", "CUS:BYNAME", {name}, kKeyAttrDuplicates);
    HostFile* f = d.Build();
    EXPECT_EQ(st.Create(f), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("cust.DBF")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("BYNAME.NTX")));
    EXPECT_EQ(st.Open(f, 0x42), 0);
    EXPECT_EQ(st.Name(f), 0);
    // The declared name has no extension, so the driver's answer shows the added ".DBF".
    EXPECT_EQ(st.AnswerText(), dir.File("cust.DBF"));
    EXPECT_EQ(st.Close(f), 0);
    st.Destroy(f);
    EXPECT_EQ(f->slot, nullptr);
  }
  dlclose(lib);
}

// One report from the lifecycle observer: the kind of object, its address, and whether it was
// built or destroyed. The address is what pairs a destruction with its construction.
struct LifeEvent {
  std::string kind;
  const void* object;
  bool constructed;
};
// The observer is a plain function without a context argument, so it reaches the running test's
// list through this pointer. While it is null, reports are dropped.
std::vector<LifeEvent>* gEvents = nullptr;

void Observe(const char* kind, const void* object, bool constructed) {
  if (gEvents) gEvents->push_back({kind, object, constructed});
}

TEST(DriverLibrary, ProcessObjectsAreBuiltAtLoadAndDestroyedInOrderAtUnload) {
  std::vector<LifeEvent> events;
  gEvents = &events;
  HostSetLifecycleObserver(&Observe);
  void* lib = dlopen(Q71CLPX_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Keeps the load events apart, so that after the clear the list collects only what the unload
  // reports.
  std::vector<LifeEvent> built = events;
  events.clear();
  dlclose(lib);
  // RTLD_NOLOAD loads nothing and gives a handle only if the library is still present, so null
  // proves the unload. Without one there are no destructions to check, and the test is skipped
  // further down.
  bool unloaded = dlopen(Q71CLPX_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr;
  HostSetLifecycleObserver(nullptr);
  // The list is local to this test, so the pointer must not outlive it.
  gEvents = nullptr;

  // Built: the registry (a ProtectedHashTable with its own critical section), then CallLock,
  // ExclusiveGate and SlotLock.
  std::vector<std::string> kinds;
  for (const LifeEvent& e : built) kinds.push_back(e.kind);
  // An object reports after its parts: the table and its critical section come first, then the
  // registry as a whole at index 2. Indices 3 to 5 are the three separate locks.
  ASSERT_EQ(kinds, (std::vector<std::string>{"HashTable", "CriticalSection", "ProtectedHashTable",
                                             "CriticalSection", "ReadWriteLock",
                                             "CriticalSection"}));
  if (!unloaded) GTEST_SKIP() << "the loader kept the library";
  std::vector<const void*> destroyed;
  for (const LifeEvent& e : events) {
    EXPECT_FALSE(e.constructed);
    destroyed.push_back(e.object);
  }
  // Registry first (its parts), then CallLock, ExclusiveGate, SlotLock.
  ASSERT_EQ(destroyed.size(), 6u);
  // On destruction the whole reports before its parts, so the registry moves from index 2 to index
  // 0 and its parts fill 1 and 2. The locks then go in the order they were built, where plain
  // statics would go in reverse.
  EXPECT_EQ(destroyed[0], built[2].object);
  EXPECT_EQ(destroyed[3], built[3].object);
  EXPECT_EQ(destroyed[4], built[4].object);
  EXPECT_EQ(destroyed[5], built[5].object);
}

}  // namespace
