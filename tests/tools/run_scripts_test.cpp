// The self-checking scripts of tests/scripts, run by `clipdb run` in a directory of their own.
//
// NAME.run is a script, run with the declaration NAME.json (or the one a line "#! declaration
// FILE" names); each of its statements checks its
// code (and answer) with `=>`, so the run must exit 0, and when NAME.expected is there the whole
// output must equal it (the report lines, DECLERR and MSGBOX, that `=>` cannot check). Every file
// of the folder is copied in first, so that SPAWN finds the other scripts (NAME.peer, run only as
// another process) and their declarations. Lines of the script starting with "#!" (comments to
// the runner) prepare the directory:
//   #! declaration FILE      the script's declaration, when it is not NAME.json
//   #! fixtures              the reference files of the other program are copied in
//   #! copy FROM TO          a reference file copied under another name (implies fixtures)
//   #! declare TABLE [INDEX...]  NAME.json is written by `clipdb declare` (implies fixtures)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Q71_SCRIPTS_DIR))
    if (entry.path().extension() == ".run") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class RunScriptsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RunScriptsTest, RunsToItsEndWithEveryCheckMet) {
  const std::string name = GetParam();
  TestDir dir;
  CopyAllFiles(Q71_SCRIPTS_DIR, dir.path());
  const std::string script = ReadFileBytes(dir.File(name + ".run"));
  bool fixturesCopied = false;
  std::string declaration = name + ".json";
  for (const std::string& line : Lines(script)) {
    if (line.rfind("#!", 0) != 0) continue;
    std::vector<std::string> words = Words(line.substr(2));
    ASSERT_FALSE(words.empty()) << line;
    if (words[0] == "declaration") {
      ASSERT_EQ(words.size(), 2u) << line;
      declaration = words[1];
      continue;
    }
    if (!fixturesCopied) {
      if (FixturesDir().empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
      CopyAllFiles(FixturesDir(), dir.path());
      fixturesCopied = true;
    }
    if (words[0] == "copy") {
      ASSERT_EQ(words.size(), 3u) << line;
      CopyFile(dir.File(words[1]), dir.File(words[2]));
    } else if (words[0] == "declare") {
      ToolResult declared = RunClipdb(words, dir.path());
      ASSERT_EQ(declared.exitCode, 0) << declared.err;
      WriteFileBytes(dir.File(declaration), declared.out);
    } else {
      ASSERT_EQ(words[0], "fixtures") << "unknown preparation: " << line;
    }
  }
  ToolResult run =
      RunClipdb({"run", declaration, name + ".run", "--timeout", "60"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string expected = std::string(Q71_SCRIPTS_DIR) + "/" + name + ".expected";
  if (fs::exists(expected)) {
    EXPECT_EQ(run.out, ReadFileBytes(expected));
  }
  if (testing::Test::HasFailure()) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() != ".out") continue;
      ADD_FAILURE() << entry.path().filename() << ":\n" << ReadFileBytes(entry.path().string());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RunScriptsTest, ::testing::ValuesIn(ScriptNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
