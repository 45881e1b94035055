// The memory manager's block layout, guards and bookkeeping.
//
// A block is one allocation of size + 13 bytes (from the page heap for page
// sizes, else malloc) laid out as
//   [-9] int32 size  [-5] uint8 kind  [-4] uint32 0xACCACCAC  [0] caller bytes  [size] uint32 0xACCEACCE
// with the caller's pointer 9 bytes into it. The fields are written with
// StoreLE so the layout is the same on every host; nothing is aligned, so the
// guards are always read and written through memcpy.
//
// The live-block table is the first check on every pointer that comes back:
// only a pointer found there has its prefix read, and the size kept in the
// table (not the one in the prefix) places the back guard, so neither a
// foreign pointer nor a damaged prefix can lead a read outside the block.
// Counting and the table are guarded by m_mutex; malloc and free run outside it.
#include "store/QDBMemory.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBPageHeap.h"
#include "store/QDBProbeTable.h"

namespace qdb {

namespace {

constexpr int64_t kPrefixSize = 9;
constexpr int64_t kSuffixSize = 4;
constexpr uint32_t kFrontGuard = 0xACCACCACu;
constexpr uint32_t kBackGuard = 0xACCEACCEu;

// Which heap served a block: page-sized blocks come from the page heap of
// their size (QDBPageHeap.h), every other size from the process heap; the
// byte routes each block back to the heap it came from.
enum class HeapKind : uint8_t { Global = 1, Pages = 2 };

uint8_t* BaseOf(const void* p) {
    return static_cast<uint8_t*>(const_cast<void*>(p)) - kPrefixSize;
}

size_t BlockSize(int64_t size) {
    return static_cast<size_t>(size + kPrefixSize + kSuffixSize);
}

uint8_t* AcquireBase(int64_t size, HeapKind& kind) {
    const size_t total = BlockSize(size);
    if (TQDBPageHeap::Serves(total)) {
        kind = HeapKind::Pages;
        return static_cast<uint8_t*>(TQDBPageHeap::For(total).Allocate());
    }
    kind = HeapKind::Global;
    return static_cast<uint8_t*>(std::malloc(total));
}

// size: the block's size as the live-block table keeps it.
void ReleaseBase(uint8_t* base, int64_t size) {
    if (base[4] == static_cast<uint8_t>(HeapKind::Pages)) {
        TQDBPageHeap::For(BlockSize(size)).Free(base);
    } else {
        std::free(base);
    }
}

bool KnownKind(uint8_t kind) {
    return kind == static_cast<uint8_t>(HeapKind::Global) || kind == static_cast<uint8_t>(HeapKind::Pages);
}

// Reads MemAvailable (kB) from /proc/meminfo; -1 when it is not there.
int64_t ReadMemAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return value * 1024;
    }
    return -1;
}

}  // namespace

// ---- the live-block table ----

size_t TQDBMemoryManager::LiveBlocks::Home(const void* p) const {
    // Blocks are at least 16 bytes apart; the multiplier spreads the rest.
    const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 4;
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_slots.size() - 1);
}

size_t TQDBMemoryManager::LiveBlocks::Probe(const void* p) const {
    const size_t mask = m_slots.size() - 1;
    size_t at = Home(p);
    while (m_slots[at].block && m_slots[at].block != p) at = (at + 1) & mask;
    return at;
}

void TQDBMemoryManager::LiveBlocks::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.block) m_slots[Probe(slot.block)] = slot;
    }
}

int64_t TQDBMemoryManager::LiveBlocks::Find(const void* p) const {
    if (m_count == 0) return -1;
    const Slot& slot = m_slots[Probe(p)];
    return slot.block ? slot.size : -1;
}

void TQDBMemoryManager::LiveBlocks::Insert(const void* p, int64_t size) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    Slot& slot = m_slots[Probe(p)];
    if (!slot.block) ++m_count;
    slot.block = p;
    slot.size = size;
}

void TQDBMemoryManager::LiveBlocks::Erase(const void* p) {
    if (m_count == 0) return;
    const size_t hole = Probe(p);
    if (!m_slots[hole].block) return;
    RemoveFromProbeRun(
        m_slots, hole, [](const Slot& slot) { return slot.block != nullptr; },
        [this](const Slot& slot) { return Home(slot.block); });
    --m_count;
}

// ---- the manager ----

TQDBMemoryManager& TQDBMemoryManager::Instance() {
    static TQDBMemoryManager instance;
    return instance;
}

