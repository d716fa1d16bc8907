/*
 * Checks the life of a file block: creation in light and full form, rebuilding, scratch growth and
 * destruction. Each test builds a host file from a declaration, creates its block in the file's
 * slot and compares the block with what was declared. Full blocks also start the engine and
 * activate the file, so these tests follow the block count and the activation state as well. The
 * last part covers CopyHostText and its length conventions.
 */
#include <cstdlib>
#include <cstring>

#include "frame/file_block.h"
#include "frame_test_support.h"
#include "table/engine_state.h"

namespace {

class FileBlockTest : public FrameTest {};

TEST_F(FileBlockTest, LightBlockHasTextsAndTraceButNoEngine) {
  FileDeclaration& d = NewFile("CUST");
  // The attributes are deliberately not 0: the light block must still show 0, which proves that it
  // does not take them over.
  d.DriverString("EXTERRORS").ExtraText("extra").Attributes(0x7e);
  HostFile* f = Declare(d);
  ASSERT_EQ(CreateFileBlock(f, &Clip$DrvReg, true), 0);
  Drv_FCB* fcb = f->slot;
  ASSERT_NE(fcb, nullptr);
  EXPECT_STREQ(Val(fcb->fileName), "CUST");
  EXPECT_STREQ(Val(fcb->driverString), "EXTERRORS");
  EXPECT_STREQ(Val(fcb->extraText), "extra");
  EXPECT_NE(Val(fcb->trace), nullptr);
  EXPECT_EQ(Val(fcb->hostFile), f);
  EXPECT_EQ(Val(fcb->registration), nullptr);
  EXPECT_EQ(Val(fcb->attributes), 0);
  EXPECT_EQ(FullBlockCount(), 0);
  EXPECT_EQ(HostActivationOf(f).activations, 0);
  DestroyFileBlock(f);
  EXPECT_EQ(f->slot, nullptr);
}

TEST_F(FileBlockTest, FullBlockCopiesRecordAndAttributesAndActivates) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "ID", 6);
  // The block keeps attribute flags of its own instead of a copy of the host's: five flags are
  // declared here, and the expected value below has three.
  d.Attributes(kFileAttrCreate | kFileAttrOem | kFileAttrNoSlotLock | 0x01 | 0x80);
  HostFile* f = Declare(d);
  ASSERT_EQ(CreateFileBlock(f, &Clip$DrvReg, false), 0);
  Drv_FCB* fcb = f->slot;
  EXPECT_EQ(Val(fcb->recordBuffer), f->recordBuffer);
  EXPECT_EQ(Val(fcb->recordLength), 6);
  EXPECT_EQ(Val(fcb->registration), &Clip$DrvReg);
  EXPECT_EQ(Val(fcb->attributes), kFcbAttrCreate | kFcbAttrOem | 0x08);
  EXPECT_EQ(Val(fcb->optionOpenFlags), kDefaultOpenFlags);
  EXPECT_TRUE(Engine().started);
  HostActivation a = HostActivationOf(f);
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.mode, 0);
  DestroyFileBlock(f);
  // The engine runs only as long as a full block needs it: destroying the single one here stops it
  // again.
  EXPECT_FALSE(Engine().started);
  EXPECT_FALSE(HostActivationOf(f).active);
}

TEST_F(FileBlockTest, DestroyFreesOwnedBlocksAndClearsHostMemoBuffers) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "ID", 6);
  d.Memo("NOTES", "Notes", 16);
  d.Memo("EMPTY", "Empty", 0);
  d.Key("IDX", "BYID", {1});
  HostFile* f = Declare(d);
  ASSERT_EQ(CreateFileBlock(f, &Clip$DrvReg, false), 0);
  Drv_FCB* fcb = f->slot;
  ASSERT_NE(d.MemoObject(0)->buffer, nullptr);
  EXPECT_EQ(d.MemoObject(0)->buffer, Val(fcb->memos[0].buffer));
  // The buffer is read with an explicit length of 16, as it is filled with blanks to its full size
  // and need not end in a NUL.
  EXPECT_EQ(std::string(d.MemoObject(0)->buffer, 16), std::string(16, ' '));
  EXPECT_EQ(d.MemoObject(1)->buffer, nullptr);  // a memo of size 0 has no buffer
  EXPECT_EQ(Val(d.MemoObject(1)->ordinal), 2);
  // The host's key object points straight into the block's key array, so destruction has to clear
  // this slot or it would dangle.
  EXPECT_EQ(d.KeyObject(0)->slot, &fcb->keys[0]);
  // Must be heap memory, because DestroyFileBlock frees it along with the scratch buffer requested
  // on the next line.
  fcb->savedPosition = strdup("3");
  EXPECT_NE(FileScratch(fcb, 300), nullptr);
  DestroyFileBlock(f);  // the sanitizer build checks that everything was freed exactly once
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_EQ(d.MemoObject(0)->buffer, nullptr);
  EXPECT_EQ(d.MemoObject(0)->slot, nullptr);
  EXPECT_EQ(d.KeyObject(0)->slot, nullptr);
}

