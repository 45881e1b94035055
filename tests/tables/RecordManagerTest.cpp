// The disk record manager on a real database file: placement of records on
// pages, slot reuse, freeing emptied pages, navigation answers, record
// numbers, pages that are not the table's, the open-time check, repair and
// empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBStreams.h"
#include "store/StoreFixtures.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBStreamIO.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Every call uses one session. The two table IDs let a test make two tables share the database
// file.
constexpr int32_t kSession = 1;
constexpr int32_t kTableID = 7;
constexpr int32_t kOtherTableID = 8;

// Each test gets a fresh database with a two-field table and a record manager whose page index is
// already created.
class RecordManagerTest : public DatabaseFixture {
protected:
    void SetUp() override {
        create();
        // 1 bitmap byte + INTEGER (4) + CHAR(94) (95): a 100-byte stored record.
        m_fields.AddField("Id", TQDBDeclaredType::Integer);
        m_fields.AddField("Name", TQDBDeclaredType::Char, 94);
        ASSERT_EQ(m_fields.StoredRecordSize(), 100);
        m_rm = Make(kTableID, "People");
    }

    // When createIndex is false, no page index is created; the reopen path uses this, reading the
    // index root back from a saved stream instead.
    std::unique_ptr<TQDBDiskRecordManager> Make(int32_t tableID, const char* name, bool createIndex = true) {
        auto rm = std::make_unique<TQDBDiskRecordManager>(m_storage.PageManager(), tableID, name);
        rm->Initialise(m_fields.Layout());
        if (createIndex) rm->CreatePageIndex(kSession);
        return rm;
    }

    // A memory record whose Id holds value and whose Name is marked NULL; all other bytes are
    // zero.
    std::vector<uint8_t> Buffer(int32_t value) const {
        std::vector<uint8_t> b(static_cast<size_t>(m_fields.MemoryRecordSize()));
        StoreLE<int32_t>(b.data() + m_fields.Field(0).MemoryOffset(), value);
        SetFieldNull(b.data(), 1, true);
        return b;
    }

    TQDBRecordID Insert(TQDBDiskRecordManager& rm, int32_t value) {
        TQDBRecordID id;
        std::vector<uint8_t> b = Buffer(value);
        EXPECT_TRUE(rm.Insert(kSession, b.data(), id));
        return id;
    }

    // Record i gets Id first + i, so each record's Id tells which insertion made it.
    std::vector<TQDBRecordID> InsertMany(int n, int32_t first = 0) {
        std::vector<TQDBRecordID> ids;
        for (int i = 0; i < n; ++i) ids.push_back(Insert(*m_rm, first + i));
        return ids;
    }

    // The Id of the record, -1 when it is not there.
    int32_t Read(TQDBDiskRecordManager& rm, const TQDBRecordID& id) {
        std::vector<uint8_t> b(static_cast<size_t>(m_fields.MemoryRecordSize()));
        if (!rm.ReadRecord(kSession, id, b.data())) return -1;
        return LoadLE<int32_t>(b.data() + m_fields.Field(0).MemoryOffset());
    }

    struct Answer {
        TQDBGetRecordResult result;
        TQDBRecordID id;
        int32_t value;
    };
    // GetRecord writes the identifier of the record it lands on back into request.RecordID, and
    // Answer returns that. The value is read from the buffer even when nothing was found, so it
    // only means something for Found.
    Answer Get(TQDBDiskRecordManager& rm, TQDBGetRecordMode mode, bool first, bool last,
               TQDBRecordID from = {}) {
        std::vector<uint8_t> b(static_cast<size_t>(rm.MemoryRecordSize()));
        TQDBGetRecordRequest request;
        request.Mode = mode;
        request.First = first;
        request.Last = last;
        request.RecordID = from;
        request.Buffer = b.data();
        TQDBGetRecordResult r = rm.GetRecord(kSession, request);
        return {r, request.RecordID, LoadLE<int32_t>(b.data() + m_fields.Field(0).MemoryOffset())};
    }

