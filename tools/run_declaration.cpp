/*
 * Reads a JSON run declaration into a RunDeclaration: ReadRunDeclaration loads and parses the
 * text, refuses repeated keys, then lets one Reader turn each file object into a FileDeclaration
 * and its built host, and last reads the host settings. Within a file, fields come before keys,
 * because key components are looked up in the label table that the fields fill. Checks return
 * false through Reader::Fail, which keeps the first error with its line, and callers stop at once.
 * After a failure the output may be partly filled, so only a true result makes it usable.
 */
#include "tools/run_declaration.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/ui.h"
#include "tools/json_lines.h"

using nlohmann::json;

namespace {

std::string Upper(std::string text) {
  // toupper needs an unsigned char value; a negative char, from a byte above 0x7F, would be
  // undefined behaviour.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A named bit of an attribute word.
struct NamedBit {
  const char* key;
  uint32_t bit;
};

// HostFile 0x3e. 0x04, 0x10 and 0x20 have a meaning for the driver; the other bits are the
// host's and are only copied.
const NamedBit kFileBits[] = {{"flag02", 0x02}, {"create", kFileAttrCreate}, {"flag08", 0x08},
                              {"noslotlock", kFileAttrNoSlotLock}, {"oem", kFileAttrOem},
                              {"flag40", 0x40}};
// HostFile 0x3f.
const NamedBit kLinkBits[] = {{"remote", kFileLinkRemote}, {"notrace", kFileLinkNoTrace}};
// HostKey 0x14: 0x01 and 0x4000 mean something to the driver, 0x02-0x10 are copied for the host.
const NamedBit kKeyBits[] = {{"dup", kKeyAttrDuplicates}, {"nocase", 0x02}, {"flag04", 0x04},
                             {"flag08", 0x08}, {"flag10", 0x10}, {"index", kKeyAttrIndex}};
// HostMemo 0x19: 0x02 a memo of bytes, 0x04 a blob (both refused by the driver).
const NamedBit kMemoBits[] = {{"flag01", 0x01}, {"binary", 0x02}, {"blob", 0x04},
                              {"flag08", 0x08}, {"flag10", 0x10}, {"flag20", 0x20},
                              {"flag40", 0x40}, {"flag80", 0x80}};

// What the runner lays out: far beyond any record the driver accepts (8,192 bytes), small enough
// that no size overflows and SHOW stays a line.
constexpr int64_t kMaxElements = 1 << 16;
constexpr int64_t kMaxRecordBytes = 1 << 20;

struct TypeName {
  const char* name;
  uint8_t code;
  int32_t fixedSize;  // 0: the size is given
};
const TypeName kTypes[] = {{"byte", kHostTypeByte, 1},     {"date", kHostTypeDate, 4},
                           {"long", kHostTypeLong, 4},     {"double", kHostTypeDouble, 8},
                           {"string", kHostTypePictured, 0}, {"group", kHostTypeGroup, 0}};

// Checks JSON values and builds one file at a time. Text, Flag and Integer share a convention: an
// absent optional member succeeds and leaves the output alone, while a wrong one records an error
// and returns false, so calls chain with ||.
class Reader {
 public:
  // Keeps a reference to the line table, which must outlive the reader.
  Reader(std::string file, const JsonLines& lines) : file_(std::move(file)), lines_(lines) {}

  // Only the first error is kept: an outer caller that fails again with a broader message does not
  // replace the precise one. The result is false in both cases, so a check can return it directly.
  bool Fail(const std::string& path, const std::string& reason) {
    if (error_.empty()) {
      error_ = file_ + ":" + std::to_string(LineOfPath(lines_, path)) + ": " +
               (path.empty() ? std::string("(top level)") : path) + ": " + reason;
    }
    return false;
  }
  const std::string& error() const { return error_; }

  // Refuses every member of an object that is not in `known`.
  bool OnlyKeys(const json& object, const std::string& path, std::set<std::string> known) {
    // The value must be an object already, since key() on an array's iterator throws; callers test
    // with Object or is_object first.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (!known.count(it.key())) {
        return Fail(MemberPath(path, it.key()), "unknown key (the declaration API has no such "
                                                "attribute here)");
      }
    }
    return true;
  }

  bool Object(const json& value, const std::string& path) {
    return value.is_object() || Fail(path, "an object is expected");
  }

  bool Text(const json& object, const std::string& path, const char* key, std::string* out,
            bool required = false) {
    auto found = object.find(key);
    if (found == object.end()) return !required || Fail(MemberPath(path, key), "missing");
    if (!found->is_string()) return Fail(MemberPath(path, key), "a text is expected");
    *out = found->get<std::string>();
    return true;
  }

