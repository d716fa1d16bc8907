// Shared set-up of the transfer tests: a declared host file whose block is built by the frame
// and a real table opened by the table engine under the block (Drv_FCB::table), with helpers to
// put bytes into the host record and the record image and to read them back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "table/dbf_records.h"
#include "table/fields.h"

// A host date's 4 bytes: day, month, year (16 bits, little-endian).
inline std::string HostDateBytes(unsigned day, unsigned month, unsigned year) {
  const char bytes[4] = {static_cast<char>(day), static_cast<char>(month),
                         static_cast<char>(year & 0xff), static_cast<char>(year >> 8)};
  return std::string(bytes, 4);
}

class TransferTest : public DriverTest {
 protected:
  void TearDown() override {
    CloseTable();
    DriverTest::TearDown();
  }
  // Builds the block of `d` and opens `path` under it (exclusive, read and write unless asked).
  Drv_FCB* OpenUnder(FileDeclaration& d, const std::string& path, uint32_t mode = 6) {
    fcb_ = Block(d);
    if (!fcb_) return nullptr;
    int32_t handle = -1;
    EXPECT_EQ(DbfOpen(&handle, path.c_str(), mode), 0);
    fcb_->table = handle;
    return handle >= 0 ? fcb_ : nullptr;
  }
  void CloseTable() {
    if (fcb_ && fcb_->table >= 0) {
      EXPECT_EQ(DbfClose(fcb_->table), 0);
      fcb_->table = -1;
    }
  }
  Drv_FLD* Field(const std::string& label) {
    Drv_FLD* f = FieldNamed(fcb_, label);
    EXPECT_NE(f, nullptr) << label;
    return f;
  }
  uint8_t* HostAt(const std::string& label) { return fcb_->recordBuffer + Field(label)->offset; }
  void SetHost(const std::string& label, const void* bytes, size_t n) {
    std::memcpy(HostAt(label), bytes, n);
  }
  std::string HostBytes(const std::string& label) {
    Drv_FLD* f = Field(label);
    return std::string(reinterpret_cast<const char*>(fcb_->recordBuffer) + f->offset,
                       static_cast<size_t>(f->totalSize));
  }
  template <class T>
  void SetHostValue(const std::string& label, T v) {
    SetHost(label, &v, sizeof v);
  }
  template <class T>
  T HostValue(const std::string& label) {
    T v{};
    std::memcpy(&v, HostAt(label), sizeof v);
    return v;
  }
  // The column's bytes in the record image.
  std::string Stored(int32_t column) {
    int32_t length = 0;
    EXPECT_EQ(DbfFieldInfo(fcb_->table, column, nullptr, nullptr, &length, nullptr), 0);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    EXPECT_GE(DbfGetFieldText(fcb_->table, column, text.data(), static_cast<uint32_t>(text.size())),
              0);
    text.resize(static_cast<size_t>(length));
    return text;
  }
  void SetStored(int32_t column, const std::string& bytes) {
    EXPECT_EQ(DbfPutFieldRaw(fcb_->table, column, bytes.data(),
                             static_cast<uint32_t>(bytes.size())),
              0);
  }
  Drv_FCB* fcb_ = nullptr;
};
