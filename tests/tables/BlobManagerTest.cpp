// The disk BLOB manager on a real database file: small and large values and
// their pages, shared pages with their index upkeep, empty values, streams,
// the cache, whole-table empty and drop, and references that lead to missing,
// foreign or damaged pages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/StoreFixtures.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordManager.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Every page, index and manager call in these tests runs in this one session; kTableID is the
// owner ID that the table's BLOB pages must carry.
constexpr int32_t kSession = 1;
constexpr int32_t kTableID = 7;
// Field numbers follow the order SetUp adds fields. Field 0 is the integer Id, which BLOB calls
// refuse with kErrNotBlobField.
constexpr int32_t kData = 1;     // BLOB, stored plainly
constexpr int32_t kNotes = 2;    // MEMO, zlib in 4 KiB blocks
constexpr int32_t kNoBlock = 3;  // BLOB without block size

// The same size and seed always give the same bytes. The i / 251 term shifts the value by one or
// two at a distance of 256, so no 256-byte run repeats exactly and a misplaced chunk is detected.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return v;
}

class BlobManagerTest : public DatabaseFixture {
protected:
    // Data keeps the default settings. Notes gets a compression algorithm, a compression mode and
    // 4096-byte blocks. NoBlock gets block size 0, which stream calls refuse. Both managers create
    // their page indexes, and the commit makes those index roots part of every later UsedPages
    // baseline.
    void SetUp() override {
        create();
        m_fields.AddField("Id", TQDBDeclaredType::Integer);
        m_fields.AddField("Data", TQDBDeclaredType::Blob);
        TQDBFieldDef& notes = m_fields.AddField("Notes", TQDBDeclaredType::Memo);
        notes.BlobCompressionAlgorithm = 1;
        notes.BlobCompressionMode = 6;
        notes.BlobBlockSize = 4096;
        m_fields.AddField("NoBlock", TQDBDeclaredType::Blob).BlobBlockSize = 0;
        m_rm = std::make_unique<TQDBDiskRecordManager>(pm(), kTableID, "Docs");
        m_rm->Initialise(m_fields.Layout());
        m_rm->CreatePageIndex(kSession);
        m_bm = MakeBlobManager(kTableID, "Docs");
        Commit();
    }

    // Tests also build a second manager for table 8, so one table's references can point at
    // another table's pages.
    std::unique_ptr<TQDBDiskBlobManager> MakeBlobManager(int32_t tableID, const char* name) {
        auto bm = std::make_unique<TQDBDiskBlobManager>(pm(), tableID, name);
        bm->Initialise(m_fields);
        bm->CreatePageIndex(kSession);
        return bm;
    }

    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }
    void Commit() { pm().Commit(kSession); }

    // All three BLOB fields start NULL, as in a fresh record; Put and WriteValue clear the flag
    // when given bytes.
    std::vector<uint8_t> NewBuffer() const {
        std::vector<uint8_t> b(static_cast<size_t>(m_fields.MemoryRecordSize()));
        for (int32_t f = kData; f <= kNoBlock; ++f) SetFieldNull(b.data(), f, true);
        return b;
    }
    uint8_t* Field(std::vector<uint8_t>& b, int32_t fieldNo) const {
        return b.data() + m_fields.Field(fieldNo).MemoryOffset();
    }
    // Decodes the field's reference. The tests read PageNo and ID from it, with ID -1 for a value
    // that owns its pages, and a cache handle at byte 6.
    TQDBBlobReference Ref(std::vector<uint8_t>& b, int32_t fieldNo = kData) const {
        return TQDBBlobReference::Load(Field(b, fieldNo));
    }
    // A plain value whose stream image is the bytes themselves.
    void Put(TQDBDiskBlobManager& bm, std::vector<uint8_t>& b, const std::vector<uint8_t>& bytes,
             int32_t fieldNo = kData) {
        // Gives 0 blocks and a stored size equal to the uncompressed size. The value only sits in
        // the cache until StoreBlobs writes it to pages.
        bm.ReplaceBlob(b.data(), fieldNo, bytes.data(), int64_t(bytes.size()), 0, int64_t(bytes.size()));
    }
    // A buffer whose Data field holds the value, stored.
    std::vector<uint8_t> Stored(const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> b = NewBuffer();
        Put(*m_bm, b, bytes);
        // StoreBlobs writes each pending value of the record buffer to pages and rewrites the
        // references. The tests show no cache entry is left afterwards.
        m_bm->StoreBlobs(kSession, b.data());
        return b;
    }
    // The stored value read afresh from the pages.
    std::vector<uint8_t> Value(TQDBDiskBlobManager& bm, std::vector<uint8_t> b, int32_t fieldNo = kData) {
        // b is a copy, so zeroing its cache handle at byte 6 makes ReadBlob load from the pages
        // while the caller's buffer keeps its own handle.
        StoreLE<uint32_t>(Field(b, fieldNo) + 6, 0);
        const TQDBBlobCacheEntry& e = bm.ReadBlob(kSession, b.data(), fieldNo);
        std::vector<uint8_t> v(e.Data(), e.Data() + e.StoredSize);
        bm.ReleaseBlob(b.data(), fieldNo, false);
        return v;
    }
    std::vector<uint8_t> Value(std::vector<uint8_t> b) { return Value(*m_bm, std::move(b)); }

    uint16_t IndexValue(int32_t pageNo) {
        uint16_t v = 0;
        // The page index records, per shared page, 22 bytes per entry plus the value bytes. A page
        // with no index entry yields 0, which is also what a large value's first page gives.
        return m_bm->PageIndex().Find(kSession, pageNo, v) ? v : uint16_t(0);
    }
    int32_t UsedPages() {
        int32_t n = 0;
        // Counts every page the free-space map marks as used across the whole file, so leaks and
        // frees show up as a difference from a baseline.
        for (int32_t p = 0; p < pm().GetPageCount(); ++p) n += pm().FreeSpace().IsPageUsed(p);
        return n;
    }
    // Changes bytes of a page's data area and commits.
    void Patch(int32_t pageNo, const std::function<void(uint8_t*)>& change) {
        // The handle is marked dirty and reset before Commit, so the change is written and no
        // handle to the page is held across the commit.
        TQDBPageHandle page = pm().GetPage(kSession, pageNo);
        change(page->Data());
        page.MarkDirty();
        page.reset();
        Commit();
    }

    TQDBFieldDefs m_fields;
    std::unique_ptr<TQDBDiskRecordManager> m_rm;
    std::unique_ptr<TQDBDiskBlobManager> m_bm;
};

