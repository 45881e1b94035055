// TQDBPageHeap: the heap behind the memory manager's page-sized blocks. A
// database keeps thousands of page buffers of one size (a transaction's
// changed pages stay in memory until it commits), so they are cut from 2 MiB
// chunks that ask the system for huge pages: filling a large transaction then
// costs a page fault per chunk instead of one per page, and no heap search.
// A chunk goes back to the system when its last block does, unless no other
// chunk has room. Store layer; calls only the system's allocator.
//
// Thread-safe: one mutex per heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qdb {

class TQDBPageHeap {
public:
    // Blocks of total sizes in [kMinBlock, kMaxBlock] come from a page heap
    // of their exact size (pages of 4 to 64 KiB with the memory manager's
    // prefix and suffix).
    static constexpr size_t kMinBlock = 4096;
    static constexpr size_t kMaxBlock = 65536 + 64;
    static bool Serves(size_t blockSize) { return blockSize >= kMinBlock && blockSize <= kMaxBlock; }
    // The heap of blocks of blockSize bytes (Serves(blockSize)), made on first use.
    static TQDBPageHeap& For(size_t blockSize);

    explicit TQDBPageHeap(size_t blockSize);
    ~TQDBPageHeap();
    TQDBPageHeap(const TQDBPageHeap&) = delete;
    TQDBPageHeap& operator=(const TQDBPageHeap&) = delete;

    // A fresh mapping of size bytes (a multiple of 2 MiB) aligned to 2 MiB and
    // advised as huge-page memory, or nullptr; given back with UnmapRegion
    // and the same size. A region of its own is never memory the process
    // touched before in small pages, so it gets huge pages wherever the
    // system has them (memory from the process heap may not).
    static void* MapRegion(size_t size);
    static void UnmapRegion(void* region, size_t size);

    // A block of the heap's size; nullptr when the system has no memory.
    void* Allocate();
    // Gives back a block Allocate handed out.
    void Free(void* block);

private:
    struct Chunk {
        uint8_t* base = nullptr;
        size_t capacity = 0;      // blocks
        size_t untouched = 0;     // blocks never handed out start here
        size_t live = 0;          // blocks handed out and not given back
        std::vector<void*> free;  // blocks given back, ready again
    };

    Chunk* NewChunk();
    void ReleaseChunk(Chunk* chunk);

    size_t m_slot;
    std::mutex m_mutex;
    // Every chunk by its base address (the owner of a block is the chunk with
    // the greatest base not above it).
    std::map<uintptr_t, std::unique_ptr<Chunk>> m_chunks;
    // Chunks with room: their blocks are handed out first.
    std::vector<Chunk*> m_room;
};

}  // namespace qdb
