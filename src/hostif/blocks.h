// The objects shared between the host runtime and the driver: the host's own file, key, memo and
// record-layout objects, which the driver reads, and the driver's control blocks, which the host
// also reads.
//
// Layout rule. In the i386 build every block is byte-packed and every field sits at the offset
// the host expects; the offsets are written beside the fields and checked by static_assert at the
// end of this file, together with the sizes Drv_FCB 245, Drv_FLD 75, Drv_KCB 59, Drv_MCB 41.
// In 64-bit builds the same fields keep the same order with natural alignment and pointer width;
// code reaches every field by name, never by a computed offset. Bytes the host reserves are
// named reservedXX after their offset and stay zero.
//
// One mend to the host's table: the engine flags at Drv_FCB 0x9f hold eight bits and are 16 bits
// wide, so that they end where the open flags at 0xa1 begin (a 4-byte field would overlap them).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
#define Q71_HOST_BLOCK __attribute__((packed))
#define Q71_BYTE_PACKED_BLOCKS 1
#else
#define Q71_HOST_BLOCK
#define Q71_BYTE_PACKED_BLOCKS 0
#endif

struct Drv_FCB;
struct Drv_FLD;
struct Drv_KCB;
struct Drv_MCB;
struct HostKey;
struct HostMemo;
struct HostRecordLayout;
struct DbfFieldDefinition;  // the DBF column list of a file (table engine)
class TraceFile;      // the host's per-file trace log

// ---- Operation codes of the entry CLIPPER --------------------------------------------------

enum OperationCode : int32_t {
  kOpAdd = 0x01,
  kOpBof = 0x02,
  kOpBuildF = 0x03,
  kOpAppend = 0x04,
  kOpBuildKs = 0x05,
  kOpBuildK = 0x06,
  kOpClose = 0x07,
  kOpCopy = 0x09,
  kOpCreate = 0x0a,
  kOpDelete = 0x0b,
  kOpDuplicateF = 0x0c,
  kOpEmpty = 0x0d,
  kOpEof = 0x0e,
  kOpGetK = 0x0f,
  kOpGetFl = 0x10,
  kOpGetKl = 0x11,
  kOpHoldF = 0x12,
  kOpHoldFi = 0x13,
  kOpLockF = 0x14,
  kOpLockFi = 0x15,
  kOpName = 0x17,
  kOpNext = 0x18,
  kOpOpen = 0x19,
  kOpPack = 0x1a,
  kOpPointerF = 0x1b,
  kOpPointerK = 0x1c,
  kOpFlush = 0x1d,
  kOpPut = 0x1e,
  kOpPrevious = 0x1f,
  kOpRecordsF = 0x20,
  kOpRecordsK = 0x21,
  kOpBeginExclusive = 0x23,
  kOpRelease = 0x24,
  kOpRemove = 0x25,
  kOpRename = 0x26,
  kOpEndExclusive = 0x27,
  kOpSetF = 0x29,
  kOpSetFk = 0x2a,
  kOpSetFl = 0x2b,
  kOpSetK = 0x2c,
  kOpSetKk = 0x2d,
  kOpSetKl = 0x2e,
  kOpSetKkl = 0x2f,
  kOpShare = 0x30,
  kOpSkip = 0x31,
  kOpUnlock = 0x32,
  kOpBytes = 0x34,
  kOpPutFl = 0x36,
  kOpStream = 0x38,
  kOpDuplicateK = 0x39,
  kOpWatch = 0x3a,
  kOpSend = 0x3c,
  kOpPositionF = 0x3d,
  kOpPositionK = 0x3e,
  kOpResetF = 0x3f,
  kOpResetK = 0x40,
  kOpNoMemo = 0x41,
  kOpRegetF = 0x42,
  kOpRegetK = 0x43,
  kOpPropSet = 0x47,
  kOpPropGet = 0x48,
  kOpKeyInUse = 0x49,
  kOpQuiet = 0x4a,  // answers 0 at once, without locks or state handling
  kOpText4F = 0x4f,  // answers 80 with an empty text
  kOpClearRec = 0x52,
  kOpKeyPropSet = 0x55,
  kOpKeyPropGet = 0x56,
  kOpEntryPoint = 0x5b,
  kOpNoOp5C = 0x5c,
  kOpNoOp5D = 0x5d,
  kOpRecordsGt = 0x5f,
  kOpText60 = 0x60,  // answers 80 with an empty text
  kOpGetState = 0x62,
  kOpRestoreState = 0x63,
  kOpFreeState = 0x66,
  kOpDestroy = 0x68,
  kOpProbe = 0x6b,
  kOpNoOp6C = 0x6c,
};
constexpr int32_t kOperationCodeLimit = 0x70;  // every code the driver knows is below this

