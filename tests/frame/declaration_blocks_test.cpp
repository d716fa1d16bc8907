/*
 * Turns declarations of files, fields, keys and memos into the driver's control blocks and checks
 * the resulting layout, error reports and return codes. A test fills a FileDeclaration, then
 * builds it either directly through CreateFileBlock or by sending kOpNoOp5C with `st_.Call`; a
 * successful build leaves the block in the host file's `slot`, where the checks read it. Problems
 * found on the way collect in HostDeclErrors, and the answer set with HostSetDeclErrorAnswer
 * decides whether a reported problem ends the build. The tables of cases share the
 * DeclarationBlocks fixture and differ in the declaration they vary.
 */
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "field_options.h"
#include "frame_test_support.h"

namespace {

class DeclarationBlocks : public FrameTest {
 protected:
  // Declares and builds in one step, so all fields, keys and memos must have been added to `d`
  // before. The build's own status is returned for the test to judge.
  int32_t Build(FileDeclaration& d) { return CreateFileBlock(Declare(d), &Clip$DrvReg, false); }
  // Keeps the order of the reports but drops those about keys and memos, so an empty result does
  // not mean that nothing was reported.
  static std::vector<std::pair<int32_t, std::string>> FieldReports() {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const DeclErrorReport& r : HostDeclErrors())
      if (r.kind == DeclErrorReport::kField) out.emplace_back(r.code, r.attribute);
    return out;
  }
};

TEST_F(DeclarationBlocks, AnOverGroupsMembersLieOverAndCountNowhere) {
  FileDeclaration& d = NewFile("CUST");
  for (const char* label : {"A", "B", "C", "D"}) d.Field(kHostTypePictured, label, 2000);
  // Entry numbers count from 1 and the `fields` array from 0. A to D are entries 1 to 4, the group
  // is 5, X and Y are 6 and 7, and Z is 8, so `fields[g - 1]` is the group itself and `fields[g]`
  // its first member.
  int g = d.BeginGroup("G", Over(1));
  d.Field(kHostTypePictured, "X", 2000);
  d.Field(kHostTypePictured, "Y", 2000);
  d.EndGroup();
  d.Field(kHostTypeByte, "Z", 1);
  ASSERT_EQ(Build(d), 0);
  EXPECT_TRUE(HostDeclErrors().empty());  // the members are not counted in the 8192 bytes
  Drv_FCB* fcb = d.File()->slot;
  ASSERT_EQ(Val(fcb->fieldCount), 8);
  const Drv_FLD* fields = Val(fcb->fields);
  EXPECT_EQ(Val(fields[g - 1].over), 1);
  EXPECT_EQ(Val(fields[g - 1].overEntry), 1);
  EXPECT_EQ(Val(fields[g - 1].memberCount), 2);
  EXPECT_EQ(Val(fields[g].over), 1);
  EXPECT_EQ(Val(fields[g + 1].over), 1);
  // The group and its members have no column of their own, so they get -1 and Z takes column 4,
  // right after D's 3, although it is the eighth entry.
  for (int i : {g - 1, g, g + 1}) EXPECT_EQ(Val(fields[i].column), -1);
  EXPECT_EQ(Val(fields[0].column), 0);
  EXPECT_EQ(Val(fields[1].column), 1);
  EXPECT_EQ(Val(fields[7].column), 4);
  // Four strings of 2000 bytes end at 8000. Had X and Y taken storage, Z would start at 12000.
  EXPECT_EQ(Val(fields[7].offset), 8000);
  EXPECT_STREQ(Val(fields[7].dbfName), "Z");
  EXPECT_EQ(Val(fields[7].nameFromLabel), 1);
}

// `code` and `attribute` together form the one field report the case expects; `dims` is empty for
// a field that is not an array.
struct LimitCase {
  const char* what;
  const char* label;
  uint8_t type;
  int32_t size;
  std::vector<int32_t> dims;
  int32_t code;
  const char* attribute;
};
// GoogleTest prints a failing case through this operator; without it the parameter would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.what; }


