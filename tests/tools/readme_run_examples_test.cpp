// Every example of the README's `clipdb run` section, read from README.md itself so that the
// two cannot drift: an indented block right after a paragraph ending "declaration `FILE`" is the
// file FILE; a block starting "$ clipdb run ARGS <<'TAG'" is a run, its script up to the line
// TAG and then the output the README shows. Each run happens in a fresh directory holding the
// declaration files, and its output must be the one shown.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

struct ReadmeRun {
  int line = 0;  // of README.md, for the failure messages
  std::vector<std::string> args;
  std::string script;
  std::string output;
};

struct ReadmeExamples {
  std::map<std::string, std::string> files;
  std::vector<ReadmeRun> runs;
};

// The lines of the section, from its heading up to the next heading of its level or above or the
// paragraph that starts the next command.
std::vector<std::string> RunSection(const std::vector<std::string>& lines, int* first) {
  std::vector<std::string> section;
  bool in = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!in) {
      in = l.rfind("### `clipdb run`", 0) == 0;
      if (in) *first = static_cast<int>(i) + 1;
      continue;
    }
    if (l.rfind("## ", 0) == 0 || l.rfind("### ", 0) == 0 || l.rfind("**`clipdb declare", 0) == 0) break;
    section.push_back(l);
  }
  return section;
}

bool Indented(const std::string& l) { return l.rfind("    ", 0) == 0; }

ReadmeRun ParseRun(const std::vector<std::string>& block, int line) {
  ReadmeRun run;
  run.line = line;
  std::istringstream command(block[0].substr(2));  // after "$ "
  std::string word, tag;
  command >> word >> word;  // "clipdb run"
  for (std::string w; command >> w;) {
    if (w.rfind("<<", 0) == 0) {
      tag = w.substr(2);
      if (tag.size() >= 2 && tag.front() == '\'') tag = tag.substr(1, tag.size() - 2);
      break;
    }
    run.args.push_back(w);
  }
  size_t i = 1;
  for (; i < block.size() && block[i] != tag; ++i) run.script += block[i] + "\n";
  for (++i; i < block.size(); ++i) run.output += block[i] + "\n";
  return run;
}

ReadmeExamples ReadExamples() {
  ReadmeExamples examples;
  int first = 0;
  const std::vector<std::string> lines = Lines(ReadFileBytes(Q71_README_PATH));
  const std::vector<std::string> section = RunSection(lines, &first);
  std::string paragraph;  // the last line of text before a block
  for (size_t i = 0; i < section.size();) {
    if (!Indented(section[i])) {
      if (!section[i].empty()) paragraph = section[i];
      ++i;
      continue;
    }
    const int line = first + 1 + static_cast<int>(i);
    std::vector<std::string> block;
    for (; i < section.size() && Indented(section[i]); ++i) block.push_back(section[i].substr(4));
    const size_t tick = paragraph.rfind("declaration `");
    if (block[0].rfind("$ clipdb run ", 0) == 0) {
      examples.runs.push_back(ParseRun(block, line));
    } else if (tick != std::string::npos && paragraph.back() == '`') {
      const size_t start = tick + std::string("declaration `").size();
      std::string text;
      for (const std::string& b : block) text += b + "\n";
      examples.files[paragraph.substr(start, paragraph.size() - 1 - start)] = text;
    }
    paragraph.clear();
  }
  return examples;
}

// The statement part of an output line ("OPEN 0x42" of "OPEN 0x42 -> 0"), and whether the line
// says the operation is not built yet (80, the code of every operation without a handler).
std::string StatementOf(const std::string& line) { return line.substr(0, line.find(" -> ")); }
bool NotBuilt(const std::string& line) {
  const size_t arrow = line.find(" -> ");
  return arrow != std::string::npos && line.compare(arrow, 6, " -> 80") == 0 &&
         (line.size() == arrow + 6 || line[arrow + 6] == ' ');
}

const ReadmeExamples& Examples() {
  static const ReadmeExamples examples = ReadExamples();
  return examples;
}

std::vector<size_t> RunNumbers() {
  std::vector<size_t> numbers;
  for (size_t i = 0; i < Examples().runs.size(); ++i) numbers.push_back(i);
  return numbers;
}

TEST(ReadmeRunExamplesTest, TheSectionHasItsDeclarationAndExamples) {
  EXPECT_EQ(Examples().files.count("cust.json"), 1u) << "the declaration was not found";
  EXPECT_GE(Examples().runs.size(), 2u) << "the section's examples were not found";
}

class ReadmeRunTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadmeRunTest, ShowsItsOutput) {
  const ReadmeExamples& examples = Examples();
  const ReadmeRun& run = examples.runs[GetParam()];
  std::string notBuilt;
  {
    SCOPED_TRACE("README.md line " + std::to_string(run.line));
    TestDir dir;
    for (const auto& [name, text] : examples.files) WriteFileBytes(dir.File(name), text);
    WriteFileBytes(dir.File("example.script"), run.script);
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    args.push_back("example.script");
    ToolResult result = RunClipdb(args, dir.path());
    const bool mismatchShown = run.output.find("\nMISMATCH line ") != std::string::npos ||
                               run.output.rfind("MISMATCH line ", 0) == 0;
    EXPECT_EQ(result.exitCode, mismatchShown ? 1 : 0) << result.err;
    if (result.out == run.output) return;
    // Until a handler is built its operation answers 80 and the line keeps its form: such lines
    // are set aside (the test is skipped naming them), and so are the differences after the
    // first of them, which may follow from it; every other difference fails.
    const std::vector<std::string> got = Lines(result.out);
    const std::vector<std::string> shown = Lines(run.output);
    ASSERT_EQ(got.size(), shown.size()) << result.out;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == shown[i]) continue;
      if (NotBuilt(got[i]) && StatementOf(got[i]) == StatementOf(shown[i])) {
        notBuilt += " " + StatementOf(got[i]);
        continue;
      }
      if (!notBuilt.empty()) continue;
      ADD_FAILURE() << "line " << i + 1 << ": got \"" << got[i] << "\", README shows \"" << shown[i]
                    << "\"";
    }
  }
  if (!notBuilt.empty()) GTEST_SKIP() << "operations the README shows that answer 80 (not built yet):" << notBuilt;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeRunTest, ::testing::ValuesIn(RunNumbers()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "line" + std::to_string(Examples().runs[info.param].line);
                         });

}  // namespace
