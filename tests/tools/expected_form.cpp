/*
 * Loads reference listings of tables and indexes into maps, and rewrites the text output of the
 * info, dump and keys commands into the same line form, so a plain string comparison can find
 * differences. ParseInfo comes first on the tool's side: its field list, in table order, tells
 * RecordLineFromDump how to read each dump column and lets KeyTypeOf pick the type that
 * KeyLineFromKeys needs. Dump and key text is unescaped to raw bytes before it is trimmed,
 * measured or escaped again, since the two escapings differ. Malformed dump or key lines give an
 * empty string, while malformed reference lines stop the load with an error.
 */
#include "expected_form.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tool_runner.h"

namespace {

// The tool's escaping undone: \xNN (upper-case hex) is one byte, everything else stands for
// itself.
std::string UnescapeBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs four characters, so a backslash too near the end is kept as an ordinary
    // byte.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      // Together with the loop's own increment this steps over all four characters, so a decoded
      // backslash is never read as the start of another escape.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of " name=value" in a line of blank-separated items (a value between bars may hold
// blanks).
std::string ItemValue(const std::string& line, const std::string& name) {
  // The leading blank and the equals sign keep a name from matching the tail of a longer one. An
  // absent item and an empty one both give an empty string.
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  size_t end = start;
  bool inBars = false;
  while (end < line.size() && (inBars || line[end] != ' ')) {
    // Blanks end the value only outside bars: " key=|A + B| unique=T" gives "|A + B|" for key,
    // bars included.
    if (line[end] == '|') inBars = !inBars;
    ++end;
  }
  return line.substr(start, end - start);
}

std::string Unbar(const std::string& value) {
  // The size test keeps a lone bar from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '|' && value.back() == '|') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string NormalisedExpression(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string TrimLeft(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

std::string TrimBoth(const std::string& text) {
  std::string left = TrimLeft(text);
  size_t end = left.find_last_not_of(' ');
  return end == std::string::npos ? "" : left.substr(0, end + 1);
}

// A numeric key as a number: keys of negative numbers have every character mirrored around
// 0x2E (c -> 0x5C - c), which maps digits below '0' and leaves the point in place.
std::string NumberFromKey(const std::string& key, int decimals) {
  // Digits mirror to characters below '0', so the first character alone tells the sign. With one
  // decimal, ",+*.)" mirrors back to "012.3" and comes out as "-12.3".
  bool negative = !key.empty() && static_cast<unsigned char>(key[0]) < '0';
  std::string digits = key;
  if (negative) {
    for (char& c : digits) c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
  }
  double value = std::strtod(digits.c_str(), nullptr);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, negative ? -value : value);
  return text;
}

}  // namespace

