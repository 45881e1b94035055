// Moving the cursor: physical and index order, record numbers, the
// conditions (callback, range, distinct mode) with the bitmap behind counts
// and numbers, and the searches Locate, FindByComparison and GotoKey.
#include <algorithm>
#include <cstring>

#include "query/CursorFixture.h"
#include "query/QDBCursorErrors.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Names = std::vector<std::string>;

// Builds on the fixture with five sample records and a filter callback that counts how often it
// runs.
class CursorNavigationTest : public CursorFixture {
protected:
    // Five records: names and folders, inserted in this order.
    TQDBLocalCursor& filled() {
        TQDBLocalCursor& c = buffered();
        // The IDs follow insertion order, 1 to 5: Mail 2, Bank 1, Shop 3, Club 2, Gym 1.
        for (auto [name, folder] :
             {std::pair{"Mail", 2}, {"Bank", 1}, {"Shop", 3}, {"Club", 2}, {"Gym", 1}}) {
            EXPECT_EQ(add(c, name, folder), 0);
        }
        return c;
    }
    // A callback that keeps the folders given and counts its calls.
    void keepFolders(TQDBLocalCursor& c, std::vector<int32_t> folders) {
        // folders is captured by value so the list lasts as long as the callback. m_calls counts
        // the evaluations, so the tests can tell when a cached result was used instead.
        c.SetFilterCallback([this, &c, folders](void*, uint8_t*) {
            ++m_calls;
            TQDBVariant v = c.GetFieldValue(kFolder, false);  // reads the candidate
            return std::find(folders.begin(), folders.end(), v.AsInteger()) != folders.end();
        });
    }
    int m_calls = 0;
};

TEST_F(CursorNavigationTest, NextOnAnEmptyTableIsEndOfFileAndLeavesThePositionAlone) {
    TQDBLocalCursor& c = buffered();
    // An arbitrary position with AtBOF cleared; the checks show that a failed grmNext changes
    // neither it nor AtEOF.
    c.Position = TQDBRecordID{5, 3};
    c.AtBOF = false;
    EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
    EXPECT_EQ(c.Position, (TQDBRecordID{5, 3}));
    EXPECT_FALSE(c.AtBOF);
    EXPECT_FALSE(c.AtEOF);
    EXPECT_EQ(c.GetRecordCount(), 0);
    c.SetRecNo(3);  // nothing to move to
    EXPECT_EQ(c.Position, (TQDBRecordID{5, 3}));
}

TEST_F(CursorNavigationTest, WalksInStorageAndIndexOrderWithRecordNumbers) {
    TQDBLocalCursor& c = filled();
    struct Case {
        const char* index;
        Names order;
    } cases[] = {{"", {"Mail", "Bank", "Shop", "Club", "Gym"}},
                 {"ByName", {"Bank", "Club", "Gym", "Mail", "Shop"}},
                 {"ByFolder", {"Bank", "Gym", "Mail", "Club", "Shop"}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        c.SetIndexName(k.index);
        EXPECT_EQ(walk(c), k.order);
        EXPECT_EQ(walk(c, false), Names(k.order.rbegin(), k.order.rend()));
        c.First();
        // After First the cursor is before the first record, which numbers as -1. The numbers then
        // run from 1 with each grmNext.
        EXPECT_EQ(c.GetRecNo(), -1);
        for (size_t i = 0; i < k.order.size(); ++i) {
            ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
            EXPECT_EQ(c.GetRecNo(), int64_t(i) + 1);
        }
        EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
        EXPECT_TRUE(c.AtEOF);
        // Asking again at the end keeps returning grEOF.
        EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
        // Record numbers follow the current order, so with ByFolder number 2 is Gym.
        c.SetRecNo(2);
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), k.order[1]);
        EXPECT_EQ(c.GetRecNo(), 2);
    }
}

TEST_F(CursorNavigationTest, AFilterThatNothingPassesShowsNoRecords) {
    TQDBLocalCursor& c = filled();
    // A record is read first, so the cursor has a current record that the filter then hides; this
    // is why GetRecNo reports -1.
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    keepFolders(c, {9});
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(c.GetRecNo(), -1);
    c.First();
    EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
    c.Last();
    EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grBOF);
}