// Host codes the frame produces itself.
constexpr int32_t kHostOk = 0;
constexpr int32_t kHostAlreadyReported = -1;  // the error is set already; not set again
constexpr int32_t kHostFileNotFound = 2;
constexpr int32_t kHostNoMemory = 8;
constexpr int32_t kHostSequenceEnd = 33;
constexpr int32_t kHostNotOpen = 37;
constexpr int32_t kHostBadName = 45;  // also: a malformed text from the host (see dispatcher.h)
constexpr int32_t kHostBadKey = 46;   // also: a null key argument or a key of no block
constexpr int32_t kHostBadStructure = 47;
constexpr int32_t kHostAlreadyOpen = 52;
constexpr int32_t kHostBadDeclaration = 75;
constexpr int32_t kHostNotSupported = 80;
constexpr int32_t kHostFileSystem = 90;
constexpr int32_t kHostNoRemoteDriver = 95;
constexpr int32_t kHostNoRemoteFile = 96;

// ---- Texts ---------------------------------------------------------------------------------

// A text as the host passes it: pointer and length. The length -1 means NUL-terminated; -2
// means the first byte holds the length and the text follows it.
struct HostText {
  const char* text;
  int32_t length;
};
constexpr int32_t kTextNulTerminated = -1;
constexpr int32_t kTextLengthByte = -2;

// ---- Host objects ---------------------------------------------------------------------------

// HostFile attribute bits (HostFile 0x3e).
constexpr uint8_t kFileAttrCreate = 0x04;      // the file may be created
constexpr uint8_t kFileAttrNoSlotLock = 0x10;  // the slot needs no SlotLock
constexpr uint8_t kFileAttrOem = 0x20;         // character data kept in the OEM character set
constexpr uint8_t kFileAttrCopied = 0x7e;      // bits 0x02-0x40, copied into Drv_FCB 0x10
// HostFile link bits (HostFile 0x3f).
constexpr uint8_t kFileLinkRemote = 0x01;   // linked to a remote file
constexpr uint8_t kFileLinkNoTrace = 0x02;  // write no per-operation trace line

struct Q71_HOST_BLOCK HostFile {
  uint8_t reserved00[12];       // 0x00 the host's
  Drv_FCB* slot;                // 0x0c the driver's block (under SlotLock unless attr 0x10)
  const char* name;             // 0x10 file name
  int32_t nameLength;           // 0x14 (-1 NUL-terminated, -2 length byte)
  const char* driverString;     // 0x18 the options
  int32_t driverStringLength;   // 0x1c
  const char* extraText;        // 0x20 a further text kept by the driver
  int32_t extraTextLength;      // 0x24
  uint8_t* recordBuffer;        // 0x28 the application's record
  int32_t recordLength;         // 0x2c
  HostRecordLayout* layout;     // 0x30 record-layout descriptor (read through ClassDesc)
  HostKey** keys;               // 0x34
  HostMemo** memos;             // 0x38
  uint8_t keyCount;             // 0x3c keys and indexes
  uint8_t memoCount;            // 0x3d
  uint8_t attributes;           // 0x3e kFileAttr*
  uint8_t linkBits;             // 0x3f kFileLink*
  int32_t reactivate;           // 0x40 non-zero: re-activate after a successful CLOSE/DESTROY
  int32_t word44;               // 0x44 the host's (read by a property)
};

