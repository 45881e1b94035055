// The bits array: bit access with its running count, searches, rank and
// select over whole bytes with the population table, and the stream form.
#include "query/QDBBitsArray.h"

#include <algorithm>
#include <array>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBStreamIO.h"

namespace qdb {

namespace {

// Entry v holds the number of 1 bits in v, so entry 11 is 3; the table is built at compile time.
constexpr std::array<uint8_t, 256> MakePopulation() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        for (int b = v; b != 0; b >>= 1) n += b & 1;
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(n);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kPopulation = MakePopulation();

// 9 bits need 2 bytes, 8 bits need 1; zero or negative sizes need none.
int32_t ByteCount(int32_t bits) { return bits <= 0 ? 0 : (bits + 7) / 8; }

[[noreturn]] void RaiseBitNo(int code, int32_t i, int32_t limit) {
    RaiseError(code, "Invalid bit no = %d, number of bits = %d", i, limit);
}

}  // namespace

// For size 10, used is 2 and the last byte is masked with 0b11, keeping bits 8 and 9; a size that
// is a multiple of 8 needs nothing.
void TQDBBitsArray::ClearTail() {
    const int32_t used = m_size % 8;
    if (used != 0 && !m_bits.empty()) m_bits.back() &= static_cast<uint8_t>((1u << used) - 1);
}

void TQDBBitsArray::SetSize(int32_t size) {
    if (size < 0) size = 0;
    if (size == 0) {
        m_bits.clear();
        m_bits.shrink_to_fit();
        m_size = 0;
        m_setCount = 0;
        return;
    }
    const bool shrinking = size < m_size;
    // Growing from 10 to 12 brings bits 10 and 11 of the old last byte inside, so they are cleared
    // first; the count stays right without a recount.
    ClearTail();  // bits beyond the old size must read clear once they are inside
    m_bits.resize(static_cast<size_t>(ByteCount(size)), 0);
    m_size = size;
    if (shrinking) {
        ClearTail();
        m_setCount = CountSetBits();
    }
}

bool TQDBBitsArray::GetBit(int32_t i) const {
    if (i < 0 || i >= m_size) RaiseBitNo(kErrBitGet, i, m_size);
    return (m_bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
}

// The count moves only on a real change, so setting a set bit twice counts it once.
void TQDBBitsArray::SetBit(int32_t i, bool value) {
    if (i < 0 || i >= m_size) RaiseBitNo(kErrBitSet, i, m_size);
    uint8_t& byte = m_bits[static_cast<size_t>(i / 8)];
    const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
    const bool was = (byte & mask) != 0;
    if (was == value) return;
    if (value) {
        byte |= mask;
        ++m_setCount;
    } else {
        byte &= static_cast<uint8_t>(~mask);
        --m_setCount;
    }
}

void TQDBBitsArray::SetAll() {
    std::fill(m_bits.begin(), m_bits.end(), uint8_t{255});
    // The fill also sets the bits beyond Size() in the last byte; clearing them keeps the count
    // equal to Size().
    ClearTail();
    m_setCount = m_size;
}

int32_t TQDBBitsArray::CountSetBits() const {
    int32_t n = 0;
    for (int32_t i = 0; i < m_size; ++i) n += (m_bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
    return n;
}

int32_t TQDBBitsArray::FindFirst(bool value) const {
    for (int32_t i = 0; i < m_size; ++i) {
        // A plain bit walk, so a clear bit is found even when SetCount() is 0.
        if (((m_bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) == (value ? 1 : 0)) return i;
    }
    return -1;
}

int32_t TQDBBitsArray::FindNext(bool fromEnd, bool forward, int32_t current) const {
    // No set bits means nothing to find, so the walk is skipped.
    if (m_size == 0 || m_setCount == 0) return -1;
    const int32_t step = forward ? 1 : -1;
    int32_t i = fromEnd ? (forward ? 0 : m_size - 1) : current + step;
    while (i >= 0 && i < m_size) {
        const uint8_t byte = m_bits[static_cast<size_t>(i / 8)];
        if (byte == 0) {
            // Skip the rest of an empty byte in one go.
            i = forward ? (i / 8 + 1) * 8 : (i / 8) * 8 - 1;
            continue;
        }
        if ((byte >> (i % 8)) & 1) return i;
        i += step;
    }
    return -1;
}

int32_t TQDBBitsArray::RankOf(int32_t i) const {
    if (i < 0 || i >= m_size) RaiseBitNo(kErrBitRank, i, m_size);
    // When every bit is set, bits 0..i hold i + 1 set bits, so the rank is i.
    if (AllSet()) return i;
    int32_t n = 0;
    const int32_t fullBytes = i / 8;
    for (int32_t b = 0; b < fullBytes; ++b) n += kPopulation[m_bits[static_cast<size_t>(b)]];
    // For i = 10, one full byte is counted, then byte 1 under mask (2 << 2) - 1 = 0b111, bits
    // 8..10. When bit i is clear the result is the rank of the set bit before it, or -1.
    const uint8_t lastMask = static_cast<uint8_t>((2u << (i % 8)) - 1);
    n += kPopulation[m_bits[static_cast<size_t>(fullBytes)] & lastMask];
    return n - 1;
}

int32_t TQDBBitsArray::SelectNth(int32_t n) const {
    if (n < 0 || n >= m_setCount) RaiseBitNo(kErrBitSelect, n, m_setCount);
    if (AllSet()) return n;
    int32_t before = 0;
    for (size_t b = 0; b < m_bits.size(); ++b) {
        const int32_t here = kPopulation[m_bits[b]];
        // With byte counts 3 and 2 and n = 4, the first byte leaves before at 3; the second makes
        // 5 > 4, and its second set bit is returned.
        if (before + here > n) {
            for (int32_t bit = 0; bit < 8; ++bit) {
                if ((m_bits[b] >> bit) & 1) {
                    if (before == n) return static_cast<int32_t>(b) * 8 + bit;
                    ++before;
                }
            }
        }
        before += here;
    }
    // SetCount() is kept exact, so the loop always answers.
    RaiseBitNo(kErrBitSelect, n, m_setCount);
}

void TQDBBitsArray::SaveToStream(TQDBStream& stream) const {
    WriteInt32(stream, m_size);
    WriteInt32(stream, m_setCount);
    // An empty array writes only the two integers.
    if (!m_bits.empty()) WriteBytes(stream, m_bits.data(), static_cast<int64_t>(m_bits.size()));
}

void TQDBBitsArray::LoadFromStream(TQDBStream& stream) {
    const int32_t size = ReadInt32(stream);
    const int32_t setCount = ReadInt32(stream);
    if (size < 0 || setCount < 0 || setCount > size) {
        RaiseError(kErrBitsArrayStream, "Invalid bits array in stream. Size = %d, SetCount = %d", size, setCount);
    }
    // Bits are read into a local vector, so a short stream leaves the array unchanged; the tail is
    // cleared and the count is rebuilt from the bits.
    std::vector<uint8_t> bits(static_cast<size_t>(ByteCount(size)));
    if (!bits.empty()) ReadBytes(stream, bits.data(), static_cast<int64_t>(bits.size()));
    m_bits = std::move(bits);
    m_size = size;
    ClearTail();
    m_setCount = CountSetBits();
}

}  // namespace qdb