    // Starts with First set, then steps forward from each identifier returned. It stops on the
    // first answer that is not Found and expects that answer to be EndOfTable.
    std::vector<TQDBRecordID> WalkForward(TQDBDiskRecordManager& rm) {
        std::vector<TQDBRecordID> ids;
        Answer a = Get(rm, TQDBGetRecordMode::grmNext, true, false);
        while (a.result == TQDBGetRecordResult::Found) {
            ids.push_back(a.id);
            a = Get(rm, TQDBGetRecordMode::grmNext, false, false, a.id);
        }
        EXPECT_EQ(a.result, TQDBGetRecordResult::EndOfTable);
        return ids;
    }

    // The number of records the page index holds for the page, or 0 when the index has no entry
    // for it.
    uint16_t IndexCount(TQDBDiskRecordManager& rm, int32_t pageNo) {
        uint16_t count = 0;
        return rm.PageIndex().Find(kSession, pageNo, count) ? count : uint16_t(0);
    }

    bool PageUsed(int32_t pageNo) { return m_storage.PageManager().FreeSpace().IsPageUsed(pageNo); }
    void Commit() { m_storage.PageManager().Commit(kSession); }

    TQDBFieldDefs m_fields;
    std::unique_ptr<TQDBDiskRecordManager> m_rm;
};

using Mode = TQDBGetRecordMode;
using Result = TQDBGetRecordResult;

TEST_F(RecordManagerTest, RecordTooLargeForAPageIsRefused) {
    // A 100-byte stored record gives 40 records per page. A 4055-byte Bytes field with its bitmap
    // byte needs 4056 bytes, which does not fit, so Initialise refuses the table.
    EXPECT_EQ(m_rm->RecordsPerPage(), 40);
    TQDBFieldDefs big;
    big.AddField("Blob", TQDBDeclaredType::Bytes, 4055);  // 4 056 stored bytes with the bitmap
    TQDBDiskRecordManager rm(m_storage.PageManager(), kTableID, "Big");
    ExpectQDBError(
        [&] { rm.Initialise(big.Layout()); }, kErrRecordTooLarge,
        "Cannot create table. Record is too large to fit in current database page. Please increase page "
        "size of database file or decrease record size - Native error: 30740");
}

TEST_F(RecordManagerTest, RecordsFillAPageInSlotOrderAndSurviveReopen) {
    std::vector<TQDBRecordID> ids = InsertMany(41);
    const int32_t first = ids[0].PageNo;
    // Records fill the lowest page slot by slot, from 0 to 39. The 41st record opens a new page at
    // slot 0, and each insert adds one to the change counter.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ids[static_cast<size_t>(i)], (TQDBRecordID{first, static_cast<uint16_t>(i)}));
    }
    const int32_t second = ids[40].PageNo;
    EXPECT_NE(second, first);
    EXPECT_EQ(ids[40].Slot, 0);
    EXPECT_EQ(IndexCount(*m_rm, first), 40);
    EXPECT_EQ(IndexCount(*m_rm, second), 1);
    EXPECT_EQ(m_rm->RecordCount(), 41);
    EXPECT_EQ(m_rm->ChangeCounter(), 41);
    {
        TQDBPageHandle page = m_storage.PageManager().GetPage(kSession, second);
        EXPECT_EQ(page->PageType(), PageTypeCode(TQDBPageType::TableRecord));
        EXPECT_EQ(page->OwnerTableID(), kTableID);
    }

    // The header part and the root, as the table keeps them, then a reopen.
    TQDBMemoryStream header, root;
    // The table header is 8 bytes: the change counter, then the record count. Both streams are
    // rewound and read back into a manager made without creating an index, and CheckConsistency
    // then accepts the result.
    m_rm->WriteTableHeader(header);
    m_rm->WritePageIndexRoot(root);
    ASSERT_EQ(header.GetSize(), 8);
    EXPECT_EQ(LoadLE<int32_t>(header.data()), 41);      // change counter
    EXPECT_EQ(LoadLE<int32_t>(header.data() + 4), 41);  // record count
    Commit();
    m_rm.reset();
    reopen();
    auto rm = Make(kTableID, "People", false);
    header.SetPosition(0);
    root.SetPosition(0);
    rm->ReadTableHeader(header);
    rm->ReadPageIndexRoot(root);
    rm->CheckConsistency(kSession);
    for (int i = 0; i < 41; ++i) EXPECT_EQ(Read(*rm, ids[static_cast<size_t>(i)]), i);

    // A header that disagrees with the pages is caught on open.
    TQDBMemoryStream wrong;
    // The header's count of 40 disagrees with the 41 records in the page index, and
    // CheckConsistency reports both numbers.
    WriteInt32(wrong, 41);
    WriteInt32(wrong, 40);
    wrong.SetPosition(0);
    rm->ReadTableHeader(wrong);
    ExpectQDBError([&] { rm->CheckConsistency(kSession); }, kErrRecordCountMismatch,
                   "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=41, "
                   "MostUpdated.RecordCount=40");
}

