// The engine's process-wide memory manager: every engine buffer (page images,
// record and key buffers, BLOB blocks) comes from here. Each block carries a
// 9-byte prefix (requested size, allocation kind, front guard 0xACCACCAC) and
// a 4-byte back guard 0xACCEACCE, so overruns and foreign pointers are caught
// when the block is freed. Store layer; calls nothing else in the engine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdb {

class TQDBMemoryManager {
public:
    // The one instance, created on first use and living for the whole process.
    static TQDBMemoryManager& Instance();

    // A block of size bytes (0 < size <= kMaxBlockSize), owned by the caller
    // until it is passed to Free. Errors: 30286 "Cannot allocate 0 bytes",
    // 30004 "Memory limit exceeded (Limit = %d bytes)", 30015 "GetMem error: %s"
    // (heap failure, a negative size or one too large for the 32-bit prefix).
    void* Allocate(int64_t size);
    // Allocate and zero the caller's bytes (the form used for page buffers).
    void* AllocateZeroed(int64_t size);
    // Frees the block and sets p to nullptr. A pointer this manager did not
    // hand out (or already took back), or a block whose front guard or prefix
    // was overwritten, raises 30001 "Invalid pointer" and frees nothing; a wrong
    // back guard frees the block and then raises 30137 "Memory overrun detected".
    // nullptr is ignored.
    void Free(void*& p);
    // Moves the block to a new one of newSize bytes, copying min(old, new)
    // bytes and zeroing the growth when asked; p then points at the new block.
    // A null p allocates. Errors: 30002 "Invalid pointer" (p untouched), the
    // Allocate errors for newSize (a heap failure as 30014 "ReallocMem error: %s"),
    // and 30137 when the old block's back guard was wrong (raised after the old
    // block was freed and p set to the new one).
    void Reallocate(void*& p, int64_t newSize, bool zeroGrowth);
    // The requested size of a block (0 for nullptr; 30005 "Invalid pointer" for a
    // block this manager did not hand out).
    int64_t GetBlockSize(const void* p) const;

    // Largest block: the prefix keeps the size in 32 bits.
    static constexpr int64_t kMaxBlockSize = INT32_MAX;

    // Available physical memory (MemAvailable), lowered to the limit when one
    // is set.
    int64_t AvailableMemory();

    int64_t Limit() const;
    void SetLimit(int64_t limit);  // 0 = no limit
    int64_t BytesInUse() const;

    // A guard error found where nothing can be raised (a destructor frees a
    // damaged block) is kept here instead of being lost; the next call of
    // RaisePendingError raises it (the first one, until it was raised). The
    // page cache calls it at commit, rollback and close.
    void NotePendingError(int nativeError, const std::string& message);
    void RaisePendingError();
    bool HasPendingError() const;
    // Whether a live block's guards are intact (false for a foreign pointer).
    bool GuardsIntact(const void* p) const;

    // Operations done since start (diagnostics).
    struct Counters {
        int64_t allocations = 0;
        int64_t frees = 0;
        int64_t reallocations = 0;
    };
    Counters GetCounters() const;

private:
    TQDBMemoryManager() = default;

    // Validates p against the live-block table and its prefix; returns the
    // block's size or raises "Invalid pointer" with code. Caller holds m_mutex.
    int64_t CheckedSizeLocked(const void* p, int code) const;
    void* AllocateBlock(int64_t size, bool zeroed, int heapErrorCode, const char* heapErrorFormat);

    mutable std::mutex m_mutex;
    int64_t m_limit = 0;
    int64_t m_bytesInUse = 0;
    int64_t m_lastAvailable = 0;
    // The system's last figure and when it was read (-1: not yet).
    int64_t m_systemAvailable = -1;
    std::chrono::steady_clock::time_point m_systemAvailableAt;
    Counters m_counters;
    // Every live block by the caller's pointer, with its requested size. A
    // pointer is looked up here before any byte around it is read, so a
    // foreign or already freed pointer is refused without touching memory.
    // Open addressing by pointer (linear probing, at most half full,
    // removal by moving the probe run back), so that taking and giving back
    // a block allocates nothing here.
    class LiveBlocks {
    public:
        // The size kept for p, or -1.
        int64_t Find(const void* p) const;
        void Insert(const void* p, int64_t size);
        void Erase(const void* p);

    private:
        struct Slot {
            const void* block = nullptr;
            int64_t size = 0;
        };
        size_t Home(const void* p) const;
        size_t Probe(const void* p) const;
        void Grow();
        std::vector<Slot> m_slots;
        size_t m_count = 0;
    };
    LiveBlocks m_live;
    int m_pendingCode = 0;
    std::string m_pendingMessage;
};

// Sole owner of one memory-manager block; frees it exactly once.
class TQDBMemBlock {
public:
    TQDBMemBlock() = default;
    explicit TQDBMemBlock(int64_t size, bool zeroed = true);
    ~TQDBMemBlock();
    TQDBMemBlock(TQDBMemBlock&& other) noexcept;
    TQDBMemBlock& operator=(TQDBMemBlock&& other) noexcept;
    TQDBMemBlock(const TQDBMemBlock&) = delete;
    TQDBMemBlock& operator=(const TQDBMemBlock&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(m_ptr); }
    int64_t size() const { return m_size; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Reallocates keeping the first min(old, new) bytes; the growth is zeroed.
    void resize(int64_t newSize);
    // Frees now; errors from the guards propagate.
    void reset();

private:
    void* m_ptr = nullptr;
    int64_t m_size = 0;
};

}  // namespace qdb