TEST_F(CursorNavigationTest, FilteredCursorsCountAndNumberOnlyVisibleRecords) {
    TQDBLocalCursor& c = filled();
    keepFolders(c, {1, 3});
    for (const char* index : {"", "ByName"}) {
        SCOPED_TRACE(index);
        c.SetIndexName(index);
        // An empty index name means storage order: Bank (1), Shop (3), Gym (1). ByName gives Bank,
        // Gym, Shop.
        const Names order = *index ? Names{"Bank", "Gym", "Shop"} : Names{"Bank", "Shop", "Gym"};
        EXPECT_EQ(walk(c), order);
        EXPECT_EQ(walk(c, false), Names(order.rbegin(), order.rend()));
        EXPECT_EQ(c.GetRecordCount(), 3);
        c.First();
        for (int64_t n = 1; n <= 3; ++n) {
            ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
            EXPECT_EQ(c.GetRecNo(), n);
        }
        c.SetRecNo(99);  // beyond the count: the last visible record
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), order.back());
        EXPECT_EQ(c.GetRecNo(), 3);
        // A filtered cursor at one end stays there when asked to go further.
        c.Last();
        EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
        c.First();
        EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grBOF);
    }
}

TEST_F(CursorNavigationTest, ACountedFilterIsNotEvaluatedAgainUntilTheTableChanges) {
    TQDBLocalCursor& c = filled();
    keepFolders(c, {2});
    // Counting runs the callback once for each of the five records; only Mail and Club, in folder
    // 2, pass.
    EXPECT_EQ(c.GetRecordCount(), 2);
    const int afterCount = m_calls;
    EXPECT_EQ(afterCount, 5);
    EXPECT_EQ(walk(c), (Names{"Mail", "Club"}));
    EXPECT_EQ(c.GetRecNo(), 2);  // a filtered walk that ran out stays on its last record
    // The walk reuses the counted result without calling the callback again.
    EXPECT_EQ(m_calls, afterCount);

    TQDBLocalCursor& other = buffered(session());
    ASSERT_EQ(add(other, "Post", 2), 0);  // another session's insert moves the change counter
    EXPECT_EQ(c.GetRecordCount(), 3);
    // The new insert forces the callback to run again.
    EXPECT_GT(m_calls, afterCount);
    EXPECT_EQ(walk(c), (Names{"Mail", "Club", "Post"}));
}

TEST_F(CursorNavigationTest, CurrentRecordThatNoLongerPassesIsAnError) {
    TQDBLocalCursor& c = filled();
    keepFolders(c, {2});
    go(c, "Club");
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);

    TQDBLocalCursor& other = buffered(session());
    go(other, "Club");
    // The other session moves Club to folder 5 with the same copy-then-post steps as the Edit
    // helper in the edit tests, which takes Club out of c's filter.
    CursorBuffer old(other);
    std::memcpy(old.data(), other.CurrentBuffer, static_cast<size_t>(other.BufferSize));
    ASSERT_EQ(other.EditRecord(), 0);
    other.SetFieldValue(kFolder, false, number(5));
    other.OldBuffer = old.data();
    ASSERT_EQ(other.PostRecord(false), 0);

    // Reading again the record c stands on, now outside the filter, gives grError.
    EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grError);
    EXPECT_EQ(c.GetRecNo(), -1);  // not among the visible records
    c.First();
    EXPECT_EQ(walk(c), (Names{"Mail"}));
}

TEST_F(CursorNavigationTest, RangesBoundTheCurrentIndex) {
    TQDBLocalCursor& c = filled();
    // A range needs an active index, so one is refused before SetIndexName.
    ExpectQDBError([&] { c.SetRange(nullptr, nullptr, false, false, 1, 1); }, kErrCursorNoActiveIndex);
    c.SetIndexName("ByFolder");
    // SetFieldValue writes into CurrentBuffer, so the key buffers (low with folder 1, high with
    // folder 2) are filled by pointing it at each in turn, and the record buffer is restored
    // afterwards.
    uint8_t* records = c.CurrentBuffer;
    CursorBuffer low(c), high(c);
    c.InitRecordBuffer(low.data(), false);
    c.InitRecordBuffer(high.data(), false);
    for (auto [buffer, folder] : {std::pair{low.data(), 1}, {high.data(), 2}}) {
        c.CurrentBuffer = buffer;
        c.SetFieldValue(kFolder, false, number(folder));
    }
    c.CurrentBuffer = records;
    struct Case {
        bool withLow, withHigh, lowExclusive, highExclusive;
        Names order;
    } cases[] = {{true, true, false, false, {"Bank", "Gym", "Mail", "Club"}},
                 {true, true, true, false, {"Mail", "Club"}},
                 {true, true, false, true, {"Bank", "Gym"}},
                 {true, true, true, true, {}},
                 {false, true, false, false, {"Bank", "Gym", "Mail", "Club"}},
                 {true, false, true, false, {"Mail", "Club", "Shop"}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.withLow << k.withHigh << k.lowExclusive << k.highExclusive);
        c.SetRange(k.withLow ? low.data() : nullptr, k.withHigh ? high.data() : nullptr, k.lowExclusive,
                   k.highExclusive, 1, 1);
        EXPECT_EQ(walk(c), k.order);
        EXPECT_EQ(walk(c, false), Names(k.order.rbegin(), k.order.rend()));
        EXPECT_EQ(c.GetRecordCount(), int64_t(k.order.size()));
    }
    c.ClearRange();
    // ClearRange brings back all five records.
    EXPECT_EQ(c.GetRecordCount(), 5);
}

