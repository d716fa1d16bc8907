// Reads in key order of the reference set another Clipper-compatible program wrote, through the
// entry CLIPPER: every index walked both ways, the starts of SETk, SETkk, SETkl, SETkkl, SETfk
// and RESETk at their edges, GETk among equal keys, and the sequence's own position against
// the other index calls between two steps.
#include "child_process.h"
#include "index/ntx_file.h"
#include "index/keys.h"
#include "index/search.h"
#include "index/update.h"
#include "ops/sequence.h"
#include "reference_expectations.h"

namespace {

using KeyOrderTest = ReferenceReadsTest;

constexpr int kName = 1, kCity = 2, kAmount = 5;
constexpr size_t kNameSize = 20, kCitySize = 15;

HostKey* KeyOf(HostFile* f, int i) { return f->keys[i]; }


TEST_F(KeyOrderTest, EveryIndexWalksInItsOrderBothWays) {
  for (const char* options : {"", "/IGNORESTATUS=ON"}) {
    HostFile* f = OpenCust(options);
    const bool all = options[0] != '\0';
    for (int i = 0; i < 6; ++i) {
      const std::string index = kReferenceKeys[i];
      SCOPED_TRACE(index + " " + options);
      ASSERT_EQ(st_.SetK(f, KeyOf(f, i)), 0);
      EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
      EXPECT_EQ(st_.Answer(), i + 1);
      EXPECT_EQ(Walk(f, kOpNext), Order(index, all));
      ASSERT_EQ(st_.SetK(f, KeyOf(f, i)), 0);
      std::vector<int32_t> backwards = Order(index, all);
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_EQ(Walk(f, kOpPrevious), backwards);
      // At the first entry: BOF 1, EOF 0; a NEXT past the last answers 33 and stays there.
      EXPECT_EQ(st_.Call(kOpBof, f), 0);
      EXPECT_EQ(st_.Answer(), 1);
      EXPECT_EQ(st_.Call(kOpEof, f), 0);
      EXPECT_EQ(st_.Answer(), 0);
      EXPECT_EQ(st_.Next(f), 0);
      EXPECT_EQ(Pointer(f), backwards[backwards.size() - 2]);
    }
    ASSERT_EQ(st_.Destroy(f), 0);
  }
}

TEST_F(KeyOrderTest, TheSequenceKeyValueIsTheKeyOfTheEntryDelivered) {
  HostFile* f = OpenCust("/IGNORESTATUS=ON");
  for (int i : {0, 4}) {  // the character keys UPPER(NAME) and NAME+CITY
    const auto& keys = expected_.keys.at(kReferenceKeys[i]);
    ASSERT_EQ(st_.SetK(f, KeyOf(f, i)), 0);
    for (const auto& [record, listed] : keys) {
      ASSERT_EQ(st_.Next(f), 0);
      ASSERT_EQ(Pointer(f), record);
      if (listed.find('\\') != std::string::npos) continue;  // escaped bytes: not compared
      EXPECT_EQ("|" + std::string(f->slot->sequenceKeyValue) + "|", listed) << record;
    }
  }
}

TEST_F(KeyOrderTest, SetkkStartsAtTheValueOrItsNeighbours) {
  HostFile* f = OpenCust();
  HostKey* byName = KeyOf(f, 0);
  const std::vector<int32_t> order = Order("cust_name.ntx");
  const auto& keys = expected_.keys.at("cust_name.ntx");
  auto keyOf = [&](int32_t record) {
    for (const auto& [r, k] : keys)
      if (r == record) return k.substr(1, k.size() - 2);
    return std::string();
  };
  // A value that several live entries hold: NEXT starts at the first, PREVIOUS at the last
  // and a backward walk visits every one of them.
  std::map<std::string, std::vector<int32_t>> groups;
  for (int32_t r : order) groups[keyOf(r)].push_back(r);
  auto dup = std::find_if(groups.begin(), groups.end(),
                          [](const auto& g) { return g.second.size() >= 3; });
  ASSERT_NE(dup, groups.end());
  SetText(f, kName, dup->first, kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), dup->second.front());
  SetText(f, kName, dup->first, kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  std::vector<int32_t> back;
  while (st_.Previous(f) == 0 && keyOf(Pointer(f)) == dup->first) back.push_back(Pointer(f));
  std::vector<int32_t> expected = dup->second;
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(back, expected);

  // A value no entry holds: NEXT the entry after it, PREVIOUS the entry before it.
  auto after = std::next(dup);
  ASSERT_NE(after, groups.end());
  std::string between = dup->first;
  between.resize(kNameSize, ' ');
  between.back() = '~';
  SetText(f, kName, between, kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), after->second.front());
  SetText(f, kName, between, kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), dup->second.back());
  // Beyond every entry: 33 forwards, the last entry backwards.
  SetText(f, kName, "~~~~", kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  EXPECT_EQ(st_.Next(f), kHostSequenceEnd);
  SetText(f, kName, "~~~~", kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), order.back());
}