// 4031 bytes is shared: its ID is at least 0 and its page uses 4031 + 22 bytes. 4032 bytes is
// large: its ID is -1 and it has no index entry.
TEST_F(BlobManagerTest, SmallValuesEndWhereLargeOnesBegin) {
    const auto small = Pattern(4031), large = Pattern(4032, 9);
    std::vector<uint8_t> s = Stored(small), l = Stored(large);
    EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
    EXPECT_GE(Ref(s).ID, 0);
    EXPECT_EQ(IndexValue(Ref(s).PageNo), 4031 + 22);
    EXPECT_EQ(Ref(l).ID, -1);
    EXPECT_EQ(IndexValue(Ref(l).PageNo), 0);
    EXPECT_FALSE(IsFieldNull(s.data(), kData));
    Commit();
    EXPECT_EQ(Value(s), small);
    EXPECT_EQ(Value(l), large);
}

TEST_F(BlobManagerTest, LargeValuesKeepTheirStreamAndPageListAcrossPages) {
    // Taken after SetUp's commit, so the baseline includes both index roots; each case must bring
    // the count back to it.
    const int32_t baseline = UsedPages();
    struct Case {
        int64_t size;
        int32_t pages;  // data pages and page-list pages
    };
    // 10 000: 4 024 + 4 056 + 1 920, list after the last byte. 8 078: two
    // list bytes fit, the rest goes on. 8 080: the list gets a page of its own.
    const Case cases[] = {{10000, 3}, {8078, 3}, {8080, 3}, {4032, 2}};
    // Each case stores, checks its page count, frees and commits. This leaves the file as before,
    // so the next case starts from the same baseline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Seeding with the size makes each case's bytes differ.
        const auto bytes = Pattern(size_t(c.size), uint8_t(c.size));
        std::vector<uint8_t> b = Stored(bytes);
        Commit();
        EXPECT_EQ(UsedPages(), baseline + c.pages);
        EXPECT_EQ(Value(b), bytes);
        // FreeBlobs clears the reference to page -1 and ID -1 at once; the pages return to free
        // space only at the commit.
        m_bm->FreeBlobs(kSession, b.data());
        EXPECT_EQ(Ref(b).PageNo, -1);
        EXPECT_EQ(Ref(b).ID, -1);
        Commit();
        EXPECT_EQ(UsedPages(), baseline);
    }

    // The layout of the 10 000-byte value, byte by byte.
    const auto bytes = Pattern(10000, 3);
    std::vector<uint8_t> b = Stored(bytes);
    Commit();
    // First page layout: block count at 2, stored size at 6, uncompressed size at 14, then the
    // list page and the list position at 22 and 26, the list count at 28, and data from 32. That
    // gives 4024 value bytes here, and 4032 bytes only spill 8 bytes plus the 12-byte list onto a
    // second page.
    const int32_t first = Ref(b).PageNo;
    TQDBPageHandle p1 = pm().GetPage(kSession, first);
    const uint8_t* d1 = p1->Data();
    EXPECT_EQ(LoadLE<int32_t>(d1 + 2), 0);       // blocks (a plain value)
    EXPECT_EQ(LoadLE<int64_t>(d1 + 6), 10000);   // stored size
    EXPECT_EQ(LoadLE<int64_t>(d1 + 14), 10000);  // uncompressed size
    // The list lives on the last page. For 10 000 bytes that is page three, whose first 1920 bytes
    // are 10000 - 4024 - 4056.
    const int32_t third = LoadLE<int32_t>(d1 + 22);
    EXPECT_EQ(LoadLE<uint16_t>(d1 + 26), 1920);  // list position
    EXPECT_EQ(LoadLE<int32_t>(d1 + 28), 3);      // page numbers in the list
    EXPECT_EQ(std::memcmp(d1 + 32, bytes.data(), 4024), 0);
    TQDBPageHandle p3 = pm().GetPage(kSession, third);
    const uint8_t* d3 = p3->Data();
    // The list holds the pages in value order, first, second and third, starting right after the
    // last data byte.
    EXPECT_EQ(LoadLE<int32_t>(d3 + 1920), first);
    const int32_t second = LoadLE<int32_t>(d3 + 1924);
    EXPECT_EQ(LoadLE<int32_t>(d3 + 1928), third);
    EXPECT_EQ(std::memcmp(d3, bytes.data() + 8080, 1920), 0);
    TQDBPageHandle p2 = pm().GetPage(kSession, second);
    // Middle pages carry no header in their data area: all 4056 bytes are value bytes, and the
    // page header names the type and owning table.
    EXPECT_EQ(p2->PageType(), PageTypeCode(TQDBPageType::TableBlob));
    EXPECT_EQ(p2->OwnerTableID(), kTableID);
    EXPECT_EQ(std::memcmp(p2->Data(), bytes.data() + 4024, 4056), 0);
}