  bool Flag(const json& object, const std::string& path, const char* key, bool* out) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_boolean()) return Fail(MemberPath(path, key), "true or false is expected");
    *out = found->get<bool>();
    return true;
  }

  // An integer given as a JSON number or as a text "0x..." (hexadecimal) within [low, high].
  bool IntegerValue(const json& value, const std::string& path, int64_t low, int64_t high,
                    int64_t* out) {
    int64_t n = 0;
    // Tested before the cast below: 18446744073709551615 would become -1 as int64_t and pass a
    // range that allows negative numbers. The comparison needs high to be zero or more, which
    // holds for the limits passed in this file.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
      return Fail(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                            ")");
    } else if (value.is_number_integer()) {
      n = value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                     : value.get<int64_t>();
    } else if (value.is_string()) {
      std::string text = value.get<std::string>();
      // Accepts 0x and one to eight digits, so stoull below can neither throw nor exceed 32 bits.
      // Such a text is never negative: "0xFFFFFFFF" is 4294967295 and is refused where the limit
      // is INT32_MAX.
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
          text.size() > 10 ||  // at most 32 bits
          !std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return Fail(path, "an integer or a hexadecimal text \"0x...\" is expected");
      }
      n = static_cast<int64_t>(std::stoull(text.substr(2), nullptr, 16));
    } else {
      return Fail(path, "an integer is expected");
    }
    if (n < low || n > high) {
      return Fail(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                            ")");
    }
    *out = n;
    return true;
  }

  bool Integer(const json& object, const std::string& path, const char* key, int64_t low,
               int64_t high, std::optional<int64_t>* out) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    int64_t n = 0;
    if (!IntegerValue(*found, MemberPath(path, key), low, high, &n)) return false;
    *out = n;
    return true;
  }

  // The named bits and the raw "attributes" word of an object, ORed.
  template <size_t N>
  bool Bits(const json& object, const std::string& path, const NamedBit (&names)[N],
            const char* rawKey, uint32_t maxWord, uint32_t* out) {
    // Flags only add bits: for a key, "nocase" (0x02) and "flag08" (0x08) with "attributes":
    // "0x10" give 0x1A, and a flag set to false does not clear a bit of the raw word.
    uint32_t bits = 0;
    for (const NamedBit& named : names) {
      bool on = false;
      if (!Flag(object, path, named.key, &on)) return false;
      if (on) bits |= named.bit;
    }
    std::optional<int64_t> raw;
    if (rawKey && !Integer(object, path, rawKey, 0, maxWord, &raw)) return false;
    if (raw) bits |= static_cast<uint32_t>(*raw);
    *out = bits;
    return true;
  }

  bool File(const json& object, const std::string& path, RunFile* file);

 private:
  bool Fields(const json& list, const std::string& path, RunFile* file, int parent,
              bool parentOver);
  bool OneField(const json& object, const std::string& path, RunFile* file, int parent,
                bool parentOver);
  bool Type(const json& object, const std::string& path, uint8_t* type, int32_t* fixedSize);
  bool Dimensions(const json& object, const std::string& path, bool raw,
                  std::vector<int32_t>* out);
  bool Keys(const json& list, const std::string& path, RunFile* file);
  bool Memos(const json& list, const std::string& path, RunFile* file);
  bool Component(const json& value, const std::string& path, const RunFile& file, int32_t* out);
  // Prefix CUS and label Name give CUS:Name. Both parts are refused if they contain ':', so the
  // joined form splits in one way only.
  std::string Label(const RunFile& file, const std::string& label) const {
    return file.prefix.empty() ? label : file.prefix + ":" + label;
  }

  std::string file_;
  const JsonLines& lines_;
  std::string error_;
  // Kept in upper case, so Name and NAME collide. Fields, groups and labelled keys are added;
  // Memos compares with memoLabels instead, so a memo's label may equal a field's.
  std::set<std::string> labels_;  // of the file being read: fields, groups, keys, memos
};