class DeclarationLimits : public DeclarationBlocks,
                          public ::testing::WithParamInterface<LimitCase> {};

// Each limit is reported once; with the host's answer 0 the block is built, and the field after
// the reported one keeps its place (a reported entry still moves the end of storage).
TEST_P(DeclarationLimits, AreReportedAndTheNextFieldStillFits) {
  const LimitCase& c = GetParam();
  FileDeclaration& d = NewFile("CUST");
  // With this attribute the file may be created, which is what makes the case without a name
  // reportable.
  d.Attributes(kFileAttrCreate);
  // These three fill 6000 bytes, so the field under test starts at 6000. Even the largest case
  // ends at 6000 + 2049 + 1 = 8050, below 8192, so no report about the record's size mixes in.
  for (const char* label : {"F1", "F2", "F3"}) d.Field(kHostTypePictured, label, 2000);
  d.Field(c.type, c.label, c.size, Dimensions(c.dims));
  d.Field(kHostTypeByte, "AFTER", 1);
  HostFile* f = Declare(d);
  int32_t r = CreateFileBlock(f, &Clip$DrvReg, false);
  EXPECT_EQ(r, 0) << c.what;
  std::vector<std::pair<int32_t, std::string>> expected{{c.code, c.attribute}};
  EXPECT_EQ(FieldReports(), expected) << c.what;
  ASSERT_NE(f->slot, nullptr);
  // Index 4 is AFTER. It must start where the reported field ends: 6000 + 2049 = 8049 for the
  // element case, and 6000 + 1 * 3 = 6003 for the array.
  EXPECT_EQ(Val(f->slot->fields[4].offset), 6000 + c.size * (c.dims.empty() ? 1 : c.dims[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DeclarationLimits,
    ::testing::Values(LimitCase{"element", "F", kHostTypePictured, 2049, {}, 4, ""},
                      LimitCase{"array", "F", kHostTypeByte, 1, {3}, 3, ""},
                      LimitCase{"type", "F", 0x30, 2, {}, 2, ""},
                      LimitCase{"no name", "", kHostTypePictured, 7, {}, 1, ""}));

TEST_F(DeclarationBlocks, ARecordAbove8192BytesIsReportedWithSize) {
  FileDeclaration& d = NewFile("CUST");
  // Four of these end at 8000 and the fifth at 10000, so F5 is the one that crosses the limit.
  // AFTER lies beyond it as well, yet only F5, `fields[4]`, is reported.
  for (const char* label : {"F1", "F2", "F3", "F4", "F5"}) d.Field(kHostTypePictured, label, 2000);
  d.Field(kHostTypeByte, "AFTER", 1);
  ASSERT_EQ(Build(d), 0);
  std::vector<std::pair<int32_t, std::string>> expected{{5, "SIZE"}};
  EXPECT_EQ(FieldReports(), expected);
  EXPECT_EQ(HostDeclErrors()[0].block, &d.File()->slot->fields[4]);
}

TEST_F(DeclarationBlocks, AFieldAbove8192BytesIsReportedWithDim) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "BIG", 9000);
  ASSERT_EQ(Build(d), 0);
  // One field raises two reports, in this order: its element is too long, and it exceeds the
  // record limit by itself. The second names DIM, not the SIZE given when several fields add up to
  // too much.
  std::vector<std::pair<int32_t, std::string>> expected{{4, ""}, {5, "DIM"}};
  EXPECT_EQ(FieldReports(), expected);
}

TEST_F(DeclarationBlocks, AFieldWithoutNamesIsAcceptedWhenTheFileMayNotBeCreated) {
  FileDeclaration& d = NewFile("CUST");
  // The create attribute is not set here; with it, an entry without a name is reported with code
  // 1.
  d.Field(kHostTypePictured, "", 5);
  ASSERT_EQ(Build(d), 0);
  EXPECT_TRUE(HostDeclErrors().empty());
}

TEST_F(DeclarationBlocks, TheHostsAnswerEndsTheBuildAndLeavesTheSlotEmpty) {
  // Any nonzero answer to a report becomes the result of the call, so 33 has to come back
  // unchanged. The string of 3000 bytes is there to raise the report.
  HostSetDeclErrorAnswer(33);
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "S", 3000);
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Call(kOpNoOp5C, f), 33);
  EXPECT_EQ(f->slot, nullptr);
  // The same host file is used again, so the second call shows that the abandoned build left
  // nothing behind that blocks a new one.
  HostSetDeclErrorAnswer(0);
  EXPECT_EQ(st_.Call(kOpNoOp5C, f), 0);  // the next call tries again
  EXPECT_NE(f->slot, nullptr);
}