TEST_F(BlobManagerTest, SmallValuesSharePagesWithUniqueIDsAndTheLastOneFreesThePage) {
    const int32_t baseline = UsedPages();
    std::vector<std::vector<uint8_t>> values, buffers;
    // Three values of 100, 101 and 102 bytes, each stored right after the previous, so they land
    // on one shared page.
    for (uint8_t i = 0; i < 3; ++i) {
        values.push_back(Pattern(100 + i, i));
        buffers.push_back(Stored(values.back()));
    }
    const int32_t page = Ref(buffers[0]).PageNo;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ref(buffers[size_t(i)]).PageNo, page);
        EXPECT_EQ(Ref(buffers[size_t(i)]).ID, i);
    }
    // Three entries at 22 bytes each plus 100 + 101 + 102 value bytes.
    EXPECT_EQ(IndexValue(page), 3 * 22 + 303);

    m_bm->FreeBlobs(kSession, buffers[1].data());
    // Freeing ID 1 takes away its 22 header bytes and its 101 value bytes; the other two keep
    // their IDs.
    EXPECT_EQ(IndexValue(page), 2 * 22 + 202);
    values.push_back(Pattern(50, 7));
    buffers.push_back(Stored(values.back()));
    // The freed room is reused on the same page rather than on a new one.
    EXPECT_EQ(Ref(buffers[3]).PageNo, page);
    EXPECT_EQ(Ref(buffers[3]).ID, 3);  // 2, the count, is still taken
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(Value(buffers[i]), values[i]);

    for (size_t i : {0u, 2u, 3u}) m_bm->FreeBlobs(kSession, buffers[i].data());
    // When the last entry goes, the page's index entry is removed and the page is released at the
    // commit, leaving the index sum at zero.
    EXPECT_EQ(IndexValue(page), 0);
    Commit();
    EXPECT_EQ(UsedPages(), baseline);
    EXPECT_EQ(m_bm->PageIndex().SumValues(kSession), 0);
}

TEST_F(BlobManagerTest, AnEmptyValueMakesTheFieldNullAndFreesTheStoredOne) {
    const int32_t baseline = UsedPages();
    std::vector<uint8_t> b = Stored(Pattern(5000));
    Commit();
    ASSERT_GT(UsedPages(), baseline);
    // An empty value clears the field to NULL but leaves the old reference, so the 5000-byte
    // value's pages stay allocated until StoreBlobs.
    m_bm->ReplaceBlob(b.data(), kData, nullptr, 0, 0, 0);
    EXPECT_TRUE(IsFieldNull(b.data(), kData));
    EXPECT_TRUE(Ref(b).IsStored());  // freed only when stored
    m_bm->StoreBlobs(kSession, b.data());
    // Storing the NULL field frees the old pages, clears the reference and drops the cache entry.
    EXPECT_EQ(Ref(b).PageNo, -1);
    EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
    Commit();
    EXPECT_EQ(UsedPages(), baseline);
    // Reading a NULL field yields an entry with size 0. It is never released here, and the buffer
    // is reused by Put next.
    EXPECT_EQ(m_bm->ReadBlob(kSession, b.data(), kData).StoredSize, 0);
    Put(*m_bm, b, Pattern(3));
    EXPECT_FALSE(IsFieldNull(b.data(), kData));
    // A negative uncompressed size, the last argument, and a nil record buffer are both refused
    // with their own error codes.
    ExpectQDBError([&] { m_bm->ReplaceBlob(b.data(), kData, nullptr, 0, 0, -1); }, kErrInvalidBlobSize,
                   "Invalid blob field size");
    ExpectQDBError([&] { m_bm->ReplaceBlob(nullptr, kData, nullptr, 0, 0, 0); }, kErrBlobPointerNil,
                   "Pointer is nil");
}

