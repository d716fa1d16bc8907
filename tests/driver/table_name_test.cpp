/*
 * Checks how CheckTableName completes a declared name and looks it up on disk. The result replaces
 * fcb->fileName in the block, where each test reads it back.
 */
#include <fstream>

#include "driver/table_name.h"
#include "driver_test_support.h"

namespace {

class TableName : public DriverTest {};

TEST_F(TableName, IsCompletedWithDbfAndFoundWithoutRegardToCase) {
  // The file must exist before the check, since its spelling on disk wins: cust becomes CUST.DBF,
  // not cust.DBF.
  std::ofstream(dir_.File("CUST.DBF")).put('x');
  FileDeclaration& d = NewFile(dir_.File("cust"));
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(CheckTableName(fcb), 0);
  EXPECT_EQ(std::string(Val(fcb->fileName)), dir_.File("CUST.DBF"));
}

TEST_F(TableName, ANewNameGetsTheExtensionInUpperCase) {
  FileDeclaration& d = NewFile(dir_.File("orders"));
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(CheckTableName(fcb), 0);
  EXPECT_EQ(std::string(Val(fcb->fileName)), dir_.File("orders.DBF"));
}

TEST_F(TableName, AnUnusableNameIsRefusedAndKept) {
  // A path that ends in a separator has no file part to complete.
  FileDeclaration& d = NewFile(dir_.path() + "/");
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(CheckTableName(fcb), kHostBadName);
  EXPECT_EQ(std::string(Val(fcb->fileName)), dir_.path() + "/");
}

}  // namespace