TEST_F(RecordManagerTest, DeletedSlotIsReusedAndAnEmptiedPageIsFreed) {
    std::vector<TQDBRecordID> ids = InsertMany(40);
    const int32_t full = ids[0].PageNo;
    // Deleting an already deleted slot, or updating it, returns false instead of throwing. The
    // freed slot 3 is the one the next insert takes, so the old identifier now reads the new
    // record.
    EXPECT_TRUE(m_rm->Delete(kSession, ids[3]));
    EXPECT_FALSE(m_rm->Delete(kSession, ids[3]));
    std::vector<uint8_t> b = Buffer(99);
    EXPECT_FALSE(m_rm->Update(kSession, b.data(), ids[3]));
    EXPECT_EQ(IndexCount(*m_rm, full), 39);
    EXPECT_EQ(Insert(*m_rm, 100), (TQDBRecordID{full, 3}));
    EXPECT_EQ(Read(*m_rm, ids[3]), 100);

    // Update rewrites in place and counts as a change.
    int32_t changes = m_rm->ChangeCounter();
    EXPECT_TRUE(m_rm->Update(kSession, b.data(), ids[7]));
    EXPECT_EQ(Read(*m_rm, ids[7]), 99);
    EXPECT_EQ(m_rm->ChangeCounter(), changes + 1);

    // The last record of a page takes the page with it.
    TQDBRecordID lone = Insert(*m_rm, 41);
    ASSERT_NE(lone.PageNo, full);
    Commit();
    EXPECT_TRUE(PageUsed(lone.PageNo));
    EXPECT_TRUE(m_rm->Delete(kSession, lone));
    EXPECT_EQ(IndexCount(*m_rm, lone.PageNo), 0);
    EXPECT_EQ(m_rm->RecordCount(), 40);
    Commit();
    EXPECT_FALSE(PageUsed(lone.PageNo));
    EXPECT_EQ(m_rm->PageIndex().SumValues(kSession), 40);
}

