// Sharing one file set between real processes: each forked child declares the set anew and
// opens it through the entry with handles of its own; the two sides take turns over pipes.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ops_test_support.h"

namespace {

// Two pipes between the test and one child: each side sends single bytes (a step or a result).
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild_[1]);
      ::close(toParent_[0]);
      inChild_ = true;
      _exit(body(*this));
    }
    ::close(toChild_[0]);
    ::close(toParent_[1]);
  }
  ~Child() {
    if (pid_ > 0 && exit_ < 0) (void)Wait();
  }
  bool Started() const { return pid_ > 0; }
  void Send(int value) {
    char byte = static_cast<char>(value);
    ssize_t n = ::write(inChild_ ? toParent_[1] : toChild_[1], &byte, 1);
    (void)n;
  }
  // The next byte from the other side, or -1 when it has gone.
  int Receive() {
    char byte = 0;
    ssize_t n = ::read(inChild_ ? toChild_[0] : toParent_[0], &byte, 1);
    return n == 1 ? static_cast<unsigned char>(byte) : -1;
  }
  // The child's exit status, or -1 when it did not exit normally.
  int Wait() {
    ::close(toChild_[1]);
    int status = 0;
    exit_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool inChild_ = false;
  int exit_ = -1;
};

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

// A CREATE over a set that another process holds open must not empty a file under it: the
// creation is refused as a sharing violation (5) and every held file keeps its bytes. The table
// is held through the other process's OPEN (shared and deny-all); an index or the memo file
// alone as another program holds one with a plain shared open, so that CREATE reaches the index
// and memo creation too.
TEST_F(SharingTest, CreateOverASetHeldOpenElsewhereIsRefusedAndChangesNothing) {
  struct HeldCase {
    const char* what;
    int32_t openMode;      // OPEN of the whole set, or 0 for a plain shared open of `file`
    const char* file;
  };
  const HeldCase cases[] = {{"set shared", 0x42, "cust.DBF"},
                            {"set deny-all", 0x12, "cust.DBF"},
                            {"index shared", 0, "CUSTNAME.NTX"},
                            {"memo shared", 0, "cust.DBT"}};
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string held = dir_.File(c.file);
    const std::string before = Read(held);
    ASSERT_FALSE(before.empty());
    Child child([&](Child& self) {
      HostFile* g = nullptr;
      SysHandle h = kNoSysHandle;
      uint16_t flags = 0;
      int32_t r = c.openMode ? OpenInChild(&g, c.openMode) : IoOpen(&h, held.c_str(), kOpenShared, &flags);
      self.Send(r == 0 ? 0 : 1);
      if (self.Receive() != 'c') return 10;
      if (c.openMode) return st_.Close(g) == 0 ? 0 : 11;
      return IoClose(h) == 0 ? 0 : 12;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Receive(), 0);
    FileDeclaration& d = Customer();
    EXPECT_EQ(st_.Create(d.Build()), 5);
    EXPECT_EQ(Read(held), before) << "emptied under the other process";
    child.Send('c');
    EXPECT_EQ(child.Wait(), 0);
    ASSERT_EQ(st_.Create(d.File()), 0) << "nobody holds the set any more";
    ASSERT_EQ(st_.Destroy(d.File()), 0);
  }
}

}  // namespace
