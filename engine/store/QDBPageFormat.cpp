// Page type names and the file header's byte image.
#include "store/QDBPageFormat.h"

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"

#include <cstring>

namespace qdb {

// Codes index the name table directly: 0 gives "Unknown Page" and 12 gives "TableIndex Page",
// while 13 or above raises 30382 before any read past the thirteen entries.
std::string PageTypeName(uint16_t code) {
    static constexpr std::string_view kNames[] = {
        "Unknown Page",   "Empty Page",       "EAM Page",
        "PFS Page",       "FileSystemDirectory Page", "ActiveSessionList Page",
        "TableList Page", "TableLocks Page",  "TableMetaData Page",
        "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
        "TableIndex Page",
    };
    if (code >= std::size(kNames)) RaiseError(30382, "Unknown Page Type: (%d)", code);
    return std::string(kNames[code]);
}

void CheckPageType(uint16_t found, uint16_t wanted, int nativeError) {
    if (found == wanted) return;
    // A found code outside the table is formatted here, not through PageTypeName, so the caller
    // gets the wrong-type error rather than 30382. A bad wanted code still raises 30382.
    std::string foundName = found <= 12 ? PageTypeName(found) : "Unknown Page Type: (" + std::to_string(found) + ")";
    RaiseError(nativeError, "Wrong page type. Found '%s', but wanted: '%s'", foundName, PageTypeName(wanted));
}

// Only the signature needs setting, since every other field takes its default member initialiser.
// The 16 signature bytes are copied without a terminating zero.
TQDBFileHeader TQDBFileHeader::NewHeader() {
    TQDBFileHeader h;
    std::memcpy(h.Signature, kFileSignature, kFileSignatureSize);
    return h;
}

void TQDBFileHeader::Store(uint8_t* out) const {
    // Zeroing first leaves bytes 44 to 75 of the 76-byte image at zero. The fields are packed
    // without padding: the 8-byte Version fills bytes 18 to 25, so PageSize starts at 26.
    std::memset(out, 0, kFileHeaderSize);
    std::memcpy(out, Signature, 16);
    StoreLE<uint16_t>(out + 16, HeaderSize);
    StoreLE<double>(out + 18, Version);
    StoreLE<uint16_t>(out + 26, PageSize);
    StoreLE<uint16_t>(out + 28, PagesPerExtent);
    StoreLE<int32_t>(out + 30, PageCount);
    StoreLE<int32_t>(out + 34, LastUsedPage);
    StoreLE<int32_t>(out + 38, CommitCounter);
    out[42] = State;
    out[43] = Encrypted;
}

// Reads each field at the offset Store writes it, with no check of signature, size or version.
TQDBFileHeader TQDBFileHeader::Load(const uint8_t* in) {
    TQDBFileHeader h;
    std::memcpy(h.Signature, in, 16);
    h.HeaderSize = LoadLE<uint16_t>(in + 16);
    h.Version = LoadLE<double>(in + 18);
    h.PageSize = LoadLE<uint16_t>(in + 26);
    h.PagesPerExtent = LoadLE<uint16_t>(in + 28);
    h.PageCount = LoadLE<int32_t>(in + 30);
    h.LastUsedPage = LoadLE<int32_t>(in + 34);
    h.CommitCounter = LoadLE<int32_t>(in + 38);
    h.State = in[42];
    h.Encrypted = in[43];
    return h;
}

bool TQDBFileHeader::HasSignature() const { return std::memcmp(Signature, kFileSignature, 16) == 0; }

std::string TQDBFileHeader::SignatureText() const {
    // Built from exactly 16 bytes because Signature holds no terminating zero.
    std::string s(Signature, 16);
    // Show control and non-ASCII bytes as '?': the text goes into a message.
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return s;
}

}  // namespace qdb