TEST_F(FileBlockTest, ScratchGrowsAndStartsAtTheRecordLength) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "TEXT", 500);
  HostFile* f = Declare(d);
  ASSERT_EQ(CreateFileBlock(f, &Clip$DrvReg, true), 0);
  Drv_FCB* fcb = f->slot;
  // A light block carries no record, so the length is set by hand. The request for 10 bytes then
  // yields 501, the record length plus one; the request for 4000 exceeds that and is met exactly.
  fcb->recordLength = 500;
  ASSERT_NE(FileScratch(fcb, 10), nullptr);
  EXPECT_EQ(Val(fcb->scratchCapacity), 501);
  ASSERT_NE(FileScratch(fcb, 4000), nullptr);
  EXPECT_EQ(Val(fcb->scratchCapacity), 4000);
  EXPECT_EQ(FileScratch(fcb, -1), nullptr);
  DestroyFileBlock(f);
}

TEST_F(FileBlockTest, RebuildRereadsTextsAndRecord) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(CreateFileBlock(f, &Clip$DrvReg, false), 0);
  f->name = "NEW";
  // A length of -1 means that the name ends at its NUL, so "NEW" is taken whole.
  f->nameLength = -1;
  f->recordLength = 12;
  ASSERT_EQ(RebuildFileBlock(f, &Clip$DrvReg), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "NEW");
  EXPECT_EQ(Val(f->slot->recordLength), 12);
  // Rebuilding replaces the block and must not count it twice, or the count could not return to 0
  // after the single destroy below.
  EXPECT_EQ(FullBlockCount(), 1);
  DestroyFileBlock(f);
  EXPECT_EQ(FullBlockCount(), 0);
}

// One call of CopyHostText with its expected outcome. A null copy means that the call must fail
// and leave the output pointer null.
struct CopyCase {
  const char* text;
  int32_t length;
  int32_t result;
  const char* copy;
};

class HostTextCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(HostTextCopies, FollowTheLengthConventions) {
  char* copy = nullptr;
  EXPECT_EQ(CopyHostText(GetParam().text, GetParam().length, &copy), GetParam().result);
  if (GetParam().copy) {
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, GetParam().copy);
  } else {
    EXPECT_EQ(copy, nullptr);
  }
  // The caller owns the copy. After a refused text the pointer is still null, which free accepts.
  std::free(copy);
}

// A length of 0 or more is the number of characters to take, -1 reads up to the NUL, and -2 takes
// the count from the first byte: "\x02XYZ" gives "XY". A null text is accepted only with length 0,
// and -3 is refused even with a text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostTextCopies,
    ::testing::Values(CopyCase{"ABC", 3, 0, "ABC"}, CopyCase{"ABCDEF", 2, 0, "AB"},
                      CopyCase{"ABC", -1, 0, "ABC"}, CopyCase{"\x02XYZ", -2, 0, "XY"},
                      CopyCase{"\x00XYZ", -2, 0, ""}, CopyCase{nullptr, 0, 0, ""},
                      CopyCase{"A", 0, 0, ""}, CopyCase{nullptr, 3, kHostBadName, nullptr},
                      CopyCase{nullptr, -1, kHostBadName, nullptr},
                      CopyCase{nullptr, -2, kHostBadName, nullptr},
                      CopyCase{"A", -3, kHostBadName, nullptr}));

}  // namespace