TEST_F(KeyOrderTest, SetklAndSetkklStartAtTheirRecord) {
  HostFile* f = OpenCust();
  HostKey* byId = KeyOf(f, 1);
  const std::vector<int32_t> order = Order("cust_id.ntx");
  auto call = [&](int32_t op, int32_t n) {
    return st_.Call(op, f, {}, {Statements::Key(byId), Statements::Word(n)});
  };
  const size_t mid = order.size() / 2;
  ASSERT_EQ(call(kOpSetKl, order[mid]), 0);
  EXPECT_EQ(f->slot->setRecordNumber, order[mid]);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order[mid]);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order[mid + 1]);
  ASSERT_EQ(call(kOpSetKl, 100000), 0);  // beyond the count: the last entry
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order.back());
  ASSERT_EQ(call(kOpSetKl, 0), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order.front());
  ASSERT_EQ(call(kOpSetKl, -3), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), order.back());

  // SETkkl: the record carries the value: it starts there; a deleted record: its neighbour.
  ASSERT_EQ(st_.GetFl(f, order[mid]), 0);
  ASSERT_EQ(call(kOpSetKkl, order[mid]), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), order[mid]);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), order[mid - 1]);
  const std::vector<int32_t> all = Order("cust_id.ntx", true);
  auto deleted = std::find_if(all.begin() + 1, all.end() - 1,
                              [&](int32_t r) { return expected_.deleted.count(r) != 0; });
  ASSERT_NE(deleted, all.end() - 1);
  SetDouble(f, 0, expected_.ids.at(*deleted));
  ASSERT_EQ(call(kOpSetKkl, *deleted), 0);
  ASSERT_EQ(st_.Next(f), 0);
  auto live = std::find_if(deleted, all.end(), [&](int32_t r) { return !expected_.deleted.count(r); });
  EXPECT_EQ(Pointer(f), *live);
}

TEST_F(KeyOrderTest, SetfkAndResetk) {
  HostFile* f = OpenCust();
  HostKey* byId = KeyOf(f, 1);
  const std::vector<int32_t> live = Live();
  // SETfk: the record the value finds, then record order from it.
  const int32_t start = live[live.size() / 2];
  SetDouble(f, 0, expected_.ids.at(start));
  ASSERT_EQ(st_.Call(kOpSetFk, f, {}, {Statements::Key(byId)}), 0);
  EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
  EXPECT_EQ(st_.Answer(), 0);
  EXPECT_EQ(f->slot->setFkKey, byId);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), start);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), live[live.size() / 2 + 1]);

  // RESETk on a record deleted since: from its key in the index, the deleted record skipped.
  const std::vector<int32_t> all = Order("cust_id.ntx", true);
  auto deleted = std::find_if(all.begin() + 1, all.end() - 1,
                              [&](int32_t r) { return expected_.deleted.count(r) != 0; });
  ASSERT_EQ(st_.Call(kOpResetK, f, {std::to_string(*deleted)}, {Statements::Key(byId)}), 0);
  EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
  EXPECT_EQ(st_.Answer(), 2);
  ASSERT_EQ(st_.Next(f), 0);
  auto next = std::find_if(deleted, all.end(), [&](int32_t r) { return !expected_.deleted.count(r); });
  EXPECT_EQ(Pointer(f), *next);
  // RESETk on a live record starts exactly at its entry, in either direction.
  const int32_t at = *next;
  ASSERT_EQ(st_.Call(kOpResetK, f, {std::to_string(at)}, {Statements::Key(byId)}), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), at);
}

