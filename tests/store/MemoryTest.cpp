// The memory manager: block layout, guards, foreign pointers, limit and the
// RAII block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"

using namespace qdb;

namespace {

void ExpectError(const std::function<void()>& action, int code, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected error " << code;
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), code);
        EXPECT_EQ(e.Message(), message);
    }
}

class MemoryManagerTest : public ::testing::Test {
protected:
    TQDBMemoryManager& mm = TQDBMemoryManager::Instance();
    void TearDown() override { mm.SetLimit(0); }
};

}  // namespace

TEST_F(MemoryManagerTest, BlockCarriesPrefixAndSuffixAndIsCounted) {
    const int64_t before = mm.BytesInUse();
    void* p = mm.AllocateZeroed(37);
    auto* bytes = static_cast<uint8_t*>(p);
    EXPECT_EQ(mm.BytesInUse(), before + 37);
    EXPECT_EQ(mm.GetBlockSize(p), 37);
    EXPECT_EQ(LoadLE<int32_t>(bytes - 9), 37);
    EXPECT_EQ(LoadLE<uint32_t>(bytes - 4), 0xACCACCACu);
    EXPECT_EQ(LoadLE<uint32_t>(bytes + 37), 0xACCEACCEu);
    EXPECT_NE(bytes[-5], 0);  // the heap kind
    for (int i = 0; i < 37; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::memset(p, 0xAB, 37);  // every caller byte is writable
    mm.Free(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.BytesInUse(), before);
    void* none = nullptr;
    mm.Free(none);  // nullptr is ignored
    EXPECT_EQ(mm.GetBlockSize(nullptr), 0);
}

TEST_F(MemoryManagerTest, RefusesZeroNegativeAndOversizedRequests) {
    ExpectError([&] { mm.Allocate(0); }, 30286, "Cannot allocate 0 bytes - Native error: 30286");
    ExpectError([&] { mm.Allocate(-1); }, 30015, "GetMem error: invalid block size -1 - Native error: 30015");
    ExpectError([&] { mm.Allocate(int64_t(1) << 32); }, 30015,
                "GetMem error: invalid block size 4294967296 - Native error: 30015");
}

TEST_F(MemoryManagerTest, LimitBoundsBytesInUseAndAvailableMemory) {
    EXPECT_GT(mm.AvailableMemory(), 0);
    const int64_t limit = mm.BytesInUse() + 1000;
    mm.SetLimit(limit);
    ExpectError([&] { mm.Allocate(1001); }, 30004,
                "Memory limit exceeded (Limit = " + std::to_string(limit) + " bytes) - Native error: 30004");
    void* p = mm.Allocate(1000);  // exactly at the limit
    ExpectError([&] { mm.Allocate(1); }, 30004,
                "Memory limit exceeded (Limit = " + std::to_string(limit) + " bytes) - Native error: 30004");
    EXPECT_EQ(mm.AvailableMemory(), limit);
    mm.Free(p);
}

TEST_F(MemoryManagerTest, OverrunIsReportedAfterTheBlockIsFreed) {
    const int64_t before = mm.BytesInUse();
    void* p = mm.Allocate(16);
    static_cast<uint8_t*>(p)[16] = 0;  // one past the end
    ExpectError([&] { mm.Free(p); }, 30137, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.BytesInUse(), before);
}

TEST_F(MemoryManagerTest, PointersItDidNotHandOutAreRefusedAndNothingIsFreed) {
    // A buffer dressed up with a perfect prefix is still not one of ours.
    std::vector<uint8_t> fake(64, 0);
    StoreLE<int32_t>(&fake[0], 16);
    fake[4] = 1;
    StoreLE<uint32_t>(&fake[5], 0xACCACCACu);
    StoreLE<uint32_t>(&fake[9 + 16], 0xACCEACCEu);
    const std::vector<uint8_t> fakeCopy = fake;

    void* live = mm.Allocate(32);
    void* freed = mm.Allocate(8);
    void* stale = freed;
    mm.Free(freed);
    const int64_t inUse = mm.BytesInUse();

    struct Case {
        const char* name;
        void* pointer;
    };
    const Case cases[] = {
        {"dressed-up foreign buffer", fake.data() + 9},
        {"already freed block", stale},
        {"pointer inside a live block", static_cast<uint8_t*>(live) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = c.pointer;
        ExpectError([&] { mm.Free(p); }, 30001, "Invalid pointer - Native error: 30001");
        EXPECT_EQ(p, c.pointer);
        ExpectError([&] { mm.Reallocate(p, 10, true); }, 30002, "Invalid pointer - Native error: 30002");
        EXPECT_EQ(p, c.pointer);
        ExpectError([&] { mm.GetBlockSize(p); }, 30005, "Invalid pointer - Native error: 30005");
    }
    EXPECT_EQ(fake, fakeCopy);
    EXPECT_EQ(mm.BytesInUse(), inUse);
    mm.Free(live);
}

TEST_F(MemoryManagerTest, DamagedFrontGuardRefusesTheBlockUntilRepaired) {
    void* p = mm.Allocate(8);
    auto* bytes = static_cast<uint8_t*>(p);
    const int64_t inUse = mm.BytesInUse();
    const uint8_t saved = bytes[-1];
    bytes[-1] ^= 0xFF;  // an underrun into the front guard
    ExpectError([&] { mm.Free(p); }, 30001, "Invalid pointer - Native error: 30001");
    EXPECT_EQ(p, bytes);
    EXPECT_EQ(mm.BytesInUse(), inUse);
    bytes[-1] = saved;
    mm.Free(p);
    EXPECT_EQ(mm.BytesInUse(), inUse - 8);
}

TEST_F(MemoryManagerTest, ReallocateKeepsBytesAndZeroesGrowthOnRequest) {
    const int64_t before = mm.BytesInUse();
    void* p = nullptr;
    mm.Reallocate(p, 4, true);  // null allocates
    std::memcpy(p, "abcd", 4);
    mm.Reallocate(p, 10, true);
    EXPECT_EQ(mm.GetBlockSize(p), 10);
    EXPECT_EQ(std::memcmp(p, "abcd\0\0\0\0\0\0", 10), 0);
    mm.Reallocate(p, 2, false);
    EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
    EXPECT_EQ(mm.BytesInUse(), before + 2);

    // An overrun of the old block is still reported, but the caller already
    // holds the new block with the data.
    static_cast<uint8_t*>(p)[2] = 0x55;
    ExpectError([&] { mm.Reallocate(p, 6, true); }, 30137, "Memory overrun detected - Native error: 30137");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mm.GetBlockSize(p), 6);
    EXPECT_EQ(std::memcmp(p, "ab\0\0\0\0", 6), 0);
    mm.Free(p);
    EXPECT_EQ(mm.BytesInUse(), before);
}

TEST_F(MemoryManagerTest, MemBlockOwnsItsBlockExactlyOnce) {
    const int64_t before = mm.BytesInUse();
    {
        TQDBMemBlock a(5);
        std::memcpy(a.data(), "hello", 5);
        TQDBMemBlock b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.size(), 5);
        b.resize(8);
        EXPECT_EQ(std::memcmp(b.data(), "hello\0\0\0", 8), 0);
        TQDBMemBlock c(3);
        c = std::move(b);  // c's old block is freed here
        EXPECT_EQ(mm.BytesInUse(), before + 8);
        c.data()[8] = 0;  // overrun
        ExpectError([&] { c.reset(); }, 30137, "Memory overrun detected - Native error: 30137");
        EXPECT_FALSE(c);
    }
    EXPECT_EQ(mm.BytesInUse(), before);
}

