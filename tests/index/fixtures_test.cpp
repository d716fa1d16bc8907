// The reference indexes written by another Clipper-compatible system open, walk in the order
// expected.txt gives, and find every stored key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

// One reference index as the two text files describe it. LoadFixtures fills the header facts and
// the record order from expected.txt and the keys from keys.txt. The tests need order and keys to
// run in parallel, with entry i of both naming the same record.
struct FixtureIndex {
  std::string file;
  std::string expression;  // as stored
  bool unique = false;
  size_t keyCount = 0;
  std::vector<uint32_t> order;                           // INDEX line
  std::vector<std::pair<uint32_t, std::string>> keys;    // keys.txt: record number, value text
};

// Replaces each \xHH by the byte it names and copies everything else, so a key text can hold bytes
// that a line of text cannot, a zero byte among them: A\x00B becomes three bytes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 3 is the index of the second hex digit and has to lie inside the text; an escape cut
    // short is copied literally.
    if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16)));
      // Together with the ++i of the loop this steps over all four characters of the escape.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Reads expected.txt first and then adds the keys of keys.txt to the same map entries, joined by
// index file name. A file that cannot be opened adds nothing and raises no error here; the count
// check in SetUp notices the missing entries.
std::map<std::string, FixtureIndex> LoadFixtures(const std::string& dir) {
  std::map<std::string, FixtureIndex> out;
  std::ifstream expected(dir + "/expected.txt");
  std::string line;
  while (std::getline(expected, line)) {
    std::istringstream in(line);
    std::string tag, file;
    in >> tag >> file;
    if (tag == "INDEXINFO") {
      FixtureIndex& f = out[file];
      f.file = file;
      // The expression is cut out between the bars instead of being read with >>, because it may
      // contain spaces: key=|A + B| gives "A + B". The 5 is the length of "key=|".
      const size_t k = line.find("key=|");
      f.expression = line.substr(k + 5, line.find('|', k + 5) - (k + 5));
      f.unique = line.find("unique=T") != std::string::npos;
      f.keyCount = std::stoul(line.substr(line.find("keys=") + 5));
    } else if (tag == "INDEX") {
      // Reading stops at the end of the line, so an INDEX line without numbers leaves the order
      // empty, as an empty index needs.
      uint32_t r;
      while (in >> r) out[file].order.push_back(r);
    }
  }
  std::ifstream keys(dir + "/keys.txt");
  std::string current;
  while (std::getline(keys, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A KEYS line names the index that the lines after it belong to, until the next KEYS line.
    if (line.rfind("KEYS ", 0) == 0) {
      current = line.substr(5);
      continue;
    }
    // Only the first space separates; later ones are part of the key value.
    const size_t space = line.find(' ');
    out[current].keys.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(0, space))), line.substr(space + 1));
  }
  return out;
}

// The key bytes a keys.txt value stands for.
std::string KeyBytes(int32_t handle, const std::string& value) {
  const int32_t ks = KeySizeOf(handle);
  // Text values stand between bars, which keep leading and trailing spaces visible. Both bars are
  // dropped before the escapes are resolved.
  if (value[0] == '|') return Unescape(value.substr(1, value.size() - 2));
  // A lone d gives eight spaces, a blank date key; otherwise the rest of the value is the key as
  // it stands.
  if (value[0] == 'd') return value.size() == 1 ? std::string(8, ' ') : value.substr(1);
  // One byte more than the key size leaves room for a terminator, which the returned string does
  // not include.
  std::vector<char> key(static_cast<size_t>(ks) + 1);
  EXPECT_EQ(NtxNumericKeyFor(key.data(), std::strtod(value.c_str(), nullptr), ks, FindIndex(handle)->decimals), 0);
  return std::string(key.data(), static_cast<size_t>(ks));
}

// Repeats the normal form that NtxGetExpression answers, so a file whose stored text has spaces or
// lower case still compares equal. The cast matters because toupper is undefined for negative char
// values.
std::string Normalised(const std::string& expression) {
  std::string out;
  for (char c : expression) {
    if (c != ' ') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// Loads the descriptions anew for each test. Without the reference files the tests are skipped,
// not failed.
class FixtureIndexes : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "reference files not found at " << Q71_FIXTURES_DIR;
    indexes = LoadFixtures(fixtures);
    // Also catches a KEYS line with a name that expected.txt lacks, since that would add another
    // map entry.
    ASSERT_EQ(indexes.size(), 8u);
  }
  std::string fixtures;
  std::map<std::string, FixtureIndex> indexes;
};