TEST_F(RecordManagerTest, GetRecordAnswersInEveryMode) {
    {
        SCOPED_TRACE("empty table");
        for (Mode mode : {Mode::grmNext, Mode::grmPrior, Mode::grmCurrent}) {
            for (bool first : {false, true}) {
                // With no records, every mode answers EndOfTable, whether it starts from First,
                // from Last or from an identifier that names no page of the table.
                EXPECT_EQ(Get(*m_rm, mode, first, !first, TQDBRecordID{5, 0}).result, Result::EndOfTable);
            }
        }
    }
    // Page A holds Ids 0 to 39 and page B holds Ids 40 to 44. Once a0 and b4 are deleted, a1 is
    // the first live record and b3 the last.
    std::vector<TQDBRecordID> ids = InsertMany(45);  // 40 on page A, 5 on page B
    ASSERT_TRUE(m_rm->Delete(kSession, ids[0]));
    ASSERT_TRUE(m_rm->Delete(kSession, ids[44]));
    const TQDBRecordID a0 = ids[0], a1 = ids[1], a5 = ids[5], a39 = ids[39], b0 = ids[40], b3 = ids[43];

    struct Case {
        const char* label;
        Mode mode;
        bool first, last;
        TQDBRecordID from;
        Result result;
        TQDBRecordID found;
    };
    // Next and Prior skip deleted slots and cross page borders, and stepping from a deleted slot
    // still works. Current answers NotFound for a deleted slot or a slot past the page's 40,
    // instead of throwing.
    const Case cases[] = {
        {"first, next", Mode::grmNext, true, false, {}, Result::Found, a1},
        {"first, prior", Mode::grmPrior, true, false, {}, Result::BeginOfTable, {}},
        {"first, current", Mode::grmCurrent, true, false, {}, Result::NotFound, {}},
        {"last, prior", Mode::grmPrior, false, true, {}, Result::Found, b3},
        {"last, next", Mode::grmNext, false, true, {}, Result::EndOfTable, {}},
        {"next across pages", Mode::grmNext, false, false, a39, Result::Found, b0},
        {"prior across pages", Mode::grmPrior, false, false, b0, Result::Found, a39},
        {"prior from the first", Mode::grmPrior, false, false, a1, Result::BeginOfTable, {}},
        {"next from the last", Mode::grmNext, false, false, b3, Result::EndOfTable, {}},
        {"next from a deleted slot", Mode::grmNext, false, false, a0, Result::Found, a1},
        {"current", Mode::grmCurrent, false, false, a5, Result::Found, a5},
        {"current, deleted", Mode::grmCurrent, false, false, a0, Result::NotFound, {}},
        {"current, slot beyond the page",
         Mode::grmCurrent,
         false,
         false,
         TQDBRecordID{a1.PageNo, 40},
         Result::NotFound,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Answer a = Get(*m_rm, c.mode, c.first, c.last, c.from);
        EXPECT_EQ(a.result, c.result);
        if (c.result == Result::Found) {
            EXPECT_EQ(a.id, c.found);
            // Ids were given in insertion order, so a record on page B holds its slot plus 40.
            EXPECT_EQ(a.value, c.found.Slot + (c.found.PageNo == b0.PageNo ? 40 : 0));
        }
    }

    std::vector<TQDBRecordID> forward = WalkForward(*m_rm);
    ASSERT_EQ(forward.size(), 43u);
    EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
    std::vector<TQDBRecordID> backward;
    for (Answer a = Get(*m_rm, Mode::grmPrior, false, true); a.result == Result::Found;
         a = Get(*m_rm, Mode::grmPrior, false, false, a.id)) {
        backward.push_back(a.id);
    }
    // Walking backward from Last visits exactly the forward sequence in reverse order.
    EXPECT_EQ(std::vector<TQDBRecordID>(backward.rbegin(), backward.rend()), forward);
}

TEST_F(RecordManagerTest, RecordNumbersFollowStorageOrder) {
    std::vector<TQDBRecordID> ids = InsertMany(45);
    // With records 0, 10 and 44 deleted, 42 remain. Record numbers run from 1 upwards in walk
    // order, and the two conversions are inverse to each other.
    for (size_t gone : {0u, 10u, 44u}) ASSERT_TRUE(m_rm->Delete(kSession, ids[gone]));
    std::vector<TQDBRecordID> order = WalkForward(*m_rm);
    ASSERT_EQ(order.size(), 42u);
    EXPECT_EQ(m_rm->RecNoToRecordID(kSession, 1), ids[1]);  // lowest used slot of the lowest page
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_rm->RecNoToRecordID(kSession, int64_t(i) + 1), order[i]);
        EXPECT_EQ(m_rm->RecordIDToRecNo(kSession, order[i]), int64_t(i) + 1);
    }
    // ApproxRecNo is only an estimate; for the first record it answers 21, not 1.
    EXPECT_EQ(m_rm->ApproxRecNo(kSession, order[0]), 21);
    // 43 is one past the 42 records, and 0 is below the 1-based range; both are refused.
    ExpectQDBError([&] { m_rm->RecNoToRecordID(kSession, 43); }, kErrRecordRecNoTooLarge,
                   "Cannot set RecNo greater than RecordCount");
    ExpectQDBError([&] { m_rm->RecNoToRecordID(kSession, 0); }, kErrInvalidRecNo);
    // Page 2 holds the system directory: no page of this table.
    ExpectQDBError(
        [&] {
            m_rm->RecordIDToRecNo(kSession, TQDBRecordID{2, 0});
        },
        kErrRecordPageNotIndexed, "Invalid page number");
    // Converting a record's identifier to a position and back yields the same identifier.
    EXPECT_EQ(m_rm->PositionToRecordID(m_rm->RecordIDToPosition(order[41])), order[41]);
}