void* TQDBMemoryManager::AllocateBlock(int64_t size, bool zeroed, int heapErrorCode,
                                       const char* heapErrorFormat) {
    if (size == 0) RaiseError(30286, "Cannot allocate 0 bytes");
    if (size < 0 || size > kMaxBlockSize) {
        RaiseError(heapErrorCode, heapErrorFormat, "invalid block size " + std::to_string(size));
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_limit > 0 && m_bytesInUse + size > m_limit) {
            RaiseError(30004, "Memory limit exceeded (Limit = %d bytes)", m_limit);
        }
        // Reserve the bytes now so two threads cannot both pass the limit.
        m_bytesInUse += size;
    }
    HeapKind kind = HeapKind::Global;
    uint8_t* base = AcquireBase(size, kind);
    if (base == nullptr) {
        int err = errno;
        {
            std::lock_guard lock(m_mutex);
            m_bytesInUse -= size;
        }
        RaiseError(heapErrorCode, heapErrorFormat, SystemErrorText(err != 0 ? err : ENOMEM));
    }
    StoreLE<int32_t>(base, static_cast<int32_t>(size));
    base[4] = static_cast<uint8_t>(kind);
    StoreLE<uint32_t>(base + 5, kFrontGuard);
    uint8_t* p = base + kPrefixSize;
    if (zeroed) std::memset(p, 0, static_cast<size_t>(size));
    StoreLE<uint32_t>(p + size, kBackGuard);
    try {
        std::lock_guard lock(m_mutex);
        m_live.Insert(p, size);
        ++m_counters.allocations;
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_bytesInUse -= size;
        ReleaseBase(base, size);
        throw;
    }
    return p;
}

void* TQDBMemoryManager::Allocate(int64_t size) {
    return AllocateBlock(size, false, 30015, "GetMem error: %s");
}

void* TQDBMemoryManager::AllocateZeroed(int64_t size) {
    return AllocateBlock(size, true, 30015, "GetMem error: %s");
}

int64_t TQDBMemoryManager::CheckedSizeLocked(const void* p, int code) const {
    const int64_t size = m_live.Find(p);
    if (size < 0) RaiseError(code, "Invalid pointer");
    const uint8_t* base = BaseOf(p);
    if (LoadLE<uint32_t>(base + 5) != kFrontGuard || LoadLE<int32_t>(base) != size || !KnownKind(base[4])) {
        RaiseError(code, "Invalid pointer");
    }
    return size;
}

void TQDBMemoryManager::Free(void*& p) {
    if (p == nullptr) return;
    bool overrun = false;
    int64_t size = 0;
    {
        std::lock_guard lock(m_mutex);
        size = CheckedSizeLocked(p, 30001);
        overrun = LoadLE<uint32_t>(static_cast<const uint8_t*>(p) + size) != kBackGuard;
        m_live.Erase(p);
        m_bytesInUse -= size;
        ++m_counters.frees;
    }
    ReleaseBase(BaseOf(p), size);
    p = nullptr;
    // Reported only now: the block is already back in its heap, so the error
    // tells of an earlier write past its end without leaking it.
    if (overrun) RaiseError(30137, "Memory overrun detected");
}

void TQDBMemoryManager::Reallocate(void*& p, int64_t newSize, bool zeroGrowth) {
    if (p == nullptr) {
        p = AllocateBlock(newSize, zeroGrowth, 30014, "ReallocMem error: %s");
        return;
    }
    int64_t oldSize;
    {
        std::lock_guard lock(m_mutex);
        oldSize = CheckedSizeLocked(p, 30002);
    }
    void* fresh = AllocateBlock(newSize, false, 30014, "ReallocMem error: %s");
    int64_t kept = oldSize < newSize ? oldSize : newSize;
    std::memcpy(fresh, p, static_cast<size_t>(kept));
    if (zeroGrowth && newSize > kept) {
        std::memset(static_cast<uint8_t*>(fresh) + kept, 0, static_cast<size_t>(newSize - kept));
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.reallocations;
    }
    void* old = p;
    // The caller holds the new block before the old one is checked and freed,
    // so an overrun report on the old block leaks neither.
    p = fresh;
    Free(old);
}

void TQDBMemoryManager::NotePendingError(int nativeError, const std::string& message) {
    std::lock_guard lock(m_mutex);
    if (m_pendingCode != 0) return;
    m_pendingCode = nativeError;
    m_pendingMessage = message;
}

bool TQDBMemoryManager::HasPendingError() const {
    std::lock_guard lock(m_mutex);
    return m_pendingCode != 0;
}

