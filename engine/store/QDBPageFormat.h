// The fixed layout of a database file: the file header, the password-check
// and lock blocks, the object-ID counter, the 40-byte page header and the
// page type codes. docs/file-format.md describes the same layout in prose.
// Store layer; calls only the error helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qdb {

// File areas, relative to the base position H.
constexpr int64_t kFileHeaderSize = 76;
constexpr int64_t kCheckBlockSize = 280;
constexpr int64_t kLockBlockSize = 20;
constexpr int64_t kObjectIdCounterSize = 4;
constexpr int64_t kCheckBlockOffset = 76;
constexpr int64_t kLockBlockOffset = 356;
constexpr int64_t kObjectIdCounterOffset = 376;
constexpr int64_t kFirstPageOffset = 380;

// Bytes of the lock block that serve as lock targets.
constexpr int64_t kTablesLockByteOffset = 3;
constexpr int64_t kDatabaseLockByteOffset = 4;

constexpr char kFileSignature[] = "TAMARACKDATABASE";
constexpr size_t kFileSignatureSize = 16;
constexpr double kFileVersion = 5.01;
constexpr double kOldFormatVersion = 2.99;  // files below this are of the old format

// Offset of the State byte in the file header.
constexpr int64_t kHeaderStateOffset = 42;
constexpr uint8_t kStateConsistent = 2;
constexpr uint8_t kStateCommitting = 1;

constexpr uint16_t kDefaultPageSize = 4096;
constexpr uint16_t kDefaultPagesPerExtent = 8;
// The smallest page that still holds a page header and an internal-file
// header (40 + 10 bytes); larger limits are set by the callers that need them.
constexpr uint16_t kMinPageSize = 64;

// The 40-byte page header.
constexpr int kPageHeaderSize = 40;
constexpr int kPageSignatureOffset = 0;
constexpr int kPageVersionOffset = 4;
constexpr int kPageTypeOffset = 8;
constexpr int kPageNextPageOffset = 10;
constexpr int kPageDataCrcOffset = 14;
constexpr int kPageCryptoAlgorithmOffset = 20;
constexpr int kPageOwnerTableOffset = 22;
constexpr int kPageReserved26Offset = 26;
// A reserved header byte that serves only as a lock target: a page taken by
// a transaction that has not committed yet is locked there, so that other
// processes do not take it too.
constexpr int kPageReservationLockOffset = 18;
constexpr char kPageSignature[] = "QDBP";

constexpr int32_t kNoPage = -1;
// PageVersion values: versions in use run 0 .. kMaxPageVersion and wrap.
constexpr int32_t kMaxPageVersion = 2147483644;
constexpr int32_t kPageVersionWrap = 2147483645;
constexpr int32_t kFreedPageVersion = 2147483647;
constexpr int32_t kMaxRandomPageVersion = 1073741822;

enum class TQDBPageType : uint16_t {
    Unknown = 0,
    Empty = 1,
    EAM = 2,
    PFS = 3,
    FileSystemDirectory = 4,
    ActiveSessionList = 5,
    TableList = 6,
    TableLocks = 7,
    TableMetaData = 8,
    TableMostUpdated = 9,
    TableRecord = 10,
    TableBlob = 11,
    TableIndex = 12,
};
constexpr uint16_t kAnyPageType = 255;

inline constexpr uint16_t PageTypeCode(TQDBPageType t) {
    return static_cast<uint16_t>(t);
}

// "Unknown Page" ... "TableIndex Page"; raises 30382 "Unknown Page Type: (%d)"
// for a code above 12.
std::string PageTypeName(uint16_t code);
// Raises "Wrong page type. Found '%s', but wanted: '%s'" with the given code
// when found differs from wanted.
void CheckPageType(uint16_t found, uint16_t wanted, int nativeError);

// The 76-byte file header as kept in memory.
struct TQDBFileHeader {
    char Signature[16] = {};
    uint16_t HeaderSize = kFileHeaderSize;
    double Version = kFileVersion;
    uint16_t PageSize = kDefaultPageSize;
    uint16_t PagesPerExtent = kDefaultPagesPerExtent;
    int32_t PageCount = 0;
    int32_t LastUsedPage = -1;
    int32_t CommitCounter = 0;
    uint8_t State = kStateConsistent;
    uint8_t Encrypted = 0;

    static TQDBFileHeader NewHeader();
    void Store(uint8_t* out76) const;
    static TQDBFileHeader Load(const uint8_t* in76);
    bool HasSignature() const;
    std::string SignatureText() const;
};

}  // namespace qdb