TEST_F(BlobManagerTest, StreamsWriteAndReadCompressedValuesThroughRecords) {
    std::string text;
    while (text.size() < 20000) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(20000);
    std::vector<uint8_t> b = NewBuffer();
    {
        // Opened for writing on a NULL field, the stream starts empty. SaveBlobStream then moves
        // its stored image into the buffer's cache entry.
        auto s = m_bm->OpenBlobStream(kSession, b.data(), kNotes, true);
        // The arguments are the size and a count of 1: one piece of 20000 bytes.
        s->Stream().WriteExact(text.data(), int64_t(text.size()), 1);
        m_bm->SaveBlobStream(b.data(), *s);
    }
    EXPECT_FALSE(IsFieldNull(b.data(), kNotes));
    m_bm->StoreBlobs(kSession, b.data());
    EXPECT_GE(Ref(b, kNotes).ID, 0);  // 5 zlib blocks of repetitive text fit a shared page
    TQDBRecordID id;
    // The record stores the field bytes, reference included, so the value is reached again after
    // ReadRecord into a fresh buffer.
    ASSERT_TRUE(m_rm->Insert(kSession, b.data(), id));
    Commit();

    std::vector<uint8_t> read(b.size());
    ASSERT_TRUE(m_rm->ReadRecord(kSession, id, read.data()));
    auto s = m_bm->OpenBlobStream(kSession, read.data(), kNotes, false);
    // 20000 bytes in 4096-byte blocks: four full blocks of 16384 bytes plus one of 3616, so 5.
    EXPECT_EQ(s->Stream().Descriptor().BlockCount, 5);
    EXPECT_EQ(s->Stream().GetSize(), 20000);
    std::string back(20000, '\0');
    s->Stream().ReadExact(back.data(), 20000, 1);
    EXPECT_EQ(back, text);
    TQDBMemoryStream image;
    m_bm->ReadBlobToStream(kSession, read.data(), kNotes, image);
    // ReadBlobToStream copies the stored image, blocks and all, so its size matches the stream's
    // raw side and not the 20000 decompressed bytes.
    EXPECT_EQ(image.GetSize(), s->Raw().GetSize());
    // The opened stream used a cache entry of read; releasing without discarding drops it because
    // it is unmodified.
    m_bm->ReleaseBlobs(read.data(), false);

    // No buffer, a NULL field or a new value: an empty stream.
    EXPECT_EQ(m_bm->OpenBlobStream(kSession, nullptr, kNotes, false)->Stream().GetSize(), 0);
    // The temporary buffer's Notes field is NULL, so there is nothing to read.
    EXPECT_EQ(m_bm->OpenBlobStream(kSession, NewBuffer().data(), kNotes, false)->Stream().GetSize(), 0);
    // Opening for writing ignores the stored value and starts from nothing.
    EXPECT_EQ(m_bm->OpenBlobStream(kSession, read.data(), kNotes, true)->Stream().GetSize(), 0);
    // None of the three opens leaves a cache entry behind.
    EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
    ExpectQDBError([&] { m_bm->OpenBlobStream(kSession, read.data(), kNoBlock, true); },
                   kErrBlobBlockSizeZero, "Stream block size = 0 is not allowed");
    ExpectQDBError([&] { m_bm->OpenBlobStream(kSession, read.data(), 0, true); }, kErrNotBlobField);
    // Field 4 does not exist; the message names the number.
    ExpectQDBError([&] { m_bm->OpenBlobStream(kSession, read.data(), 4, true); }, 30525,
                   "Field #4 not found");

    // A stored size below zero is refused when the stream opens.
    const TQDBBlobReference ref = Ref(read, kNotes);
    // The value is the page's only entry, so its header starts after the 2-byte entry count, and
    // byte 14 of that header is the uncompressed size.
    Patch(ref.PageNo, [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 14, -1); });
    ExpectQDBError([&] { m_bm->OpenBlobStream(kSession, read.data(), kNotes, false); }, kErrInvalidBlobSize);
    // Discarding drops any entry the refused open may have left.
    m_bm->ReleaseBlobs(read.data(), true);
}

TEST_F(BlobManagerTest, CacheEntriesLiveUntilStoredOrReleased) {
    std::vector<uint8_t> b = Stored(Pattern(200));
    // The first read creates an entry and writes its handle into the field. The second read finds
    // that handle and returns the same entry.
    const TQDBBlobCacheEntry* e = &m_bm->ReadBlob(kSession, b.data(), kData);
    EXPECT_EQ(&m_bm->ReadBlob(kSession, b.data(), kData), e);
    // Close refuses while any entry is outstanding.
    ExpectQDBError([&] { m_bm->Close(); }, kErrBlobCacheNotReleased, "Blob cache not released");
    m_bm->ReleaseBlob(b.data(), kData, false);
    EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
    // Releasing an unmodified entry removes it and zeroes the handle in the field.
    EXPECT_EQ(LoadLE<uint32_t>(Field(b, kData) + 6), 0u);

    Put(*m_bm, b, Pattern(10));
    m_bm->ReleaseBlob(b.data(), kData, false);
    EXPECT_EQ(m_bm->CacheEntryCount(), 1u);  // modified: kept
    // Releasing with discard drops even a modified entry.
    m_bm->ReleaseBlob(b.data(), kData, true);
    EXPECT_EQ(m_bm->CacheEntryCount(), 0u);

    // A handle the manager does not know is no entry: the value comes from
    // the pages.
    StoreLE<uint32_t>(Field(b, kData) + 6, 0xDEADBEEF);
    EXPECT_EQ(m_bm->ReadBlob(kSession, b.data(), kData).StoredSize, 200);
    m_bm->ReleaseBlob(b.data(), kData, false);
    // Close succeeds once the cache is empty.
    m_bm->Close();
}