void TQDBMemoryManager::RaisePendingError() {
    int code;
    std::string message;
    {
        std::lock_guard lock(m_mutex);
        if (m_pendingCode == 0) return;
        code = m_pendingCode;
        message = std::move(m_pendingMessage);
        m_pendingCode = 0;
        m_pendingMessage.clear();
    }
    throw EQDBException(code, message);
}

bool TQDBMemoryManager::GuardsIntact(const void* p) const {
    if (p == nullptr) return false;
    std::lock_guard lock(m_mutex);
    const int64_t size = m_live.Find(p);
    if (size < 0) return false;
    const uint8_t* base = BaseOf(p);
    return LoadLE<uint32_t>(base + 5) == kFrontGuard && LoadLE<int32_t>(base) == size &&
           LoadLE<uint32_t>(static_cast<const uint8_t*>(p) + size) == kBackGuard;
}

int64_t TQDBMemoryManager::GetBlockSize(const void* p) const {
    if (p == nullptr) return 0;
    std::lock_guard lock(m_mutex);
    return CheckedSizeLocked(p, 30005);
}

int64_t TQDBMemoryManager::AvailableMemory() {
    // The system's figure is read again at most every quarter second: every
    // work table asks for it, and reading it costs more than a small query.
    constexpr auto kFresh = std::chrono::milliseconds(250);
    const auto now = std::chrono::steady_clock::now();
    int64_t available = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_systemAvailable >= 0 && now - m_systemAvailableAt < kFresh) available = m_systemAvailable;
    }
    if (available < 0) {
        available = ReadMemAvailable();
        if (available < 0) {
            long pages = sysconf(_SC_AVPHYS_PAGES);
            long pageSize = sysconf(_SC_PAGESIZE);
            available = (pages > 0 && pageSize > 0) ? int64_t(pages) * pageSize : 0;
        }
        std::lock_guard lock(m_mutex);
        m_systemAvailable = available;
        m_systemAvailableAt = now;
    }
    std::lock_guard lock(m_mutex);
    if (m_limit > 0 && available > m_limit) available = m_limit;
    m_lastAvailable = available;
    return available;
}

int64_t TQDBMemoryManager::Limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void TQDBMemoryManager::SetLimit(int64_t limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit > 0 ? limit : 0;
}

int64_t TQDBMemoryManager::BytesInUse() const {
    std::lock_guard lock(m_mutex);
    return m_bytesInUse;
}

TQDBMemoryManager::Counters TQDBMemoryManager::GetCounters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

// ---------------------------------------------------------------------------

TQDBMemBlock::TQDBMemBlock(int64_t size, bool zeroed) {
    auto& mm = TQDBMemoryManager::Instance();
    m_ptr = zeroed ? mm.AllocateZeroed(size) : mm.Allocate(size);
    m_size = size;
}

TQDBMemBlock::~TQDBMemBlock() {
    try {
        reset();
    } catch (const EQDBException& e) {
        // A destructor cannot raise: the error waits for the next
        // RaisePendingError. The block is freed in the overrun case and kept
        // in the foreign one.
        TQDBMemoryManager::Instance().NotePendingError(e.NativeError(), e.Message());
    }
}

TQDBMemBlock::TQDBMemBlock(TQDBMemBlock&& other) noexcept : m_ptr(other.m_ptr), m_size(other.m_size) {
    other.m_ptr = nullptr;
    other.m_size = 0;
}

TQDBMemBlock& TQDBMemBlock::operator=(TQDBMemBlock&& other) noexcept {
    if (this != &other) {
        try {
            reset();
        } catch (const EQDBException& e) {
            TQDBMemoryManager::Instance().NotePendingError(e.NativeError(), e.Message());
        }
        m_ptr = other.m_ptr;
        m_size = other.m_size;
        other.m_ptr = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void TQDBMemBlock::resize(int64_t newSize) {
    if (newSize == 0) {
        reset();
        return;
    }
    void* before = m_ptr;
    try {
        TQDBMemoryManager::Instance().Reallocate(m_ptr, newSize, true);
    } catch (const EQDBException&) {
        // An overrun found on the old block is raised after the move.
        if (m_ptr != before) m_size = newSize;
        throw;
    }
    m_size = newSize;
}

void TQDBMemBlock::reset() {
    if (m_ptr == nullptr) return;
    try {
        TQDBMemoryManager::Instance().Free(m_ptr);
    } catch (const EQDBException&) {
        if (m_ptr == nullptr) m_size = 0;
        throw;
    }
    m_size = 0;
}

}  // namespace qdb
