/*
 * Translates between the text of a script and the raw bytes of a declared file's record and memo
 * buffers. For a write, FindRunElement turns a label with its indexes into an offset and
 * EncodeRunValue turns the value into exactly as many bytes as one element holds; neither of them
 * writes to the buffer. For display, ShowRecordLine and ShowMemoLine read the host's buffers and
 * return one line of text. Both directions list the elements of a field through ElementsOf, so an
 * index that a shown line prints names the same bytes when a script assigns to it.
 */
#include "tools/run_record.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tools/escape.h"
#include "tools/script_numbers.h"

namespace {

// No dimensions give 1, the single element of a plain field. A dimension of zero or less makes the
// whole product 0.
int64_t Elements(const std::vector<int32_t>& dims) {
  int64_t n = 1;
  for (int32_t d : dims) n *= d > 0 ? d : 0;
  return n;
}

// Every element of a field: its index list (the enclosing array groups' indexes, then its own)
// and its offset.
struct Element {
  std::vector<int64_t> index;
  int64_t offset;
};

// Replaces each element in the list by one copy per index combination of dims, moved on by stride
// each time. With dims {2,3}, n = 4 gives own = [2,2] and adds 4 * stride.
void AddIndexes(const std::vector<int32_t>& dims, int64_t stride, std::vector<Element>* out) {
  if (dims.empty()) return;
  std::vector<Element> grown;
  const int64_t count = Elements(dims);
  for (const Element& e : *out) {
    // A count of 0 leaves the list empty and also keeps the divisions by dims[d] below from
    // meeting a zero.
    for (int64_t n = 0; n < count; ++n) {
      Element next = e;
      int64_t rest = n;
      std::vector<int64_t> own(dims.size());
      // Peels off the last dimension first, because it runs fastest; the + 1 makes script indexes
      // start at 1.
      for (size_t d = dims.size(); d-- > 0;) {
        own[d] = rest % dims[d] + 1;
        rest /= dims[d];
      }
      next.index.insert(next.index.end(), own.begin(), own.end());
      next.offset += n * stride;
      grown.push_back(next);
    }
  }
  *out = std::move(grown);
}

// Starts from the offset in the field's declaration entry, which stands for the first element, and
// adds only strides: the groups' offsets are not added. Indexes are appended group by group and
// then for the field itself, so a field of 3 in a group of 2 gives [1,1], [1,2], [1,3], [2,1] and
// so on.
std::vector<Element> ElementsOf(const RunFile& file, const RunField& field) {
  std::vector<const RunField*> chain;
  // Inserting at the front puts the outermost group first, which is the order its index has in a
  // name.
  for (int p = field.parent; p > 0; p = file.Field(p).parent) chain.insert(chain.begin(), &file.Field(p));
  std::vector<Element> out = {{{}, file.declaration->Entry(field.entry).offset}};
  for (const RunField* group : chain) AddIndexes(group->dims, group->elementSize, &out);
  AddIndexes(field.dims, field.elementSize, &out);
  return out;
}

std::string IndexText(const std::vector<int64_t>& index) {
  if (index.empty()) return "";
  std::string text = "[";
  for (size_t i = 0; i < index.size(); ++i) text += (i ? "," : "") + std::to_string(index[i]);
  return text + "]";
}

bool Inside(const RunFile& file, int64_t offset, int64_t size) {
  return offset >= 0 && size >= 0 && offset + size <= file.host->recordLength;
}

std::string Hex(const uint8_t* bytes, int64_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "x\"";
  for (int64_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out + "\"";
}

// Formats one element by its type. A size that does not fit the type leaves the switch and is
// shown as x"..." bytes, like the types that have no case here.
std::string ShowValue(const RunFile& file, const RunField& field, int64_t offset) {
  const int64_t size = field.elementSize;
  if (!Inside(file, offset, size)) return "?";  // a raw declaration placed it outside the record
  const uint8_t* p = file.host->recordBuffer + offset;
  switch (field.type) {
    case kHostTypeByte:
      if (size == 1) return std::to_string(p[0]);
      break;
    case kHostTypeDate:
      if (size == 4) {
        char text[16];
        // The bytes 1F 0C E8 07 give 20241231: day 31, month 12 and year 0x07E8.
        std::snprintf(text, sizeof text, "%04u%02u%02u", p[2] | (p[3] << 8), p[1], p[0]);
        return text;
      }
      break;
    case kHostTypeLong:
      if (size == 4) {
        int32_t n;
        // A declaration may put the field at an unaligned offset, so the number is copied out and
        // not read through a cast pointer.
        std::memcpy(&n, p, 4);
        return std::to_string(n);
      }
      break;
    case kHostTypeDouble:
      if (size == 8) {
        double d;
        std::memcpy(&d, p, 8);
        char text[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, so 0.1 shows as 0.1.
        auto [end, ec] = std::to_chars(text, text + sizeof text, d);
        return ec == std::errc() ? std::string(text, end) : "?";
      }
      break;
    case kHostTypePictured:
      return EscapeBytes(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(size)));
    default:
      break;
  }
  return Hex(p, size);
}

// LET numbers: up to 2^32 either way; the field's type narrows the range.
bool ParseInteger(const std::string& text, int64_t* out) {
  return ParseScriptNumber(text, 1ull << 32, out);
}

// Gives four bytes: day, month, then the year with its low byte first. The text "0" matches an
// empty branch and leaves all three parts zero, which gives the empty date.
bool EncodeDate(const std::string& text, std::string* bytes) {
  int32_t year = 0, month = 0, day = 0;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    size_t second = text.find('/', slash + 1);
    int64_t d = 0, m = 0, y = 0;
    // The limits are those of the storage, one byte each for day and month and two for the year;
    // the calendar is not consulted. The test for a second slash must come first, since the later
    // substr calls use its position.
    if (second == std::string::npos || !ParseInteger(text.substr(0, slash), &d) ||
        !ParseInteger(text.substr(slash + 1, second - slash - 1), &m) ||
        !ParseInteger(text.substr(second + 1), &y) || d < 0 || d > 255 || m < 0 || m > 255 ||
        y < 0 || y > 65535) {
      return false;
    }
    day = static_cast<int32_t>(d);
    month = static_cast<int32_t>(m);
    year = static_cast<int32_t>(y);
  } else if (text == "0") {
  } else if (!ParseYmd(text, &year, &month, &day)) {
    return false;
  }
  bytes->assign({static_cast<char>(day), static_cast<char>(month), static_cast<char>(year & 0xFF),
                 static_cast<char>(year >> 8)});
  return true;
}

}  // namespace

