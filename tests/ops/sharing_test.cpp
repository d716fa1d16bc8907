// Sharing one file set between real processes: each forked child declares the set anew and
// opens it through the entry with handles of its own; the two sides take turns over pipes.
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "ops_test_support.h"

namespace {

class SharingTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    FileDeclaration& made = Customer();
    ASSERT_EQ(st_.Create(made.Build()), 0);
    ASSERT_EQ(st_.Destroy(made.File()), 0);
  }
  // In a child: a declaration of its own and an OPEN through the entry.
  int32_t OpenInChild(HostFile** file, int32_t mode) {
    FileDeclaration& d = Customer();
    *file = d.Build();
    return st_.Open(*file, mode);
  }
};

// A child forked while this process holds files open would share their open file descriptions
// and with them their sharing locks: each child here is forked before the test opens anything.
TEST_F(SharingTest, DenyAllInOneProcessRefusesASharedOpenInAnotherUntilItCloses) {
  Child child([&](Child& self) {
    if (self.Receive() != 'o') return 10;  // the test holds the set deny-all
    HostFile* g = nullptr;
    self.Send(OpenInChild(&g, 0x42));
    if (self.Receive() != 'c') return 11;  // the test closed its set
    int32_t r = st_.Open(g, 0x42);
    if (r != 0) return 20 + (r & 0x3f);
    return st_.Close(g) == 0 ? 0 : 12;
  });
  ASSERT_TRUE(child.Started());
  HostFile* f = Customer().Build();
  ASSERT_EQ(st_.Open(f, 0x12), 0);
  child.Send('o');
  EXPECT_EQ(child.Receive(), 5) << "access denied while the set is held deny-all";
  ASSERT_EQ(st_.Close(f), 0);
  child.Send('c');
  EXPECT_EQ(child.Wait(), 0) << "after CLOSE the other process gets in";
}

TEST_F(SharingTest, TwoSharedOpensCoexistAndKeepOthersFromOpeningExclusively) {
  Child child([&](Child& self) {
    HostFile* g = nullptr;
    int32_t r = OpenInChild(&g, 0x42);
    self.Send(r);
    if (r != 0) return 10;
    if (self.Receive() != 'c') return 11;  // the test is done with its checks
    return st_.Close(g) == 0 ? 0 : 12;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Receive(), 0);
  HostFile* f = Customer().Build();
  EXPECT_EQ(st_.Open(f, 0x42), 0) << "a second shared open";
  FileDeclaration& exclusive = Customer();
  EXPECT_EQ(st_.Open(exclusive.Build(), 0x12), 5) << "deny-all while others share the set";
  EXPECT_EQ(st_.Close(f), 0);
  EXPECT_EQ(st_.Open(exclusive.File(), 0x12), 5) << "the child still holds it";
  child.Send('c');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(st_.Open(exclusive.File(), 0x12), 0) << "nobody holds it any more";
  EXPECT_EQ(st_.Close(exclusive.File()), 0);
}

TEST_F(SharingTest, ASharedOpenElsewhereRefusesDenyAllHere) {
  Child child([&](Child& self) {
    HostFile* g = nullptr;
    int32_t r = OpenInChild(&g, 0x12);
    self.Send(r);
    if (self.Receive() != 'c') return 10;
    return r == 0 && st_.Close(g) == 0 ? 0 : 11;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Receive(), 0);
  HostFile* f = Customer().Build();
  EXPECT_EQ(st_.Open(f, 0x42), 5);
  for (const char* name : {"cust.DBF", "CUSTNAME.NTX", "BYID.NTX", "cust.DBT"})
    EXPECT_FALSE(OpensShared(dir_.File(name))) << name;
  child.Send('c');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(st_.Open(f, 0x42), 0);
  EXPECT_EQ(st_.Close(f), 0);
}

}  // namespace
