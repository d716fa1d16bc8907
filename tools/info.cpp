// clipdb info FILE: the header of a DBF, NTX or DBT file as "name: value" lines.

#include <cstdio>
#include <string>

#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "memo/dbt.h"
#include "table/dbf_table.h"
#include "table/fields.h"
#include "table/io.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/refusals.h"
#include "tools/stored_header.h"
#include "tools/text_encoding.h"
#include "tools/walk.h"

namespace {

void Line(const char* name, const std::string& value) { WriteLine(std::string(name) + ": " + value); }
void Line(const char* name, uint64_t value) { Line(name, std::to_string(value)); }

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// The header's date of last update as YYYYMMDD.
std::string UpdateDate(const DbfHeader& header, bool yearsBelow80As20xx) {
  const int century = yearsBelow80As20xx && header.year < 80 ? 2000 : 1900;
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", century + header.year, header.month % 100,
                header.day % 100);
  return date;
}

// "0x01 (cp437)"; "0x00 (none)" for the byte of tables that name no code page.
std::string CodePageText(uint8_t byte) {
  const int32_t codePage = CodePageOfByte(byte);
  return Hex2(byte) + (codePage ? " (cp" + std::to_string(codePage) + ")" : " (none)");
}

int InfoTable(const std::string& path) {
  TableHandle table;
  int32_t status = DbfOpen(table.out(), path.c_str(), kToolReadMode);
  if (status < 0) return ReportTableOpenFailure(path, status);
  const DbfTable* dbf = DbfTableOf(table.get());
  const DbfHeader& header = dbf->header;
  Line("kind", "DBF");
  Line("version", Hex2(header.version));
  // The year byte counts from 1900; files written under ZEROY2K show 2000 as 1900, and some
  // writers store the year's last two digits, so the second line reads years below 80 as 20xx.
  Line("last update", UpdateDate(header, false));
  Line("last update (years below 80 as 20xx)", UpdateDate(header, true));
  Line("records", header.recordCount);
  Line("header length", header.headerLength);
  Line("record length", header.recordLength);
  Line("code page", CodePageText(header.raw[kDbfCodePageOffset]));
  for (int32_t i = 0; i < dbf->fieldCount; ++i) {
    char type = 0;
    int32_t length = 0;
    int32_t decimals = 0;
    status = DbfFieldInfo(table.get(), i, nullptr, &type, &length, &decimals);
    if (status < 0) return ReportEngineFailure(path, status);
    // The name as stored: another writer's lower case or bytes above 0x7F stay themselves.
    const char* name = dbf->fields[static_cast<size_t>(i)].storedName;
    Line("field", EscapeBytes(name) + " " + EscapeBytes(std::string(1, type)) + " " +
                      std::to_string(length) + " " + std::to_string(decimals));
  }
  return kExitOk;
}

int InfoIndex(const std::string& path) {
  IndexHandle index;
  int32_t status = OpenIndex(index.out(), path);
  if (status < 0) return ReportEngineFailure(path, status);
  StoredIndexHeader stored;
  status = ReadStoredHeader(index.get(), &stored);
  if (status < 0) return ReportEngineFailure(path, status);
  const NtxHeader& header = stored.header;
  Line("kind", "NTX");
  Line("signature", header.signature);
  Line("update counter", header.updateCounter);
  Line("root page", header.rootPage);
  Line("free-page list", header.freeList);
  Line("item size", header.itemSize);
  Line("key size", header.keySize);
  Line("decimals", header.decimals);
  Line("maximum items", header.maxItems);
  Line("half page", header.halfPage);
  Line("unique", header.uniqueFlag);
  Line("descending", header.descendingFlag);
  Line("expression", EscapeBytes(header.expression));
  if (!stored.condition.empty()) Line("condition", EscapeBytes(stored.condition));
  return kExitOk;
}

int InfoMemo(const std::string& path) {
  MemoHandle memo;
  int32_t status = DbtOpen(memo.out(), path.c_str(), kToolReadMode);
  if (status < 0) return ReportEngineFailure(path, status);
  const DbtMemo* dbt = DbtMemoOf(memo.get());
  uint32_t size = 0;
  status = IoSize(dbt->file, &size);
  if (status < 0) return ReportEngineFailure(path, status);
  // Memos are appended at the next free block: one that lies beyond the end of the file (or
  // before block 1) means the header is damaged, or the file is no memo file at all.
  const int64_t next = dbt->nextFreeBlock;
  if (next < 1 || static_cast<uint64_t>(next - 1) * kDbtBlockSize > size) {
    return ReportFailure(path, "file corrupted: the next free block " + std::to_string(next) +
                                   " lies outside the file (" + std::to_string(size) +
                                   " bytes)");
  }
  Line("kind", "DBT");
  Line("next free block", std::to_string(dbt->nextFreeBlock));
  Line("file size", size);
  return kExitOk;
}

}  // namespace

int RunInfo(const CommandArgs& args) { return ShowInfo(FoundFileName(args.positional[0])); }

int ShowInfo(const std::string& path) {
  if (int refused = RefuseDirectory(path)) return refused;
  FileKind kind = FileKind::kUnknown;
  int32_t status = DetectFileKind(path, &kind);
  if (status < 0) return ReportEngineFailure(path, status);
  switch (kind) {
    case FileKind::kDbf: return InfoTable(path);
    case FileKind::kNtx: return InfoIndex(path);
    case FileKind::kDbt: return InfoMemo(path);
    case FileKind::kUnknown: break;
  }
  return ReportFailure(path, "not a DBF table, NTX index or DBT memo file");
}
