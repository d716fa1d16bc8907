// dump and keys print exactly what a listing made record by record and entry by entry through
// the engines prints: dump reads its table in blocks with positioned reads, keys walks an index
// through its pages, and both format into one buffer. The reference here reads every record
// with DbfReadRecord and every entry with the index engine's moves, and formats each line on
// its own. Compared on the reference files, on generated files with every byte value in their
// fields and keys (blocks of records that do not divide the table evenly, wide records,
// deleted records with several flag bytes), and on damaged trees, where keys must stop
// after the same entries with the same engine error.

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "index/search.h"
#include "memo/dbt.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

constexpr uint32_t kSharedReadMode = 6 | 0x100 | 0x200 | 0x400;
constexpr uint32_t kAloneReadMode = 6 | 0x100;

std::string Escaped(const char* bytes, size_t n) {
  std::string out;
  char hex[8];
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

struct Listing {
  std::string out;
  int32_t status = 0;  // 0, or the engine error that stopped the listing
};

// Entry by entry through the index engine's moves, with the walk's bound.
Listing ReferenceKeys(const std::string& path, bool reverse) {
  Listing listing;
  int32_t index = -1;
  listing.status = NtxOpen(&index, path.c_str(), kAloneReadMode);
  if (listing.status < 0) return listing;
  const NtxIndex* ntx = FindIndex(index);
  const uint64_t pages = ntx->fileLength / kNtxPageSize;
  const uint64_t limit = pages > 1 ? (pages - 1) * ntx->geometry.maxItems : 0;
  const size_t keySize = static_cast<size_t>(ntx->keySize());
  std::vector<char> key(keySize + 1);
  uint32_t recno = 0;
  int32_t status =
      reverse ? NtxLast(index, key.data(), &recno) : NtxFirst(index, key.data(), &recno);
  uint64_t delivered = 0;
  while (status >= 0 && status != kStatusEmpty && status != kStatusNoEntry) {
    if (++delivered > limit) {
      status = kErrCorrupted;
      break;
    }
    listing.out += std::to_string(recno) + "\t" + Escaped(key.data(), keySize) + "\n";
    status = reverse ? NtxPrevious(index, key.data(), &recno) : NtxNext(index, key.data(), &recno);
  }
  listing.status = status < 0 ? status : 0;
  (void)NtxClose(index);
  return listing;
}

// Record by record through DbfReadRecord and the field routines.
Listing ReferenceDump(const std::string& path, const std::string& memoPath) {
  Listing listing;
  int32_t table = -1;
  listing.status = DbfOpen(&table, path.c_str(), kSharedReadMode);
  if (listing.status < 0) return listing;
  int32_t memo = -1;
  if (!memoPath.empty()) listing.status = DbtOpen(&memo, memoPath.c_str(), kSharedReadMode);
  const DbfTable* dbf = DbfTableOf(table);
  std::vector<char> text(static_cast<size_t>(dbf->widestField) + 1);
  for (int32_t n = 1; listing.status >= 0 && n <= dbf->RecordCount(); ++n) {
    const int32_t status = DbfReadRecord(table, n);
    if (status < 0) {
      listing.status = status;
      break;
    }
    listing.out += std::to_string(n) + (status == kStatusDeleted ? "\t*" : "\t ");
    for (int32_t f = 0; f < dbf->fieldCount; ++f) {
      const DbfField& field = dbf->fields[static_cast<size_t>(f)];
      EXPECT_GE(DbfGetFieldText(table, f, text.data(), static_cast<uint32_t>(text.size())), 0);
      listing.out += "\t" + Escaped(text.data(), static_cast<size_t>(field.length));
      if (memo < 0 || field.type != 'M') continue;
      FieldValue value;
      EXPECT_GE(DbfGetFieldValue(table, f, &value), 0);
      std::string memoText;
      if (value.memoBlock != 0) {
        EXPECT_GE(DbtRead(memo, value.memoBlock, &memoText), 0);
      }
      listing.out += "\t" + Escaped(memoText.data(), memoText.size());
    }
    listing.out += "\n";
  }
  if (memo >= 0) (void)DbtClose(memo);
  (void)DbfClose(table);
  return listing;
}

void ExpectSameListing(const Listing& reference, const std::vector<std::string>& args) {
  SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 2 ? " " + args[2] : ""));
  ToolResult run = RunClipdb(args);
  ASSERT_TRUE(run.Exited());
  EXPECT_TRUE(run.out == reference.out) << "the listing differs from the reference";
  if (reference.status == 0) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("(engine error " + std::to_string(reference.status) + ")"),
              std::string::npos)
        << run.err;
  }
}

