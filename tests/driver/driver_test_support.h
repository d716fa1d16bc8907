// Shared set-up of the driver-layer tests: a clean host stand-in per test, files declared with
// the host stand-in's declaration API and their driver-file blocks built by the frame, and a
// temporary directory for real tables and indexes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "field_options.h"
#include "frame/file_block.h"
#include "frame/registration.h"
#include "host/decl_errors.h"
#include "host/declare.h"
#include "host/error_state.h"
#include "table/dbf_table.h"
#include "test_dir.h"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostClearDeclErrors();
    HostSetDeclErrorAnswer(0);
    HostClearLocalizedMessages();
    Kex$clearerror();
  }
  void TearDown() override {
    for (auto& d : declared_)
      if (d->File()) DestroyFileBlock(d->File());
    HostSetDeclErrorAnswer(0);
  }
  // A declaration owned by the test; its block is discarded before it goes.
  FileDeclaration& NewFile(const std::string& name) {
    declared_.push_back(std::make_unique<FileDeclaration>(name));
    return *declared_.back();
  }
  // Builds the host objects and the full driver-file block; null (with a test failure) when the
  // block cannot be built.
  Drv_FCB* Block(FileDeclaration& d, int32_t expected = 0) {
    HostFile* f = d.Build();
    int32_t r = CreateFileBlock(f, &Clip$DrvReg, false);
    EXPECT_EQ(r, expected);
    if (r != 0) {
      DestroyFileBlock(f);
      return nullptr;
    }
    return f->slot;
  }
  // The codes of the declaration-error reports so far.
  static std::vector<int32_t> ReportCodes() {
    std::vector<int32_t> codes;
    for (const DeclErrorReport& r : HostDeclErrors()) codes.push_back(r.code);
    return codes;
  }
  static Drv_FLD* FieldNamed(Drv_FCB* fcb, const std::string& label) {
    for (int32_t i = 0; i < fcb->fieldCount; ++i)
      if (label == fcb->fields[i].label) return &fcb->fields[i];
    return nullptr;
  }
  // A table made by the table engine (the engine runs while a block exists).
  std::string MakeTable(const std::string& name, std::vector<DbfFieldDefinition> columns) {
    std::string path = dir_.File(name);
    EXPECT_EQ(DbfCreate(path.c_str(), static_cast<int32_t>(columns.size()), columns.data(), 6), 0);
    return path;
  }

  TestDir dir_;
  std::vector<std::unique_ptr<FileDeclaration>> declared_;
};

// A copy of a field of a byte-packed block (gtest binds references, which packed fields refuse).
template <class T>
T Val(T value) {
  return value;
}

inline DbfFieldDefinition Column(const char* name, char type, int32_t length, int32_t decimals = 0) {
  DbfFieldDefinition definition{};
  std::snprintf(definition.name, sizeof definition.name, "%s", name);
  definition.type = type;
  definition.length = length;
  definition.decimals = decimals;
  return definition;
}