TEST_F(BlobManagerTest, EmptyAndDropFreeEveryValueOfTheTable) {
    const int32_t baseline = UsedPages();
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> b = NewBuffer();
        // Odd i stores 9000 bytes as a large value, even i stores 300 bytes on a shared page, so
        // Empty meets both kinds.
        Put(*m_bm, b, Pattern(i % 2 ? 9000 : 300, uint8_t(i)));
        m_bm->StoreBlobs(kSession, b.data());
        TQDBRecordID id;
        ASSERT_TRUE(m_rm->Insert(kSession, b.data(), id));
    }
    Commit();
    const int32_t oldRoot = m_bm->PageIndexRoot();
    // The table empties its BLOB values first, then its records.
    m_bm->Empty(kSession, *m_rm);
    m_rm->Empty(kSession);
    Commit();
    // Emptying replaces the BLOB page index with a new root rather than reusing the old one.
    EXPECT_NE(m_bm->PageIndexRoot(), oldRoot);
    EXPECT_EQ(UsedPages(), baseline);  // both indexes back to one root each
    // Drop also frees the index root, so one page fewer is used than at the baseline, which
    // counted that root.
    m_bm->Drop(kSession, *m_rm);
    Commit();
    EXPECT_EQ(m_bm->PageIndexRoot(), -1);
    EXPECT_EQ(UsedPages(), baseline - 1);
}

TEST_F(BlobManagerTest, ReferencesToMissingOrForeignPagesRaiseAndChangeNothing) {
    std::vector<uint8_t> own = Stored(Pattern(100));
    auto other = MakeBlobManager(8, "Other");
    std::vector<uint8_t> theirs = NewBuffer();
    Put(*other, theirs, Pattern(100));
    other->StoreBlobs(kSession, theirs.data());
    TQDBRecordID recordID;
    // An empty record gives the test a record page to aim a reference at.
    ASSERT_TRUE(m_rm->Insert(kSession, NewBuffer().data(), recordID));
    Commit();

    struct Case {
        const char* label;
        TQDBBlobReference ref;
        int code;
        std::string text;
    };
    // Each reference is a page number and an ID. ID -1 asks for a large value, and any other ID
    // names an entry on a shared page.
    const std::vector<Case> cases = {
        {"past the end of the file",
         {100000, 0},
         kErrBlobPageCorrupted,
         "Table 'Docs' is corrupted: page 100000"},
        {"a record page", {recordID.PageNo, 0}, kErrBlobPageCorrupted, "is not a BLOB page of the table"},
        {"a BLOB page of another table", Ref(theirs), kErrBlobPageCorrupted,
         "is not a BLOB page of the table"},
        {"a free-space map page", {1, -1}, kErrBlobPageCorrupted, "page 1 is not a BLOB page"},
        {"a negative page", {-5, 0}, kErrBlobPageCorrupted, "page -5"},
        {"an ID not on the page", {Ref(own).PageNo, 6}, kErrBlobNotFound, "Cannot find blob field"},
        {"a shared page read as large", {Ref(own).PageNo, -1}, kErrBlobPageCorrupted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> b = NewBuffer();
        // The field is marked non-NULL so both calls follow the planted reference.
        c.ref.Store(Field(b, kData));
        SetFieldNull(b.data(), kData, false);
        // Read and free must fail with the same code and text. Neither may create a cache entry or
        // leave uncommitted page changes.
        ExpectQDBError([&] { m_bm->ReadBlob(kSession, b.data(), kData); }, c.code, c.text);
        EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
        ExpectQDBError([&] { m_bm->FreeBlobs(kSession, b.data()); }, c.code, c.text);
        EXPECT_FALSE(pm().HasPendingChanges(kSession));
    }
    // Both tables' real values are still intact afterwards.
    EXPECT_EQ(Value(own), Pattern(100));
    EXPECT_EQ(Value(*other, theirs), Pattern(100));
}

TEST_F(BlobManagerTest, DamagedLargeValuesRaiseAndFreeNothing) {
    std::vector<uint8_t> b = Stored(Pattern(10000));
    std::vector<uint8_t> small = Stored(Pattern(10));
    TQDBRecordID recordID;
    ASSERT_TRUE(m_rm->Insert(kSession, NewBuffer().data(), recordID));
    Commit();
    const int32_t first = Ref(b).PageNo;
    int32_t listPage = 0;
    // Only reads the list page number from offset 22. Nothing is changed, though the page is still
    // marked dirty and committed.
    Patch(first, [&](uint8_t* d) { listPage = LoadLE<int32_t>(d + 22); });

    struct Case {
        const char* label;
        int32_t pageNo;
        int offset;
        int32_t value;
        std::string text;
    };
    // Offsets in the first page: 28 is the list count, 6 the stored size (written as 8 bytes) and
    // 26 the list position (2 bytes). 4057 lies past the 4056-byte data area. List entries sit at
    // 1920, 1924 and 1928 of the last page.
    const Case cases[] = {
        {"locator counts 4 pages", first, 28, 4, "size does not match its page list"},
        {"stored size needs 4 pages", first, 6, 12200, "size does not match its page list"},
        {"locator outside the page", first, 26, 4057, "locator outside the page"},
        {"list names a record page", listPage, 1920 + 4, recordID.PageNo, "is not a BLOB page of the table"},
        {"list names a shared BLOB page", listPage, 1920 + 4, Ref(small).PageNo, "names a shared BLOB page"},
        {"list names the first page twice", listPage, 1920 + 8, first, "names a page twice"},
        {"list does not start at the value", listPage, 1920, listPage,
         "does not start at the value's first page"},
    };
    const int32_t used = UsedPages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> saved;
        // The whole data area is saved first so the page can be restored. Each field is then
        // written with its own width.
        Patch(c.pageNo, [&](uint8_t* d) {
            saved.assign(d, d + 4056);
            if (c.offset == 26) {
                StoreLE<uint16_t>(d + c.offset, static_cast<uint16_t>(c.value));
            } else if (c.offset == 6) {
                StoreLE<int64_t>(d + c.offset, c.value);
            } else {
                StoreLE<int32_t>(d + c.offset, c.value);
            }
        });
        ExpectQDBError([&] { m_bm->ReadBlob(kSession, b.data(), kData); }, kErrBlobPageCorrupted, c.text);
        ExpectQDBError([&] { m_bm->FreeBlobs(kSession, b.data()); }, kErrBlobPageCorrupted, c.text);
        EXPECT_FALSE(pm().HasPendingChanges(kSession));
        // A free that fails part way must leave every page allocated.
        EXPECT_EQ(UsedPages(), used);
        // Restored and committed, so the next case damages an intact value.
        Patch(c.pageNo, [&](uint8_t* d) { std::memcpy(d, saved.data(), saved.size()); });
    }
    EXPECT_EQ(Value(b), Pattern(10000));
    EXPECT_EQ(Value(small), Pattern(10));
}

