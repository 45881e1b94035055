// TQDBBitsArray: a bit vector with a running count of its set bits, and the
// rank and select operations through which a cursor's record bitmap answers
// record counts and record numbers. Query layer; calls the store layer
// (exception, streams).
//
// Bit i is bit (i mod 8), least significant first, of byte (i div 8). Every
// change keeps SetCount() exact. Full bytes are counted with a 256-entry
// population table; an array whose every bit is set answers rank and select
// without counting.
//
// Errors: "Invalid bit no = %d, number of bits = %d" for a position outside
// 0..Size()-1 (10394 GetBit, 10395 SetBit, 10429 RankOf) and for a rank
// outside 0..SetCount()-1 (10428 SelectNth, the limit printed being
// SetCount()).
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

class TQDBStream;

class TQDBBitsArray {
public:
    TQDBBitsArray() = default;

    int32_t Size() const { return m_size; }
    int32_t SetCount() const { return m_setCount; }

    // 0 frees the storage and zeroes the count; growing keeps the bits and
    // adds clear ones; shrinking drops the bits beyond and recounts. A
    // negative size counts as 0.
    void SetSize(int32_t size);
    bool GetBit(int32_t i) const;
    // Changes SetCount() only when the bit changes.
    void SetBit(int32_t i, bool value);
    void SetAll();
    // Counts bit by bit (a check on SetCount()).
    int32_t CountSetBits() const;
    // The first position whose bit equals value, or -1.
    int32_t FindFirst(bool value) const;
    // The first set bit met walking from current in the direction (+1
    // forward, -1 backward); with fromEnd the walk starts at 0 (forward) or
    // Size()-1 (backward) itself, otherwise at current + step. -1 when the
    // walk leaves 0..Size()-1.
    int32_t FindNext(bool fromEnd, bool forward, int32_t current) const;
    // The set bits at positions 0..i, minus 1: the 0-based rank of bit i
    // among the set bits when it is set.
    int32_t RankOf(int32_t i) const;
    // The position of the set bit of 0-based rank n.
    int32_t SelectNth(int32_t n) const;

    // Size (int32), set count (int32), then ceil(size / 8) bytes. Loading
    // raises 30806 for a negative size or a set count outside 0..size, and
    // the stream read error for a short stream; the count is taken from the
    // bits themselves, so a damaged count never survives a load.
    void SaveToStream(TQDBStream& stream) const;
    void LoadFromStream(TQDBStream& stream);

private:
    bool AllSet() const { return m_setCount == m_size; }
    // Clears the bits of the last byte that lie beyond Size().
    void ClearTail();

    std::vector<uint8_t> m_bits;
    int32_t m_size = 0;
    int32_t m_setCount = 0;
};

}  // namespace qdb