// Page-sized blocks come from the page heap: many of them, freed and taken
// again in any order, stay distinct, keep their bytes and guards, and a
// write past one is caught as with any other block.
TEST_F(MemoryManagerTest, PageSizedBlocksKeepTheirBytesGuardsAndCounts) {
    const int64_t before = mm.BytesInUse();
    constexpr int64_t kPage = 4096;
    std::vector<void*> blocks;
    for (int i = 0; i < 1200; ++i) {  // more than one 2 MiB chunk
        blocks.push_back(mm.AllocateZeroed(kPage));
        std::memset(blocks.back(), i & 0xFF, size_t(kPage));
    }
    EXPECT_EQ(mm.BytesInUse(), before + 1200 * kPage);
    for (size_t i = 0; i < blocks.size(); i += 2) mm.Free(blocks[i]);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        blocks[i] = mm.Allocate(kPage);
        std::memset(blocks[i], 0xEE, size_t(kPage));
    }
    for (size_t i = 1; i < blocks.size(); i += 2) {
        const auto* b = static_cast<const uint8_t*>(blocks[i]);
        ASSERT_TRUE(b[0] == uint8_t(i & 0xFF) && b[kPage - 1] == uint8_t(i & 0xFF)) << i;
        ASSERT_TRUE(mm.GuardsIntact(blocks[i])) << i;
    }
    static_cast<uint8_t*>(blocks[7])[kPage] = 0;
    ExpectError([&] { mm.Free(blocks[7]); }, 30137, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(blocks[7], nullptr);
    for (void*& p : blocks) mm.Free(p);
    EXPECT_EQ(mm.BytesInUse(), before);
}

TEST_F(MemoryManagerTest, ManyLiveBlocksAreKnownUntilFreedWhateverTheOrder) {
    // Enough blocks to grow the live-block table several times; freeing them in
    // a scattered order moves its probe runs, and every block must stay known
    // by its own size until it is freed, and refused after.
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) blocks.push_back(mm.Allocate(1 + i % 97));
    std::vector<void*> freed;
    for (size_t step = 0; step < blocks.size(); step += 3) {
        void* p = blocks[(step * 7919) % blocks.size()];
        if (!p) continue;
        freed.push_back(p);
        blocks[(step * 7919) % blocks.size()] = nullptr;
        mm.Free(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i]) ASSERT_EQ(mm.GetBlockSize(blocks[i]), int64_t(1 + i % 97)) << i;
    }
    for (void* stale : freed) {
        ExpectError([&] { mm.GetBlockSize(stale); }, 30005, "Invalid pointer - Native error: 30005");
    }
    for (void*& p : blocks) {
        if (p) mm.Free(p);
    }
}