TEST_F(BlobManagerTest, ID255NamesEitherKindOfValue) {
    // A shared entry that carries ID 255.
    std::vector<uint8_t> s = Stored(Pattern(300, 5));
    // The first entry's ID, just after the 2-byte count, becomes 255, and the reference is
    // rewritten to match.
    Patch(Ref(s).PageNo, [](uint8_t* d) { StoreLE<int16_t>(d + 2, 255); });
    TQDBBlobReference{Ref(s).PageNo, 255}.Store(Field(s, kData));
    // A large value named with ID 255.
    std::vector<uint8_t> l = Stored(Pattern(9000, 6));
    // The large value's reference keeps its page but takes ID 255 instead of -1, and both values
    // must still read back.
    TQDBBlobReference{Ref(l).PageNo, 255}.Store(Field(l, kData));
    Commit();
    EXPECT_EQ(Value(s), Pattern(300, 5));
    EXPECT_EQ(Value(l), Pattern(9000, 6));

    const int32_t baseline = UsedPages();
    m_bm->FreeBlobs(kSession, s.data());
    m_bm->FreeBlobs(kSession, l.data());
    Commit();
    EXPECT_EQ(UsedPages(), baseline - 4);  // the shared page, 3 pages of the large value
}

// ---- whole values without a stream ----

// What reading the field through a stream gives: the bytes, or the error.
std::string StreamRead(TQDBDiskBlobManager& bm, std::vector<uint8_t> b, int32_t fieldNo) {
    try {
        auto s = bm.OpenBlobStream(kSession, b.data(), fieldNo, false);
        // A negative size gives an empty string rather than an invalid length.
        std::string out(size_t(std::max<int64_t>(s->Stream().GetSize(), 0)), '\0');
        s->Stream().ReadExact(out.data(), int64_t(out.size()), 1);
        bm.ReleaseBlobs(b.data(), true);
        return out;
    } catch (const EQDBException& e) {
        bm.ReleaseBlobs(b.data(), true);
        return "error " + std::to_string(e.NativeError()) + ": " + e.Message();
    }
}

// The same through ReadValue; "stream" when it declines.
std::string WholeRead(TQDBDiskBlobManager& bm, const std::vector<uint8_t>& b, int32_t fieldNo) {
    try {
        std::string out;
        return bm.ReadValue(kSession, b.data(), fieldNo, out) ? out : std::string("stream");
    } catch (const EQDBException& e) {
        return "error " + std::to_string(e.NativeError()) + ": " + e.Message();
    }
}

// Repetitive text that compresses, with the seed inside it so different sizes give different text.
std::string Text(size_t n, uint8_t seed) {
    std::string t;
    while (t.size() < n)
        t += "Account " + std::to_string(seed) + " of the bank, " + std::to_string(t.size()) + "; ";
    t.resize(n);
    return t;
}