// Reads the plain attributes first, then creates the declaration and adds fields, keys and memos
// to it. Build runs only once all of them have passed, so on failure file->host is not assigned.
bool Reader::File(const json& object, const std::string& path, RunFile* file) {
  if (!Object(object, path)) return false;
  // "host" is let through because with a single file the root object is the file object itself;
  // ReadRunDeclaration refuses it inside a "files" list.
  if (!OnlyKeys(object, path, {"file", "prefix", "driver", "extra", "create", "oem", "noslotlock",
                               "flag02", "flag08", "flag40", "attributes", "remote", "notrace",
                               "link", "name_length", "reactivate", "fields", "keys", "memos",
                               "host"})) {
    return false;
  }
  std::string name, driver, extra;
  if (!Text(object, path, "file", &name, true) || !Text(object, path, "prefix", &file->prefix) ||
      !Text(object, path, "driver", &driver) || !Text(object, path, "extra", &extra)) {
    return false;
  }
  if (file->prefix.find(':') != std::string::npos) {
    return Fail(MemberPath(path, "prefix"), "a prefix cannot contain ':'");
  }
  // Upper-cased before any label is joined to it and before ReadRunDeclaration compares prefixes,
  // so cus and CUS are the same prefix.
  file->prefix = Upper(file->prefix);
  uint32_t attributes = 0, link = 0;
  if (!Bits(object, path, kFileBits, "attributes", 0xFF, &attributes) ||
      !Bits(object, path, kLinkBits, "link", 0xFF, &link)) {
    return false;
  }
  std::optional<int64_t> nameLength, reactivate;
  if (!Integer(object, path, "name_length", -2, 0, &nameLength) ||
      !Integer(object, path, "reactivate", INT32_MIN, INT32_MAX, &reactivate)) {
    return false;
  }
  if (name.size() > 255 && nameLength && *nameLength == kTextLengthByte) {
    return Fail(MemberPath(path, "file"), "a name with a length byte holds at most 255 bytes");
  }
  file->declaration = std::make_unique<FileDeclaration>(name);
  FileDeclaration& d = *file->declaration;
  d.DriverString(driver).ExtraText(extra);
  d.Attributes(static_cast<uint8_t>(attributes)).LinkBits(static_cast<uint8_t>(link));
  if (nameLength) d.NameLength(static_cast<int32_t>(*nameLength));
  if (reactivate) d.Reactivate(static_cast<int32_t>(*reactivate));

  // Labels need to be unique within one file only, and the same reader goes on to the next file
  // with this set.
  labels_.clear();
  auto fields = object.find("fields");
  if (fields != object.end() && !Fields(*fields, MemberPath(path, "fields"), file, 0, false)) {
    return false;
  }
  auto keys = object.find("keys");
  if (keys != object.end() && !Keys(*keys, MemberPath(path, "keys"), file)) return false;
  auto memos = object.find("memos");
  if (memos != object.end() && !Memos(*memos, MemberPath(path, "memos"), file)) return false;
  // OneField limits single fields, not their sum, and counts a group as 0 bytes because its
  // members are not read yet. The limit on the whole record therefore has to be tested here, after
  // all fields and before Build.
  if (d.RecordSize() < 0 || d.RecordSize() > kMaxRecordBytes) {
    return Fail(MemberPath(path, "fields"), "the record's size " + std::to_string(d.RecordSize()) +
                                                " is outside 0 to " +
                                                std::to_string(kMaxRecordBytes));
  }
  file->host = d.Build();
  return true;
}

// Reads one level of fields in order. parent is the entry number of the enclosing group, 0 at the
// top level; parentOver tells that an enclosing group lies over an earlier field, and is handed
// down to nested groups.
bool Reader::Fields(const json& list, const std::string& path, RunFile* file, int parent,
                    bool parentOver) {
  if (!list.is_array()) return Fail(path, "a list of fields is expected");
  for (size_t i = 0; i < list.size(); ++i) {
    if (!OneField(list[i], ElementPath(path, i), file, parent, parentOver)) return false;
  }
  return true;
}

// The type: a name, or any code as a number; the size of the fixed types.
bool Reader::Type(const json& object, const std::string& path, uint8_t* type,
                  int32_t* fixedSize) {
  auto value = object.find("type");
  const std::string at = MemberPath(path, "type");
  if (value == object.end()) return Fail(at, "missing");
  if (value->is_string()) {
    for (const TypeName& t : kTypes) {
      if (value->get<std::string>() == t.name) {
        *type = t.code;
        *fixedSize = t.fixedSize;
        return true;
      }
    }
    return Fail(at, "unknown type (byte, date, long, double, string, group, or a code number)");
  }
  // A code that kTypes does not list leaves *fixedSize as the caller set it. OneField starts it at
  // 0, so such a field must give its size.
  int64_t code = 0;
  if (!IntegerValue(*value, at, 0, 255, &code)) return false;
  *type = static_cast<uint8_t>(code);
  for (const TypeName& t : kTypes) {
    if (t.code == *type) *fixedSize = t.fixedSize;
  }
  return true;
}