// HostKey attribute bits (HostKey 0x14).
constexpr uint32_t kKeyAttrDuplicates = 0x01;
constexpr uint32_t kKeyAttrCopied = 0x1e;  // bits 0x02-0x10
constexpr uint32_t kKeyAttrIndex = 0x4000;  // an INDEX: not maintained on writes

struct Q71_HOST_BLOCK HostKey {
  const char* name;             // 0x00 key file name (NAME attribute)
  int32_t nameLength;           // 0x04
  const char* label;            // 0x08
  int32_t labelLength;          // 0x0c
  Drv_KCB* slot;                // 0x10 the key's Drv_KCB, written by the driver
  uint32_t attributes;          // 0x14 kKeyAttr*
  uint8_t componentCount;       // 0x18
  // 0x19 signed 1-based field numbers, negative = descending. HostKey is variable-length:
  // allocate it with room for its components, never embed it in another object.
  int32_t components[];
};

struct Q71_HOST_BLOCK HostMemo {
  const char* name;             // 0x00 NAME
  int32_t nameLength;           // 0x04
  const char* label;            // 0x08
  int32_t labelLength;          // 0x0c
  char* buffer;                 // 0x10 allocated and written by the driver
  Drv_MCB* slot;                // 0x14 the memo's Drv_MCB, written by the driver
  uint8_t ordinal;              // 0x18 1-based, written by the driver
  uint8_t attributes;           // 0x19 (0x02 and 0x04 are refused)
  int32_t size;                 // 0x1a memo size in bytes
};

// Host type codes of record-layout entries, with the host storage of a field of the type.
enum HostType : uint8_t {
  kHostTypeByte = 0x01,      // one byte (a logical)
  kHostTypeDate = 0x04,      // 4 bytes: day, month, year as unsigned 16-bit
  kHostTypeLong = 0x06,      // 32-bit integer (also the LONG of a memo block number)
  kHostTypeDouble = 0x09,    // 8-byte double
  kHostTypeDecimalA = 0x0a,  // decimal kinds, converted through a picture
  kHostTypeDecimalB = 0x0b,
  kHostTypePictured = 0x12,  // fixed-length character data of the field's size
  kHostTypeGroup = 0x16,     // a group of the entries that follow
};
constexpr int kLayoutMaxDimensions = 20;

// One entry of the record-layout descriptor. Entry 0 describes the record itself (a group),
// entries 1..NFields its fields and groups in declaration order, members after their group.
struct Q71_HOST_BLOCK HostLayoutEntry {
  int32_t offset;                         // 0x00 offset in the record
  int32_t elementSize;                    // 0x04
  uint8_t reserved08[4];                  // 0x08 the host's
  const char* label;                      // 0x0c NUL-terminated
  const char* name;                       // 0x10 NAME, NUL-terminated
  const char* picture;                    // 0x14 NUL-terminated
  int32_t memberCount;                    // 0x18 for a group
  uint8_t reserved1c[4];                  // 0x1c the host's
  int32_t dimensions[kLayoutMaxDimensions];  // 0x20
  uint8_t dimensionCount;                 // 0x70
  uint8_t reserved71;                     // 0x71
  uint8_t type;                           // 0x72 HostType
};

// The record-layout descriptor (HostFile 0x30): the host's, read only through ClassDesc.
struct HostRecordLayout {
  int32_t fieldCount;         // entries 1..fieldCount follow entry 0
  HostLayoutEntry* entries;   // fieldCount + 1 entries
};

// ---- Driver control blocks ------------------------------------------------------------------

// One key component: the field and a 32-bit descending flag (1 = descending).
struct Q71_HOST_BLOCK KeyComponent {
  Drv_FLD* field;
  int32_t descending;
};

