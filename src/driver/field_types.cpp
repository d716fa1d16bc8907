/*
 * Chooses a DBF type for a host field, or judges a column that already exists, with the host type
 * leading in both cases. Both paths read pictures through the same parsers, so a picture means the
 * same at creation and at opening. The field itself is not changed; results leave through the
 * parsed name or the return code.
 */
#include "driver/field_types.h"

#include "driver/decl_reports.h"
#include "driver/memo_pairing.h"
#include "table/dbf_table.h"

namespace {

bool NamedLikeAMemo(const Drv_FCB* file, const std::string& name) {
  return FindMemoNamed(file, name) != nullptr;
}

bool IsNumericColumn(char type) { return type == 'N' || type == 'F'; }

}  // namespace

int32_t HostFieldSize(const Drv_FLD* field) { return field->totalSize; }

bool IsDecimalHostType(uint8_t type) {
  return type == kHostTypeDecimalA || type == kHostTypeDecimalB;
}

// The name in *parsed must be filled in beforehand, because the memo lookups use it; it is only
// read here.
int32_t DeriveFieldType(const Drv_FCB* file, const Drv_FLD* field, ParsedFieldName* parsed) {
  const int32_t size = HostFieldSize(field);
  const char* picture = field->picture;
  // Cleared first because only the numeric picture and the double set decimals below.
  parsed->decimals = 0;
  switch (field->type) {
    case kHostTypePictured: {
      int32_t length = 0, decimals = 0;
      if (picture && picture[0]) {
        if (IsDatePicture(picture)) {
          parsed->type = 'D';
          parsed->length = kDbfDateLength;
        } else if (ParseNumericPicture(picture, &length, &decimals)) {
          parsed->type = 'N';
          parsed->length = length;
          parsed->decimals = decimals;
          // The column values are already filled in when this is refused: "N8.2" on a 10-byte
          // field leaves N 8,2 beside the 700.
          if (length != size) return kDeclBadNameForm;
        } else {
          parsed->type = 'C';
          parsed->length = size;
        }
      } else if (NamedLikeAMemo(file, parsed->name)) {
        parsed->type = 'M';
        parsed->length = size;
      } else {
        parsed->type = 'C';
        parsed->length = size;
      }
      return 0;
    }
    case kHostTypeByte:
      parsed->type = 'L';
      parsed->length = kDbfLogicalLength;
      return 0;
    case kHostTypeDate:
      parsed->type = 'D';
      parsed->length = kDbfDateLength;
      return 0;
    case kHostTypeLong:
      parsed->type = 'M';
      parsed->length = kDbfMemoLength;
      return NamedLikeAMemo(file, parsed->name) ? 0 : kDeclNoPairing;
    case kHostTypeDouble:
      parsed->type = 'N';
      parsed->length = 9;
      parsed->decimals = 2;
      return 0;
    default:
      parsed->type = 0;
      return 0;
  }
}

int32_t CheckFieldType(const Drv_FLD* field, char dbfType, int32_t dbfLength,
                       int32_t dbfDecimals) {
  switch (field->type) {
    case kHostTypePictured: {
      // This comes before the picture tests, so a field that is too short answers 700 even if its
      // picture is wrong too. C columns are exempt, since the transfer cuts or pads their text.
      if (dbfType != 'C' && HostFieldSize(field) < dbfLength) return kDeclBadNameForm;
      const char* picture = field->picture;
      if (!picture || !picture[0]) return 0;
      if (dbfType == 'C') return 0;
      if (picture[0] == 'D' || picture[0] == 'd')
        return dbfType == 'D' && IsDatePicture(picture) ? 0 : kDeclBadPicture;
      if (picture[0] == 'N' || picture[0] == 'n') {
        int32_t length = 0, decimals = 0;
        // All parts must agree: "N8.2" passes for an N or F column of length 8 with 2 decimals,
        // but not for 9,2.
        bool fits = ParseNumericPicture(picture, &length, &decimals) && IsNumericColumn(dbfType) &&
                    length == dbfLength && decimals == dbfDecimals;
        return fits ? 0 : kDeclBadPicture;
      }
      return kDeclBadPicture;
    }
    case kHostTypeByte: return dbfType == 'L' ? 0 : kDeclBadNameForm;
    case kHostTypeDate: return dbfType == 'D' ? 0 : kDeclBadNameForm;
    case kHostTypeLong: return dbfType == 'M' ? 0 : kDeclBadNameForm;
    case kHostTypeDouble:
    case kHostTypeDecimalA:
    case kHostTypeDecimalB:
      return IsNumericColumn(dbfType) ? 0 : kDeclBadNameForm;
    // An unknown host type gets no verdict here, so 0 does not mean that its values convert.
    default:
      return 0;
  }
}