void SetField(DbfFieldDefinition* f, const char* name, char type, int32_t length) {
  std::snprintf(f->name, sizeof f->name, "%s", name);
  f->type = type;
  f->length = length;
  f->decimals = 0;
}

// Random bytes of every value, with runs of the bytes that need escaping.
std::string AwkwardBytes(std::mt19937& random, size_t n) {
  static const char kEscaped[] = {'\0', '\t', '\n', '\r', '\\', 0x7F, 0x1A, 0x1F};
  std::string bytes(n, ' ');
  for (char& c : bytes) {
    const bool escaped = random() % 3 == 0;
    c = escaped ? kEscaped[random() % sizeof kEscaped] : static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

class ListingReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EngineStartup(255, 15), 0); }
  void TearDown() override { EngineShutdown(); }

  // A table KEY C(12), T1..Tn C(`textLength`) with `records` records of awkward bytes; every
  // seventh record carries another deletion flag ('*' or a byte that is not a blank either).
  void MakeTable(const std::string& path, int32_t records, int32_t texts, int32_t textLength,
                 uint32_t seed) {
    std::vector<DbfFieldDefinition> fields(static_cast<size_t>(texts) + 1);
    SetField(&fields[0], "KEY", 'C', 12);
    for (int32_t t = 1; t <= texts; ++t) {
      SetField(&fields[static_cast<size_t>(t)], ("T" + std::to_string(t)).c_str(), 'C', textLength);
    }
    ASSERT_EQ(DbfCreate(path.c_str(), texts + 1, fields.data(), 6), 0);
    int32_t table = -1;
    ASSERT_EQ(DbfOpen(&table, path.c_str(), 6), 0);
    std::mt19937 random(seed);
    uint8_t* image = nullptr;
    int32_t length = 0, count = 0;
    ASSERT_EQ(DbfRecordLayout(table, &length, &count, &image), 0);
    for (int32_t r = 0; r < records; ++r) {
      const std::string key = AwkwardBytes(random, 12);
      ASSERT_EQ(DbfPutFieldRaw(table, 0, key.data(), 12), 0);
      for (int32_t t = 1; t <= texts; ++t) {
        const std::string text = AwkwardBytes(random, static_cast<size_t>(textLength));
        ASSERT_EQ(DbfPutFieldRaw(table, t, text.data(), static_cast<uint32_t>(textLength)), 0);
      }
      int32_t record = 0;
      ASSERT_EQ(DbfWriteRecord(table, &record, kDbfAppend), 0);
    }
    ASSERT_EQ(DbfClose(table), 0);
    // The flags go into the file itself: an append always writes a blank.
    std::string bytes = ReadFileBytes(path);
    const size_t headerLength =
        static_cast<uint8_t>(bytes[8]) + 256u * static_cast<uint8_t>(bytes[9]);
    for (int32_t r = 3; r < records; r += 7) {
      const size_t at = headerLength + static_cast<size_t>(r) * static_cast<size_t>(length);
      bytes[at] = r % 2 ? '*' : '\x01';
    }
    WriteFileBytes(path, bytes);
  }

  TestDir dir_;
};

TEST_F(ListingReferenceTest, ReferenceFilesListAsRecordByRecord) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  CopyAllFiles(fixtures, dir_.path());
  int tables = 0, indexes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string path = entry.path().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".ntx") {
      ++indexes;
      for (bool reverse : {false, true}) {
        const Listing reference = ReferenceKeys(path, reverse);
        ASSERT_EQ(reference.status, 0) << path;
        std::vector<std::string> args = {"keys", path};
        if (reverse) args.push_back("--reverse");
        ExpectSameListing(reference, args);
      }
    } else if (ext == ".dbf") {
      ++tables;
      ExpectSameListing(ReferenceDump(path, ""), {"dump", path});
      std::string memo = path.substr(0, path.size() - 4) + ".dbt";
      if (std::filesystem::exists(memo)) {
        ExpectSameListing(ReferenceDump(path, memo), {"dump", path, "--memos"});
      }
    }
  }
  EXPECT_GE(tables, 5);
  EXPECT_GE(indexes, 9);
}