// Drv_KCB flag bits (0x14).
constexpr uint8_t kKeyFlagDuplicates = 0x01;
constexpr uint8_t kKeyFlagIndex = 0x20;
constexpr uint8_t kKeyFlagDynamic = 0x40;
// Drv_KCB state bits (0x21).
constexpr uint8_t kKeyStateOpen = 0x01;
constexpr uint8_t kKeyStateResearch = 0x08;
constexpr uint8_t kKeyStateComposite = 0x10;

struct Q71_HOST_BLOCK Drv_KCB {
  Drv_FCB* owner;               // 0x00
  char* fileName;               // 0x04 key file name, or null
  char* label;                  // 0x08
  KeyComponent* components;     // 0x0c
  int32_t componentCount;       // 0x10
  uint8_t flags;                // 0x14 kKeyFlag*
  uint8_t reserved15[4];        // 0x15
  int32_t ordinal;              // 0x19 0-based
  HostKey* hostKey;             // 0x1d
  uint8_t state;                // 0x21 kKeyState*
  int32_t index;                // 0x22 engine handle of the open NTX index (valid with kKeyStateOpen)
  char* indexFileName;          // 0x26 or null until derived
  int32_t keyType;              // 0x2a 'C', 'D', 'N' or 0
  char* expression;             // 0x2e or null
  int32_t keyLength;            // 0x32
  uint8_t lowestRule;           // 0x36
  uint8_t* marks;               // 0x37 one byte per component
};

// Drv_MCB flag bits (0x1c).
constexpr uint8_t kMemoFlagTenChars = 0x01;
constexpr uint8_t kMemoFlagLoadPending = 0x02;

struct Q71_HOST_BLOCK Drv_MCB {
  char* name;                   // 0x00
  char* label;                  // 0x04
  char* buffer;                 // 0x08 same buffer as HostMemo 0x10
  int32_t size;                 // 0x0c
  uint32_t attributes;          // 0x10 HostMemo 0x19; 0x02 bytes rather than text
  Drv_FCB* owner;               // 0x14
  HostMemo* hostMemo;           // 0x18
  uint8_t flags;                // 0x1c kMemoFlag*
  char* pointerField;           // 0x1d the memo's pointer field in the record buffer
  int32_t block;                // 0x21 block number in the DBT
  int32_t column;               // 0x25 DBF column of the pointer field
};

struct Q71_HOST_BLOCK Drv_FLD {
  uint8_t type;                 // 0x00 HostType
  int32_t offset;               // 0x01 in the record buffer
  char* dbfName;                // 0x05 NAME when not empty, else the label
  char* label;                  // 0x09
  char* name;                   // 0x0d NAME, may be empty
  int32_t memberCount;          // 0x11 for a group
  int32_t elements;             // 0x15 product of the dimensions
  int32_t totalSize;            // 0x19
  int32_t over;                 // 0x1d 1: lies over storage of an earlier field
  int32_t overEntry;            // 0x21 1-based entry it lies over, or 0
  int32_t ordinal;              // 0x25 0-based
  uint8_t nameFromLabel;        // 0x29
  int32_t elementSize;          // 0x2a type 0x12
  char* picture;                // 0x2e type 0x12
  uint8_t reserved32;           // 0x32
  int32_t column;               // 0x33 0-based DBF column, -1 for groups and OVER fields
  int32_t dbfType;              // 0x37 letter, 0 until decided
  int32_t dbfLength;            // 0x3b
  int32_t dbfDecimals;          // 0x3f
  char* conversionPicture;      // 0x43 types 0x0a and 0x0b
  Drv_MCB* memo;                // 0x47 the memo whose pointer field this is
};

