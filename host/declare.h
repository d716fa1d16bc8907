// Declaring a host file the way a compiled 4GL program does: a HostFile with its record layout
// (fields of host types 1, 4, 6, 9, 0x12 and groups, OVER fields, dimensions, names, labels,
// pictures), its keys (components with descending flags, attribute bits) and its memos (sizes,
// attributes), and the application's record buffer.
//
//   FileDeclaration d("CUST");
//   int id = d.Field(kHostTypePictured, "ID", 6);
//   d.BeginGroup("ADDR"); d.Field(kHostTypePictured, "STREET", 30); d.EndGroup();
//   d.Key("CUSTID", "BYID", {id});
//   HostFile* f = d.Build();   // owned by d; valid while d lives and is not built again
//
// Fields are placed at the running offset of their group level; an OVER field starts at the
// offset of the entry it lies over and does not move the running offset. Entry numbers are
// 1-based as in the layout; entry 0 is the record itself (a group).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hostif/blocks.h"

struct FieldOptions {
  std::string name;                 // the NAME attribute (may be empty)
  std::string picture;
  std::vector<int32_t> dimensions;  // empty for a plain field
  int over = 0;                     // entry number this field lies over (0: none)
};

class FileDeclaration {
 public:
  explicit FileDeclaration(std::string name);
  ~FileDeclaration();
  FileDeclaration(const FileDeclaration&) = delete;
  FileDeclaration& operator=(const FileDeclaration&) = delete;

  // The file name is passed with its exact length, or as -1 (NUL-terminated) or -2 (length byte
  // first) when asked.
  FileDeclaration& NameLength(int32_t convention);
  FileDeclaration& DriverString(std::string text);
  FileDeclaration& ExtraText(std::string text);
  FileDeclaration& Attributes(uint8_t bits);  // HostFile 0x3e (kFileAttr*)
  FileDeclaration& LinkBits(uint8_t bits);    // HostFile 0x3f
  FileDeclaration& Reactivate(int32_t word);  // HostFile 0x40

  // Adds a field; answers its entry number.
  int Field(uint8_t type, std::string label, int32_t elementSize, FieldOptions options = {});
  // Opens a group (its members follow until EndGroup); answers its entry number.
  int BeginGroup(std::string label, FieldOptions options = {});
  void EndGroup();

  // The HostFile's key and memo counts and a key's component count are one byte each: a list
  // holds at most this many entries, and Key and Memo refuse (answer 0, declare nothing) beyond.
  static constexpr size_t kMaxListEntries = 255;

  // Adds a key: components are signed 1-based entry numbers, negative for descending. Answers
  // its 1-based number, or 0 when refused.
  int Key(std::string name, std::string label, std::vector<int32_t> components,
          uint32_t attributes = 0);
  // Adds a memo of `size` bytes; answers its 1-based number, or 0 when refused.
  int Memo(std::string name, std::string label, int32_t size, uint8_t attributes = 0);

  // Builds (again) the host objects from the declaration. Earlier objects are released.
  HostFile* Build();
  HostFile* File() { return file_.get(); }
  HostKey* KeyObject(int i);    // 0-based, after Build
  HostMemo* MemoObject(int i);  // 0-based, after Build
  HostRecordLayout* Layout() { return &layout_; }
  const HostLayoutEntry& Entry(int n) const { return entries_[static_cast<size_t>(n)]; }
  int32_t RecordSize() const;

 private:
  struct Level {
    int entry;           // the group's entry number
    int32_t offset;      // where the next member goes
    int members = 0;
    bool over = false;   // the group lies over earlier storage: it does not move the outer level
  };
  struct KeyDecl {
    std::string name, label;
    std::vector<int32_t> components;
    uint32_t attributes;
  };
  struct MemoDecl {
    std::string name, label;
    int32_t size;
    uint8_t attributes;
  };
  const char* Keep(const std::string& text);
  int AddEntry(uint8_t type, std::string label, int32_t elementSize, const FieldOptions& options);
  void Release();

  std::string name_;
  int32_t nameConvention_ = 0;  // 0 exact length, else -1 or -2
  std::string driverString_, extraText_;
  uint8_t attributes_ = 0, linkBits_ = 0;
  int32_t reactivate_ = 0;
  std::vector<HostLayoutEntry> entries_;
  std::vector<Level> levels_;
  std::vector<KeyDecl> keys_;
  std::vector<MemoDecl> memos_;

  std::deque<std::string> texts_;  // stable storage for every text handed to the host objects
  std::string encodedName_;
  HostRecordLayout layout_{};
  std::unique_ptr<HostFile> file_;
  std::vector<uint8_t> record_;
  std::vector<HostKey*> keyObjects_;
  std::vector<HostMemo*> memoObjects_;
};