// The first entry of `index` whose record `pick` accepts, together with the entries holding the
// same key.
std::vector<int32_t> EqualGroup(const ReferenceExpectations& e, const std::string& index,
                                const std::function<bool(const std::vector<int32_t>&)>& pick,
                                std::string* key) {
  std::map<std::string, std::vector<int32_t>> groups;
  std::vector<std::string> order;
  for (const auto& [r, k] : e.keys.at(index)) {
    if (!groups.count(k)) order.push_back(k);
    groups[k].push_back(r);
  }
  for (const std::string& k : order)
    if (pick(groups[k])) {
      *key = k.substr(1, k.size() - 2);
      return groups[k];
    }
  return {};
}

TEST_F(KeyOrderTest, GetkFindsTheFirstLiveRecordAmongEqualKeys) {
  HostFile* f = OpenCust();
  HostKey* byName = KeyOf(f, 0);
  std::string key;
  // A name whose first entry's record is deleted and a later one is not.
  std::vector<int32_t> group = EqualGroup(
      expected_, "cust_name.ntx",
      [&](const std::vector<int32_t>& g) {
        return g.size() >= 2 && expected_.deleted.count(g[0]) &&
               std::any_of(g.begin(), g.end(), [&](int32_t r) { return !expected_.deleted.count(r); });
      },
      &key);
  ASSERT_FALSE(group.empty());
  const int32_t first = *std::find_if(group.begin(), group.end(),
                                      [&](int32_t r) { return !expected_.deleted.count(r); });
  SetText(f, kName, key, kNameSize);
  ASSERT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(byName)}), 0);
  EXPECT_EQ(Pointer(f), first);
  EXPECT_EQ(Id(f), expected_.ids.at(first));
  // The key is UPPER(NAME): the record buffer's name in lower case finds the same record (the
  // index key of the table record is compared, not the name as stored).
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  SetText(f, kName, lower, kNameSize);
  ASSERT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(byName)}), 0);
  EXPECT_EQ(Pointer(f), first);
  // No entry holds the value.
  SetText(f, kName, "NO SUCH NAME", kNameSize);
  EXPECT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(byName)}), 35);
  EXPECT_EQ(Pointer(f), first);

  // NAME + CITY is no computed key of one field: the components themselves are compared.
  HostKey* byNc = KeyOf(f, 4);
  ASSERT_EQ(st_.GetFl(f, first), 0);
  ASSERT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(byNc)}), 0);
  EXPECT_EQ(Pointer(f), first);
  SetText(f, kCity, "NOWHERE", kCitySize);
  EXPECT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(byNc)}), 35);
}

TEST_F(KeyOrderTest, GetkEndsAtTheLastEntryWhenItsRecordIsDeleted) {
  // The last entry of the ID index belongs to a deleted record: the walk over equal keys must
  // end there (the move at the last entry answers 203 and delivers the same entry again).
  const std::vector<int32_t> all = Order("cust_id.ntx", true);
  ASSERT_FALSE(expected_.deleted.count(all.back()));
  {
    std::fstream dbf(dir_.File("cust.dbf"), std::ios::in | std::ios::out | std::ios::binary);
    dbf.seekp(258 + static_cast<std::streamoff>(all.back() - 1) * 71);  // its deletion flag
    dbf.put('*');
  }
  HostFile* f = OpenCust();
  SetDouble(f, 0, expected_.ids.at(all.back()));
  EXPECT_EQ(st_.Call(kOpGetK, f, {}, {Statements::Key(KeyOf(f, 1))}), 35);
}

