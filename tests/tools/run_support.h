// Running `clipdb run` over a declaration and a script written into a test directory.
#pragma once

#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

// The declaration most tests use: every host type, a group, an OVER field, three keys, a memo.
inline const char* kCustomerDeclaration = R"json({
  "file": "cust",
  "prefix": "CUS",
  "driver": "/BUFFERS=10",
  "create": true,
  "fields": [
    {"label": "ID", "type": "double", "name": "ID=N(6)"},
    {"label": "NAME", "type": "string", "size": 20},
    {"label": "BORN", "type": "date"},
    {"label": "PAID", "type": "byte"},
    {"label": "CODE", "type": "string", "size": 8, "picture": "N8"},
    {"label": "NOTES", "type": "long"},
    {"label": "ADDR", "type": "group", "fields": [{"label": "STREET", "type": "string", "size": 6}]},
    {"label": "INITIAL", "type": "string", "size": 1, "over": "NAME"}
  ],
  "keys": [
    {"label": "BYNAME", "name": "CUSTNAME=C[UPPER(NAME)]", "components": ["NAME"], "dup": true},
    {"label": "BYID", "components": ["-ID"]},
    {"label": "DYN", "index": true}
  ],
  "memos": [{"label": "NOTES", "name": "NOTES", "size": 2000}]
})json";

// Writes the declaration and the script into the directory and runs them there.
inline ToolResult RunScript(const TestDir& dir, const std::string& declaration,
                            const std::string& script, std::vector<std::string> options = {}) {
  WriteFileBytes(dir.File("decl.json"), declaration);
  WriteFileBytes(dir.File("script.txt"), script);
  std::vector<std::string> args = {"run", "decl.json", "script.txt"};
  args.insert(args.end(), options.begin(), options.end());
  return RunClipdb(args, dir.path());
}
