// TQDBPpmdAllocator: free lists threaded through the free blocks themselves
// (the first four bytes of a free block hold the reference of the next one).
#include "store/QDBPpmdAllocator.h"

#include <cstring>

#include "store/QDBByteIO.h"

namespace qdb {

namespace {

// The reserve: 128 blocks of 128 units at the bottom of the heap.
constexpr uint32_t kReserveBlocks = 128;
constexpr uint32_t kReserveBytes =
    kReserveBlocks * TQDBPpmdAllocator::kMaxUnits * TQDBPpmdAllocator::kUnitSize;

}  // namespace

void TQDBPpmdAllocator::Restart(uint8_t* heap, uint32_t memoryBytes) {
    m_base = heap;
    m_freeLists.fill(0);
    const uint32_t start = kUnitSize;  // reference 0 stays unused
    m_reserve = start;
    m_lowUnit = start + kReserveBytes;
    m_highUnit = start + kUnitSize * (memoryBytes / kUnitSize);
}

void TQDBPpmdAllocator::Push(TQDBPpmdRef block, int sizeClass) {
    StoreLE<uint32_t>(m_base + block, m_freeLists[size_t(sizeClass)]);
    m_freeLists[size_t(sizeClass)] = block;
}

TQDBPpmdRef TQDBPpmdAllocator::Pop(int sizeClass) {
    const TQDBPpmdRef block = m_freeLists[size_t(sizeClass)];
    m_freeLists[size_t(sizeClass)] = LoadLE<uint32_t>(m_base + block);
    return block;
}

void TQDBPpmdAllocator::SplitBlock(TQDBPpmdRef block, int oldClass, int newClass) {
    uint32_t rest = ClassUnits(oldClass) - ClassUnits(newClass);
    TQDBPpmdRef at = block + ClassBytes(newClass);
    int c = SizeClass(rest);
    if (ClassUnits(c) != rest) {
        // No class of exactly that size: free the largest class below it
        // first; what is left then always has a class of its own.
        --c;
        Push(at, c);
        at += ClassBytes(c);
        rest -= ClassUnits(c);
    }
    Push(at, SizeClass(rest));
}

TQDBPpmdRef TQDBPpmdAllocator::AllocUnits(uint32_t units) {
    const int c = SizeClass(units);
    if (m_freeLists[size_t(c)] != 0) return Pop(c);
    const uint32_t bytes = ClassBytes(c);
    if (m_highUnit - m_lowUnit >= bytes) {
        const TQDBPpmdRef block = m_lowUnit;
        m_lowUnit += bytes;
        return block;
    }
    if (m_reserve != 0) {
        for (uint32_t i = 0; i < kReserveBlocks; ++i) {
            Push(m_reserve, kSizeClasses - 1);
            m_reserve += kMaxUnits * kUnitSize;
        }
        m_reserve = 0;
    }
    // Only larger classes are searched, even when the reserve has just filled
    // this one's list.
    for (int larger = c + 1; larger < kSizeClasses; ++larger) {
        if (m_freeLists[size_t(larger)] != 0) {
            const TQDBPpmdRef block = Pop(larger);
            SplitBlock(block, larger, c);
            return block;
        }
    }
    return 0;
}

TQDBPpmdRef TQDBPpmdAllocator::AllocContext() {
    if (m_highUnit != m_lowUnit) {
        m_highUnit -= kUnitSize;
        return m_highUnit;
    }
    return AllocUnits(1);
}

TQDBPpmdRef TQDBPpmdAllocator::ExpandUnits(TQDBPpmdRef block, uint32_t oldUnits) {
    const int oldClass = SizeClass(oldUnits);
    if (oldClass == SizeClass(oldUnits + 1)) return block;
    const TQDBPpmdRef grown = AllocUnits(oldUnits + 1);
    if (grown != 0) {
        std::memcpy(m_base + grown, m_base + block, ClassBytes(oldClass));
        Push(block, oldClass);
    }
    return grown;
}

TQDBPpmdRef TQDBPpmdAllocator::ShrinkUnits(TQDBPpmdRef block, uint32_t oldUnits, uint32_t newUnits) {
    const int oldClass = SizeClass(oldUnits);
    const int newClass = SizeClass(newUnits);
    if (oldClass == newClass) return block;
    if (m_freeLists[size_t(newClass)] != 0) {
        const TQDBPpmdRef moved = Pop(newClass);
        std::memcpy(m_base + moved, m_base + block, ClassBytes(newClass));
        Push(block, oldClass);
        return moved;
    }
    SplitBlock(block, oldClass, newClass);
    return block;
}

void TQDBPpmdAllocator::FreeUnits(TQDBPpmdRef block, uint32_t units) {
    Push(block, SizeClass(units));
}

}  // namespace qdb