// `over` is an entry number: 1 lays the field over BASE, 0 gives it storage of its own.
struct ShapeCase {
  const char* what;
  uint8_t type;
  int32_t size;
  std::vector<int32_t> dims;
  int over;
  int32_t recordLength;  // 0: as declared
};
std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.what; }


class BadShapes : public DeclarationBlocks, public ::testing::WithParamInterface<ShapeCase> {};

// Layouts the driver cannot use at all answer 75 without a report; no write past the host's
// record follows from them.
TEST_P(BadShapes, Answer75) {
  const ShapeCase& c = GetParam();
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "BASE", 8);
  d.Field(c.type, "F", c.size, Dimensions(c.dims, c.over));
  HostFile* f = Declare(d);
  // The length is changed after Declare, so the record no longer covers its fields: BASE and a
  // string of 6 need 14 bytes where the host now gives 10.
  if (c.recordLength) f->recordLength = c.recordLength;
  EXPECT_EQ(st_.Call(kOpNoOp5C, f), kHostBadDeclaration) << c.what;
  EXPECT_EQ(f->slot, nullptr) << c.what;
  EXPECT_TRUE(HostDeclErrors().empty()) << c.what;
}

// 65536 * 65536 is 2 to the 32nd, which wraps to 0 in 32 bits and would pass for a tiny array if
// the product were not checked. In the last case three elements of 4 need 12 bytes, but an OVER
// field adds no storage, so only BASE's 8 are there.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BadShapes,
    ::testing::Values(ShapeCase{"byte of 2", kHostTypeByte, 2, {}, 0, 0},
                      ShapeCase{"date of 2", kHostTypeDate, 2, {}, 0, 0},
                      ShapeCase{"long of 8", kHostTypeLong, 8, {}, 0, 0},
                      ShapeCase{"double of 4", kHostTypeDouble, 4, {}, 0, 0},
                      ShapeCase{"string of 0", kHostTypePictured, 0, {}, 0, 0},
                      ShapeCase{"dimension 0", kHostTypePictured, 2, {0}, 1, 0},
                      ShapeCase{"dimension -3", kHostTypePictured, 2, {-3}, 1, 0},
                      ShapeCase{"product beyond 32 bits", kHostTypePictured, 1, {65536, 65536}, 1, 0},
                      ShapeCase{"past the record", kHostTypePictured, 6, {}, 0, 10},
                      ShapeCase{"array past the record", kHostTypePictured, 4, {3}, 1, 0}));

// A component is an entry number counted from 1, and a negative one means the same field in
// descending order.
struct ComponentCase {
  const char* what;
  std::vector<int32_t> components;
  uint32_t attributes;
  int32_t result;
};
std::ostream& operator<<(std::ostream& out, const ComponentCase& c) { return out << c.what; }


