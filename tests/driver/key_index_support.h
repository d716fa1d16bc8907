// Set-up of the tests of the index files of host keys: a declared file whose table is opened as
// OPEN opens it (its columns matched against the declaration), and the key steps run on it;
// every index the keys hold and the table are closed afterwards.
#pragma once

#include <cstring>

#include "driver/key_index.h"
#include "driver/key_names.h"
#include "driver/match_fields.h"
#include "driver_test_support.h"
#include "index/ntx_file.h"

class KeyIndexTest : public DriverTest {
 protected:
  void TearDown() override {
    CloseOpened();
    DriverTest::TearDown();
  }
  // Closes the indexes and tables of the blocks opened so far.
  void CloseOpened() {
    for (Drv_FCB* fcb : opened_) {
      for (int32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        EXPECT_EQ(CloseKeyIndex(&fcb->keys[i]), 0);
      }
      if (fcb->table >= 0) {
        EXPECT_EQ(DbfClose(fcb->table), 0);
      }
      fcb->table = -1;
    }
    opened_.clear();
  }
  // Opens the block's table (fileName) with the open flags `mode` (kept as the file's open flags,
  // with which its indexes open) and matches its columns. The files of earlier blocks are
  // closed first (as a CLOSE before the next OPEN).
  void OpenTable(Drv_FCB* fcb, uint32_t mode = 0) {
    CloseOpened();
    int32_t handle = -1;
    ASSERT_EQ(DbfOpen(&handle, fcb->fileName, 6 | mode), 0) << fcb->fileName;
    fcb->table = handle;
    fcb->lastOpenFlags = static_cast<int32_t>(mode);
    opened_.push_back(fcb);
    ASSERT_EQ(MatchDeclaredFields(fcb, handle), 0);
  }
  // CREATE's steps for one key: prepared, its file created, its texts released.
  int32_t CreateKey(Drv_FCB* fcb, Drv_KCB* key) {
    int32_t r = PrepareNewKey(fcb, key);
    if (r != 0) return r;
    r = CreateKeyIndex(fcb, key);
    ReleaseKeyTexts(key);
    return r;
  }
  // OPEN's steps for one key: its name parsed, its index opened and checked.
  int32_t OpenKey(Drv_FCB* fcb, Drv_KCB* key) {
    int32_t r = ParseKeyName(fcb, key);
    if (r == 0 && !key->indexFileName) r = NameKeyIndex(fcb, key);
    if (r == 0) r = OpenKeyIndex(fcb, key);
    if (r == 0) r = CheckKeyIndex(fcb, key);
    return r;
  }
  std::vector<Drv_FCB*> opened_;
};