TEST_F(FixtureIndexes, EveryIndexOpensWalksAndSeeks) {
  for (const auto& [name, f] : indexes) {
    SCOPED_TRACE(name);
    int32_t handle = -1;
    ASSERT_EQ(NtxOpen(&handle, (fixtures + "/" + name).c_str(), kNtxModeReadOnly | kNtxModeShared), 0);
    char expression[256];
    ASSERT_EQ(NtxGetExpression(handle, expression, sizeof expression), 0);
    EXPECT_EQ(std::string(expression), Normalised(f.expression));
    EXPECT_EQ(FindIndex(handle)->Unique(), f.unique);
    NtxCheckReport report;
    EXPECT_TRUE(IndexIsSound(handle, &report));
    EXPECT_EQ(report.keys, f.keyCount);

    int32_t status = 0;
    const std::vector<Entry> forward = WalkForward(handle, &status);
    // The walk's final status tells an index without keys from one whose last entry was passed.
    EXPECT_EQ(status, f.keyCount == 0 ? kStatusEmpty : kStatusNoEntry);
    ASSERT_EQ(forward.size(), f.order.size());
    ASSERT_EQ(f.keys.size(), f.order.size());
    for (size_t i = 0; i < forward.size(); ++i) {
      ASSERT_EQ(forward[i].second, f.order[i]) << "entry " << i;
      ASSERT_EQ(f.keys[i].first, f.order[i]) << "entry " << i;
      ASSERT_EQ(forward[i].first, KeyBytes(handle, f.keys[i].second)) << "entry " << i;
    }
    const std::vector<Entry> backward = WalkBackward(handle, &status);
    EXPECT_EQ(status, f.keyCount == 0 ? kStatusEmpty : kStatusNoEntry);
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < backward.size(); ++i) ASSERT_EQ(backward[i], forward[forward.size() - 1 - i]);

    const int32_t ks = KeySizeOf(handle);
    // emplace does not overwrite, so each key keeps the record number met first in the forward
    // walk. An equal seek has to land on that entry of a run of duplicates.
    std::map<std::string, uint32_t> firstOf;
    for (const Entry& e : forward) firstOf.emplace(e.first, e.second);
    for (const Entry& e : forward) {
      std::vector<char> key(static_cast<size_t>(ks) + 1, 0);
      std::memcpy(key.data(), e.first.data(), static_cast<size_t>(ks));
      uint32_t recno = 0;
      ASSERT_EQ(NtxSeek(handle, key.data(), &recno, kSeekEqual), 0);
      EXPECT_EQ(recno, firstOf[e.first]);
      EXPECT_EQ(std::string(key.data(), static_cast<size_t>(ks)), e.first);
      // The seek writes the key it found into the buffer, so the buffer is filled again. The entry
      // seek takes the record number as input too, which singles out one entry among equal keys.
      std::memcpy(key.data(), e.first.data(), static_cast<size_t>(ks));
      recno = e.second;
      ASSERT_EQ(NtxSeek(handle, key.data(), &recno, kSeekEntry), 0);
      EXPECT_EQ(recno, e.second);
    }
    EXPECT_EQ(NtxClose(handle), 0);
  }
}

TEST_F(FixtureIndexes, CopiesAcceptInsertionsAndDeletions) {
  // A bulk-built index written by the other system, changed by this engine.
  const std::vector<uint8_t> bytes = ReadFileBytes(fixtures + "/cust_name.ntx");
  const std::string path = dir.File("cust_name.ntx");
  WriteFileBytes(path, bytes);
  int32_t handle = -1;
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), 0);
  std::vector<Entry> entries = WalkForward(handle);
  for (size_t i = 0; i < entries.size(); i += 2) {
    // Only negative results are errors; a positive status still counts as a deletion.
    ASSERT_EQ(NtxDeleteKey(handle, entries[i].first.c_str(), entries[i].second) >= 0, true);
  }
  EXPECT_TRUE(IndexIsSound(handle));
  // A hundred equal keys differ only in their record numbers, so they have to stay in order across
  // page splits.
  for (uint32_t r = 301; r <= 400; ++r) ASSERT_EQ(NtxAddKey(handle, "MARTIN, GEORGE", r), 0);
  EXPECT_TRUE(IndexIsSound(handle));
  EXPECT_EQ(WalkForward(handle).size(), 150u + 100u);
  ASSERT_EQ(NtxClose(handle), 0);
  // Reopening makes the last checks read what reached the file, not pages still held in memory.
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), 0);
  EXPECT_TRUE(IndexIsSound(handle));
  EXPECT_EQ(WalkForward(handle).size(), 250u);
  EXPECT_EQ(NtxClose(handle), 0);
}

}  // namespace
