// Where each value of a JSON text starts: the line of every value by its path, so that a
// declaration file's errors name the line as well as the path. The text has been parsed already
// (by the JSON library); this scan only follows its structure, and finds the keys that one
// object repeats, which the library would silently reduce to the last one.
//
// Paths: "" is the root; an object member appends ".key" (no dot at the root), an array element
// "[i]": "files[0].fields[3].size".
#pragma once

#include <map>
#include <string>

struct JsonLines {
  std::map<std::string, int> lineOf;  // path -> 1-based line where its value starts
  std::string repeatedKey;            // path of the first member an object repeats, or ""
  int repeatedLine = 0;
};

// Scans a text that the JSON library accepted.
JsonLines ScanJsonLines(const std::string& text);

// The line of a path, or of its nearest enclosing value that has one (1 when none).
int LineOfPath(const JsonLines& lines, std::string path);

// The path of a member or an element below a path.
std::string MemberPath(const std::string& path, const std::string& key);
std::string ElementPath(const std::string& path, size_t index);
