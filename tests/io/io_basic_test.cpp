/*
 * Takes one file through create, write, seek, read, size and close on a single handle, between the
 * engine start and stop that the fixture puts around the test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "table/engine_state.h"
#include "table/io.h"
#include "test_dir.h"

namespace {

class IoBasic : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EngineStartup(255, 15), 0); }
  void TearDown() override { EngineShutdown(); }
  TestDir dir;
};

TEST_F(IoBasic, CreateWriteReadBack) {
  SysHandle h;
  ASSERT_EQ(IoCreate(&h, dir.File("a.bin").c_str()), 0);
  ASSERT_EQ(IoWrite(h, "hello", 5, 1), 0);
  ASSERT_EQ(IoSeek(h, 1), 0);
  // The zeros behind the 4 bytes read end the string for EXPECT_STREQ.
  char buf[8] = {};
  ASSERT_EQ(IoRead(h, buf, 4), 0);
  EXPECT_STREQ(buf, "ello");
  uint32_t size = 0;
  ASSERT_EQ(IoSize(h, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(IoClose(h), 0);
}

}  // namespace