class KeyComponents : public DeclarationBlocks,
                      public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(KeyComponents, AreCheckedAgainstTheFields) {
  const ComponentCase& c = GetParam();
  FileDeclaration& d = NewFile("CUST");
  // The group takes an entry number although it is not a usable component, so its member B is 3
  // and the last valid number is 5.
  d.Field(kHostTypePictured, "A", 4);             // 1
  d.BeginGroup("G");                              // 2
  d.Field(kHostTypePictured, "B", 4);             // 3
  d.EndGroup();
  d.Field(kHostTypePictured, "C", 2, Over(1));    // 4
  d.Field(kHostTypePictured, "D", 2, Dimensions({2}, 1));  // 5
  d.Key("K", "K", c.components, c.attributes);
  EXPECT_EQ(Build(d), c.result) << c.what;
}

// The sign does not get a component past the range check: -6 is refused like 6. An empty list is
// accepted only together with the index attribute.
INSTANTIATE_TEST_SUITE_P(
    Components, KeyComponents,
    ::testing::Values(ComponentCase{"a field", {1}, 0, 0},
                      ComponentCase{"a member, descending", {-3}, 0, 0},
                      ComponentCase{"entry 0", {0}, 0, kHostBadDeclaration},
                      ComponentCase{"beyond NFields", {6}, 0, kHostBadDeclaration},
                      ComponentCase{"beyond NFields, descending", {-6}, 0, kHostBadDeclaration},
                      ComponentCase{"a group", {2}, 0, kHostBadDeclaration},
                      ComponentCase{"an OVER field", {4}, 0, kHostBadDeclaration},
                      ComponentCase{"an array", {5}, 0, kHostBadDeclaration},
                      ComponentCase{"a KEY without components", {}, 0, kHostBadDeclaration},
                      ComponentCase{"an INDEX without components", {}, kKeyAttrIndex, 0}));

TEST_F(DeclarationBlocks, KeyBlocksCarryTheirDeclaration) {
  FileDeclaration& d = NewFile("CUST");
  int a = d.Field(kHostTypePictured, "A", 4);
  int b = d.Field(kHostTypePictured, "B", 4);
  // The minus sign on `b` is what the check of `components[1].descending` looks for.
  d.Key("CUSTAB", "BYAB", {a, -b}, kKeyAttrDuplicates | 0x04 | 0x100);
  d.Key("", "DYN", {}, kKeyAttrIndex);
  d.Key("", "", {a});  // neither NAME nor label: reported, the list goes on
  ASSERT_EQ(Build(d), 0);
  Drv_FCB* fcb = d.File()->slot;
  ASSERT_EQ(Val(fcb->keyCount), 3);
  const Drv_KCB* k = Val(fcb->keys);
  EXPECT_STREQ(Val(k[0].fileName), "CUSTAB");
  EXPECT_STREQ(Val(k[0].label), "BYAB");
  // Of the declared attributes the 0x100 bit does not reach the key's flags, while duplicates and
  // 0x04 do.
  EXPECT_EQ(Val(k[0].flags), kKeyFlagDuplicates | 0x04);
  EXPECT_EQ(Val(k[0].componentCount), 2);
  EXPECT_EQ(Val(k[0].components[0].field), &fcb->fields[0]);
  EXPECT_EQ(Val(k[0].components[1].descending), 1);
  EXPECT_EQ(Val(k[0].owner), fcb);
  // An index declared without components also gets the dynamic flag, which nothing in the
  // declaration asks for by name.
  EXPECT_EQ(Val(k[1].flags), kKeyFlagIndex | kKeyFlagDynamic);
  EXPECT_EQ(Val(k[1].ordinal), 1);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, DeclErrorReport::kKey);
  EXPECT_EQ(reports[0].code, 1);
  // The nameless key still has its place as the third block, so `keyCount` is 3 and the report can
  // point at `k[2]`.
  EXPECT_EQ(reports[0].block, &k[2]);
}

// `code` and `result` are separate because a report does not settle the outcome: codes 4 and 6 are
// reported and the build succeeds, whereas code 3 is refused even when the host answers 0.
struct MemoCase {
  const char* what;
  int32_t size;
  uint8_t attributes;
  int32_t code;    // the report, 0 for none
  int32_t result;  // with the host's answer 0
};
std::ostream& operator<<(std::ostream& out, const MemoCase& c) { return out << c.what; }