TEST_F(RecordManagerTest, ATableLargerThanOneIndexLeafWalksAndNumbersAlike) {
    // Two 1 996-byte records per page: 800 pages, more than one leaf of the
    // record page index holds.
    TQDBFieldDefs wide;
    // The stored record is 1 bitmap byte + 4 + 1991 = 1996 bytes. Two fit on a page, so 1600
    // records use 800 pages.
    wide.AddField("Id", TQDBDeclaredType::Integer);
    wide.AddField("Text", TQDBDeclaredType::Char, 1990);
    TQDBDiskRecordManager rm(m_storage.PageManager(), 9, "Wide");
    rm.Initialise(wide.Layout());
    rm.CreatePageIndex(kSession);
    ASSERT_EQ(rm.RecordsPerPage(), 2);
    std::vector<uint8_t> b(static_cast<size_t>(wide.MemoryRecordSize()));
    std::vector<TQDBRecordID> ids(1600);
    for (int32_t i = 0; i < 1600; ++i) {
        // The Id sits at memory offset 1, right after this layout's single bitmap byte.
        StoreLE<int32_t>(b.data() + 1, i);
        ASSERT_TRUE(rm.Insert(kSession, b.data(), ids[size_t(i)]));
    }
    // Records 20 to 39 fill ten whole pages of two records each. Deleting them empties those
    // pages, and the loop at the end checks that one record per page shows the page freed.
    for (size_t i = 20; i < 40; ++i) ASSERT_TRUE(rm.Delete(kSession, ids[i]));
    Commit();
    rm.CheckConsistency(kSession);

    std::vector<TQDBRecordID> forward = WalkForward(rm);
    ASSERT_EQ(forward.size(), 1580u);
    EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
    // After the 20 deleted records, the 21st record in walk order is ids[40].
    EXPECT_EQ(forward[20], ids[40]);
    size_t back = forward.size();
    for (Answer a = Get(rm, Mode::grmPrior, false, true); a.result == Result::Found;
         a = Get(rm, Mode::grmPrior, false, false, a.id)) {
        ASSERT_GT(back, 0u);
        EXPECT_EQ(a.id, forward[--back]);
    }
    EXPECT_EQ(back, 0u);
    // The record numbers checked reach from the first record to the last, 1580, across the whole
    // index.
    for (int64_t n : {1, 21, 700, 1199, 1580}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rm.RecNoToRecordID(kSession, n), forward[size_t(n - 1)]);
        EXPECT_EQ(rm.RecordIDToRecNo(kSession, forward[size_t(n - 1)]), n);
    }
    for (size_t i = 20; i < 40; i += 2) EXPECT_FALSE(PageUsed(ids[i].PageNo));
}