// "dim": one number or a list of up to kLayoutMaxDimensions.
bool Reader::Dimensions(const json& object, const std::string& path, bool raw,
                        std::vector<int32_t>* out) {
  auto dim = object.find("dim");
  if (dim == object.end()) return true;
  const std::string at = MemberPath(path, "dim");
  // A single number becomes a list of one, so both forms share the loop; only the path in an error
  // differs, naming "dim" itself instead of an element.
  json list = dim->is_array() ? *dim : json::array({*dim});
  if (list.empty() || list.size() > kLayoutMaxDimensions) {
    return Fail(at, "1 to " + std::to_string(kLayoutMaxDimensions) + " dimensions are expected");
  }
  for (size_t i = 0; i < list.size(); ++i) {
    int64_t n = 0;
    if (!IntegerValue(list[i], dim->is_array() ? ElementPath(at, i) : at, raw ? INT32_MIN : 0,
                      INT32_MAX, &n)) {
      return false;
    }
    out->push_back(static_cast<int32_t>(n));
  }
  return true;
}

// Checks the field's own members before its entry is added to the declaration; a group then reads
// its member fields by recursion through Fields.
bool Reader::OneField(const json& object, const std::string& path, RunFile* file, int parent,
                      bool parentOver) {
  if (!Object(object, path)) return false;
  if (!OnlyKeys(object, path,
                {"label", "type", "name", "size", "dim", "over", "picture", "raw", "fields"})) {
    return false;
  }
  std::string label;
  if (!Text(object, path, "label", &label, true)) return false;
  if (label.empty() || label.find(':') != std::string::npos) {
    return Fail(MemberPath(path, "label"), "a label is a non-empty word without ':'");
  }
  if (!labels_.insert(Upper(label)).second) {
    return Fail(MemberPath(path, "label"), "the label \"" + label + "\" is used twice");
  }
  bool raw = false;
  if (!Flag(object, path, "raw", &raw)) return false;

  uint8_t type = 0;
  int32_t fixedSize = 0;
  if (!Type(object, path, &type, &fixedSize)) return false;
  const bool group = type == kHostTypeGroup;

  FieldOptions options;
  if (!Text(object, path, "name", &options.name) ||
      !Text(object, path, "picture", &options.picture)) {
    return false;
  }
  std::optional<int64_t> size;
  // "raw": true lets negative sizes and dimensions through to the declaration, and lets a fixed
  // type take another size; without it the lower limit is 0.
  if (!Integer(object, path, "size", raw ? INT32_MIN : 0, INT32_MAX, &size)) return false;
  int32_t elementSize = fixedSize;
  if (group) {
    if (size) return Fail(MemberPath(path, "size"), "a group's size is the size of its members");
  } else if (fixedSize) {
    // Refused even when the number agrees: a long with "size": 4 needs raw as well.
    if (size && !raw) {
      return Fail(MemberPath(path, "size"), "the type has its size (" +
                                                std::to_string(fixedSize) +
                                                "); \"raw\": true gives another one");
    }
    if (size) elementSize = static_cast<int32_t>(*size);
  } else {
    if (!size) return Fail(MemberPath(path, "size"), "missing (the type has no size of its own)");
    elementSize = static_cast<int32_t>(*size);
  }

  if (!Dimensions(object, path, raw, &options.dimensions)) return false;
  int64_t elements = 1;
  // Absolute values, since raw allows negative factors; the widening comes before the minus
  // because INT32_MIN has no positive int32_t. Dimensions 10 and 20 with element size 4 give 200
  // elements and 800 bytes; without dimensions elements stays 1.
  for (int32_t d : options.dimensions) elements *= d < 0 ? -static_cast<int64_t>(d) : d;
  const int64_t bytes = elements * (elementSize < 0 ? -static_cast<int64_t>(elementSize) : elementSize);
  if (elements > kMaxElements || bytes > kMaxRecordBytes) {
    return Fail(path, "too large for the runner (at most " + std::to_string(kMaxElements) +
                          " elements and " + std::to_string(kMaxRecordBytes) + " bytes a field)");
  }

  std::string over;
  if (!Text(object, path, "over", &over)) return false;
  // An empty "over" counts as absent. The field's own label enters the map further down, so a
  // field cannot lie over itself, and its target must come earlier in the declaration.
  if (!over.empty()) {
    auto found = file->fieldByLabel.find(Upper(over));
    if (found == file->fieldByLabel.end()) {
      return Fail(MemberPath(path, "over"), "no earlier field is labelled \"" + over + "\"");
    }
    options.over = found->second;
  }

  auto members = object.find("fields");
  if (members != object.end() && !group) {
    return Fail(MemberPath(path, "fields"), "only a group has member fields");
  }

  RunField field;
  field.label = label;
  field.type = type;
  field.elementSize = elementSize;
  field.dims = options.dimensions;
  // True for everything below an overlay, not just for the field that names one.
  field.over = parentOver || options.over > 0;
  field.parent = parent;
  FileDeclaration& d = *file->declaration;
  if (group) {
    field.entry = d.BeginGroup(Label(*file, label), options);
  } else {
    field.entry = d.Field(type, Label(*file, label), elementSize, options);
  }
  // Stored before the members are read, so that entry n stays at fields[n - 1]; the lookup after
  // EndGroup relies on this order and on entry numbers that count up from 1.
  file->fields.push_back(field);
  file->fieldByLabel[Upper(label)] = field.entry;
  if (group) {
    if (members != object.end() &&
        !Fields(*members, MemberPath(path, "fields"), file, field.entry, field.over)) {
      return false;
    }
    d.EndGroup();
    // The group's size is read only after EndGroup has closed it. The element is looked up by
    // index again because the members pushed in between may have moved the stored elements; field
    // itself is only a copy.
    file->fields[static_cast<size_t>(field.entry - 1)].elementSize =
        d.Entry(field.entry).elementSize;
  }
  return true;
}