TEST_F(BlobManagerTest, WholeValuesMatchTheirStreamsBothWays) {
    // Plain and zlib (4 KiB blocks) values, empty to several blocks, small
    // and large.
    for (int32_t fieldNo : {kData, kNotes}) {
        // Sizes straddle one 4096-byte block and reach past seven blocks, across the shared and
        // large kinds.
        for (size_t n : {size_t(0), size_t(1), size_t(200), size_t(4095), size_t(4096), size_t(4097),
                         size_t(12000), size_t(30000)}) {
            SCOPED_TRACE(testing::Message() << "field " << fieldNo << ", " << n << " bytes");
            // Data gets zero bytes stored plainly; Notes gets compressible text.
            const std::string value = fieldNo == kData ? std::string(n, '\0') : Text(n, uint8_t(n));
            std::vector<uint8_t> whole = NewBuffer(), streamed = NewBuffer();
            m_bm->WriteValue(whole.data(), fieldNo, reinterpret_cast<const uint8_t*>(value.data()),
                             int64_t(value.size()));
            {
                auto s = m_bm->OpenBlobStream(kSession, streamed.data(), fieldNo, true);
                // Written in pieces, as a caller writes a stream.
                for (size_t at = 0; at < value.size(); at += 1000) {
                    s->Stream().WriteExact(value.data() + at,
                                           int64_t(std::min<size_t>(1000, value.size() - at)), 1);
                }
                m_bm->SaveBlobStream(streamed.data(), *s);
            }
            // Both buffers now hold unstored cache entries, and their headers and stored bytes
            // must match exactly.
            const TQDBBlobCacheEntry& a = m_bm->ReadBlob(kSession, whole.data(), fieldNo);
            const TQDBBlobCacheEntry& b = m_bm->ReadBlob(kSession, streamed.data(), fieldNo);
            EXPECT_EQ(a.BlockCount, b.BlockCount);
            EXPECT_EQ(a.UncompressedSize, b.UncompressedSize);
            ASSERT_EQ(a.StoredSize, b.StoredSize);
            EXPECT_EQ(std::memcmp(a.Data(), b.Data(), size_t(a.StoredSize)), 0);
            // An empty value leaves the field NULL.
            EXPECT_EQ(IsFieldNull(whole.data(), fieldNo), value.empty());
            // Unposted: read from the cache entry.
            EXPECT_EQ(WholeRead(*m_bm, whole, fieldNo), value);
            // The streamed copy's entry is discarded; only whole goes on to be stored.
            m_bm->ReleaseBlobs(streamed.data(), true);
            // Stored: a small value straight from its page, a large one
            // through a stream.
            m_bm->StoreBlobs(kSession, whole.data());
            // ID 0 or more marks a shared value, which ReadValue reads straight from its page. A
            // non-empty large value is declined.
            const bool small = Ref(whole, fieldNo).ID >= 0;
            EXPECT_EQ(WholeRead(*m_bm, whole, fieldNo), small || value.empty() ? value : "stream");
            EXPECT_EQ(StreamRead(*m_bm, whole, fieldNo), value);
            // Both reads released their entries, so nothing is cached.
            EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
        }
    }
    std::vector<uint8_t> b = NewBuffer();
    // WriteValue and ReadValue refuse a field with block size 0, as streams do, and a field that
    // is not a BLOB.
    ExpectQDBError([&] { m_bm->WriteValue(b.data(), kNoBlock, nullptr, 0); }, kErrBlobBlockSizeZero);
    std::string out;
    ExpectQDBError([&] { m_bm->ReadValue(kSession, b.data(), kNoBlock, out); }, kErrBlobBlockSizeZero);
    ExpectQDBError([&] { m_bm->WriteValue(b.data(), 0, nullptr, 0); }, kErrNotBlobField);
}

