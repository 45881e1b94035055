// The page heap: chunks of 2 MiB aligned to 2 MiB and advised as huge-page
// memory, blocks handed out first from a chunk's given-back list, then from
// its never-used tail, so that a chunk's pages are touched only as blocks are
// used.
#include "store/QDBPageHeap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

namespace qdb {

namespace {

constexpr size_t kChunkSize = size_t(2) << 20;
constexpr size_t kAlignment = 16;

}  // namespace

void* TQDBPageHeap::MapRegion(size_t size) {
    // Mapped with room to spare, then cut to the aligned part.
    const size_t span = size + kChunkSize;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kChunkSize - 1) & ~(uintptr_t(kChunkSize) - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + span;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* region = reinterpret_cast<void*>(aligned);
    // Only a hint: without huge pages the region is ordinary memory.
    ::madvise(region, size, MADV_HUGEPAGE);
    return region;
}

void TQDBPageHeap::UnmapRegion(void* region, size_t size) {
    if (region) ::munmap(region, size);
}

TQDBPageHeap& TQDBPageHeap::For(size_t blockSize) {
    static std::mutex heapsMutex;
    static std::map<size_t, std::unique_ptr<TQDBPageHeap>> heaps;
    std::lock_guard lock(heapsMutex);
    std::unique_ptr<TQDBPageHeap>& heap = heaps[blockSize];
    if (!heap) heap = std::make_unique<TQDBPageHeap>(blockSize);
    return *heap;
}

TQDBPageHeap::TQDBPageHeap(size_t blockSize)
    : m_slot((blockSize + kAlignment - 1) / kAlignment * kAlignment) {}

TQDBPageHeap::~TQDBPageHeap() {
    for (auto& [base, chunk] : m_chunks) UnmapRegion(chunk->base, kChunkSize);
}

TQDBPageHeap::Chunk* TQDBPageHeap::NewChunk() {
    void* base = MapRegion(kChunkSize);
    if (!base) return nullptr;
    auto chunk = std::make_unique<Chunk>();
    chunk->base = static_cast<uint8_t*>(base);
    chunk->capacity = kChunkSize / m_slot;
    Chunk* raw = chunk.get();
    m_chunks.emplace(reinterpret_cast<uintptr_t>(base), std::move(chunk));
    m_room.push_back(raw);
    return raw;
}

void TQDBPageHeap::ReleaseChunk(Chunk* chunk) {
    m_room.erase(std::remove(m_room.begin(), m_room.end(), chunk), m_room.end());
    uint8_t* base = chunk->base;
    m_chunks.erase(reinterpret_cast<uintptr_t>(base));
    UnmapRegion(base, kChunkSize);
}

void* TQDBPageHeap::Allocate() {
    std::lock_guard lock(m_mutex);
    Chunk* chunk = m_room.empty() ? NewChunk() : m_room.back();
    if (!chunk) return nullptr;
    void* block;
    if (!chunk->free.empty()) {
        block = chunk->free.back();
        chunk->free.pop_back();
    } else {
        block = chunk->base + chunk->untouched * m_slot;
        ++chunk->untouched;
    }
    ++chunk->live;
    if (chunk->free.empty() && chunk->untouched == chunk->capacity) m_room.pop_back();
    return block;
}

void TQDBPageHeap::Free(void* block) {
    std::lock_guard lock(m_mutex);
    auto it = m_chunks.upper_bound(reinterpret_cast<uintptr_t>(block));
    --it;  // the memory manager only gives back blocks this heap handed out
    Chunk* chunk = it->second.get();
    const bool wasFull = chunk->free.empty() && chunk->untouched == chunk->capacity;
    chunk->free.push_back(block);
    --chunk->live;
    if (wasFull) m_room.push_back(chunk);
    // An empty chunk goes back to the system while another one has room.
    if (chunk->live == 0 && m_room.size() > 1) ReleaseChunk(chunk);
}

}  // namespace qdb