// Compares the written index list as a whole with those of ElementsOf, so a plain field matches
// only without an index, and an array needs one number for each dimension, those of its groups
// included. On success the field pointer refers into the file's own list and is valid as long as
// that is.
bool FindRunElement(const RunFile& file, const std::string& name, const RunField** field,
                    int32_t* offset, std::string* error) {
  std::string label = name;
  std::vector<int64_t> index;
  size_t open = name.find('[');
  if (open != std::string::npos) {
    if (name.back() != ']') {
      *error = "\"" + name + "\": an index is written [n] or [n,m]";
      return false;
    }
    label = name.substr(0, open);
    std::string list = name.substr(open + 1, name.size() - open - 2);
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      int64_t n = 0;
      // For the last index comma is npos, and substr cuts the resulting huge length at the end of
      // the list.
      if (!ParseInteger(list.substr(start, comma - start), &n)) {
        *error = "\"" + name + "\": an index is written [n] or [n,m]";
        return false;
      }
      index.push_back(n);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // Labels are looked up in upper case, so a script may write them in either case.
  for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = file.fieldByLabel.find(label);
  if (found == file.fieldByLabel.end()) {
    *error = "no field is labelled \"" + label + "\"";
    return false;
  }
  const RunField& f = file.Field(found->second);
  if (f.type == kHostTypeGroup) {
    *error = "\"" + label + "\" is a group: LET sets its members";
    return false;
  }
  for (const Element& e : ElementsOf(file, f)) {
    if (e.index == index) {
      if (!Inside(file, e.offset, f.elementSize)) {
        *error = "\"" + name + "\" lies outside the record buffer";
        return false;
      }
      *field = &f;
      *offset = static_cast<int32_t>(e.offset);
      return true;
    }
  }
  *error = index.empty() ? "\"" + label + "\" is an array: name one element, " + label + "[n]"
                         : "\"" + name + "\": no such element";
  return false;
}

// Raw bytes are handled before the type is looked at, so they suit a field of whatever type. They
// must fill it exactly, except in a string field, where fewer are padded: x"4142" in a field of 4
// gives "AB" and two blanks.
bool EncodeRunValue(const RunField& field, const RunValue& value, std::string* bytes,
                    std::string* error) {
  const size_t size = static_cast<size_t>(field.elementSize);
  if (value.kind == RunValue::kBytes) {
    if (value.text.size() > size || (field.type != kHostTypePictured && value.text.size() != size)) {
      *error = "x\"...\" gives " + std::to_string(value.text.size()) + " bytes for a field of " +
               std::to_string(size);
      return false;
    }
    *bytes = value.text;
    bytes->resize(size, ' ');
    return true;
  }
  if (field.type == kHostTypePictured) {
    if (value.kind != RunValue::kText) {
      *error = "a string field takes a text in quotes";
      return false;
    }
    *bytes = value.text;
    // Also shortens: "ABCDE" in a field of 3 becomes "ABC".
    bytes->resize(size, ' ');
    return true;
  }
  if (value.kind != RunValue::kNumber) {
    *error = "the field takes a number, not a text";
    return false;
  }
  int64_t n = 0;
  switch (field.type) {
    case kHostTypeByte:
      // Signed and unsigned notation are both taken: -1 and 255 store the same byte. A break here
      // goes to the common message at the end.
      if (size != 1 || !ParseInteger(value.text, &n) || n < -128 || n > 255) break;
      *bytes = std::string(1, static_cast<char>(n));
      return true;
    case kHostTypeDate:
      if (size != 4 || !EncodeDate(value.text, bytes)) {
        *error = "a date is written YYYYMMDD or day/month/year";
        return false;
      }
      return true;
    case kHostTypeLong: {
      if (size != 4 || !ParseInteger(value.text, &n) || n < INT32_MIN || n > UINT32_MAX) break;
      // The conversion wraps modulo 2^32, so 4294967295 and -1 give the same four bytes, which
      // ShowValue prints as -1.
      uint32_t word = static_cast<uint32_t>(n);
      bytes->assign(reinterpret_cast<const char*>(&word), 4);
      return true;
    }
    case kHostTypeDouble: {
      double d = 0;
      auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), d);
      // The number must use up the whole text; "1.5x" stops at the x and is refused.
      if (size != 8 || ec != std::errc() || end != value.text.data() + value.text.size()) break;
      bytes->assign(reinterpret_cast<const char*>(&d), 8);
      return true;
    }
    default:
      *error = "a field of this type takes raw bytes x\"...\"";
      return false;
  }
  *error = "\"" + value.text + "\" does not suit a field of type " + std::to_string(field.type) +
           " and size " + std::to_string(size);
  return false;
}

std::string ShowRecordLine(const RunFile& file) {
  std::string line;
  for (const RunField& field : file.fields) {
    // A group has no value of its own; its members are fields in the same list and show
    // themselves.
    if (field.over || field.type == kHostTypeGroup) continue;
    for (const Element& e : ElementsOf(file, field)) {
      if (!line.empty()) line += '\t';
      line += field.label + IndexText(e.index) + "=" + ShowValue(file, field, e.offset);
    }
  }
  return line;
}

// The number counts from 0 and must be a valid one for the file. A missing buffer, a size of 0 or
// a text of blanks alone gives an empty value, and a memo without a label is shown by its number
// from 1, so memo 0 becomes #1.
std::string ShowMemoLine(const RunFile& file, int memo) {
  const HostMemo* m = file.host->memos[memo];
  std::string text;
  if (m->buffer && m->size > 0) {
    text.assign(m->buffer, static_cast<size_t>(static_cast<uint32_t>(m->size)));
    size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
  }
  const std::string& label = file.memoLabels[static_cast<size_t>(memo)];
  return (label.empty() ? "#" + std::to_string(memo + 1) : label) + "=" + EscapeBytes(text);
}