TEST_F(ListingReferenceTest, AwkwardBytesInBlocksAndPagesListAsRecordByRecord) {
  // 131-byte records: 500 to a 64 KB block, and 5,200 records end in a part of one. An index
  // on the awkward keys has three levels.
  const std::string table = dir_.File("odd.dbf");
  MakeTable(table, 5200, 1, 118, 7);
  ExpectSameListing(ReferenceDump(table, ""), {"dump", table});
  for (const char* option : {"", "--descending"}) {
    SCOPED_TRACE(option);
    const std::string index = dir_.File("odd.ntx");
    std::vector<std::string> build = {"index", table, index, "KEY"};
    if (*option) build.push_back(option);
    ToolResult built = RunClipdb(build);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    for (bool reverse : {false, true}) {
      const Listing reference = ReferenceKeys(index, reverse);
      ASSERT_EQ(reference.status, 0);
      ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'), 5200);
      std::vector<std::string> args = {"keys", index};
      if (reverse) args.push_back("--reverse");
      ExpectSameListing(reference, args);
    }
  }
  // Records of 8,013 bytes: 8 to a block.
  const std::string wide = dir_.File("wide.dbf");
  MakeTable(wide, 21, 4, 2000, 8);
  ExpectSameListing(ReferenceDump(wide, ""), {"dump", wide});
}

// Damage that stops a walk part of the way: keys shows the entries before it and reports the
// same engine error as the engine's moves.
TEST_F(ListingReferenceTest, DamagedTreesStopWhereTheEnginesMovesStop) {
  const std::string table = dir_.File("odd.dbf");
  MakeTable(table, 3000, 1, 20, 9);
  const std::string good = dir_.File("good.ntx");
  ToolResult built = RunClipdb({"index", table, good, "KEY"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const std::string bytes = ReadFileBytes(good);
  NtxHeader header;
  uint32_t expressionLength = 0;
  DecodeNtxHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &header, &expressionLength);
  const NtxGeometry geometry{header.keySize, header.itemSize, header.maxItems, header.halfPage};
  const uint32_t root = header.rootPage;
  // The root's second child (an internal page) and that page's second child (a leaf).
  auto childOf = [&](const std::string& b, uint32_t page, uint32_t item) {
    std::string copy = b;
    return NtxPageView(reinterpret_cast<uint8_t*>(copy.data()) + page, geometry).Child(item);
  };
  const uint32_t middle = childOf(bytes, root, 1);
  ASSERT_NE(middle, 0u);
  const uint32_t leaf = childOf(bytes, middle, 1);
  ASSERT_NE(leaf, 0u);

  struct Damage {
    const char* label;
    uint32_t page;
    void (*apply)(NtxPageView& view, uint32_t root, uint32_t size);
  };
  const Damage damages[] = {
      {"a child beyond the end of the file", middle,
       [](NtxPageView& v, uint32_t, uint32_t size) { v.SetChild(1, size + 4096); }},
      {"a child at an offset that is no page", middle,
       [](NtxPageView& v, uint32_t, uint32_t) { v.SetChild(1, v.Child(1) + 3); }},
      {"a child that leads back to the root", middle,
       [](NtxPageView& v, uint32_t r, uint32_t) { v.SetChild(1, r); }},
      {"an item count beyond the page", leaf,
       [](NtxPageView& v, uint32_t, uint32_t) { v.bytes()[0] = 0xF0; }},
      {"a leaf without keys", leaf, [](NtxPageView& v, uint32_t, uint32_t) { v.SetCount(0); }},
      {"a slot outside the page", leaf,
       [](NtxPageView& v, uint32_t, uint32_t) { v.SetSlot(0, 1020); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    std::string damaged = bytes;
    NtxPageView view(reinterpret_cast<uint8_t*>(damaged.data()) + d.page, geometry);
    d.apply(view, root, static_cast<uint32_t>(damaged.size()));
    const std::string path = dir_.File("damaged.ntx");
    WriteFileBytes(path, damaged);
    for (bool reverse : {false, true}) {
      const Listing reference = ReferenceKeys(path, reverse);
      EXPECT_LT(reference.status, 0);
      std::vector<std::string> args = {"keys", path};
      if (reverse) args.push_back("--reverse");
      ExpectSameListing(reference, args);
    }
  }
}

}  // namespace