// A key component: a field label, "-" first for descending, or "#n" for a raw entry number.
bool Reader::Component(const json& value, const std::string& path, const RunFile& file,
                       int32_t* out) {
  // A plain number is taken as an entry number, sign included, and checked for the 32-bit range
  // alone, not against the declared entries.
  if (value.is_number_integer()) {
    int64_t n = 0;
    if (!IntegerValue(value, path, INT32_MIN, INT32_MAX, &n)) return false;
    *out = static_cast<int32_t>(n);
    return true;
  }
  if (!value.is_string()) return Fail(path, "a field label, \"-LABEL\" or \"#n\" is expected");
  std::string text = value.get<std::string>();
  // The minus is removed before the label or number is examined, and the sign is applied at the
  // end: "-TOTAL" with TOTAL as entry 3 gives -3.
  bool descending = !text.empty() && text[0] == '-';
  if (descending) text.erase(0, 1);
  if (!text.empty() && text[0] == '#') {
    const std::string digits = text.substr(1);
    bool negative = !digits.empty() && digits[0] == '-';
    const std::string number = negative ? digits.substr(1) : digits;
    // At most ten digits, so stoll cannot overflow; the range test below then narrows the value to
    // 32 bits.
    if (number.empty() || number.size() > 10 ||
        !std::all_of(number.begin(), number.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return Fail(path, "\"#\" is followed by an entry number");
    }
    // The two signs multiply: "#5" is 5, "-#5" and "#-5" are -5, and "-#-5" is 5 again.
    int64_t n = std::stoll(number) * (negative ? -1 : 1) * (descending ? -1 : 1);
    if (n < INT32_MIN || n > INT32_MAX) return Fail(path, "the entry number is out of range");
    *out = static_cast<int32_t>(n);
    return true;
  }
  auto found = file.fieldByLabel.find(Upper(text));
  if (found == file.fieldByLabel.end()) return Fail(path, "no field is labelled \"" + text + "\"");
  *out = descending ? -found->second : found->second;
  return true;
}

bool Reader::Keys(const json& list, const std::string& path, RunFile* file) {
  if (!list.is_array()) return Fail(path, "a list of keys is expected");
  if (list.size() > 255) return Fail(path, "a file has at most 255 keys (a one-byte count)");
  for (size_t i = 0; i < list.size(); ++i) {
    const json& key = list[i];
    const std::string at = ElementPath(path, i);
    if (!Object(key, at)) return false;
    if (!OnlyKeys(key, at, {"label", "name", "components", "attributes", "dup", "nocase",
                            "flag04", "flag08", "flag10", "index"})) {
      return false;
    }
    std::string label, name;
    if (!Text(key, at, "label", &label) || !Text(key, at, "name", &name)) return false;
    if (label.find(':') != std::string::npos) {
      return Fail(MemberPath(at, "label"), "a label is a word without ':'");
    }
    // Labelled keys share one set of names with fields and groups; unlabelled ones are not
    // recorded, so several may exist.
    if (!label.empty() && !labels_.insert(Upper(label)).second) {
      return Fail(MemberPath(at, "label"), "the label \"" + label + "\" is used twice");
    }
    uint32_t attributes = 0;
    if (!Bits(key, at, kKeyBits, "attributes", 0xFFFFFFFFu, &attributes)) return false;
    std::vector<int32_t> components;
    auto given = key.find("components");
    // A key without "components" is passed on with an empty list; given ones keep their order,
    // each resolved to a signed entry number.
    if (given != key.end()) {
      const std::string listPath = MemberPath(at, "components");
      if (!given->is_array()) return Fail(listPath, "a list of components is expected");
      if (given->size() > 255) return Fail(listPath, "a key has at most 255 components");
      for (size_t c = 0; c < given->size(); ++c) {
        int32_t component = 0;
        if (!Component((*given)[c], ElementPath(listPath, c), *file, &component)) return false;
        components.push_back(component);
      }
    }
    file->declaration->Key(name, label.empty() ? "" : Label(*file, label), components,
                           attributes);
    // Pushed for unlabelled keys too, as an empty text, so that a position in keyLabels is the
    // key's position in the declaration; KeyIndex and CheckLines rely on it.
    file->keyLabels.push_back(label);
  }
  return true;
}

bool Reader::Memos(const json& list, const std::string& path, RunFile* file) {
  if (!list.is_array()) return Fail(path, "a list of memos is expected");
  if (list.size() > 255) return Fail(path, "a file has at most 255 memos (a one-byte count)");
  for (size_t i = 0; i < list.size(); ++i) {
    const json& memo = list[i];
    const std::string at = ElementPath(path, i);
    if (!Object(memo, at)) return false;
    if (!OnlyKeys(memo, at, {"label", "name", "size", "attributes", "flag01", "binary", "blob",
                             "flag08", "flag10", "flag20", "flag40", "flag80"})) {
      return false;
    }
    std::string label, name;
    if (!Text(memo, at, "label", &label) || !Text(memo, at, "name", &name)) return false;
    if (label.find(':') != std::string::npos) {
      return Fail(MemberPath(at, "label"), "a label is a word without ':'");
    }
    // A memo may share its label with its pointer field, as the host declares them.
    std::optional<int64_t> size;
    if (!Integer(memo, at, "size", 0, 0xFFFFFFFFll, &size)) return false;
    if (!size) return Fail(MemberPath(at, "size"), "missing");
    uint32_t attributes = 0;
    if (!Bits(memo, at, kMemoBits, "attributes", 0xFF, &attributes)) return false;
    // MemoIndex sees the memos of earlier passes only, as this label is pushed at the end of the
    // pass; the comparison ignores case.
    if (!label.empty() && file->MemoIndex(label) >= 0) {
      return Fail(MemberPath(at, "label"), "two memos are labelled \"" + label + "\"");
    }
    // Sizes up to 4294967295 are passed as the same 32 bits in a signed value, so "0xFFFFFFFF"
    // arrives as -1.
    file->declaration->Memo(name, label.empty() ? "" : Label(*file, label),
                            static_cast<int32_t>(static_cast<uint32_t>(*size)),
                            static_cast<uint8_t>(attributes));
    file->memoLabels.push_back(label);
  }
  return true;
}

// Replaces the character settings only if at least one of the three members is given; those not
// given then take the values of a fresh HostCharSettings, apart from wideUpperCase, which becomes
// false.
bool ReadCharSettings(Reader& reader, const json& host, const std::string& path,
                      RunHostSettings* out) {
  std::optional<int64_t> codePage, collation;
  bool wide = false;
  if (!reader.Integer(host, path, "oem_code_page", 0, 65535, &codePage) ||
      !reader.Integer(host, path, "collation", 0, 1, &collation) ||
      !reader.Flag(host, path, "wide_upper_case", &wide)) {
    return false;
  }
  if (!codePage && !collation && !host.contains("wide_upper_case")) return true;
  HostCharSettings chars;
  if (codePage) {
    // The ANSI page is derived from the OEM page and cannot be set by itself; 0 from the lookup
    // means that the OEM page is not supported.
    if (HostAnsiCodePageFor(static_cast<int32_t>(*codePage)) == 0) {
      return reader.Fail(MemberPath(path, "oem_code_page"),
                         "unsupported code page (437, 850, 852 or 866)");
    }
    chars.oemCodePage = static_cast<int32_t>(*codePage);
    chars.ansiCodePage = HostAnsiCodePageFor(chars.oemCodePage);
  }
  if (collation) chars.collation = static_cast<int32_t>(*collation);
  chars.wideUpperCase = wide;
  out->chars = chars;
  return true;
}

bool ReadToday(Reader& reader, const json& host, const std::string& path, RunHostSettings* out) {
  std::string today;
  if (!reader.Text(host, path, "today", &today)) return false;
  // Tests the member, not the text, so an empty "today" fails below rather than passing as absent.
  if (!host.contains("today")) return true;
  int32_t y = 0, m = 0, d = 0;
  if (!ParseYmd(today, &y, &m, &d) || y < 1 || m < 1 || m > 12 || d < 1 || d > 31) {
    return reader.Fail(MemberPath(path, "today"), "a date YYYYMMDD is expected");
  }
  // Packs the parts into one decimal number: 2024, 3 and 15 give 20240000 + 300 + 15 = 20240315.
  out->today = y * 10000 + m * 100 + d;
  return true;
}

bool ReadMessageBoxes(Reader& reader, const json& boxes, const std::string& at,
                      RunHostSettings* out) {
  if (!boxes.is_array()) return reader.Fail(at, "a list of answers is expected");
  static const std::map<std::string, int> kAnswers = {
      {"ok", kUiAnswerOk}, {"cancel", kUiAnswerCancel}, {"yes", kUiAnswerYes}, {"no", kUiAnswerNo}};
  for (size_t i = 0; i < boxes.size(); ++i) {
    const json& a = boxes[i];
    auto named = a.is_string() ? kAnswers.find(a.get<std::string>()) : kAnswers.end();
    if (named != kAnswers.end()) {
      out->messageBoxAnswers.push_back(named->second);
      continue;
    }
    int64_t n = 0;
    // An unknown name stops here, so a hexadecimal text is not taken as a number. For other values
    // IntegerValue has already recorded its own error, and Fail keeps that one.
    if (a.is_string() || !reader.IntegerValue(a, ElementPath(at, i), 0, 255, &n)) {
      return reader.Fail(ElementPath(at, i), "ok, cancel, yes, no or a button number");
    }
    out->messageBoxAnswers.push_back(static_cast<int>(n));
  }
  return true;
}

// The JSON type picks the kind: null is a cancelled dialog, a list holds the chosen paths, an
// object a failure code. An empty list is still kFiles, with no paths, and differs from a cancel.
// Paths are appended, so answer has to come in fresh, as ReadHost passes it.
bool ReadDialogAnswer(Reader& reader, const json& a, const std::string& at,
                      RunDialogAnswer* answer) {
  if (a.is_null()) {
    answer->kind = RunDialogAnswer::kCancel;
    return true;
  }
  if (a.is_array()) {
    answer->kind = RunDialogAnswer::kFiles;
    for (size_t p = 0; p < a.size(); ++p) {
      if (!a[p].is_string()) return reader.Fail(ElementPath(at, p), "a path is expected");
      answer->paths.push_back(a[p].get<std::string>());
    }
    return true;
  }
  if (!a.is_object()) return reader.Fail(at, "a list of paths, null (cancelled) or {\"failure\": n}");
  if (!reader.OnlyKeys(a, at, {"failure"})) return false;
  std::optional<int64_t> failure;
  if (!reader.Integer(a, at, "failure", 0, 0xFFFFFFFFll, &failure)) return false;
  if (!failure) return reader.Fail(MemberPath(at, "failure"), "missing");
  answer->kind = RunDialogAnswer::kFailure;
  answer->failure = static_cast<uint32_t>(*failure);
  return true;
}

// Settings that are not given keep what out already holds. The answer lists are appended to in
// order, and may be partly filled when a later element fails.
bool ReadHost(Reader& reader, const json& host, const std::string& path, RunHostSettings* out) {
  if (!reader.Object(host, path)) return false;
  if (!reader.OnlyKeys(host, path, {"decl_error_answer", "oem_code_page", "collation",
                                    "wide_upper_case", "today", "message_boxes",
                                    "file_dialogs"})) {
    return false;
  }
  std::optional<int64_t> answer;
  if (!reader.Integer(host, path, "decl_error_answer", INT32_MIN, INT32_MAX, &answer)) return false;
  if (answer) out->declErrorAnswer = static_cast<int32_t>(*answer);
  if (!ReadCharSettings(reader, host, path, out) || !ReadToday(reader, host, path, out)) {
    return false;
  }
  auto boxes = host.find("message_boxes");
  if (boxes != host.end() &&
      !ReadMessageBoxes(reader, *boxes, MemberPath(path, "message_boxes"), out)) {
    return false;
  }
  auto dialogs = host.find("file_dialogs");
  if (dialogs == host.end()) return true;
  const std::string at = MemberPath(path, "file_dialogs");
  if (!dialogs->is_array()) return reader.Fail(at, "a list of dialog answers is expected");
  for (size_t i = 0; i < dialogs->size(); ++i) {
    RunDialogAnswer dialog;
    if (!ReadDialogAnswer(reader, (*dialogs)[i], ElementPath(at, i), &dialog)) return false;
    out->fileDialogs.push_back(dialog);
  }
  return true;
}

// Binary mode keeps the bytes unchanged, so line and byte positions match the file. An empty file
// succeeds with an empty text and is then refused by ParseJson.
bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return !in.bad();
}