// Drv_FCB attribute bits (0x10), copied from HostFile 0x3e shifted down by one.
constexpr uint8_t kFcbAttrCreate = 0x02;
constexpr uint8_t kFcbAttrOem = 0x10;
// Drv_FCB per-call flags (0x41), set by drv_check_state.
constexpr uint32_t kCallClearError = 0x01;
constexpr uint32_t kCallClearFetch = 0x02;
constexpr uint32_t kCallRecordOp = 0x04;
constexpr uint32_t kCallRecordFetch = 0x10;
constexpr uint32_t kCallDropResync = 0x20;
// Drv_FCB file status word (0x45).
constexpr uint32_t kStatusOpen = 0x0001;
constexpr uint32_t kStatusCurrent = 0x0002;
constexpr uint32_t kStatusStreaming = 0x0008;
constexpr uint32_t kStatusLocked = 0x0010;
constexpr uint32_t kStatusWriteAccess = 0x0040;
constexpr uint32_t kStatusDenyWrite = 0x0080;
constexpr uint32_t kStatusWatchPending = 0x0200;
constexpr uint32_t kStatusWatched = 0x0400;
constexpr uint32_t kStatusHoldPending = 0x0800;
constexpr uint32_t kStatusHeld = 0x1000;
constexpr uint32_t kStatusHost4000 = 0x4000;
constexpr uint32_t kStatusRefuseBuild = 0x8000;
// Drv_FCB 0x49: texts set by a property, not refreshed from the HostFile.
constexpr uint32_t kPropSetFileName = 0x01;
constexpr uint32_t kPropSetExtraText = 0x02;
constexpr uint32_t kPropSetDriverString = 0x04;
// Drv_FCB engine flags (0x9f).
constexpr uint16_t kEngineExtErrors = 0x01;
constexpr uint16_t kEngineMemoOpen = 0x02;
constexpr uint16_t kEngineNoMemo = 0x04;
constexpr uint16_t kEngineMemosLoaded = 0x08;
constexpr uint16_t kEngineHoldPreLock = 0x10;
constexpr uint16_t kEngineFileLocked = 0x20;
constexpr uint16_t kEngineWatchNext = 0x40;
constexpr uint16_t kEngineReadDeleted = 0x80;

struct DrvReg;

struct Q71_HOST_BLOCK Drv_FCB {
  // Head shared with the host's services: offsets fixed up to 0x9e.
  char* fileName;               // 0x00 used for every disk name of the file set
  char* baseName;               // 0x04 set by the dictionary import
  char* extraText;              // 0x08 from HostFile 0x20/0x24
  char* driverString;           // 0x0c from HostFile 0x18/0x1c
  uint8_t attributes;           // 0x10 kFcbAttr*
  uint8_t* recordBuffer;        // 0x11 HostFile 0x28
  int32_t recordLength;         // 0x15 HostFile 0x2c
  Drv_MCB* memos;               // 0x19
  int32_t memoCount;            // 0x1d
  Drv_KCB* keys;                // 0x21
  int32_t keyCount;             // 0x25
  Drv_FLD* fields;              // 0x29
  int32_t fieldCount;           // 0x2d
  int32_t accessMode;           // 0x31 of the last successful OPEN or SHARE
  int32_t lastOp;               // 0x35
  int32_t lastResult;           // 0x39
  int32_t lastFetchOp;          // 0x3d
  uint32_t callFlags;           // 0x41 kCall*, set by drv_check_state
  uint32_t status;              // 0x45 kStatus*
  uint32_t propertySet;         // 0x49 kPropSet*
  int32_t lastError;            // 0x4d
  TraceFile* trace;             // 0x51 shared, reference-counted
  uint8_t destroyPending;       // 0x55
  uint8_t reserved56[4];        // 0x56
  Drv_KCB* hostKeyBlock;        // 0x5a read by a property
  uint8_t reserved5e[8];        // 0x5e
  uint16_t holdPriority;        // 0x66 property 29446, for the host
  uint16_t hostValue68;         // 0x68 read by a property
  char* remoteName;             // 0x6a
  const DrvReg* registration;   // 0x6e
  HostFile* hostFile;           // 0x72
  Drv_KCB* currentKey;          // 0x76 key of the current sequence, null for record order
  char* savedPosition;          // 0x7a after the last NEXT or PREVIOUS
  int32_t savedPositionLength;  // 0x7e
  char* resyncPosition;         // 0x82 left by RESTORESTATE
  int32_t resyncLength;         // 0x86
  char* resetPosition;          // 0x8a of the last RESETf or RESETk
  int32_t resetLength;          // 0x8e
  int32_t holdSeconds;          // 0x92 of the last HOLDf (-1) or HOLDfi
  HostKey* setFkKey;            // 0x96 of the last SETfk
  int32_t setRecordNumber;      // 0x9a of the last SETfl, SETkl or SETkkl
  uint8_t rebuild;              // 0x9e set by the host
  // The driver's part.
  uint16_t engineFlags;         // 0x9f kEngine* (16 bits wide: see the note at the top)
  int32_t optionOpenFlags;      // 0xa1 default 6
  int32_t table;                // 0xa5 engine handle of the open DBF table (valid while open)
  int32_t lastOpenFlags;        // 0xa9
  int32_t buffers;              // 0xad BUFFERS option
  uint8_t* recordImage;         // 0xb1
  int32_t recordImageLength;    // 0xb5
  uint8_t* watchImage;          // 0xb9
  int32_t watchedRecord;        // 0xbd
  char* memoFileName;           // 0xc1
  int32_t memo;                 // 0xc5 engine handle of the open DBT (valid with kEngineMemoOpen)
  int32_t currentRecord;        // 0xc9
  int32_t sequenceRecord;       // 0xcd
  Drv_KCB* sequenceKey;         // 0xd1
  char* sequenceKeyValue;       // 0xd5
  int32_t sequenceKeyCapacity;  // 0xd9
  int32_t readHoldSeconds;      // 0xdd
  int32_t heldRecord;           // 0xe1
  uint8_t* scratch;             // 0xe5
  int32_t scratchCapacity;      // 0xe9
  DbfFieldDefinition* columns;        // 0xed
  int32_t columnCount;          // 0xf1
};