TEST_F(CursorNavigationTest, DistinctModeShowsTheFirstRecordOfEveryKey) {
    TQDBLocalCursor& c = filled();
    c.SetDistinct({"Folder"}, {}, {});
    // SetDistinct on Folder switches the cursor to the ByFolder index.
    EXPECT_EQ(c.IndexName, "ByFolder");
    EXPECT_EQ(c.DistinctFieldCount(), 1);
    // Folders 1: Bank, Gym; 2: Mail, Club; 3: Shop (ties in storage order).
    EXPECT_EQ(walk(c), (Names{"Bank", "Mail", "Shop"}));
    EXPECT_EQ(walk(c, false), (Names{"Shop", "Mail", "Bank"}));
    EXPECT_EQ(c.GetRecordCount(), 3);
    c.First();
    for (int64_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
        EXPECT_EQ(c.GetRecNo(), n);
    }
    // Backward from the end once the bitmap is built: the same records.
    EXPECT_EQ(walk(c, false), (Names{"Shop", "Mail", "Bank"}));
    c.ClearDistinct();
    EXPECT_EQ(c.GetRecordCount(), 5);
}

TEST_F(CursorNavigationTest, LocateFindsTheFirstMatchingVisibleRecord) {
    TQDBLocalCursor& c = filled();
    ASSERT_EQ(add(c, "bank", 4), 0);
    // Adds a lower-case "bank" (folder 4) and a record with no name (folder 5), so case handling
    // and NULL can both be matched.
    ASSERT_EQ(add(c, std::nullopt, 5), 0);
    c.SetIndexName("ByFolder");
    struct Case {
        const char* fields;
        std::vector<TQDBVariant> values;
        bool partial, caseInsensitive;
        // In ByFolder order, Bank (folder 1) comes before bank (folder 4), so a case-insensitive
        // "BANK" finds Bank. " name ; folder" shows that field names are trimmed and matched
        // without regard to case, and a NULL string variant finds the nameless record.
        const char* found;  // null: not found
    } cases[] = {
        {"Name", {text("bank")}, false, false, "bank"},
        {"Name", {text("BANK")}, false, true, "Bank"},
        {"Name", {text("BANK")}, false, false, nullptr},
        {" name ; folder", {text("Club"), number(2)}, false, false, "Club"},
        {"Name;Folder", {text("Club"), number(1)}, false, false, nullptr},
        {"Name", {text("Cl")}, true, false, "Club"},
        {"Name", {TQDBVariant(TQDBStorageType::String)}, false, false, "<null>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fields << " -> " << (k.found ? k.found : "none"));
        // Every case starts from Gym, so a failed Locate can be seen to return there.
        go(c, "Gym");
        const bool found = c.Locate(k.fields, k.values, k.partial, k.caseInsensitive);
        EXPECT_EQ(found, k.found != nullptr);
        if (found) {
            EXPECT_EQ(field(c, kName), k.found);
            ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
            EXPECT_EQ(field(c, kName), k.found);
        } else {
            ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
            EXPECT_EQ(field(c, kName), "Gym");  // the position came back
        }
    }
    keepFolders(c, {1});  // the cursor's own conditions hold too
    // Club is in folder 2, which the callback hides, so it is not found.
    EXPECT_FALSE(c.Locate("Name", {text("Club")}, false, false));
    EXPECT_TRUE(c.Locate("Name", {text("Bank")}, false, false));
    ExpectQDBError([&] { c.Locate("Name;Folder", {text("x")}, false, false); }, kErrLocateCountMismatch,
                   "Count of FieldNames (2) not equal counts of KeyValues (1)");
    // The error names the field in upper case.
    ExpectQDBError([&] { c.Locate("Size", {text("x")}, false, false); }, kErrCursorFieldNotFound,
                   "Field 'SIZE' not found");
}

TEST_F(CursorNavigationTest, FindByComparisonMovesToTheFirstRecordInTheCurrentOrder) {
    TQDBLocalCursor& c = filled();
    // ByName order is Bank 1, Club 2, Gym 1, Mail 2, Shop 3. "<>" 1 first hits Club, "<" 2 hits
    // Bank, ">" 3 finds nothing and leaves the cursor at BOF.
    c.SetIndexName("ByName");
    // Codes: 1 "=", 2 "<>", 3 ">", 4 "<", 5 ">=", 6 "<=".
    struct Case {
        int code;
        int32_t folder;
        const char* found;
    } cases[] = {{1, 2, "Club"}, {2, 1, "Club"}, {3, 2, "Shop"}, {4, 2, "Bank"},
                 {5, 3, "Shop"}, {6, 1, "Bank"}, {3, 3, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        c.First();
        EXPECT_EQ(c.FindByComparison("Folder", k.code, number(k.folder)), k.found != nullptr);
        if (k.found) {
            EXPECT_EQ(field(c, kName), k.found);
        } else {
            EXPECT_TRUE(c.AtBOF);
        }
    }
    // Code 7 is outside the six known comparisons and is refused.
    ExpectQDBError([&] { c.FindByComparison("Folder", 7, number(1)); }, kErrUnknownComparison,
                   "Unknown operator: 'unknown'");
}

TEST_F(CursorNavigationTest, GotoKeySearchesTheCurrentIndex) {
    TQDBLocalCursor& c = filled();
    CursorBuffer key(c);
    // The key buffer is filled like the range bounds: CurrentBuffer is pointed at it to set folder
    // 2, then restored.
    c.InitRecordBuffer(key.data(), false);
    uint8_t* records = c.CurrentBuffer;
    c.CurrentBuffer = key.data();
    c.SetFieldValue(kFolder, false, number(2));
    c.CurrentBuffer = records;
    ExpectQDBError(
        [&] { c.GotoKey(TQDBKeySearchKind::Equal, key.data(), 1); }, kErrCursorNoActiveIndex,
        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    c.SetIndexName("ByFolder");
    struct Case {
        TQDBKeySearchKind kind;
        const char* found;
    } cases[] = {{TQDBKeySearchKind::Equal, "Mail"},
                 {TQDBKeySearchKind::Greater, "Shop"},
                 {TQDBKeySearchKind::GreaterOrEqual, "Mail"},
                 {TQDBKeySearchKind::Less, "Bank"},
                 {TQDBKeySearchKind::LessOrEqual, "Bank"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.found);
        c.First();
        ASSERT_TRUE(c.GotoKey(k.kind, key.data(), 1));
        EXPECT_FALSE(c.AtBOF);
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), k.found);
    }
    // Folder 7 matches no record; the failed Equal search leaves the cursor on Gym.
    c.CurrentBuffer = key.data();
    c.SetFieldValue(kFolder, false, number(7));
    c.CurrentBuffer = records;
    go(c, "Gym");
    EXPECT_FALSE(c.GotoKey(TQDBKeySearchKind::Equal, key.data(), 1));
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
    EXPECT_EQ(field(c, kName), "Gym");
}

TEST_F(CursorNavigationTest, BookmarksLeadBackToTheirRecord) {
    TQDBLocalCursor& c = filled();
    go(c, "Shop");
    const TQDBRecordID mark = c.GetBookmark(c.CurrentBuffer);
    // The bookmark equals Position, and a record that was read carries the Current flag, unlike
    // the Inserted flag seen after a post.
    EXPECT_EQ(mark, c.Position);
    EXPECT_EQ(c.CurrentBuffer[c.RecordDataSize + 6], static_cast<uint8_t>(TQDBBookmarkFlag::Current));
    // Last moves the cursor away first, so GotoBookmark really has to move back; Shop is third in
    // storage order, hence number 3.
    c.Last();
    c.GotoBookmark(mark);
    EXPECT_FALSE(c.AtEOF);
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
    EXPECT_EQ(field(c, kName), "Shop");
    EXPECT_EQ(c.GetRecNo(), 3);
}

// A search condition handed over ready-made (as the SQL engine will) joins
// the other conditions.
TEST_F(CursorNavigationTest, ASearchConditionRestrictsTheVisibleRecords) {
    // Reads Folder straight from the record bytes through the table layout, without going through
    // the cursor; a NULL folder fails.
    struct FolderAbove : IQDBRecordCondition {
        explicit FolderAbove(const TQDBRecordLayout& l) : layout(l) {}
        bool Passes(const uint8_t* record) override {
            TQDBVariant v;
            ReadFieldValue(layout, record, kFolder, v, true);
            return !v.IsNull() && v.AsInteger() > 1;
        }
        const TQDBRecordLayout& layout;
    };
    TQDBLocalCursor& c = filled();
    // The cursor takes the condition through unique_ptr, and the layout it refers to belongs to
    // the cursor's own field definitions.
    c.SetSearchCondition(std::make_unique<FolderAbove>(c.TableFieldDefs.Layout()));
    // Both conditions apply: folder above 1 and folder in {1, 2} leaves only folder 2, which is
    // Mail and Club.
    keepFolders(c, {1, 2});
    EXPECT_EQ(walk(c), (Names{"Mail", "Club"}));
    EXPECT_EQ(c.GetRecordCount(), 2);
    c.SetSearchCondition(nullptr);
    // With the search condition removed, the callback alone keeps folders 1 and 2: Mail, Bank,
    // Club and Gym.
    EXPECT_EQ(c.GetRecordCount(), 4);
}

}  // namespace
