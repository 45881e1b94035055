// Memory and temporary tables: their record managers, page stores, BLOB
// values and table operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"
#include "store/QDBPage.h"
#include "store/QDBStreams.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBMemoryPageManager.h"
#include "tables/QDBMemoryRecordManager.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBTemporaryPageManager.h"
#include "tables/QDBWorkTableData.h"
#include "tables/QDBWorkTableErrors.h"

namespace {

using namespace qdb;

// Lowers the memory the engine sees as available, so that a tenth of it is
// a small share; restored when the object goes.
class MemoryLimit {
public:
    // The old limit is read before the new one is set. The new limit is the current usage plus
    // headroom, so the test's share depends on what is already allocated, not on a fixed number.
    explicit MemoryLimit(int64_t headroom) : m_old(TQDBMemoryManager::Instance().Limit()) {
        TQDBMemoryManager::Instance().SetLimit(TQDBMemoryManager::Instance().BytesInUse() + headroom);
    }
    // Restoring in the destructor undoes the lower limit even when an ASSERT leaves the test
    // early.
    ~MemoryLimit() { TQDBMemoryManager::Instance().SetLimit(m_old); }

private:
    int64_t m_old;
};

TQDBRecordLayout TextLayout(int32_t size) {
    // The layout has one String field whose declared and storage types are both string, with the
    // given size.
    const TQDBFieldShape shapes[] = {{TQDBDeclaredType::String, TQDBStorageType::String, size}};
    return TQDBRecordLayout(shapes);
}

// A one-field record holding text.
std::vector<uint8_t> TextRecord(const TQDBRecordLayout& layout, const std::string& text) {
    // The buffer starts zeroed. The terminating zero is copied too, so TextOf can read the field
    // back as a C string.
    std::vector<uint8_t> record(static_cast<size_t>(layout.MemoryRecordSize()), 0);
    std::memcpy(record.data() + layout.Slot(0).memoryOffset, text.c_str(), text.size() + 1);
    // The null flag must be cleared, or the field would count as NULL despite holding text.
    SetFieldNull(record.data(), 0, false);
    return record;
}

std::string TextOf(const TQDBRecordLayout& layout, const uint8_t* record) {
    // This reads up to the first zero byte at slot 0's offset, so it relies on the zero that
    // TextRecord or the manager put there.
    return reinterpret_cast<const char*>(record + layout.Slot(0).memoryOffset);
}

// The texts met walking a record manager forward (or backward).
std::vector<std::string> Walk(TQDBBaseRecordManager& records, bool forward = true) {
    std::vector<std::string> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(records.MemoryRecordSize()));
    TQDBGetRecordRequest r;
    r.Mode = forward ? TQDBGetRecordMode::grmNext : TQDBGetRecordMode::grmPrior;
    // First (or Last) only on the first call makes the manager start at an end. After that, both
    // are cleared so each grmNext or grmPrior call moves one record from the last one returned.
    r.First = forward;
    r.Last = !forward;
    r.Buffer = buffer.data();
    // The walk stops at the first result that is not Found, whether the end was reached or
    // something else happened.
    while (records.GetRecord(0, r) == TQDBGetRecordResult::Found) {
        r.First = r.Last = false;
        out.push_back(TextOf(records.Layout(), buffer.data()));
    }
    return out;
}

int NativeError(const std::function<void()>& action) {
    try {
        // The native error code of an EQDBException is returned, and 0 when nothing is thrown. Any
        // other exception type propagates out.
        action();
    } catch (const EQDBException& e) {
        return e.NativeError();
    }
    return 0;
}

