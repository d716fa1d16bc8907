// Seeks and moves: the seek table in ascending and descending indexes, equal keys, an empty
// index, both ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

// One row of a seek table: mode, text and recno go into NtxSeek, while key and status are what
// must come back. Run plays the rows against an index built by ThreeKeys. A row names a key even
// when its status reports a miss, because the seek still delivers a neighbouring entry then.
struct SeekCase {
  int32_t mode;
  const char* text;
  // Input only: Run does not compare the record number that comes back.
  uint32_t recno;      // for kSeekEntry
  const char* key;     // the entry delivered
  int32_t status;
};

class SeekTest : public IndexTest {
 protected:
  // An index of key size 2 holding AB, AC and B (records 1, 2, 3).
  int32_t ThreeKeys(int32_t options) {
    // The keys go in as AB, B, AC, so insertion order differs from key order and a correct walk
    // has to come from sorting. The record numbers follow ascending key order.
    const int32_t h = CreateOpen(options ? "d.ntx" : "a.ntx", 2, options);
    EXPECT_EQ(NtxAddKey(h, "AB", 1), 0);
    EXPECT_EQ(NtxAddKey(h, "B", 3), 0);
    EXPECT_EQ(NtxAddKey(h, "AC", 2), 0);
    return h;
  }

  void Run(int32_t handle, const std::vector<SeekCase>& cases) {
    for (const SeekCase& c : cases) {
      // NtxSeek writes the delivered key over the search text, so each case needs its own copy.
      char key[8] = {};
      std::strcpy(key, c.text);
      uint32_t recno = c.recno;
      const int32_t rc = NtxSeek(handle, key, &recno, c.mode);
      // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the message
      // identifies the row by mode and text.
      EXPECT_EQ(rc, c.status) << "mode " << c.mode << " '" << c.text << "'";
      // Exactly two bytes are compared, the key size, with the expected text padded to it: "B" is
      // stored as "B ".
      EXPECT_EQ(std::string(key, 2), Key(c.key, 2)) << "mode " << c.mode << " '" << c.text << "'";
    }
  }
};

