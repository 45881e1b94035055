// The sub-allocator of the PPMd variant G model (compression code 3): it
// hands out blocks of 12-byte units from one heap of the model memory size
// named in the stream header. Store layer; calls nothing else.
//
// Blocks are named by 32-bit references (byte offsets from the heap's base);
// reference 0 is "none", which is why the heap starts with one unit that is
// never handed out. A block holds 1..128 units, rounded up to one of 38 size
// classes (1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ..., 128 units).
//
// Which block is handed out, and so when memory runs out and the model has to
// start again, decides the bytes of every stream; encoder and decoder must
// agree on it exactly, so the order of the work here is part of the format:
//  - contexts (one unit) are cut from the top of the heap downwards, every
//    other block from the bottom upwards, after a reserve of 128 x 128 units
//    kept at the very bottom;
//  - freed blocks go onto a last-in-first-out list per size class; a request
//    takes from its class's list first;
//  - when the two ends meet, the reserve is given out once as 128 free blocks
//    of 128 units, then a larger free block is split; when there is none the
//    request fails and the model starts again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qdb {

// A block in the model heap: its byte offset from the heap's base; 0 = none.
using TQDBPpmdRef = uint32_t;

namespace ppmdunits {
constexpr int kSizeClasses = 38;
constexpr uint32_t kMaxUnits = 128;
// Units of each size class: four classes each in steps of 1, 2 and 3, then
// steps of 4 up to 128 units.
constexpr std::array<uint8_t, kSizeClasses> kClassUnits = [] {
    std::array<uint8_t, kSizeClasses> t{};
    uint32_t units = 0;
    for (int i = 0; i < kSizeClasses; ++i) {
        units += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
        t[size_t(i)] = uint8_t(units);
    }
    return t;
}();
static_assert(kClassUnits[kSizeClasses - 1] == kMaxUnits);
// The smallest class that holds 1..128 units.
constexpr std::array<uint8_t, kMaxUnits> kUnitsClass = [] {
    std::array<uint8_t, kMaxUnits> t{};
    size_t c = 0;
    for (uint32_t u = 1; u <= kMaxUnits; ++u) {
        if (kClassUnits[c] < u) ++c;
        t[u - 1] = uint8_t(c);
    }
    return t;
}();
}  // namespace ppmdunits

class TQDBPpmdAllocator {
public:
    static constexpr uint32_t kUnitSize = 12;
    static constexpr uint32_t kMaxUnits = ppmdunits::kMaxUnits;
    static constexpr int kSizeClasses = ppmdunits::kSizeClasses;

    // Bytes of heap needed for a model of memoryBytes: the unused leading unit
    // plus the memory itself.
    static constexpr size_t HeapBytes(uint32_t memoryBytes) { return kUnitSize + size_t(memoryBytes); }

    // Starts again on heap (HeapBytes(memoryBytes) bytes, borrowed), with
    // every block free. The heap's contents are not read.
    void Restart(uint8_t* heap, uint32_t memoryBytes);

    uint8_t* Base() const { return m_base; }

    // One unit for a context; 0 when the memory is used up.
    TQDBPpmdRef AllocContext();
    // A block of at least units units (1..128); 0 when the memory is used up.
    TQDBPpmdRef AllocUnits(uint32_t units);
    // The block grown from oldUnits to oldUnits + 1 units (1 <= oldUnits <
    // 128): the same block when its size class already has room, else a new
    // one holding the old contents, the old block freed. 0 when the memory is
    // used up (the old block is then left as it was).
    TQDBPpmdRef ExpandUnits(TQDBPpmdRef block, uint32_t oldUnits);
    // The block cut from oldUnits to newUnits units (1 <= newUnits <=
    // oldUnits): moved to a free block of the smaller class when there is
    // one, else split in place.
    TQDBPpmdRef ShrinkUnits(TQDBPpmdRef block, uint32_t oldUnits, uint32_t newUnits);
    void FreeUnits(TQDBPpmdRef block, uint32_t units);

    // Units of size class i, and the class of a block of units units.
    static uint32_t ClassUnits(int sizeClass) { return ppmdunits::kClassUnits[size_t(sizeClass)]; }
    static int SizeClass(uint32_t units) { return ppmdunits::kUnitsClass[units - 1]; }

private:
    static uint32_t ClassBytes(int sizeClass) { return kUnitSize * ClassUnits(sizeClass); }
    void Push(TQDBPpmdRef block, int sizeClass);
    TQDBPpmdRef Pop(int sizeClass);
    // Frees the part of a block of class oldClass beyond its first newClass
    // units, as one or two free blocks.
    void SplitBlock(TQDBPpmdRef block, int oldClass, int newClass);

    uint8_t* m_base = nullptr;
    uint32_t m_lowUnit = 0;   // next block from the bottom
    uint32_t m_highUnit = 0;  // end of the space left for contexts
    uint32_t m_reserve = 0;   // the reserve, until it is given out; 0 after
    std::array<TQDBPpmdRef, kSizeClasses> m_freeLists{};
};

}  // namespace qdb