// An exclusive index keeps its position between calls, a shared one re-enters at its saved entry:
// in both the sequence goes on from its own entry.
TEST_F(KeyOrderTest, OtherIndexCallsBetweenStepsDoNotMoveTheSequence) {
  for (int32_t mode : {0x12, 0x42}) {
    SCOPED_TRACE(mode);
    HostFile* f = OpenCust("", mode);
    HostKey* byName = KeyOf(f, 0);
    const std::vector<int32_t> order = Order("cust_name.ntx");
    ASSERT_EQ(st_.SetK(f, byName), 0);
    size_t at = 0;
    for (; at < 5; ++at) ASSERT_EQ(st_.Next(f), 0);
    // GETk of another value, BOF and EOF, a GET by number: each moves the same index or the table.
    SetText(f, kName, "A", kNameSize);
    (void)st_.Call(kOpGetK, f, {}, {Statements::Key(byName)});
    ASSERT_EQ(st_.Next(f), 0);
    EXPECT_EQ(Pointer(f), order[at++]);
    EXPECT_EQ(st_.Call(kOpEof, f), 0);
    EXPECT_EQ(st_.Call(kOpBof, f), 0);
    ASSERT_EQ(st_.Next(f), 0);
    EXPECT_EQ(Pointer(f), order[at++]);
    ASSERT_EQ(st_.GetFl(f, order.back()), 0);
    ASSERT_EQ(st_.Previous(f), 0);
    EXPECT_EQ(Pointer(f), order[at - 2]);
    EXPECT_EQ(st_.Call(kOpSkip, f, {}, {Statements::Word(3)}), 0);
    SetText(f, kName, "Z", kNameSize);
    (void)st_.Call(kOpGetK, f, {}, {Statements::Key(byName)});
    ASSERT_EQ(st_.Next(f), 0);
    EXPECT_EQ(Pointer(f), order[at - 2 + 4]);
    ASSERT_EQ(st_.Destroy(f), 0);
  }
}

TEST_F(KeyOrderTest, AStepAfterARemovedEntryDeliversItsNotedNeighbour) {
  HostFile* f = OpenCust();
  HostKey* byName = KeyOf(f, 0);
  std::string key;
  std::vector<int32_t> group = EqualGroup(
      expected_, "cust_name.ntx",
      [&](const std::vector<int32_t>& g) {
        return g.size() >= 4 && std::none_of(g.begin(), g.end(), [&](int32_t r) {
                 return expected_.deleted.count(r) != 0;
               });
      },
      &key);
  ASSERT_FALSE(group.empty());
  SetText(f, kName, key, kNameSize);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byName)}), 0);
  ASSERT_EQ(st_.Next(f), 0);
  ASSERT_EQ(st_.Next(f), 0);
  ASSERT_EQ(Pointer(f), group[1]);
  // What a write does that removes the entry the sequence stands on (its key changes).
  Drv_KCB* k = byName->slot;
  NoteSequenceNeighbours(f->slot, k);
  std::string entry(f->slot->sequenceKeyValue, static_cast<size_t>(k->keyLength));
  ASSERT_EQ(NtxDeleteKey(k->index, entry.data(), static_cast<uint32_t>(entry.size()),
                         static_cast<uint32_t>(group[1])),
            0);
  f->slot->lastOp = kOpPut;
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), group[2]) << "the equal keys are not delivered again";
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), group[3]);
}

TEST_F(KeyOrderTest, TheLowestValueRuleSearchesFromZeroAndLeavesTheBuffer) {
  HostFile* f = OpenCust();
  HostKey* byAmount = KeyOf(f, 2);
  // As an index that orders negative numbers above positive ones would be marked at OPEN.
  Drv_KCB* k = byAmount->slot;
  k->lowestRule = 1;
  k->marks[0] = 1;
  uint64_t lowest = 0xFFEFFFFFFFFFFFE3ull;
  std::memcpy(FieldAt(f, kAmount), &lowest, sizeof lowest);
  ASSERT_EQ(st_.Call(kOpSetKk, f, {}, {Statements::Key(byAmount)}), 0);
  uint64_t after = 0;
  std::memcpy(&after, FieldAt(f, kAmount), sizeof after);
  EXPECT_EQ(after, lowest) << "the application's buffer is left as it was";
  ASSERT_EQ(st_.Next(f), 0);
  double amount = 0;
  std::memcpy(&amount, FieldAt(f, kAmount), sizeof amount);
  EXPECT_GE(amount, 0.0);
  ASSERT_EQ(st_.Previous(f), 0);
  std::memcpy(&amount, FieldAt(f, kAmount), sizeof amount);
  EXPECT_LT(amount, 0.0);
}

}  // namespace