TEST_F(RecordManagerTest, APageOfAnotherTableIsNeverTakenForOurs) {
    std::vector<TQDBRecordID> ids = InsertMany(3);
    auto other = Make(kOtherTableID, "Other");
    TQDBRecordID foreign = Insert(*other, 500);
    ASSERT_NE(foreign.PageNo, ids[0].PageNo);
    Commit();

    {
        SCOPED_TRACE("an identifier naming the page");
        // An identifier on another table's page is treated as not being ours. Current gives
        // NotFound, Next gives EndOfTable, and Prior answers with this table's last record. Update
        // and Delete return false and leave no pending page changes.
        EXPECT_EQ(Get(*m_rm, Mode::grmCurrent, false, false, foreign).result, Result::NotFound);
        EXPECT_EQ(Get(*m_rm, Mode::grmNext, false, false, foreign).result, Result::EndOfTable);
        Answer restart = Get(*m_rm, Mode::grmPrior, false, false, foreign);
        EXPECT_EQ(restart.result, Result::Found);
        EXPECT_EQ(restart.id, ids[2]);
        std::vector<uint8_t> b = Buffer(1);
        EXPECT_FALSE(m_rm->Update(kSession, b.data(), foreign));
        EXPECT_FALSE(m_rm->Delete(kSession, foreign));
        EXPECT_FALSE(m_storage.PageManager().HasPendingChanges(kSession));
        EXPECT_EQ(Read(*other, foreign), 500);
    }
    {
        SCOPED_TRACE("the database switch turns the owner test off");
        // The free-space manager's switch lets this table read the other table's record.
        m_storage.PageManager().FreeSpace().SkipPageOwnerCheck = true;
        EXPECT_EQ(Get(*m_rm, Mode::grmCurrent, false, false, foreign).value, 500);
        m_storage.PageManager().FreeSpace().SkipPageOwnerCheck = false;
    }
    {
        SCOPED_TRACE("the page index naming the page");
        // Once the index lists a page owned by another table, Next, Insert and Empty all fail as
        // corruption. Insert returns false and keeps the error for LastInsertError. The record
        // count, the other table's record and our own records are all left unchanged.
        m_rm->PageIndex().AddValue(kSession, foreign.PageNo, 1);
        Commit();
        ExpectQDBError([&] { Get(*m_rm, Mode::grmNext, false, false, ids[2]); }, kErrRecordPageCorrupted,
                       "Table 'People' is corrupted: page " + std::to_string(foreign.PageNo));
        TQDBRecordID id;
        std::vector<uint8_t> b = Buffer(7);
        EXPECT_FALSE(m_rm->Insert(kSession, b.data(), id));
        ExpectQDBError([&] { std::rethrow_exception(m_rm->LastInsertError()); }, kErrRecordPageCorrupted);
        EXPECT_EQ(m_rm->RecordCount(), 3);
        ExpectQDBError([&] { m_rm->Empty(kSession); }, kErrRecordPageCorrupted);
        EXPECT_FALSE(m_storage.PageManager().HasPendingChanges(kSession));
        EXPECT_EQ(Read(*other, foreign), 500);
        EXPECT_EQ(Read(*m_rm, ids[0]), 0);
    }
}