#if Q71_BYTE_PACKED_BLOCKS
#define Q71_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
Q71_AT(HostFile, slot, 0x0c);
Q71_AT(HostFile, name, 0x10);
Q71_AT(HostFile, nameLength, 0x14);
Q71_AT(HostFile, driverString, 0x18);
Q71_AT(HostFile, driverStringLength, 0x1c);
Q71_AT(HostFile, extraText, 0x20);
Q71_AT(HostFile, extraTextLength, 0x24);
Q71_AT(HostFile, recordBuffer, 0x28);
Q71_AT(HostFile, recordLength, 0x2c);
Q71_AT(HostFile, layout, 0x30);
Q71_AT(HostFile, keys, 0x34);
Q71_AT(HostFile, memos, 0x38);
Q71_AT(HostFile, keyCount, 0x3c);
Q71_AT(HostFile, memoCount, 0x3d);
Q71_AT(HostFile, attributes, 0x3e);
Q71_AT(HostFile, linkBits, 0x3f);
Q71_AT(HostFile, reactivate, 0x40);
Q71_AT(HostFile, word44, 0x44);

Q71_AT(HostKey, name, 0x00);
Q71_AT(HostKey, nameLength, 0x04);
Q71_AT(HostKey, label, 0x08);
Q71_AT(HostKey, labelLength, 0x0c);
Q71_AT(HostKey, slot, 0x10);
Q71_AT(HostKey, attributes, 0x14);
Q71_AT(HostKey, componentCount, 0x18);
Q71_AT(HostKey, components, 0x19);

Q71_AT(HostMemo, name, 0x00);
Q71_AT(HostMemo, nameLength, 0x04);
Q71_AT(HostMemo, label, 0x08);
Q71_AT(HostMemo, labelLength, 0x0c);
Q71_AT(HostMemo, buffer, 0x10);
Q71_AT(HostMemo, slot, 0x14);
Q71_AT(HostMemo, ordinal, 0x18);
Q71_AT(HostMemo, attributes, 0x19);
Q71_AT(HostMemo, size, 0x1a);

