/*
 * Scans a JSON text once, without building its values, and files the line where each value starts
 * under that value's path. A stack of open containers supplies the paths: a new value takes its
 * path from the top container, which counts the elements of an array or holds the pending key of
 * an object. LineOfPath then looks paths up in the result by the same spelling.
 */
#include "tools/json_lines.h"

#include <set>
#include <vector>

namespace {

struct Container {
  bool object = false;
  std::string path;
  size_t nextIndex = 0;     // arrays: the index of the next element
  std::string pendingKey;   // objects: the key whose value comes next
  bool haveKey = false;
  std::set<std::string> keys;
};

class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  JsonLines Run() {
    while (pos_ < text_.size()) Step();
    return std::move(result_);
  }

 private:
  // The path of a value that starts here.
  std::string ValuePath() {
    if (stack_.empty()) return "";
    Container& top = stack_.back();
    if (!top.object) return ElementPath(top.path, top.nextIndex++);
    top.haveKey = false;
    return MemberPath(top.path, top.pendingKey);
  }

  // emplace keeps the first entry, so under a repeated key lineOf holds the line of the first
  // value, while repeatedLine holds that of the second key.
  void StartValue() { result_.lineOf.emplace(ValuePath(), line_); }

  void Step() {
    char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (c == '{' || c == '[') {
      // Taken before the push, while the enclosing container is still on top.
      std::string path = ValuePath();
      result_.lineOf.emplace(path, line_);
      Container opened;
      opened.object = c == '{';
      opened.path = path;
      stack_.push_back(std::move(opened));
      ++pos_;
    } else if (c == '}' || c == ']') {
      if (!stack_.empty()) stack_.pop_back();
      ++pos_;
    } else if (c == '"') {
      std::string s = ReadString();
      // A string in an object is a key until haveKey is set; ValuePath clears it as the value
      // starts. In {"a":"b"}, "a" becomes pendingKey and "b" goes to StartValue.
      if (!stack_.empty() && stack_.back().object && !stack_.back().haveKey) {
        Container& top = stack_.back();
        top.pendingKey = s;
        top.haveKey = true;
        if (!top.keys.insert(s).second && result_.repeatedKey.empty()) {
          result_.repeatedKey = MemberPath(top.path, s);
          result_.repeatedLine = line_;
        }
      } else {
        StartValue();
      }
    } else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
    } else {
      // A number or a literal: one value up to the next delimiter.
      StartValue();
      // The delimiter stays unread, so that Step can count a newline or close a container.
      while (pos_ < text_.size() && std::string(",]} \t\r\n").find(text_[pos_]) == std::string::npos) {
        ++pos_;
      }
    }
  }

  // The raw contents of a string (escapes kept: keys of a declaration are plain words).
  std::string ReadString() {
    std::string s;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      // Copies the backslash and then the character after it, so an escaped quote doesn't end the
      // string.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) s += text_[pos_++];
      s += text_[pos_++];
    }
    ++pos_;
    return s;
  }

  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Container> stack_;
  JsonLines result_;
};

}  // namespace

JsonLines ScanJsonLines(const std::string& text) { return Scanner(text).Run(); }

int LineOfPath(const JsonLines& lines, std::string path) {
  for (;;) {
    auto found = lines.lineOf.find(path);
    if (found != lines.lineOf.end()) return found->second;
    if (path.empty()) return 1;
    // Drops the last step: "files[0].size" becomes "files[0]", then "files", then "".
    size_t cut = path.find_last_of(".[");
    path = cut == std::string::npos ? "" : path.substr(0, cut);
  }
}

std::string MemberPath(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string ElementPath(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}