std::string ReferenceEscape(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (char c : bytes) {
    // Without the unsigned cast, a byte such as 0xE9 could be negative where char is signed, and
    // would print as more than two hex digits.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '|' || byte == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. Empty input ends as 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool LoadExpectedFixtures(const std::string& dir, ExpectedFixtures* fixtures, std::string* error) {
  std::ifstream expected(dir + "/expected.txt", std::ios::binary);
  std::ifstream keys(dir + "/keys.txt", std::ios::binary);
  if (!expected || !keys) {
    *error = "cannot read expected.txt or keys.txt in " + dir;
    return false;
  }
  std::string line;
  // Points into the map while more tables are added; std::map keeps its elements in place, so the
  // pointer stays valid.
  ExpectedTable* table = nullptr;
  while (std::getline(expected, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind, file;
    words >> kind >> file;
    if (kind == "TABLE") {
      table = &fixtures->tables[file];
      table->headerLine = line;
    } else if (kind == "REC" && table) {
      table->records.push_back(line);
    } else if (kind == "INDEXINFO") {
      // INDEXINFO and INDEX lines fill the same entry by file name, so either may come first.
      ExpectedIndex& index = fixtures->indexes[file];
      index.table = ItemValue(line, "table");
      index.key = Unbar(ItemValue(line, "key"));
      index.condition = Unbar(ItemValue(line, "for"));
      index.unique = ItemValue(line, "unique") == "T";
      index.descending = ItemValue(line, "descend") == "T";
      index.keyCount = std::atoi(ItemValue(line, "keys").c_str());
    } else if (kind == "INDEX") {
      uint32_t recno = 0;
      while (words >> recno) fixtures->indexes[file].recnos.push_back(recno);
    } else {
      *error = "unknown line in expected.txt: " + line;
      return false;
    }
  }
  ExpectedIndex* index = nullptr;
  while (std::getline(keys, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (StartsWith(line, "KEYS ")) {
      // The rest of the line is the file name, so it must match the name used in expected.txt or a
      // separate entry is made.
      index = &fixtures->indexes[line.substr(5)];
    } else if (index) {
      index->keyLines.push_back(line);
    } else {
      *error = "key line before any KEYS line in keys.txt: " + line;
      return false;
    }
  }
  return true;
}

ToolInfo ParseInfo(const std::string& output) {
  ToolInfo info;
  for (const std::string& line : Lines(output)) {
    size_t colon = line.find(": ");
    // Splits at the first separator only, so a value may itself contain ": ". Lines without one
    // are skipped, and a repeated name keeps its last value.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    if (name != "field") {
      info.values[name] = value;
      continue;
    }
    std::istringstream parts(value);
    ToolField field;
    std::string type;
    parts >> field.name >> type >> field.length >> field.decimals;
    field.type = type.empty() ? 0 : type[0];
    info.fields.push_back(field);
  }
  return info;
}

std::string TableLineFromInfo(const std::string& file, const ToolInfo& info) {
  auto value = [&info](const char* name) {
    auto found = info.values.find(name);
    // A missing value shows as "?", which makes the comparison fail visibly instead of throwing.
    return found == info.values.end() ? std::string("?") : found->second;
  };
  std::string line = "TABLE " + file + " reccount=" + value("records") +
                     " reclen=" + value("record length") + " hdrlen=" + value("header length") +
                     " fields=";
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const ToolField& field = info.fields[i];
    if (i) line += ",";
    line += field.name + ":" + field.type + ":" + std::to_string(field.length) + ":" +
            std::to_string(field.decimals);
  }
  return line;
}

std::string RecordLineFromDump(const std::string& dumpLine, const std::vector<ToolField>& fields) {
  std::vector<std::string> parts = TabFields(dumpLine);
  size_t memoFields = 0;
  for (const ToolField& field : fields) memoFields += field.type == 'M';
  // A line holds the record number, the deletion mark and one part per field, plus a second part
  // for each memo field: one C and one M field make 5.
  if (parts.size() != 2 + fields.size() + memoFields) return "";
  if (parts[1] != "*" && parts[1] != " ") return "";
  std::string line = "REC " + parts[0] + (parts[1] == "*" ? " *" : " -");
  size_t at = 2;
  for (const ToolField& field : fields) {
    std::string text = UnescapeBytes(parts[at++]);
    std::string value;
    switch (field.type) {
      case 'C': value = "|" + ReferenceEscape(text) + "|"; break;
      case 'N':
      case 'F': value = TrimLeft(text); break;
      case 'D': value = TrimBoth(text); break;
      // Anything but these four letters counts as false, a blank field included.
      case 'L': value = (text == "T" || text == "t" || text == "Y" || text == "y") ? "T" : "F"; break;
      case 'M': {
        // The memo's text follows the field's own stored text, which was already taken above and
        // is not shown. Both must be consumed or later fields shift.
        std::string memo = UnescapeBytes(parts[at++]);
        char head[32];
        // Length and checksum cover the whole memo, so a difference beyond the 20 bytes shown
        // below still changes the line. The longest head, 20 digits of size with the checksum and
        // colons, fits the buffer.
        std::snprintf(head, sizeof head, "%zu:%08X:", memo.size(),
                      static_cast<unsigned>(Crc32(memo)));
        value = head + ("|" + ReferenceEscape(memo.substr(0, 20)) + "|");
        break;
      }
      default: value = ReferenceEscape(text); break;
    }
    line += " " + field.name + "=" + value;
  }
  return line;
}

std::string KeyLineFromKeys(const std::string& keysLine, char keyType, int decimals) {
  std::vector<std::string> parts = TabFields(keysLine);
  if (parts.size() != 2) return "";
  std::string key = UnescapeBytes(parts[1]);
  std::string value;
  switch (keyType) {
    case 'N': value = NumberFromKey(key, decimals); break;
    // The "d" stays even when the date is blank, so the value is never empty.
    case 'D': value = "d" + TrimBoth(key); break;
    default: value = "|" + ReferenceEscape(key) + "|"; break;
  }
  return parts[0] + " " + value;
}

char KeyTypeOf(const std::string& expression, const std::vector<ToolField>& fields) {
  std::string wanted = NormalisedExpression(expression);
  for (const ToolField& field : fields) {
    // Only a bare field name matches: " name " finds NAME, while UPPER(NAME) falls through to C.
    if (NormalisedExpression(field.name) == wanted) return field.type;
  }
  return 'C';
}