TEST_F(BlobManagerTest, ADamagedSmallValueGivesTheStreamsErrorWithoutAStream) {
    std::vector<uint8_t> plain = Stored(Pattern(300));
    std::vector<uint8_t> packed = NewBuffer();
    // 6000 bytes in 4096-byte blocks gives two blocks.
    const std::string text = Text(6000, 3);  // two zlib blocks
    m_bm->WriteValue(packed.data(), kNotes, reinterpret_cast<const uint8_t*>(text.data()),
                     int64_t(text.size()));
    m_bm->StoreBlobs(kSession, packed.data());
    // Stored second, the compressed value takes ID 1 on the plain value's page.
    ASSERT_EQ(Ref(plain).PageNo, Ref(packed, kNotes).PageNo);
    ASSERT_EQ(Ref(packed, kNotes).ID, 1);
    TQDBRecordID recordID;
    ASSERT_TRUE(m_rm->Insert(kSession, NewBuffer().data(), recordID));
    Commit();
    const int32_t page = Ref(plain).PageNo;
    // The page's 2-byte count, the first entry's 22-byte header and its 300 bytes put the second
    // entry's header here.
    const int second = 2 + 22 + 300;  // the zlib entry's header
    struct Case {
        const char* label;
        std::function<void(uint8_t*)> damage;
        int32_t fieldNo;
    };
    // The plain cases damage the first entry's header right after the count: ID at 0, stored size
    // at 6, uncompressed size at 14. The zlib cases change the second entry's block count and its
    // first block's fields, which start after its 22-byte header.
    const std::vector<Case> cases = {
        {"entry count past the entries", [](uint8_t* d) { StoreLE<uint16_t>(d, 250); }, kData},
        {"stored size past the page", [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 6, 5000); }, kData},
        {"stored size below zero", [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 6, -4); }, kData},
        {"uncompressed size below zero", [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 14, -1); }, kData},
        {"uncompressed size past the stored bytes", [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 14, 301); },
         kData},
        {"uncompressed size short of them", [](uint8_t* d) { StoreLE<int64_t>(d + 2 + 14, 299); }, kData},
        {"the ID gone", [](uint8_t* d) { StoreLE<int16_t>(d + 2, 9); }, kData},
        {"another page type", [](uint8_t*) {}, kData},
        {"one block too many", [=](uint8_t* d) { StoreLE<int32_t>(d + second + 2, 3); }, kNotes},
        {"a block's CRC", [=](uint8_t* d) { d[second + 22 + 8] ^= 1; }, kNotes},
        {"a block's compressed bytes", [=](uint8_t* d) { d[second + 22 + 20 + 30] ^= 0x55; }, kNotes},
        {"a block's sizes", [=](uint8_t* d) { StoreLE<int32_t>(d + second + 22 + 4, 4000); }, kNotes},
        {"a block past the value", [=](uint8_t* d) { StoreLE<int32_t>(d + second + 22, 9000); }, kNotes},
        {"a next-block offset pointing back", [=](uint8_t* d) { StoreLE<int64_t>(d + second + 22 + 12, 3); },
         kNotes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> saved;
        Patch(page, [&](uint8_t* d) {
            saved.assign(d, d + 4056);
            c.damage(d);
        });
        // This case damages nothing in the data. It changes the page type instead, so the page is
        // no longer a BLOB page.
        if (std::string(c.label) == "another page type") {
            TQDBPageHandle p = pm().GetPage(kSession, page);
            p->SetPageType(PageTypeCode(TQDBPageType::TableRecord));
            p.MarkDirty();
            p.reset();
            Commit();
        }
        std::vector<uint8_t>& b = c.fieldNo == kData ? plain : packed;
        // Each read uses a fresh copy of the buffer, so one case's errors leave no state in the
        // next.
        const std::string streamed = StreamRead(*m_bm, b, c.fieldNo);
        const std::string whole = WholeRead(*m_bm, b, c.fieldNo);
        // An uncompressed size short of the stored bytes is no damage: both
        // read that many bytes.
        if (std::string(c.label) != "uncompressed size short of them") {
            EXPECT_EQ(streamed.rfind("error ", 0), 0u) << streamed.substr(0, 60);
        }
        // Whole and streamed reads must return the same bytes or the same error, code and message.
        EXPECT_TRUE(whole == streamed) << whole.substr(0, 100) << " / " << streamed.substr(0, 100);
        EXPECT_EQ(m_bm->CacheEntryCount(), 0u);
        // The data and the BLOB page type are both restored for every case, since only one case
        // changes the type.
        Patch(page, [&](uint8_t* d) { std::memcpy(d, saved.data(), saved.size()); });
        TQDBPageHandle p = pm().GetPage(kSession, page);
        p->SetPageType(PageTypeCode(TQDBPageType::TableBlob));
        p.MarkDirty();
        p.reset();
        Commit();
    }
    const std::vector<uint8_t> value = Pattern(300);
    EXPECT_TRUE(WholeRead(*m_bm, plain, kData) == std::string(value.begin(), value.end()));
    EXPECT_TRUE(WholeRead(*m_bm, packed, kNotes) == text);
}

TEST_F(BlobManagerTest, SmallValuesAreReplacedWhereTheyLieWhileTheirPageHasRoom) {
    std::vector<std::vector<uint8_t>> values = {Pattern(100, 1), Pattern(200, 2), Pattern(300, 3)};
    std::vector<std::vector<uint8_t>> buffers;
    for (const auto& v : values) buffers.push_back(Stored(v));
    Commit();
    const int32_t page = Ref(buffers[0]).PageNo;
    // Each replacement writes the new bytes, stores them and commits, so page versions and the
    // index reflect committed state.
    auto replace = [&](size_t i, std::vector<uint8_t> value) {
        values[i] = std::move(value);
        Put(*m_bm, buffers[i], values[i]);
        m_bm->StoreBlobs(kSession, buffers[i].data());
        Commit();
    };
    // Every value must read back, and the page's index value must equal 22 plus the length of each
    // value whose reference still names that page.
    auto expectAll = [&] {
        uint16_t used = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(Value(buffers[i]), values[i]) << i;
            if (Ref(buffers[i]).PageNo == page) used = uint16_t(used + 22 + values[i].size());
        }
        EXPECT_EQ(IndexValue(page), used);
    };
    // Larger, then smaller: the reference stays, the neighbours move with it.
    for (size_t size : {size_t(1500), size_t(50)}) {
        SCOPED_TRACE(size);
        replace(1, Pattern(size, uint8_t(size)));
        EXPECT_EQ(Ref(buffers[1]).PageNo, page);
        EXPECT_EQ(Ref(buffers[1]).ID, 1);
        expectAll();
    }
    // The same image again: the page is not even written.
    const int32_t version = pm().ReadPageVersion(page);
    replace(1, values[1]);
    EXPECT_EQ(pm().ReadPageVersion(page), version);
    EXPECT_EQ(Ref(buffers[1]).ID, 1);
    // No room on the page: the value goes elsewhere and its old entry away.
    replace(0, Pattern(3900, 9));
    EXPECT_NE(Ref(buffers[0]).PageNo, page);
    expectAll();
    // A value that becomes large leaves its shared page too.
    replace(2, Pattern(5000, 8));
    EXPECT_EQ(Ref(buffers[2]).ID, -1);
    expectAll();
    // Only two shared pages remain in the index: the original page and the one now holding buffer
    // 0.
    EXPECT_EQ(m_bm->PageIndex().SumValues(kSession), IndexValue(page) + IndexValue(Ref(buffers[0]).PageNo));
}

}  // namespace