namespace {

// A walk of a shared index while another process deletes the entry the walk stands on: the
// index engine's next move delivers the entry that followed (status 204, "moved"), and the
// sequence goes on there instead of ending.
TEST_F(KeyOrderTest, AnotherProcessDeletingTheCurrentEntryDoesNotEndTheWalk) {
  const std::vector<int32_t> order = Order("cust_name.ntx");
  const auto& keys = expected_.keys.at("cust_name.ntx");
  size_t at = 10;
  auto keyText = [&](int32_t record) {
    for (const auto& [r, k] : keys)
      if (r == record) return k.substr(1, k.size() - 2);
    return std::string();
  };
  while (keyText(order[at]).find('\\') != std::string::npos) ++at;
  const int32_t victim = order[at];
  Child child([&](Child& c) {
    if (c.Receive() != 1) return 10;
    FileDeclaration& d = NewFile(dir_.File("cust"));
    DeclareCust(d);
    HostFile* own = d.Build();
    if (st_.Open(own, 0x42) != 0) return 11;
    Drv_KCB* k = own->keys[0]->slot;
    std::string key = keyText(victim);
    key.resize(static_cast<size_t>(k->keyLength), ' ');
    if (NtxLock(k->index) != 0) return 12;
    int32_t r = NtxDeleteKey(k->index, key.data(), static_cast<uint32_t>(key.size()),
                             static_cast<uint32_t>(victim));
    if (NtxUnlock(k->index) != 0) return 13;
    (void)st_.Destroy(own);
    c.Send(r == 0 ? 0 : 14);
    return 0;
  });
  ASSERT_TRUE(child.Started());
  HostFile* f = OpenCust();
  ASSERT_EQ(st_.SetK(f, KeyOf(f, 0)), 0);
  for (size_t i = 0; i <= at; ++i) ASSERT_EQ(st_.Next(f), 0);
  ASSERT_EQ(Pointer(f), victim);
  child.Send(1);
  ASSERT_EQ(child.Receive(), 0);
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order[at + 1]);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), order[at + 2]);
}

}  // namespace

namespace {

// The index engine's collation is process-wide; every index call of a file sets it from the
// file's OEM attribute, whatever the call before (of another file) left.
TEST_F(KeyOrderTest, EveryIndexCallTakesTheCollationOfItsFile) {
  for (bool oem : {false, true}) {
    FileDeclaration& d = NewFile(dir_.File("cust"));
    if (oem) d.Attributes(kFileAttrOem);
    DeclareCust(d);
    HostFile* f = d.Build();
    ASSERT_EQ(st_.Open(f, 0x42), 0);
    for (int32_t op : {kOpNext, kOpPrevious, kOpGetK, kOpEof}) {
      SetOemCollation(!oem);
      ASSERT_EQ(st_.SetK(f, KeyOf(f, 0)), 0);
      if (op != kOpNext) {
        ASSERT_EQ(st_.Next(f), 0);
      }
      SetOemCollation(!oem);
      (void)st_.Call(op, f, {}, {Statements::Key(KeyOf(f, 0))});
      EXPECT_EQ(OemCollation(), oem) << "operation " << op;
    }
    ASSERT_EQ(st_.Destroy(f), 0);
  }
}

}  // namespace

namespace {

// A SET whose buffer could not be grown does not say so; the read checks the capacity itself.
TEST_F(KeyOrderTest, EveryReadGrowsTheSequenceKeyBufferToTheKeyLength) {
  HostFile* f = OpenCust();
  Drv_FCB* b = f->slot;
  HostKey* byNc = KeyOf(f, 4);
  ASSERT_EQ(st_.SetK(f, byNc), 0);
  // As if the buffer had stayed at the size of the 8-byte date key.
  b->sequenceKeyValue = static_cast<char*>(std::realloc(b->sequenceKeyValue, 9));
  ASSERT_NE(b->sequenceKeyValue, nullptr);
  b->sequenceKeyCapacity = 9;
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_GE(Val(b->sequenceKeyCapacity), byNc->slot->keyLength + 1);
  EXPECT_EQ(Pointer(f), Order("cust_nc.ntx").front());
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), Order("cust_nc.ntx")[1]);
}

}  // namespace