Q71_AT(HostLayoutEntry, offset, 0x00);
Q71_AT(HostLayoutEntry, elementSize, 0x04);
Q71_AT(HostLayoutEntry, label, 0x0c);
Q71_AT(HostLayoutEntry, name, 0x10);
Q71_AT(HostLayoutEntry, picture, 0x14);
Q71_AT(HostLayoutEntry, memberCount, 0x18);
Q71_AT(HostLayoutEntry, dimensions, 0x20);
Q71_AT(HostLayoutEntry, dimensionCount, 0x70);
Q71_AT(HostLayoutEntry, type, 0x72);

static_assert(sizeof(KeyComponent) == 8);

Q71_AT(Drv_KCB, owner, 0x00);
Q71_AT(Drv_KCB, fileName, 0x04);
Q71_AT(Drv_KCB, label, 0x08);
Q71_AT(Drv_KCB, components, 0x0c);
Q71_AT(Drv_KCB, componentCount, 0x10);
Q71_AT(Drv_KCB, flags, 0x14);
Q71_AT(Drv_KCB, ordinal, 0x19);
Q71_AT(Drv_KCB, hostKey, 0x1d);
Q71_AT(Drv_KCB, state, 0x21);
Q71_AT(Drv_KCB, index, 0x22);
Q71_AT(Drv_KCB, indexFileName, 0x26);
Q71_AT(Drv_KCB, keyType, 0x2a);
Q71_AT(Drv_KCB, expression, 0x2e);
Q71_AT(Drv_KCB, keyLength, 0x32);
Q71_AT(Drv_KCB, lowestRule, 0x36);
Q71_AT(Drv_KCB, marks, 0x37);
static_assert(sizeof(Drv_KCB) == 59);

Q71_AT(Drv_MCB, name, 0x00);
Q71_AT(Drv_MCB, label, 0x04);
Q71_AT(Drv_MCB, buffer, 0x08);
Q71_AT(Drv_MCB, size, 0x0c);
Q71_AT(Drv_MCB, attributes, 0x10);
Q71_AT(Drv_MCB, owner, 0x14);
Q71_AT(Drv_MCB, hostMemo, 0x18);
Q71_AT(Drv_MCB, flags, 0x1c);
Q71_AT(Drv_MCB, pointerField, 0x1d);
Q71_AT(Drv_MCB, block, 0x21);
Q71_AT(Drv_MCB, column, 0x25);
static_assert(sizeof(Drv_MCB) == 41);

Q71_AT(Drv_FLD, type, 0x00);
Q71_AT(Drv_FLD, offset, 0x01);
Q71_AT(Drv_FLD, dbfName, 0x05);
Q71_AT(Drv_FLD, label, 0x09);
Q71_AT(Drv_FLD, name, 0x0d);
Q71_AT(Drv_FLD, memberCount, 0x11);
Q71_AT(Drv_FLD, elements, 0x15);
Q71_AT(Drv_FLD, totalSize, 0x19);
Q71_AT(Drv_FLD, over, 0x1d);
Q71_AT(Drv_FLD, overEntry, 0x21);
Q71_AT(Drv_FLD, ordinal, 0x25);
Q71_AT(Drv_FLD, nameFromLabel, 0x29);
Q71_AT(Drv_FLD, elementSize, 0x2a);
Q71_AT(Drv_FLD, picture, 0x2e);
Q71_AT(Drv_FLD, column, 0x33);
Q71_AT(Drv_FLD, dbfType, 0x37);
Q71_AT(Drv_FLD, dbfLength, 0x3b);
Q71_AT(Drv_FLD, dbfDecimals, 0x3f);
Q71_AT(Drv_FLD, conversionPicture, 0x43);
Q71_AT(Drv_FLD, memo, 0x47);
static_assert(sizeof(Drv_FLD) == 75);

