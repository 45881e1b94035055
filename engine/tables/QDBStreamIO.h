// Checked little-endian field access on an engine stream (TQDBStream), used by
// the binary forms of values and table metadata. Part of the tables layer;
// calls the store layer (streams, exception, byte access).
//
// Every read either gets all its bytes or raises the stream read error
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
// (native code 10146); a length read from the stream is checked against the
// bytes that remain before anything is allocated for it. Every write either
// puts all its bytes or raises the stream write error (10147).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/QDBStreams.h"

namespace qdb {

inline constexpr int kErrStreamWrite = 10147;

// The longest text a length byte can describe.
inline constexpr size_t kMaxShortString = 255;

void ReadBytes(TQDBStream& s, void* dst, int64_t count);
// count bytes as a new vector.
std::vector<uint8_t> ReadByteVector(TQDBStream& s, int64_t count);
uint8_t ReadUInt8(TQDBStream& s);
int32_t ReadInt32(TQDBStream& s);
int64_t ReadInt64(TQDBStream& s);
// A length byte followed by that many bytes.
std::string ReadShortString(TQDBStream& s);

void WriteBytes(TQDBStream& s, const void* src, int64_t count);
void WriteUInt8(TQDBStream& s, uint8_t v);
void WriteInt32(TQDBStream& s, int32_t v);
void WriteInt64(TQDBStream& s, int64_t v);
// A length byte followed by the bytes. Raises "Name is too long: '%s'" for a
// text over 255 bytes, which the form cannot hold.
void WriteShortString(TQDBStream& s, std::string_view text);

// text cut to at most kMaxShortString bytes, never inside a UTF-8 sequence.
std::string ToShortString(std::string_view text);

}  // namespace qdb