class MemoLimits : public DeclarationBlocks, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoLimits, AreReported) {
  const MemoCase& c = GetParam();
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Memo("NOTES", "NOTES", c.size, c.attributes);
  EXPECT_EQ(Build(d), c.result) << c.what;
  std::vector<int32_t> codes;
  for (const DeclErrorReport& r : HostDeclErrors())
    if (r.kind == DeclErrorReport::kMemo) codes.push_back(r.code);
  // An expected code of 0 stands for an empty list, so an unexpected memo report fails the case
  // just as a missing one does.
  EXPECT_EQ(codes, c.code ? std::vector<int32_t>{c.code} : std::vector<int32_t>{}) << c.what;
}

// 65535 is the last size accepted. Read as unsigned, -1 becomes 4294967295 and ends up with the
// sizes that are too large.
INSTANTIATE_TEST_SUITE_P(
    Memos, MemoLimits,
    ::testing::Values(MemoCase{"the most a memo read returns", 65535, 0, 0, 0},
                      MemoCase{"above it", 65536, 0, 3, kHostBadDeclaration},
                      MemoCase{"a size read unsigned", -1, 0, 3, kHostBadDeclaration},
                      MemoCase{"a BLOB", 10, 0x04, 4, 0},
                      MemoCase{"a memo of bytes", 10, 0x02, 6, 0}));

TEST_F(DeclarationBlocks, ANewBlockHoldsNoEngineHandle) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "A", 4);
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Key("K", "K", {1});
  d.Key("L", "L", {1});
  d.Memo("NOTES", "NOTES", 10);
  ASSERT_EQ(Build(d), 0);
  Drv_FCB* fcb = d.File()->slot;
  // The marker for "no handle" is -1, so zeroing a new block is not enough; each of these fields
  // has to be set. The second key shows that this is done along the whole array, not just for its
  // first block.
  EXPECT_EQ(Val(fcb->table), -1);
  EXPECT_EQ(Val(fcb->memo), -1);
  EXPECT_EQ(Val(fcb->keys[0].index), -1);
  EXPECT_EQ(Val(fcb->keys[1].index), -1);
  EXPECT_EQ(Val(fcb->memos[0].column), -1);
}

TEST_F(DeclarationBlocks, RebuildingAnOpenFileKeepsItsBlocksAndTheRebuildByte) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "A", 4);
  d.Key("K", "K", {1});
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Drv_FCB* fcb = f->slot;
  Drv_KCB* keys = Val(fcb->keys);
  // The rebuild byte is set after the block is marked open, so the next call has both an open file
  // and a pending value that it must leave alone.
  MarkOpen(f);
  fcb->rebuild = 1;
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  EXPECT_EQ(Val(fcb->keys), keys);
  EXPECT_EQ(Val(fcb->rebuild), 1);
  // Only the open bit is cleared. The same call that kept the rebuild byte before must now reset
  // it, so the open state alone decides between the two outcomes.
  fcb->status &= ~kStatusOpen;  // as after CLOSE
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  EXPECT_EQ(Val(fcb->rebuild), 0);
  // The host's key object has to point into the file block's own key array, or later key
  // operations would reach a different block.
  EXPECT_EQ(d.KeyObject(0)->slot, &Val(fcb->keys)[0]);
}

TEST_F(DeclarationBlocks, DestroyLeavesTheTablesRecordImageToTheTable) {
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "A", 4);
  ASSERT_EQ(Build(d), 0);
  std::vector<uint8_t> image(5, ' ');  // the open table's RecordImage, not the block's
  // The block only borrows this memory: the vector owns it and outlives the destroy call.
  d.File()->slot->recordImage = image.data();
  DestroyFileBlock(d.File());  // freeing it would be a double free when `image` goes
  EXPECT_EQ(d.File()->slot, nullptr);
}

}  // namespace