TEST_F(SeekTest, AscendingTable) {
  const int32_t h = ThreeKeys(0);
  // A short text acts as a prefix for some modes: kSeekAfter "A" skips AB and AC and lands on B.
  // kSeekEntry looks for key and record together: AC with record 9 passes the AC entry and gives B
  // with kStatusNotFound, while "C" has nothing after it and gives the last entry, B, with
  // kStatusNoEntry.
  Run(h, {
             // The cases named for these keys.
             {kSeekPrefix, "A", 0, "AB", 0},
             {kSeekAfter, "A", 0, "B", 0},
             {kSeekBefore, "B", 0, "AC", 0},
             {kSeekEqual, "AD", 0, "AC", kStatusNotFound},
             {kSeekPrefix, "AA", 0, "AB", kStatusNoEntry},
             {kSeekAtOrAfter, "AD", 0, "B", 0},
             {kSeekAtOrAfter, "C", 0, "B", kStatusNotFound},
             {kSeekAtOrBefore, "A", 0, "AB", kStatusNotFound},
             // Each mode: key present ("AC"), between (AD), before all ("AA"), after all ("C").
             {kSeekPrefix, "AC", 0, "AC", 0},
             {kSeekPrefix, "AD", 0, "AC", kStatusNotFound},
             {kSeekPrefix, "C", 0, "B", kStatusNotFound},
             {kSeekEntry, "AC", 2, "AC", 0},
             {kSeekEntry, "AC", 9, "B", kStatusNotFound},
             {kSeekEntry, "AD", 1, "B", kStatusNotFound},
             {kSeekEntry, "AA", 1, "AB", kStatusNotFound},
             {kSeekEntry, "C", 1, "B", kStatusNoEntry},
             {kSeekBefore, "AC", 0, "AB", 0},
             {kSeekBefore, "AD", 0, "AC", 0},
             {kSeekBefore, "AA", 0, "AB", kStatusNotFound},
             {kSeekBefore, "C", 0, "B", 0},
             {kSeekAtOrBefore, "AC", 0, "AC", 0},
             {kSeekAtOrBefore, "AD", 0, "AC", 0},
             {kSeekAtOrBefore, "AA", 0, "AB", kStatusNotFound},
             {kSeekAtOrBefore, "C", 0, "B", 0},
             {kSeekEqual, "AC", 0, "AC", 0},
             {kSeekEqual, "B", 0, "B", 0},
             {kSeekEqual, "AA", 0, "AB", kStatusNotFound},
             {kSeekEqual, "C", 0, "B", kStatusNotFound},
             {kSeekAtOrAfter, "AC", 0, "AC", 0},
             {kSeekAtOrAfter, "AA", 0, "AB", 0},
             {kSeekAfter, "AC", 0, "B", 0},
             {kSeekAfter, "AD", 0, "B", 0},
             {kSeekAfter, "AA", 0, "AB", 0},
             {kSeekAfter, "C", 0, "B", kStatusNotFound},
         });
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(SeekTest, DescendingTable) {
  const int32_t h = ThreeKeys(kNtxDescending);
  std::vector<Entry> order = WalkForward(h);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].first, "B ");  // largest key first
  EXPECT_EQ(order[1].first, "AC");
  EXPECT_EQ(order[2].first, "AB");
  // Before and after still go by key value, not by walking order: kSeekAfter "A" gives B although
  // B is walked first. A prefix seek takes the first match in walking order, so "A" gives AC here
  // and AB in the ascending index. AB with record 5 ends in kStatusNoEntry because AB is the last
  // entry walked.
  Run(h, {
             {kSeekPrefix, "A", 0, "AC", 0},
             {kSeekAfter, "A", 0, "B", 0},
             {kSeekBefore, "B", 0, "AC", 0},
             {kSeekEqual, "AD", 0, "AC", kStatusNotFound},
             {kSeekPrefix, "AA", 0, "AB", kStatusNotFound},
             {kSeekAtOrAfter, "AD", 0, "B", 0},
             {kSeekAtOrAfter, "C", 0, "B", kStatusNotFound},
             {kSeekAtOrBefore, "A", 0, "AB", kStatusNotFound},
             {kSeekEqual, "AC", 0, "AC", 0},
             {kSeekEqual, "AB", 0, "AB", 0},
             {kSeekEntry, "AB", 1, "AB", 0},
             {kSeekEntry, "AB", 5, "AB", kStatusNoEntry},
         });
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(SeekTest, EqualKeysWithSeekEntry) {
  for (int32_t options : {0, kNtxDescending}) {
    SCOPED_TRACE(options);
    const int32_t h = CreateOpen(options ? "xd.ntx" : "xa.ntx", 4, options);
    // Record 9 goes in before 7, so the walk below can tell insertion order from record number
    // order among equal keys.
    for (uint32_t r : {5u, 9u, 7u}) ASSERT_EQ(NtxAddKey(h, "X", r), 0);
    const std::vector<Entry> all = WalkForward(h);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].second, 5u);
    EXPECT_EQ(all[1].second, 9u);
    EXPECT_EQ(all[2].second, 7u);
    char key[8] = "X";
    uint32_t recno = 7;
    EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEntry), 0);
    EXPECT_EQ(recno, 7u);
    // The entry after the equal keys: none yet (203), then one (204).
    std::strcpy(key, "X");
    // No X entry has record 8 and nothing follows the run yet, so the seek falls back to the last
    // entry, X with record 7.
    recno = 8;
    EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEntry), kStatusNoEntry);
    EXPECT_EQ(recno, 7u);
    // The new key must follow the X entries in walking order: W when descending, Y when ascending.
    ASSERT_EQ(NtxAddKey(h, options ? "W" : "Y", 1), 0);
    std::strcpy(key, "X");
    recno = 8;
    EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEntry), kStatusNotFound);
    // Record 1 is delivered although it is below the 8 asked for: the seek moves on to the next
    // key, not to the next higher record number.
    EXPECT_EQ(recno, 1u);
    EXPECT_EQ(key[0], options ? 'W' : 'Y');
    std::strcpy(key, "X");
    recno = 0;
    EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
    EXPECT_EQ(recno, 5u);  // the first of the equal keys
    EXPECT_EQ(NtxClose(h), 0);
  }
}

