// Random writes against an in-memory model: ADD, PUT, PUTfl, DELETE and APPEND over the set of
// four keys (unique character, descending number with negatives, date, computed over two
// fields) with its memo. After each batch the table and the memo file hold exactly the model's
// records and every index checks clean against the table; every refusal for a duplicate (40)
// leaves every file as it was. The set is shared (every write reaches the disk), so the run is
// kept to a few hundred writes.
#include <random>

#include "writes_support.h"

namespace {

struct ModelRecord {
  Row row;
  bool deleted = false;
  bool indexed = true;  // APPEND leaves a record out of every index
};

class WritesModelTest : public WritesTest {
 protected:
  Row RandomRow() {
    Row r;
    r.code = "C" + std::to_string(Pick(0, 40));  // few codes: collisions are frequent
    static const char* names[] = {"smith", "Smith", "JONES", "brown", "", "o'hara"};
    r.name = names[Pick(0, 5)];
    r.amount = Pick(-50000, 50000) / 100.0;
    r.year = Pick(1899, 2101);
    r.month = Pick(1, 12);
    r.day = Pick(1, 28);
    const int length = Pick(0, 3) == 0 ? 0 : Pick(1, kMemoSize);
    r.memo.assign(static_cast<size_t>(length), static_cast<char>('a' + Pick(0, 25)));
    if (length > 2) r.memo[1] = ' ';  // inner blanks are text, trailing ones padding
    return r;
  }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Whether a live indexed record other than `self` holds the code (the only unique key).
  bool Collides(const std::string& code, int32_t self) const {
    for (size_t i = 0; i < model_.size(); ++i) {
      const ModelRecord& m = model_[i];
      if (static_cast<int32_t>(i) + 1 != self && m.indexed && !m.deleted && m.row.code == code)
        return true;
    }
    return false;
  }
  // The records a PUT or DELETE may pick: those in the indexes.
  int32_t PickIndexed() {
    std::vector<int32_t> candidates;
    for (size_t i = 0; i < model_.size(); ++i)
      if (model_[i].indexed) candidates.push_back(static_cast<int32_t>(i) + 1);
    if (candidates.empty()) return 0;
    return candidates[static_cast<size_t>(Pick(0, static_cast<int>(candidates.size()) - 1))];
  }

  void Step(HostFile* f) {
    const int what = Pick(0, 9);
    Row row = RandomRow();
    if (what <= 3 || model_.empty()) {  // ADD
      const bool refused = Collides(row.code, 0);
      Expect(f, refused, [&] { return Add(f, row); });
      if (!refused) model_.push_back({row, false, true});
      return;
    }
    if (what == 4) {  // APPEND
      Put(f, row);
      ASSERT_EQ(st_.Call(kOpAppend, f), 0);
      model_.push_back({row, false, false});
      return;
    }
    const int32_t n = PickIndexed();
    if (n == 0) return;
    ModelRecord& m = model_[static_cast<size_t>(n) - 1];
    if (what == 5) {  // DELETE of the current record
      if (f->slot->currentRecord != n) return;
      ASSERT_EQ(st_.Call(kOpDelete, f), 0);
      m.deleted = true;
      return;
    }
    if (m.deleted) return;  // PUT of a deleted record is the undelete test's
    if (Pick(0, 2) == 0) row.code = m.row.code;  // keys that stay, too
    if (Pick(0, 2) == 0) row.amount = m.row.amount;
    const bool refused = Collides(row.code, n);
    if (what <= 7 && f->slot->currentRecord == n) {  // PUT
      Expect(f, refused, [&] {
        Put(f, row);
        return st_.Call(kOpPut, f);
      });
    } else {  // PUTfl
      Expect(f, refused, [&] { return PutFl(f, n, row); });
    }
    if (!refused) m.row = row;
  }

  template <class Write>
  void Expect(HostFile*, bool refused, Write write) {
    if (!refused) {
      ASSERT_EQ(write(), 0);
      return;
    }
    auto before = Snapshot();
    ASSERT_EQ(write(), 40);
    ASSERT_EQ(Snapshot(), before) << "a refusal for a duplicate changed a file";
    ++refusals_;
  }

  void CompareWithModel() {
    std::vector<StoredRecord> stored = Stored();
    ASSERT_EQ(stored.size(), model_.size());
    std::set<int32_t> indexed;
    for (size_t i = 0; i < model_.size(); ++i) {
      const Row& r = model_[i].row;
      std::string code = r.code, name = r.name;
      code.resize(8, ' ');
      name.resize(12, ' ');
      char amount[16], day[16];
      std::snprintf(amount, sizeof amount, "%9.2f", r.amount);
      std::snprintf(day, sizeof day, "%04d%02d%02d", r.year, r.month, r.day);
      std::string memo = r.memo;
      while (!memo.empty() && memo.back() == ' ') memo.pop_back();
      EXPECT_EQ(stored[i].deleted, model_[i].deleted) << "record " << i + 1;
      EXPECT_EQ(stored[i].fields[0], code) << "record " << i + 1;
      EXPECT_EQ(stored[i].fields[1], name) << "record " << i + 1;
      EXPECT_EQ(stored[i].fields[2], amount) << "record " << i + 1;
      EXPECT_EQ(stored[i].fields[3], day) << "record " << i + 1;
      EXPECT_EQ(stored[i].memo, memo) << "record " << i + 1;
      if (model_[i].indexed) indexed.insert(static_cast<int32_t>(i) + 1);
    }
    EXPECT_EQ(CheckAll(indexed), std::vector<std::string>{});
  }

  std::mt19937 random_{20261224};
  std::vector<ModelRecord> model_;
  int refusals_ = 0;
};

TEST_F(WritesModelTest, RandomWritesKeepTableMemosAndEveryIndexInStep) {
  HostFile* f = CreateAndOpen(Set());
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 50; ++i) {
      Step(f);
      if (HasFatalFailure()) return;
    }
    CompareWithModel();
    if (HasFailure()) return;
  }
  EXPECT_GT(refusals_, 10) << "the run must exercise the refusals";
}

}  // namespace