TEST_F(RecordManagerTest, AnIndexedPageWithoutRecordsIsReported) {
    TQDBRecordID id = Insert(*m_rm, 1);
    {
        TQDBPageHandle page = m_storage.PageManager().GetPage(kSession, id.PageNo);
        // Byte 0 is cleared as the bitmap byte of the page's only record, while the index still
        // counts one record for the page.
        page->Data()[0] = 0;  // the bitmap loses the record, the index keeps it
        page.MarkDirty();
    }
    Commit();
    const std::string pageNo = std::to_string(id.PageNo);
    // Each way into the page reports the mismatch differently: Next from First, Prior from Last
    // and a record-number lookup each raise their own error. Current on that identifier just
    // answers NotFound.
    ExpectQDBError([&] { Get(*m_rm, Mode::grmNext, true, false); }, kErrRecordNotFoundOnPage,
                   "Record not found. PageNo=" + pageNo + ", PageRecordCount=1 - Native error: 30743");
    ExpectQDBError([&] { Get(*m_rm, Mode::grmPrior, false, true); }, kErrRecordNotFound,
                   "Record not found - Native error: 30744");
    ExpectQDBError([&] { m_rm->RecNoToRecordID(kSession, 1); }, kErrRecordPageCorrupted,
                   "Table 'People' is corrupted: page " + pageNo + " holds fewer records");
    EXPECT_EQ(Get(*m_rm, Mode::grmCurrent, false, false, id).result, Result::NotFound);
}

TEST_F(RecordManagerTest, RepairRebuildsTheIndexFromTheTablesOwnPages) {
    std::vector<TQDBRecordID> ids = InsertMany(45);
    ASSERT_TRUE(m_rm->Delete(kSession, ids[4]));
    auto other = Make(kOtherTableID, "Other");
    for (int i = 0; i < 3; ++i) Insert(*other, 1000 + i);
    // The index is lost: an empty tree in its place.
    m_rm->PageIndex().Drop(kSession);
    m_rm->PageIndex().CreateRoot(kSession);
    Commit();
    ExpectQDBError([&] { m_rm->CheckConsistency(kSession); }, kErrRecordCountMismatch);

    // Repair counts the records on this table's own pages and ignores the other table's three
    // records. The rebuilt index gives 44 records, with ids[5] fifth in order because ids[4] is
    // gone.
    m_rm->RepairPageIndex(kSession);
    Commit();
    EXPECT_EQ(m_rm->RecordCount(), 44);
    m_rm->CheckConsistency(kSession);
    std::vector<TQDBRecordID> order = WalkForward(*m_rm);
    ASSERT_EQ(order.size(), 44u);
    EXPECT_EQ(order[4], ids[5]);

    // With the owner test off, record pages of every table count, but never
    // pages of other kinds (index, directory, table list).
    m_storage.PageManager().FreeSpace().SkipPageOwnerCheck = true;
    // With the owner check off, the other table's three records are counted too: 44 + 3 = 47.
    m_rm->RepairPageIndex(kSession);
    EXPECT_EQ(m_rm->RecordCount(), 47);
    m_storage.PageManager().FreeSpace().SkipPageOwnerCheck = false;
}

TEST_F(RecordManagerTest, EmptyFreesEveryPageAndStartsAgain) {
    std::vector<TQDBRecordID> ids = InsertMany(45);
    Commit();
    const int32_t oldRoot = m_rm->PageIndexRoot();
    const int32_t changes = m_rm->ChangeCounter();
    // Empty frees every record page and the old index root, and starts a new root. It raises the
    // change counter and leaves the table ready for inserts, so the next record becomes record
    // number 1.
    m_rm->Empty(kSession);
    Commit();
    EXPECT_EQ(m_rm->RecordCount(), 0);
    EXPECT_GT(m_rm->ChangeCounter(), changes);
    EXPECT_FALSE(PageUsed(ids[0].PageNo));
    EXPECT_FALSE(PageUsed(ids[44].PageNo));
    EXPECT_NE(m_rm->PageIndexRoot(), oldRoot);
    EXPECT_FALSE(PageUsed(oldRoot));
    EXPECT_EQ(Get(*m_rm, Mode::grmNext, true, false).result, Result::EndOfTable);
    TQDBRecordID again = Insert(*m_rm, 5);
    EXPECT_EQ(m_rm->RecNoToRecordID(kSession, 1), again);
    EXPECT_EQ(m_rm->PageIndex().SumValues(kSession), 1);
}

}  // namespace
