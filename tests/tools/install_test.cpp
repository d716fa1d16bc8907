// `cmake --install` into a temporary prefix: the installed clipdb runs from another directory,
// loads the installed driver library (and the installed host stand-in), not the build tree's,
// and the installed pkg-config file gives flags a host program compiles and links with.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "run_support.h"

namespace {

struct ShellResult {
  int exitCode = -1;
  std::string out;  // standard output and standard error together
};

ShellResult Shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The build tree is the directory the built clipdb lies in.
std::string BuildDir() { return std::filesystem::path(CLIPDB_PATH).parent_path().string(); }

// The installed file of that name anywhere under the prefix (empty when there is none).
std::string FindUnder(const std::string& prefix, const std::string& name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() == name) return entry.path().string();
  }
  return "";
}

// The objects the dynamic loader initialised, as LD_DEBUG=libs reports them.
std::vector<std::string> InitialisedLibraries(const std::string& loaderLog) {
  std::vector<std::string> paths;
  const std::string mark = "calling init: ";
  for (const std::string& line : Lines(loaderLog)) {
    size_t at = line.find(mark);
    if (at != std::string::npos) paths.push_back(line.substr(at + mark.size()));
  }
  return paths;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellResult install = Shell("cmake --install " + Quoted(BuildDir()) + " --prefix " +
                                Quoted(prefix_));
    ASSERT_EQ(install.exitCode, 0) << install.out;
    clipdb_ = prefix_ + "/bin/clipdb";
    ASSERT_TRUE(std::filesystem::exists(clipdb_));
  }

  TestDir dir_;
  std::string prefix_ = dir_.File("prefix");
  std::string clipdb_;
};

TEST_F(InstallTest, InstalledToolRunsAScriptThroughTheInstalledDriver) {
  std::string driver = FindUnder(prefix_, "libq71clpx.so");
  std::string host = FindUnder(prefix_, "libq71runx.so");
  ASSERT_NE(driver, "");
  ASSERT_NE(host, "");
  EXPECT_EQ(std::filesystem::path(driver).parent_path(), std::filesystem::path(host).parent_path());
  for (const char* header : {"include/q71clpx/hostif/blocks.h",
                             "include/q71clpx/hostif/registration_record.h",
                             "include/q71clpx/host/declare.h"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix_ + "/" + header)) << header;
  }

  std::string work = dir_.File("work");
  std::filesystem::create_directory(work);
  ShellResult version = Shell("cd " + Quoted(work) + " && " + Quoted(clipdb_) + " --version");
  EXPECT_EQ(version.exitCode, 0) << version.out;
  EXPECT_EQ(version.out.rfind("clipdb ", 0), 0u) << version.out;

  WriteFileBytes(work + "/decl.json", kCustomerDeclaration);
  WriteFileBytes(work + "/script.txt", "CREATE => 0\nOPEN 0x42 => 0\nCLOSE => 0\n");
  ShellResult run = Shell("cd " + Quoted(work) + " && LD_DEBUG=libs " + Quoted(clipdb_) +
                          " run decl.json script.txt");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(work + "/cust.DBF"));

  // Both libraries come from the prefix; nothing of the build tree is loaded.
  int fromPrefix = 0;
  for (const std::string& path : InitialisedLibraries(run.out)) {
    bool ours = path.find("libq71clpx.so") != std::string::npos ||
                path.find("libq71runx.so") != std::string::npos;
    if (ours) {
      EXPECT_EQ(path.rfind(prefix_ + "/", 0), 0u) << path;
      fromPrefix += path.rfind(prefix_ + "/", 0) == 0;
    }
    EXPECT_EQ(path.find(BuildDir() + "/"), std::string::npos) << path;
  }
  EXPECT_EQ(fromPrefix, 2) << run.out;
}

// A host program built with the installed .pc file: it declares a file through the host
// stand-in and loads the installed driver the .pc file names.
constexpr const char* kHostProgram = R"cpp(
#include <dlfcn.h>
#include <cstdio>
#include "hostif/registration_record.h"
#include "host/declare.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FileDeclaration declaration("T");
  declaration.Field(kHostTypeLong, "N", 4);
  if (!declaration.Build()) return 3;
  void* driver = dlopen(argv[1], RTLD_NOW);
  if (!driver) { std::puts(dlerror()); return 4; }
  auto entry = reinterpret_cast<DriverEntry>(dlsym(driver, "CLIPPER"));
  auto record = static_cast<const DrvReg*>(dlsym(driver, "Clip$DrvReg"));
  if (!entry || !record) return 5;
  std::puts("loaded");
  return 0;
}
)cpp";

TEST_F(InstallTest, PkgConfigFileGivesFlagsAHostProgramBuildsWith) {
  if (Shell("pkg-config --version").exitCode != 0) GTEST_SKIP() << "pkg-config is not installed";
  std::string pc = FindUnder(prefix_, "q71clpx.pc");
  ASSERT_NE(pc, "");
  std::string pkgConfig = "PKG_CONFIG_PATH=" +
                          Quoted(std::filesystem::path(pc).parent_path().string()) +
                          " pkg-config ";
  ShellResult flags = Shell(pkgConfig + "--cflags --libs q71clpx");
  ASSERT_EQ(flags.exitCode, 0) << flags.out;
  ShellResult driver = Shell(pkgConfig + "--variable=driver q71clpx");
  ASSERT_EQ(driver.exitCode, 0) << driver.out;
  std::string driverPath = Lines(driver.out).at(0);
  EXPECT_TRUE(std::filesystem::exists(driverPath)) << driverPath;

  std::string source = dir_.File("host.cpp");
  std::string program = dir_.File("host");
  WriteFileBytes(source, kHostProgram);
  std::string variantFlags;
  if (sizeof(void*) == 4) variantFlags += " -m32";
#ifdef __SANITIZE_ADDRESS__
  variantFlags += " -fsanitize=address,undefined";
#endif
  std::string flagLine = Lines(flags.out).at(0);
  ShellResult compile = Shell("c++ -std=c++20" + variantFlags + " -o " + Quoted(program) + " " +
                              Quoted(source) + " " + flagLine + " -ldl");
  ASSERT_EQ(compile.exitCode, 0) << compile.out;
  ShellResult ran = Shell(Quoted(program) + " " + Quoted(driverPath));
  EXPECT_EQ(ran.exitCode, 0) << ran.out;
  EXPECT_EQ(ran.out, "loaded\n");
}

}  // namespace