Q71_AT(Drv_FCB, fileName, 0x00);
Q71_AT(Drv_FCB, baseName, 0x04);
Q71_AT(Drv_FCB, extraText, 0x08);
Q71_AT(Drv_FCB, driverString, 0x0c);
Q71_AT(Drv_FCB, attributes, 0x10);
Q71_AT(Drv_FCB, recordBuffer, 0x11);
Q71_AT(Drv_FCB, recordLength, 0x15);
Q71_AT(Drv_FCB, memos, 0x19);
Q71_AT(Drv_FCB, memoCount, 0x1d);
Q71_AT(Drv_FCB, keys, 0x21);
Q71_AT(Drv_FCB, keyCount, 0x25);
Q71_AT(Drv_FCB, fields, 0x29);
Q71_AT(Drv_FCB, fieldCount, 0x2d);
Q71_AT(Drv_FCB, accessMode, 0x31);
Q71_AT(Drv_FCB, lastOp, 0x35);
Q71_AT(Drv_FCB, lastResult, 0x39);
Q71_AT(Drv_FCB, lastFetchOp, 0x3d);
Q71_AT(Drv_FCB, callFlags, 0x41);
Q71_AT(Drv_FCB, status, 0x45);
Q71_AT(Drv_FCB, propertySet, 0x49);
Q71_AT(Drv_FCB, lastError, 0x4d);
Q71_AT(Drv_FCB, trace, 0x51);
Q71_AT(Drv_FCB, destroyPending, 0x55);
Q71_AT(Drv_FCB, hostKeyBlock, 0x5a);
Q71_AT(Drv_FCB, holdPriority, 0x66);
Q71_AT(Drv_FCB, hostValue68, 0x68);
Q71_AT(Drv_FCB, remoteName, 0x6a);
Q71_AT(Drv_FCB, registration, 0x6e);
Q71_AT(Drv_FCB, hostFile, 0x72);
Q71_AT(Drv_FCB, currentKey, 0x76);
Q71_AT(Drv_FCB, savedPosition, 0x7a);
Q71_AT(Drv_FCB, savedPositionLength, 0x7e);
Q71_AT(Drv_FCB, resyncPosition, 0x82);
Q71_AT(Drv_FCB, resyncLength, 0x86);
Q71_AT(Drv_FCB, resetPosition, 0x8a);
Q71_AT(Drv_FCB, resetLength, 0x8e);
Q71_AT(Drv_FCB, holdSeconds, 0x92);
Q71_AT(Drv_FCB, setFkKey, 0x96);
Q71_AT(Drv_FCB, setRecordNumber, 0x9a);
Q71_AT(Drv_FCB, rebuild, 0x9e);
Q71_AT(Drv_FCB, engineFlags, 0x9f);
Q71_AT(Drv_FCB, optionOpenFlags, 0xa1);
Q71_AT(Drv_FCB, table, 0xa5);
Q71_AT(Drv_FCB, lastOpenFlags, 0xa9);
Q71_AT(Drv_FCB, buffers, 0xad);
Q71_AT(Drv_FCB, recordImage, 0xb1);
Q71_AT(Drv_FCB, recordImageLength, 0xb5);
Q71_AT(Drv_FCB, watchImage, 0xb9);
Q71_AT(Drv_FCB, watchedRecord, 0xbd);
Q71_AT(Drv_FCB, memoFileName, 0xc1);
Q71_AT(Drv_FCB, memo, 0xc5);
Q71_AT(Drv_FCB, currentRecord, 0xc9);
Q71_AT(Drv_FCB, sequenceRecord, 0xcd);
Q71_AT(Drv_FCB, sequenceKey, 0xd1);
Q71_AT(Drv_FCB, sequenceKeyValue, 0xd5);
Q71_AT(Drv_FCB, sequenceKeyCapacity, 0xd9);
Q71_AT(Drv_FCB, readHoldSeconds, 0xdd);
Q71_AT(Drv_FCB, heldRecord, 0xe1);
Q71_AT(Drv_FCB, scratch, 0xe5);
Q71_AT(Drv_FCB, scratchCapacity, 0xe9);
Q71_AT(Drv_FCB, columns, 0xed);
Q71_AT(Drv_FCB, columnCount, 0xf1);
static_assert(sizeof(Drv_FCB) == 245);
#undef Q71_AT
#endif