// Record IDs here are {index, 0}: a to e take indexes 0 to 4. After b (1) and d (3) are deleted,
// record numbers count only the live positions before an index, so index 2 becomes record 2 and
// index 4 becomes record 3.
TEST(MemoryRecordManagerTest, RecordNumbersCountLivePositionsAndTheLastIndexIsReused) {
    TQDBMemoryRecordManager records;
    const TQDBRecordLayout layout = TextLayout(10);
    records.Initialise(layout);
    TQDBRecordID id;
    for (const char* text : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(records.Insert(0, TextRecord(layout, text).data(), id));
    EXPECT_EQ(records.RecordIDToRecNo(0, {2, 0}), 3);  // before any delete: index + 1
    ASSERT_TRUE(records.Delete(0, {1, 0}));
    ASSERT_TRUE(records.Delete(0, {3, 0}));
    // A second delete of the same index, or a delete past the highest index, returns false and
    // does not throw.
    EXPECT_FALSE(records.Delete(0, {3, 0}));
    EXPECT_FALSE(records.Delete(0, {7, 0}));
    EXPECT_EQ(records.RecordIDToRecNo(0, {2, 0}), 2);
    EXPECT_EQ(records.RecordIDToRecNo(0, {4, 0}), 3);
    EXPECT_EQ(records.RecordIDToRecNo(0, {3, 0}), -1);
    EXPECT_EQ(records.RecNoToRecordID(0, 3).PageNo, 4);
    EXPECT_EQ(Walk(records), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(Walk(records, false), (std::vector<std::string>{"e", "c", "a"}));
    // ((2 - 0) / 3) x (4 - 0) + 1, rounded; outside lowest..highest: -1.
    EXPECT_EQ(records.ApproxRecNo(0, {2, 0}), 4);
    EXPECT_EQ(records.ApproxRecNo(0, {9, 0}), -1);

    // The last record goes; the next insert takes the freed index again.
    ASSERT_TRUE(records.Delete(0, {4, 0}));
    // Removing index 4 leaves a at 0 and c at 2 alive, so the highest live index drops to 2.
    EXPECT_EQ(records.Highest(), 2);
    ASSERT_TRUE(records.Insert(0, TextRecord(layout, "f").data(), id));
    // The new record goes one past the highest live index, which is 3; index 3 was freed earlier.
    // The live records are now a, c and f.
    EXPECT_EQ(id.PageNo, 3);
    EXPECT_EQ(records.RecordCount(), 3);

    TQDBGetRecordRequest current;
    current.RecordID = {1, 0};
    // The request asks for index 1, which was deleted, so the lookup gives NotFound and not an
    // error.
    EXPECT_EQ(records.GetRecord(0, current), TQDBGetRecordResult::NotFound);
    // A layout with no fields has record size zero, and Initialise rejects it with its own code.
    EXPECT_EQ(NativeError([&] { records.Initialise(TQDBRecordLayout()); }), kErrWorkRecordSizeZero);
}

TEST(TemporaryRecordManagerTest, RecordsPastTheMemoryShareGoToAFileAndComeBackInOrder) {
    const TQDBRecordLayout layout = TextLayout(100);
    MemoryLimit limit(2'000'000);
    TQDBTemporaryRecordManager records;
    records.Initialise(layout);
    const int64_t share = records.MemoryLimit();
    ASSERT_GT(share, 0);
    // Two full shares plus 17 records force spilling to the file more than once, and leave a
    // partial tail that was never flushed.
    const int64_t total = share * 2 + 17;  // the last records still sit in the write buffer
    TQDBRecordID id;
    for (int64_t i = 0; i < total; ++i) {
        ASSERT_TRUE(records.Insert(0, TextRecord(layout, "r" + std::to_string(i)).data(), id));
    }
    // IDToOrdinal maps the last ID back to its position, which is total - 1 because ordinals start
    // at 0.
    EXPECT_EQ(TQDBTemporaryRecordManager::IDToOrdinal(id), total - 1);
    // Only the first share of records stays in memory. The rest are in the file, which must exist.
    EXPECT_EQ(records.RecordsInMemory(), share);
    EXPECT_TRUE(records.HasFile());
    std::vector<std::string> expected;
    for (int64_t i = 0; i < total; ++i) expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(Walk(records), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Walk(records, false), expected);
    // Record numbers start at 1 and ordinals at 0, so record share + 5 is the record at ordinal
    // share + 4, which lies in the file part.
    EXPECT_EQ(records.RecNoToRecordID(0, share + 5).PageNo, share + 4);
    // Update and delete are refused with false on this manager, even for the first record.
    EXPECT_FALSE(records.Update(0, TextRecord(layout, "x").data(), TQDBRecordID{0, 0}));
    EXPECT_FALSE(records.Delete(0, TQDBRecordID{0, 0}));
    // Emptying drops the file as well as the count.
    records.Empty(0);
    EXPECT_EQ(records.RecordCount(), 0);
    EXPECT_FALSE(records.HasFile());
}

// Adds a page through the cache with one marker byte, committed.
int32_t AddMarkedPage(TQDBPageManager& pm, uint8_t marker) {
    TQDBPageHandle page = pm.AddPage(0, 12);
    // The first and last data bytes both get the marker, so MarkerOf can tell whether the whole
    // page's data came back intact.
    page->Data()[0] = marker;
    page->Data()[pm.DataSize() - 1] = marker;
    const int32_t pageNo = page->PageNo();
    // The handle is released before Commit, so no page is held when the commit runs.
    page.reset();
    pm.Commit(0);
    return pageNo;
}

uint8_t MarkerOf(TQDBPageManager& pm, int32_t pageNo) {
    TQDBPageHandle page = pm.GetPage(0, pageNo, true);
    // A page read back with different first and last bytes means its data was cut or mixed up.
    EXPECT_EQ(page->Data()[0], page->Data()[pm.DataSize() - 1]);
    return page->Data()[0];
}

TEST(MemoryPageManagerTest, FreedPagesAreReusedAndTheStoreSurvivesASaveAndLoad) {
    TQDBMemoryPageManager pm;
    EXPECT_EQ(pm.DataSize(), 4096);  // no page header
    // Pages are numbered from 0 in the order they are added, so marker m lands on page m - 1.
    for (uint8_t m = 1; m <= 60; ++m) EXPECT_EQ(AddMarkedPage(pm, m), m - 1);
    // Sixty pages need two steps of 50, which gives a capacity of 100.
    EXPECT_EQ(pm.Capacity(), 100);  // grown by 50 pages at a time
    pm.FreePage(0, 3);
    pm.FreePage(0, 10);
    pm.Commit(0);
    // A freed page cannot be read after Commit; GetPage throws kErrPageNotAllocated instead of
    // returning stale data.
    EXPECT_EQ(NativeError([&] { pm.GetPage(0, 10, true); }), kErrPageNotAllocated);
    // The lowest freed number, 3, is reused before 10 and before anything past 59.
    EXPECT_EQ(AddMarkedPage(pm, 200), 3);

    TQDBMemoryStream saved;
    pm.SaveToStream(saved);
    TQDBMemoryPageManager copy;
    saved.SetPosition(0);
    copy.LoadFromStream(saved);
    // 60 pages - 2 freed + 1 reused gives 59 in use, and the highest page is still 59.
    EXPECT_EQ(copy.PagesInUse(), 59);
    EXPECT_EQ(copy.HighestPage(), 59);
    EXPECT_EQ(MarkerOf(copy, 3), 200);
    EXPECT_EQ(MarkerOf(copy, 59), 60);
    // The freed state of page 10 survives the save, so the loaded copy hands out 10 next.
    EXPECT_FALSE(copy.IsInUse(10));
    EXPECT_EQ(AddMarkedPage(copy, 201), 10);
}

TEST(MemoryPageManagerTest, ASavedStoreThatDoesNotHoldTogetherIsRefusedAndChangesNothing) {
    TQDBMemoryPageManager pm;
    AddMarkedPage(pm, 7);
    TQDBMemoryStream good;
    pm.SaveToStream(good);
    std::vector<uint8_t> bytes(good.data(), good.data() + good.GetSize());
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    };
    // Each case overwrites one field of the saved header. The offsets are 0 for the length, 4 for
    // the highest page, 12 for the page size and 16 for the pages-in-use count. Each damaged
    // stream must fail a consistency check on load.
    const Case cases[] = {{"negative length", 0, -1},
                          {"highest page beyond the array", 4, 5000},
                          {"other page size", 12, 512},
                          {"pages in use disagree with the bits", 16, 2},
                          {"more pages than the stream holds", 0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        // The page size is stored in 16 bits, so it is written as uint16 to avoid overwriting the
        // next field.
        if (c.offset == 12) {
            StoreLE<uint16_t>(damaged.data() + c.offset, static_cast<uint16_t>(c.value));
        } else {
            StoreLE<int32_t>(damaged.data() + c.offset, c.value);
        }
        TQDBMemoryStream stream;
        stream.Write(damaged.data(), static_cast<int64_t>(damaged.size()));
        stream.SetPosition(0);
        TQDBMemoryPageManager target;
        // Before the bad load, the target gets a page of its own with marker 9.
        AddMarkedPage(target, 9);
        EXPECT_EQ(NativeError([&] { target.LoadFromStream(stream); }), kErrWorkPageStore);
        // After the refused load, page 0 still reads back marker 9, which shows that a failed load
        // leaves the existing store as it was.
        EXPECT_EQ(MarkerOf(target, 0), 9);
    }
}

TEST(TemporaryPageManagerTest, PagesPastTheMemoryShareLiveInAFile) {
    MemoryLimit limit(1'000'000);
    TQDBTemporaryPageManager pm;
    const int32_t share = pm.MemoryShare();
    ASSERT_GT(share, 0);
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < share + 30; ++i)
        pages.push_back(AddMarkedPage(pm, static_cast<uint8_t>(i % 250 + 1)));
    EXPECT_TRUE(pm.HasFile());
    // Page numbers run on without a gap across the memory and file parts, so the last page is
    // share + 29.
    EXPECT_EQ(pages.back(), share + 29);
    pm.SetCacheCapacity(4);  // reads now come from the stores, not the cache
    pm.FreeAllPages();
    // Every marker must still read back after the cache shrinks, including those on the pages held
    // in the file.
    for (int32_t i = 0; i < share + 30; ++i) EXPECT_EQ(MarkerOf(pm, pages[i]), i % 250 + 1) << i;

    // Constructed with true, this manager keeps going past its share without creating a file.
    TQDBTemporaryPageManager memoryOnly(true);
    for (int32_t i = 0; i < share + 5; ++i) AddMarkedPage(memoryOnly, 1);
    EXPECT_FALSE(memoryOnly.HasFile());
}

// ---- tables ------------------------------------------------------------------------------

class WorkTableTest : public ::testing::Test {
protected:
    // Name STRING(20) with a unique index, Notes MEMO.
    static void Define(TQDBWorkDatabaseData& db, const std::string& name) {
        TQDBFieldDefs fields;
        // Field 0 is Name and field 1 is the Notes memo. The helpers below rely on these
        // positions.
        fields.AddField("Name", TQDBDeclaredType::String, 20);
        fields.AddField("Notes", TQDBDeclaredType::Memo);
        TQDBIndexDefs indexes;
        TQDBIndexDef& byName = indexes.AddIndex();
        byName.SetName("ByName");
        byName.Unique = true;
        byName.Columns.push_back({"Name"});
        db.CreateTable(name, fields, indexes, TQDBConstraintDefs());
    }
    static std::vector<uint8_t> Record(TQDBTableData& t, const std::string& name) {
        std::vector<uint8_t> r(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        // PrepareRecordBuffer sets up the empty record before Name is copied in and its null flag
        // cleared.
        t.PrepareRecordBuffer(r.data(), false);
        std::memcpy(r.data() + t.Layout().Slot(0).memoryOffset, name.c_str(), name.size() + 1);
        SetFieldNull(r.data(), 0, false);
        return r;
    }
    static void SetNotes(TQDBTableData& t, TQDBSessionClient& c, std::vector<uint8_t>& r,
                         const std::string& text) {
        // The memo at field 1 is opened for writing, filled, and then saved back into the record
        // buffer. The buffer therefore holds the value's reference, which is why r is passed by
        // reference.
        auto stream = t.OpenBlobStream(c, r.data(), 1, true);
        stream->Stream().Write(text.data(), static_cast<int64_t>(text.size()));
        t.SaveBlobStream(r.data(), *stream);
    }
    static std::string Notes(TQDBTableData& t, TQDBSessionClient& c, std::vector<uint8_t>& r) {
        // A NULL memo is reported as "<null>" without opening a stream.
        if (IsFieldNull(r.data(), 1)) return "<null>";
        auto stream = t.OpenBlobStream(c, r.data(), 1, false);
        std::string out(static_cast<size_t>(stream->Stream().GetSize()), '\0');
        stream->Stream().Read(out.data(), static_cast<int64_t>(out.size()));
        return out;
    }
    // Names in the order of the unique index (or storage order).
    static std::vector<std::string> Names(TQDBTableData& t, TQDBSessionClient& c, bool byIndex = true) {
        // An index ID of -1 asks GetRecord for storage order instead of an index.
        const int32_t indexID = byIndex ? t.Metadata().Indexes.FindIndex("ByName")->ObjectID() : -1;
        std::vector<std::string> out;
        std::vector<uint8_t> buffer(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        TQDBGetRecordRequest r;
        r.Mode = TQDBGetRecordMode::grmNext;
        r.First = true;
        r.Buffer = buffer.data();
        while (t.GetRecord(c, indexID, r) == TQDBGetRecordResult::Found) {
            r.First = false;
            out.push_back(reinterpret_cast<const char*>(buffer.data() + t.Layout().Slot(0).memoryOffset));
        }
        return out;
    }
    TQDBRecordID Insert(TQDBTableData& t, TQDBSessionClient& c, const std::string& name,
                        const std::optional<std::string>& notes = std::nullopt) {
        std::vector<uint8_t> r = Record(t, name);
        if (notes) SetNotes(t, c, r, *notes);
        TQDBRecordID id;
        // On failure, the table's last error is printed beside the check.
        EXPECT_TRUE(t.InsertRecord(c, r.data(), id)) << t.LastError();
        return id;
    }
};

TEST_F(WorkTableTest, MemoryTableKeepsItsIndexAndConstraintsThroughEveryChange) {
    TQDBMemoryDatabaseData db;
    Define(db, "Cards");
    // Table names match without regard to case: "CARDS" finds "Cards", and defining "cards" again
    // fails with kErrWorkTableExists.
    EXPECT_TRUE(db.TableExists("CARDS"));
    EXPECT_EQ(NativeError([&] { Define(db, "cards"); }), kErrWorkTableExists);
    TQDBTableData& t = db.TableObject("Cards");
    TQDBSessionClient c(1);
    t.Open(c);
    for (const char* name : {"pear", "apple", "fig"}) Insert(t, c, name);
    // Storage order is pear, apple, fig at IDs {0,0}, {1,0} and {2,0}, but the unique index
    // returns them sorted.
    EXPECT_EQ(Names(t, c), (std::vector<std::string>{"apple", "fig", "pear"}));
    // The unique constraint refuses a second "fig".
    std::vector<uint8_t> again = Record(t, "fig");
    // The check is refused because "fig" already exists under the unique index.
    EXPECT_FALSE(t.CheckConstraints(1, again.data(), nullptr, true));

    std::vector<uint8_t> changed = Record(t, "banana");
    std::vector<uint8_t> old = Record(t, "pear");
    // Updating ID {0,0} turns pear into banana; the delete below removes fig at {2,0}.
    ASSERT_TRUE(t.UpdateRecord(c, old.data(), changed.data(), TQDBRecordID{0, 0}));
    ASSERT_TRUE(t.DeleteRecord(c, nullptr, TQDBRecordID{2, 0}));
    EXPECT_EQ(Names(t, c), (std::vector<std::string>{"apple", "banana"}));
    // Storage order keeps banana at 0 ahead of apple at 1.
    EXPECT_EQ(Names(t, c, false), (std::vector<std::string>{"banana", "apple"}));

    Insert(t, c, "cherry");
    // EmptyTable clears both the records and the index, so a new insert is the only name
    // afterward.
    t.EmptyTable(c);
    EXPECT_EQ(Names(t, c), std::vector<std::string>{});
    Insert(t, c, "kiwi");
    EXPECT_EQ(Names(t, c), std::vector<std::string>{"kiwi"});
    t.Close(c);
    // The table is closed before the rename, and is reached afterward only by its new name.
    t.RenameTable("Fruit");
    EXPECT_FALSE(db.TableExists("Cards"));
    ASSERT_TRUE(db.TableExists("Fruit"));
    TQDBTableData& renamed = db.TableObject("Fruit");
    renamed.Open(c);
    EXPECT_EQ(Names(renamed, c), std::vector<std::string>{"kiwi"});
    renamed.Close(c);
    renamed.DeleteTable(c);
    EXPECT_FALSE(db.TableExists("Fruit"));
}

TEST_F(WorkTableTest, MemoryBlobValuesFollowTheirRecordsAndAnEmptyValueIsNull) {
    TQDBMemoryDatabaseData db;
    Define(db, "Notes");
    TQDBTableData& t = db.TableObject("Notes");
    TQDBSessionClient c(1);
    t.Open(c);
    // 50,000 bytes make the memo value much larger than the record itself.
    const std::string big(50'000, 'q');
    const TQDBRecordID id = Insert(t, c, "a", big);
    std::vector<uint8_t> r(static_cast<size_t>(t.Layout().MemoryRecordSize()));
    TQDBGetRecordRequest get;
    get.RecordID = id;
    get.Buffer = r.data();
    ASSERT_EQ(t.GetRecord(c, -1, get), TQDBGetRecordResult::Found);
    EXPECT_EQ(Notes(t, c, r), big);

    // A copy of the record shares the value; it outlives the original.
    std::vector<uint8_t> copy = r;
    std::memcpy(copy.data() + t.Layout().Slot(0).memoryOffset, "b", 2);
    TQDBRecordID copyID;
    ASSERT_TRUE(t.InsertRecord(c, copy.data(), copyID));
    ASSERT_TRUE(t.DeleteRecord(c, nullptr, id));
    get.RecordID = copyID;
    get.Buffer = copy.data();
    ASSERT_EQ(t.GetRecord(c, -1, get), TQDBGetRecordResult::Found);
    EXPECT_EQ(Notes(t, c, copy), big);

    // Writing an empty stream makes the field NULL.
    std::vector<uint8_t> before = copy;
    SetNotes(t, c, copy, "");
    // Saving an empty stream sets the field's null flag in the buffer right away, before any
    // update.
    EXPECT_TRUE(IsFieldNull(copy.data(), 1));
    ASSERT_TRUE(t.UpdateRecord(c, before.data(), copy.data(), copyID));
    ASSERT_EQ(t.GetRecord(c, -1, get), TQDBGetRecordResult::Found);
    EXPECT_EQ(Notes(t, c, copy), "<null>");
    // The count is 1 because the copy is the only record left after the original was deleted.
    EXPECT_EQ(static_cast<TQDBMemoryTableData&>(t).Records().RecordCount(), 1);
    t.Close(c);
}

TEST_F(WorkTableTest, TemporaryTableIsAppendOnlyAndKeepsItsBlobValues) {
    TQDBTemporaryDatabaseData db;
    TQDBFieldDefs fields;
    fields.AddField("Name", TQDBDeclaredType::String, 20);
    fields.AddField("Notes", TQDBDeclaredType::Memo);
    // The table is created with no indexes and no constraints.
    db.CreateTemporaryTable("TEMPORARY_TABLE_1", fields, TQDBIndexDefs(), true);
    TQDBTableData& t = db.TableObject("TEMPORARY_TABLE_1");
    TQDBSessionClient c(1);
    t.Open(c);
    const TQDBRecordID first = Insert(t, c, "one", "first note");
    Insert(t, c, "two", "second note");
    std::vector<uint8_t> r(static_cast<size_t>(t.Layout().MemoryRecordSize()));
    TQDBGetRecordRequest get;
    get.RecordID = first;
    get.Buffer = r.data();
    ASSERT_EQ(t.GetRecord(c, -1, get), TQDBGetRecordResult::Found);
    EXPECT_EQ(Notes(t, c, r), "first note");
    std::vector<uint8_t> changed = Record(t, "uno");
    // Update and delete are refused with false, so the rows stay as inserted.
    EXPECT_FALSE(t.UpdateRecord(c, r.data(), changed.data(), first));
    EXPECT_FALSE(t.DeleteRecord(c, r.data(), first));
    EXPECT_EQ(Names(t, c, false), (std::vector<std::string>{"one", "two"}));
    // Constraints are not checked in a temporary table.
    EXPECT_TRUE(t.CheckConstraints(1, changed.data(), nullptr, true));
    t.Close(c);
}

TEST_F(WorkTableTest, ATableWithoutFieldsIsNotCreated) {
    TQDBMemoryDatabaseData db;
    EXPECT_EQ(
        NativeError([&] { db.CreateTable("Empty", TQDBFieldDefs(), TQDBIndexDefs(), TQDBConstraintDefs()); }),
        kErrWorkNoFields);
    // The failed create leaves nothing behind: no name and no table object.
    EXPECT_FALSE(db.TableExists("Empty"));
    EXPECT_EQ(db.FindTableObject("Empty"), nullptr);
}

}  // namespace