// The library reports errors by exception; they stop here.
bool ParseJson(const std::string& text, json* out, int* line, std::string* reason) {
  try {
    *out = json::parse(text);
    return true;
  } catch (const json::parse_error& e) {
    // e.byte counts from 1 and can lie past the end, so it is reduced by one and capped at the
    // text's size; 0 stays 0. With a newline at byte 2 and the error at byte 7, six characters are
    // searched, one newline is found and the line is 2.
    size_t end = std::min(static_cast<size_t>(e.byte ? e.byte - 1 : 0), text.size());
    *line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
    // The library's text gives the position before the reason; only the part after the first ": "
    // behind "column" is kept. If there is no such place, the whole text is used.
    std::string what = e.what();
    size_t cut = what.find(": ", what.find("column"));
    *reason = "not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
}

}  // namespace

// Finds a key by its label without prefix, ignoring case, and returns its position from 0, or -1.
// An empty label matches nothing, so unlabelled keys cannot be reached this way.
int RunFile::KeyIndex(const std::string& label) const {
  for (size_t i = 0; i < keyLabels.size(); ++i) {
    if (!label.empty() && ::strcasecmp(keyLabels[i].c_str(), label.c_str()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Follows the rule of KeyIndex for memos; Memos also calls it while reading, to find duplicates.
int RunFile::MemoIndex(const std::string& label) const {
  for (size_t i = 0; i < memoLabels.size(); ++i) {
    if (!label.empty() && ::strcasecmp(memoLabels[i].c_str(), label.c_str()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Splits eight digits by position: "20240315" gives 2024, 3 and 15. The ranges of month and day
// are left to the caller, and the outputs are untouched on failure.
bool ParseYmd(const std::string& text, int32_t* year, int32_t* month, int32_t* day) {
  if (text.size() != 8 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  *year = std::stoi(text.substr(0, 4));
  *month = std::stoi(text.substr(4, 2));
  *day = std::stoi(text.substr(6, 2));
  return true;
}

// Accepts either one file as the root object or a "files" list. On false, *error has the message
// and *out may hold files read so far.
bool ReadRunDeclaration(const std::string& path, RunDeclaration* out, std::string* error) {
  std::string text;
  if (!ReadText(path, &text)) {
    *error = path + ": cannot be read";
    return false;
  }
  json root;
  int line = 0;
  std::string reason;
  if (!ParseJson(text, &root, &line, &reason)) {
    *error = path + ":" + std::to_string(line) + ": " + reason;
    return false;
  }
  // Scanned after a successful parse, so the scanner gets well-formed text only; declared before
  // the reader, which refers to it.
  const JsonLines lines = ScanJsonLines(text);
  Reader reader(path, lines);
  // Has to come from the scan, because the parsed tree keeps one value per key and no longer shows
  // the repetition.
  if (!lines.repeatedKey.empty()) {
    *error = path + ":" + std::to_string(lines.repeatedLine) + ": " + lines.repeatedKey +
             ": the key is given twice";
    return false;
  }
  bool ok = reader.Object(root, "");
  const bool several = ok && root.contains("files");
  if (ok && several) {
    ok = reader.OnlyKeys(root, "", {"files", "host"});
    const json& files = root["files"];
    if (ok && (!files.is_array() || files.empty())) {
      ok = reader.Fail("files", "a non-empty list of file objects is expected");
    }
    std::set<std::string> prefixes;
    // ok guards the loop and each step in it, so the first failure ends the reading.
    for (size_t i = 0; ok && i < files.size(); ++i) {
      out->files.emplace_back();
      const std::string at = ElementPath("files", i);
      ok = reader.File(files[i], at, &out->files.back());
      // A list with a single file may leave the prefix out.
      if (ok && files.size() > 1 && out->files.back().prefix.empty()) {
        ok = reader.Fail(MemberPath(at, "prefix"), "missing (USE names each of several files by it)");
      }
      if (ok && !prefixes.insert(out->files.back().prefix).second) {
        ok = reader.Fail(MemberPath(at, "prefix"), "the prefix is used by an earlier file");
      }
      if (ok && files[i].contains("host")) {
        ok = reader.Fail(MemberPath(at, "host"), "\"host\" belongs to the top level");
      }
    }
  } else if (ok) {
    out->files.emplace_back();
    ok = reader.File(root, "", &out->files.back());
  }
  // Both forms keep the host settings at the root, so they are read here once, after the files.
  if (ok && root.contains("host")) ok = ReadHost(reader, root["host"], "host", &out->host);
  if (!ok) *error = reader.error();
  return ok;
}
