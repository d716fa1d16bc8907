/*
 * Checks record declarations from both ends: what FileDeclaration builds, and what Kex$CLEAR does
 * with the layout it produces. Field and BeginGroup answer the index of the entry they add, and
 * that index is used later to overlay another entry, to list key components or to look the entry
 * up through ClassDesc. Build comes last and gives the HostFile with its layout, keys, memos and
 * record buffer. Most expected offsets are sums of the declared sizes, and an entry laid over
 * another adds nothing to them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hostif/classes.h"
#include "host/declare.h"
#include "hostif/record_services.h"

namespace {

template <class T>
T Val(T v) {
  return v;
}

TEST(Declare, FieldsGroupsOverAndDimensionsTakeTheirOffsets) {
  FileDeclaration d("CUST");
  // The options are the external name, the picture, the dimensions and the index of the entry to
  // lie over, where 0 means none. Index 0 is the record's own group, so it is free for that use.
  int id = d.Field(kHostTypePictured, "ID", 6, {"CUSTID", "X(6)", {}, 0});
  int addr = d.BeginGroup("ADDR");
  int street = d.Field(kHostTypePictured, "STREET", 20);
  int zip = d.Field(kHostTypeLong, "ZIP", 4);
  d.EndGroup();
  int parts = d.BeginGroup("PARTS", {"", "", {}, addr});
  int part1 = d.Field(kHostTypePictured, "P1", 10);
  d.EndGroup();
  int amounts = d.Field(kHostTypeDouble, "AMOUNTS", 8, {"", "", {2, 3}, 0});
  int flag = d.Field(kHostTypeByte, "FLAG", 1);
  int over = d.Field(kHostTypeDate, "IDOVER", 4, {"", "", {}, id});
  HostFile* f = d.Build();

  ClassDesc desc(f->layout, 0);
  // Counts groups and overlays as well as plain fields, but not entry 0, which describes the whole
  // record.
  ASSERT_EQ(desc.NFields(), 9);
  EXPECT_EQ(desc.Field(0)->type, kHostTypeGroup);
  // ID takes 6, ADDR 20 + 4 = 24, AMOUNTS 2 x 3 x 8 = 48 and FLAG 1, together 79. PARTS and IDOVER
  // lie over earlier entries and add nothing.
  EXPECT_EQ(desc.Field(0)->elementSize, 6 + 24 + 48 + 1);
  EXPECT_EQ(f->recordLength, 79);
  EXPECT_EQ(desc.Field(id)->offset, 0);
  EXPECT_STREQ(desc.Field(id)->name, "CUSTID");
  EXPECT_STREQ(desc.Field(id)->picture, "X(6)");
  EXPECT_EQ(desc.Field(addr)->offset, 6);
  EXPECT_EQ(desc.Field(addr)->memberCount, 2);
  EXPECT_EQ(desc.Field(addr)->elementSize, 24);
  EXPECT_EQ(desc.Field(street)->offset, 6);
  EXPECT_EQ(desc.Field(zip)->offset, 26);
  EXPECT_EQ(desc.Field(parts)->offset, 6) << "an OVER group starts where the entry it covers does";
  EXPECT_EQ(desc.Field(part1)->offset, 6);
  EXPECT_EQ(desc.Field(amounts)->offset, 30);
  EXPECT_EQ(desc.Field(amounts)->dimensionCount, 2);
  EXPECT_EQ(desc.Field(amounts)->dimensions[1], 3);
  // AMOUNTS starts at 30 and takes 48 bytes with all its elements, so the next field is at 78.
  EXPECT_EQ(desc.Field(flag)->offset, 78);
  EXPECT_EQ(desc.Field(over)->offset, 0);
  EXPECT_EQ(desc.Field(over)->type, kHostTypeDate);
}

// A group with dimensions takes its element size times its elements: the next field starts
// after the last element, never over elements 2 and up.
TEST(Declare, ADimensionedGroupReservesEveryElement) {
  FileDeclaration d("CUST");
  int lines = d.BeginGroup("LINES", {"", "", {2, 3}, 0});
  int qty = d.Field(kHostTypeLong, "QTY", 4);
  int price = d.Field(kHostTypeDouble, "PRICE", 8);
  d.EndGroup();
  int total = d.Field(kHostTypeDouble, "TOTAL", 8);
  // Four elements of 12 bytes laid over LINES; TOTAL and FLAG must keep the places they would have
  // without it.
  int covered = d.BeginGroup("COVER", {"", "", {4}, lines});
  d.Field(kHostTypePictured, "RAW", 12);
  d.EndGroup();
  int flag = d.Field(kHostTypeByte, "FLAG", 1);
  HostFile* f = d.Build();

  ClassDesc desc(f->layout, 0);
  EXPECT_EQ(desc.Field(lines)->elementSize, 12) << "the size of one element";
  EXPECT_EQ(desc.Field(qty)->offset, 0);
  EXPECT_EQ(desc.Field(price)->offset, 4);
  EXPECT_EQ(desc.Field(total)->offset, 72) << "2 x 3 elements of 12 bytes";
  EXPECT_EQ(desc.Field(covered)->offset, 0) << "an OVER group moves nothing, whatever its size";
  // TOTAL starts at 72 and takes 8 bytes. The 48 bytes of COVER are not counted.
  EXPECT_EQ(desc.Field(flag)->offset, 80);
  EXPECT_EQ(f->recordLength, 81);
  EXPECT_EQ(desc.Field(0)->elementSize, 81);
}

TEST(Declare, KeysAndMemosCarryTheirDeclarations) {
  FileDeclaration d("CUST");
  int a = d.Field(kHostTypePictured, "A", 2);
  int b = d.Field(kHostTypePictured, "B", 2);
  // The sign of a component is part of the declaration and must reach the built key unchanged.
  d.Key("CUSTAB", "BYAB", {a, -b}, kKeyAttrDuplicates | 0x04);
  d.Key("", "DYN", {}, kKeyAttrIndex);
  d.Memo("NOTES", "Notes", 512, 0x02);
  HostFile* f = d.Build();
  ASSERT_EQ(f->keyCount, 2);
  ASSERT_EQ(f->memoCount, 1);
  HostKey* k = f->keys[0];
  // Built from the pointer and the stored length, so the check does not depend on a terminator
  // after the name.
  EXPECT_EQ(std::string(k->name, static_cast<size_t>(k->nameLength)), "CUSTAB");
  EXPECT_EQ(std::string(k->label, static_cast<size_t>(k->labelLength)), "BYAB");
  EXPECT_EQ(k->attributes, kKeyAttrDuplicates | 0x04);
  ASSERT_EQ(k->componentCount, 2);
  EXPECT_EQ(Val(k->components[0]), a);
  EXPECT_EQ(Val(k->components[1]), -b);
  EXPECT_EQ(f->keys[1]->componentCount, 0);
  EXPECT_EQ(f->keys[1]->attributes, kKeyAttrIndex);
  HostMemo* m = f->memos[0];
  EXPECT_EQ(Val(m->size), 512);
  EXPECT_EQ(m->attributes, 0x02);
  EXPECT_EQ(m->buffer, nullptr);
  EXPECT_EQ(m->slot, nullptr);
}

// The HostFile's counts are one byte: a longer list is refused, never cut to 255 in silence.
TEST(Declare, ListsLongerThanTheirOneByteCountsAreRefused) {
  FileDeclaration d("CUST");
  int a = d.Field(kHostTypePictured, "A", 2);
  for (int i = 1; i <= 255; ++i) {
    // Key and Memo answer the number of the new entry, counted from 1, which leaves 0 free to mean
    // refused.
    EXPECT_EQ(d.Key("K" + std::to_string(i), "", {a}), i);
    EXPECT_EQ(d.Memo("M" + std::to_string(i), "", 1), i);
  }
  EXPECT_EQ(d.Key("K256", "", {a}), 0);
  EXPECT_EQ(d.Memo("M256", "", 1), 0);
  FileDeclaration e("WIDE");
  EXPECT_EQ(e.Key("K", "", std::vector<int32_t>(256, a)), 0);
  // The refused key took no number, so this one is still the first. 255 is the largest count a
  // byte can hold; 256 would wrap to 0.
  EXPECT_EQ(e.Key("K", "", std::vector<int32_t>(255, a)), 1);
  HostFile* f = d.Build();
  EXPECT_EQ(f->keyCount, 255);
  EXPECT_EQ(f->memoCount, 255);
}

TEST(Declare, NameConventionsAndFileWords) {
  FileDeclaration d("CUSTOMER");
  // Each setter returns the declaration, so the calls can be chained.
  d.NameLength(kTextLengthByte).DriverString("EXTERRORS").Attributes(kFileAttrCreate).Reactivate(1);
  HostFile* f = d.Build();
  EXPECT_EQ(f->nameLength, -2);
  // In this convention the first byte holds the length, 8 for CUSTOMER, and the text starts at the
  // second byte.
  EXPECT_EQ(static_cast<uint8_t>(f->name[0]), 8);
  EXPECT_EQ(std::string(f->name + 1, 8), "CUSTOMER");
  EXPECT_EQ(std::string(f->driverString, static_cast<size_t>(f->driverStringLength)), "EXTERRORS");
  EXPECT_EQ(f->attributes, kFileAttrCreate);
  EXPECT_EQ(f->reactivate, 1);
  EXPECT_EQ(f->slot, nullptr);
  FileDeclaration n("X.DBF");
  n.NameLength(kTextNulTerminated);
  HostFile* g = n.Build();
  EXPECT_EQ(g->nameLength, -1);
  EXPECT_STREQ(g->name, "X.DBF");
}

TEST(RecordServices, ClearFillsEachFieldByItsType) {
  FileDeclaration d("CUST");
  d.Field(kHostTypePictured, "NAME", 3);
  d.Field(kHostTypeLong, "COUNT", 4);
  HostFile* f = d.Build();
  // A filler that no clear writes, so a byte left untouched shows up in the comparison.
  std::memset(f->recordBuffer, 'z', 7);
  Kex$CLEAR(f->recordBuffer, f->layout, 0);
  // The length is given because the expected text contains zero bytes, at which a plain literal
  // would end. Fill 0 gives blanks for text and zero for numbers.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->recordBuffer), 7), std::string("   \0\0\0\0", 7));
  Kex$CLEAR(f->recordBuffer, f->layout, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->recordBuffer), 7), std::string(7, '\xff'));
  Kex$CLEAR(f->recordBuffer, f->layout, -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->recordBuffer), 7), std::string(7, '\0'));
  // Either pointer may be null; the call then has to return without writing.
  Kex$CLEAR(nullptr, f->layout, 0);
  Kex$CLEAR(f->recordBuffer, nullptr, 0);
}

// A dimensioned group's members describe its first element; every element is cleared, in
// nested dimensioned groups too, and each field by its type.
TEST(RecordServices, ClearFillsEveryElementOfDimensionedGroups) {
  FileDeclaration d("ORDERS");
  d.Field(kHostTypePictured, "NO", 2);
  d.BeginGroup("LINE", FieldOptions{"", "", {3}});
  d.Field(kHostTypePictured, "ITEM", 2);
  d.Field(kHostTypeDouble, "PRICE", 8);
  d.BeginGroup("PART", FieldOptions{"", "", {2}});
  d.Field(kHostTypeLong, "QTY", 4);
  d.EndGroup();
  d.EndGroup();
  d.Field(kHostTypePictured, "END", 1);
  HostFile* f = d.Build();
  // NO 2 + 3 x (ITEM 2 + PRICE 8 + 2 x QTY 4) + END 1
  constexpr int kLine = 2 + 8 + 2 * 4;
  ASSERT_EQ(f->recordLength, 2 + 3 * kLine + 1);
  const size_t size = static_cast<size_t>(f->recordLength);
  // Builds the expected record. It starts as all other, which is what the QTY elements keep, then
  // puts text over NO, END and each ITEM, and the double's bytes over each PRICE.
  auto expected = [&](const std::string& text, uint64_t doubleBits, uint8_t other) {
    std::string record(size, static_cast<char>(other));
    record.replace(0, 2, text);
    record.replace(size - 1, 1, text.substr(0, 1));
    for (int line = 0; line < 3; ++line) {
      // One line is 18 bytes, so the elements start at 2, 20 and 38, and END is at 56.
      const size_t at = 2 + static_cast<size_t>(line) * kLine;
      record.replace(at, 2, text);
      // Writes the lowest byte first, the order in which a little-endian machine stores a double.
      for (int i = 0; i < 8; ++i) record[at + 2 + i] = static_cast<char>(doubleBits >> (8 * i));
    }
    return record;
  };
  struct Case {
    int32_t fill;
    std::string text;
    uint64_t doubleBits;
    uint8_t other;
  };
  // Fills -1 and 1 stand for the lowest and highest value of each type. For text and QTY that is
  // one repeated byte, but not for a double: its two patterns differ only in the sign bit.
  const Case cases[] = {{0, "  ", 0, 0x00},
                        {-1, std::string(2, '\0'), 0xFFEFFFFFFFFFFFE3ull, 0x00},
                        {1, std::string(2, '\xff'), 0x7FEFFFFFFFFFFFE3ull, 0xFF}};
  for (const Case& c : cases) {
    std::memset(f->recordBuffer, 'z', size);
    Kex$CLEAR(f->recordBuffer, f->layout, c.fill);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->recordBuffer), size),
              expected(c.text, c.doubleBits, c.other))
        << "fill " << c.fill;
  }
  double lowest = 0;
  Kex$CLEAR(f->recordBuffer, f->layout, -1);
  // PRICE of the first line is at 2 + 2 = 4, which need not be aligned for a double, so the bytes
  // are copied out.
  std::memcpy(&lowest, f->recordBuffer + 4, sizeof lowest);
  EXPECT_EQ(lowest, -1.7976931348623101e+308);
}

TEST(RecordServices, ClearLeavesFieldsBeyondTheRecordAlone) {
  HostLayoutEntry entries[2]{};
  entries[0].type = kHostTypeGroup;
  entries[0].elementSize = 4;
  entries[1].type = kHostTypePictured;
  entries[1].offset = 2;
  // The field would end at 2 + 10 = 12. It is skipped whole, so even the two bytes that lie inside
  // the record keep their values.
  entries[1].elementSize = 10;  // reaches past the 4-byte record
  HostRecordLayout layout{1, entries};
  uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
  Kex$CLEAR(buffer, &layout, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
}

}  // namespace
