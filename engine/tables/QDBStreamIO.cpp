// Thin wrappers over the stream's checked helpers; the only logic of their
// own is the length check before a vector is sized from stream data.
#include "tables/QDBStreamIO.h"

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

// Every typed read below goes through here. A short stream therefore raises kErrStreamRead and
// never hands back part of a field.
void ReadBytes(TQDBStream& s, void* dst, int64_t count) {
    s.ReadExact(dst, count, kErrStreamRead);
}

std::vector<uint8_t> ReadByteVector(TQDBStream& s, int64_t count) {
    // The length is checked before the vector is sized. A count taken from damaged data cannot
    // allocate more than the stream still holds, and a negative count would otherwise become a
    // huge size_t. Example: position 90, size 100, count 16 gives remaining 10, so the call raises
    // with Bytes Read 10.
    const int64_t position = s.GetPosition();
    const int64_t remaining = s.GetSize() - position;
    if (count < 0 || count > remaining) {
        // Bytes Read reports the bytes that remain. It is clamped to 0 when the position lies past
        // the end or the count is negative.
        RaiseError(
            kErrStreamRead,
            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
            position, s.GetSize(), count, remaining < 0 || count < 0 ? int64_t(0) : remaining);
    }
    std::vector<uint8_t> out(static_cast<size_t>(count));
    ReadBytes(s, out.data(), count);
    return out;
}

uint8_t ReadUInt8(TQDBStream& s) {
    uint8_t v = 0;
    ReadBytes(s, &v, 1);
    return v;
}

int32_t ReadInt32(TQDBStream& s) {
    uint8_t b[4];
    ReadBytes(s, b, 4);
    // LoadLE decodes the bytes as little-endian whatever the host order, so the file form does not
    // depend on the machine.
    return LoadLE<int32_t>(b);
}

int64_t ReadInt64(TQDBStream& s) {
    uint8_t b[8];
    ReadBytes(s, b, 8);
    return LoadLE<int64_t>(b);
}

std::string ReadShortString(TQDBStream& s) {
    const uint8_t length = ReadUInt8(s);
    // The length byte caps the text at 255 bytes, so the size needs no check against the remaining
    // bytes. A short stream still raises in ReadBytes.
    std::string text(length, '\0');
    ReadBytes(s, text.data(), length);
    return text;
}

void WriteBytes(TQDBStream& s, const void* src, int64_t count) {
    s.WriteExact(src, count, kErrStreamWrite);
}

void WriteUInt8(TQDBStream& s, uint8_t v) {
    WriteBytes(s, &v, 1);
}

void WriteInt32(TQDBStream& s, int32_t v) {
    uint8_t b[4];
    StoreLE<int32_t>(b, v);
    WriteBytes(s, b, 4);
}

void WriteInt64(TQDBStream& s, int64_t v) {
    uint8_t b[8];
    StoreLE<int64_t>(b, v);
    WriteBytes(s, b, 8);
}

void WriteShortString(TQDBStream& s, std::string_view text) {
    // The length has to fit the single length byte that ToShortString and ReadShortString rely on.
    if (text.size() > kMaxShortString)
        RaiseError(kErrNameTooLong, "Name is too long: '%s'", std::string(text));
    WriteUInt8(s, static_cast<uint8_t>(text.size()));
    WriteBytes(s, text.data(), static_cast<int64_t>(text.size()));
}

std::string ToShortString(std::string_view text) {
    if (text.size() <= kMaxShortString) return std::string(text);
    size_t n = kMaxShortString;
    // Step back over continuation bytes so that no character is cut in two.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    // Example: a two-byte character at bytes 254 and 255 makes text[255] a continuation byte, so n
    // drops to 254 and the whole character is left out.
    return std::string(text.substr(0, n));
}

}  // namespace qdb