TEST_F(SeekTest, EmptyIndex) {
  const int32_t h = CreateOpen("e.ntx", 4);
  // The seven valid seek modes by number; an empty index answers them all alike.
  for (int32_t mode : {1, 2, 11, 12, 13, 14, 15}) {
    char key[8] = "AB";
    uint32_t recno = 1;
    EXPECT_EQ(NtxSeek(h, key, &recno, mode), kStatusEmpty) << mode;
  }
  char key[8];
  uint32_t recno = 0;
  EXPECT_EQ(NtxFirst(h, key, &recno), kStatusEmpty);
  EXPECT_EQ(NtxLast(h, key, &recno), kStatusEmpty);
  EXPECT_EQ(NtxNext(h, key, &recno), kStatusEmpty);
  EXPECT_EQ(NtxPrevious(h, key, &recno), kStatusEmpty);
  // An unknown code is refused as such even on an empty index, so kStatusEmpty does not hide a
  // wrong command.
  EXPECT_EQ(NtxSeek(h, key, &recno, 3), kErrInvalidCommand);
  EXPECT_EQ(NtxMove(h, key, &recno, 0x60), kErrInvalidCommand);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(SeekTest, BothEndsAndMoveCodes) {
  const int32_t h = CreateOpen("ends.ntx", 10);
  for (uint32_t r = 1; r <= 200; ++r) {
    char text[16];
    // Zero padding makes text order equal numeric order, so record r is also the r-th entry.
    std::snprintf(text, sizeof text, "K%05u", r);
    ASSERT_EQ(NtxAddKey(h, text, r), 0);
  }
  // Ten key bytes plus the terminator that EXPECT_STREQ relies on below.
  char key[11];
  uint32_t recno = 0;
  ASSERT_EQ(NtxMove(h, key, &recno, 0x31), 0);  // 0x31 acts as last
  EXPECT_EQ(recno, 200u);
  // A step past the end keeps delivering the last entry, so a loop must stop on the status, not on
  // a changed record number.
  EXPECT_EQ(NtxNext(h, key, &recno), kStatusNoEntry);
  EXPECT_EQ(recno, 200u);
  EXPECT_STREQ(key, "K00200    ");
  ASSERT_EQ(NtxMove(h, key, &recno, 0x21), 0);
  EXPECT_EQ(recno, 1u);
  EXPECT_EQ(NtxPrevious(h, key, &recno), kStatusNoEntry);
  EXPECT_EQ(recno, 1u);
  // Walking on from a seek, both ways.
  std::strcpy(key, "K00100");
  ASSERT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  ASSERT_EQ(NtxNext(h, key, &recno), 0);
  EXPECT_EQ(recno, 101u);
  // The first step back returns from 101 to 100, the second reaches 99.
  ASSERT_EQ(NtxPrevious(h, key, &recno), 0);
  ASSERT_EQ(NtxPrevious(h, key, &recno), 0);
  EXPECT_EQ(recno, 99u);
  // Depth -1 after open: next starts at the first entry, previous at the last.
  ASSERT_EQ(NtxClose(h), 0);
  int32_t again = -1;
  ASSERT_EQ(NtxOpen(&again, dir.File("ends.ntx").c_str(), 0), 0);
  ASSERT_EQ(NtxNext(again, key, &recno), 0);
  EXPECT_EQ(recno, 1u);
  ASSERT_EQ(NtxClose(again), 0);
  // Opened afresh because the NtxNext above has already given the handle a position; without that,
  // NtxPrevious would step from entry 1 instead of starting at the end.
  ASSERT_EQ(NtxOpen(&again, dir.File("ends.ntx").c_str(), 0), 0);
  ASSERT_EQ(NtxPrevious(again, key, &recno), 0);
  EXPECT_EQ(recno, 200u);
  EXPECT_EQ(NtxClose(again), 0);
}

}  // namespace
