// The condition search behind filtered cursors: which access path a filter
// gets (index bounds, merged bounds, contradictions, shortcuts, the cost
// estimate), that every path answers what a plain scan answers, and that
// counts, walks in both directions and record numbers agree on a table of
// thousands of records over many pages and index leaves with deleted
// records spread through it.
#include <algorithm>
#include <cstring>

#include "query/CursorFixture.h"
#include "query/QDBExpression.h"
#include "query/search/QDBConditionalSearch.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Names = std::vector<std::string>;
using Path = TQDBSearchPlan::Path;

class ConditionSearchTest : public CursorFixture {
protected:
    // count records: names "N0000".., folders i % folders (every 13th NULL);
    // every deleteEvery-th record deleted again (0: none).
    TQDBLocalCursor& filled(int count, int folders, int deleteEvery = 0) {
        TQDBLocalCursor& c = buffered();
        m_session->StartTransaction();
        for (int i = 0; i < count; ++i) {
            std::optional<int32_t> folder = i % 13 == 12 ? std::nullopt : std::optional<int32_t>(i % folders);
            EXPECT_EQ(add(c, Name(i), folder), 0);
        }
        m_session->Commit(false);
        if (deleteEvery > 0) {
            m_session->StartTransaction();
            for (int i = 0; i < count; i += deleteEvery) {
                go(c, Name(i));
                EXPECT_EQ(c.DeleteRecord(), 0);
            }
            m_session->Commit(false);
        }
        return c;
    }
    static std::string Name(int i) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "N%04d", i);
        return buffer;
    }
    // The names a filter keeps, walking forward, as the cursor sees them.
    static Names kept(TQDBLocalCursor& c, const std::string& filter) {
        c.SetFilter(filter, false, false);
        return walk(c);
    }
    // The same filter behind a top-level OR, which no index can serve: the
    // plain scan's answer.
    static Names scanned(TQDBLocalCursor& c, const std::string& filter) {
        return kept(c, "(" + filter + ") OR 1 = 0");
    }
};

// Filters of the kinds the index choice tells apart: the path the first step
// takes, and the records, which must be those a plain scan keeps.
TEST_F(ConditionSearchTest, EachFilterGetsItsAccessPathAndTheScansAnswer) {
    TQDBLocalCursor& c = filled(300, 10);
    TQDBIndexDef byFolderID;
    byFolderID.SetName("ByFolderID");
    byFolderID.Columns = {{"Folder"}, {"ID"}};
    c.AddIndex(byFolderID);
    const int32_t byFolder = c.IndexDefs.FindIndex("ByFolder")->ObjectID();
    const int32_t byName = c.IndexDefs.FindIndex("ByName")->ObjectID();
    const int32_t pair = c.IndexDefs.FindIndex("ByFolderID")->ObjectID();
    using K = TQDBScanKind;
    struct Case {
        const char* filter;
        Path path;
        int32_t index;
        K start, end;
        int32_t fieldCount;
        bool estimated;
        bool dropFolderIndex;
    } cases[] = {
        // A unique one-column index answers an equality without an estimate.
        {"Name = 'N0042'", Path::IndexNearest, byName, K::Equal, K::None, 1, false, false},
        {"Folder = 7 AND Name = 'N0057'", Path::IndexNearest, byName, K::Equal, K::None, 1, false, false},
        // The text constant is the integer key 5; "05" means no integer.
        {"Folder = '5'", Path::IndexNearest, byFolder, K::Equal, K::None, 1, true, false},
        {"Folder = '05'", Path::Sequential, -1, K::None, K::None, 0, true, false},
        // Two bounds on one index make one range; >= and <= one key make =.
        {"Folder > 3 AND Folder < 5", Path::IndexNearest, byFolder, K::Greater, K::Less, 1, true, false},
        {"Folder >= 4 AND Folder <= 4", Path::IndexNearest, byFolder, K::Equal, K::None, 1, true, false},
        // An equality extends over the second column of a two-column index.
        {"Folder = 7 AND ID = 58", Path::IndexNearest, pair, K::Equal, K::None, 2, true, false},
        // OR and NOT give no bound; a text order on an integer field neither.
        {"Folder = 5 OR Folder = 7", Path::Sequential, -1, K::None, K::None, 0, true, false},
        {"NOT (Folder <> 5)", Path::Sequential, -1, K::None, K::None, 0, true, false},
        {"Folder > '5'", Path::Sequential, -1, K::None, K::None, 0, true, false},
        // Nearly the whole table, with records to read: a scan is cheaper.
        {"Folder >= 0 AND ID > 0", Path::Sequential, -1, K::None, K::None, 0, true, false},
        {"Folder IS NULL", Path::IndexNearest, byFolder, K::Equal, K::None, 1, true, false},
        // Without the one-column index, a range on the first column of the
        // two-column one.
        {"Folder > 3 AND Folder < 5", Path::IndexNearest, pair, K::Greater, K::Less, 1, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        if (k.dropFolderIndex && c.IndexDefs.FindIndex("ByFolder")) c.DeleteIndex("ByFolder");
        const Names expected = scanned(c, k.filter);
        c.SetFilter(k.filter, false, false);
        c.First();
        c.GetRecord(TQDBGetRecordMode::grmNext);
        const TQDBSearchPlan plan = c.LastSearch;
        EXPECT_EQ(walk(c), expected);
        EXPECT_EQ(plan.path, k.path);
        EXPECT_EQ(plan.IndexID, k.index);
        EXPECT_EQ(plan.StartKind, k.start);
        EXPECT_EQ(plan.EndKind, k.end);
        EXPECT_EQ(plan.StartFieldCount, k.fieldCount);
        EXPECT_EQ(plan.Estimated, k.estimated);
    }
}

// Bounds that exclude each other end the search before anything is read.
TEST_F(ConditionSearchTest, AContradictionReadsNothing) {
    TQDBLocalCursor& c = filled(100, 10);
    for (const char* filter : {"Folder = 5 AND Folder = 6", "Folder > 7 AND Folder < 3",
                               "Folder > 5 AND Folder <= 5", "Name = 'N0001' AND Name = 'N0002'"}) {
        SCOPED_TRACE(filter);
        c.SetFilter(filter, false, false);
        EXPECT_EQ(c.GetRecordCount(), 0);
        EXPECT_EQ(c.LastSearch.path, Path::Contradiction);
        EXPECT_EQ(c.LastSearch.EntriesVisited, 0);
        EXPECT_EQ(c.LastSearch.RecordsRead, 0);
        c.First();
        EXPECT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grEOF);
    }
}

// The vault's category filter reads only the matching keys of the folder
// index, no record, to count them; the walk then reads the visible records
// from the bitmap.
TEST_F(ConditionSearchTest, AFolderFilterReadsOnlyItsKeys) {
    TQDBLocalCursor& c = filled(2000, 40);
    c.SetFilter("Folder = '7'", false, false);
    const int64_t count = c.GetRecordCount();
    EXPECT_EQ(count, 46);  // 50 with folder 7, four of them NULL instead
    EXPECT_EQ(c.LastSearch.path, Path::IndexNearest);
    EXPECT_EQ(c.LastSearch.EntriesVisited, count);
    EXPECT_EQ(c.LastSearch.RecordsRead, 0);
    c.First();
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(c.LastSearch.path, Path::Bitmap);
    EXPECT_EQ(walk(c).size(), static_cast<size_t>(count));
    // A range whose lower bound keeps the NULL keys out needs no record to
    // test its upper bound's strict comparison either.
    const Names expected = scanned(c, "Folder >= 7 AND Folder <= 8");
    c.SetFilter("Folder >= 7 AND Folder <= 8", false, false);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(c.LastSearch.EntriesVisited, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(c.LastSearch.RecordsRead, 0);
}

// A strict comparison is false for NULL, while NULL keys lead an ascending
// index: the bound keeps its conjunct, which drops them. Compared with NULL
// as a value (a text constant), NULL is the lowest value and stays.
TEST_F(ConditionSearchTest, NullKeysFollowTheComparisonsFlavour) {
    TQDBLocalCursor& c = filled(60, 10);
    const Names below = kept(c, "Folder < 2");
    EXPECT_EQ(below, scanned(c, "Folder < 2"));
    EXPECT_EQ(below.size(), 11u);
    c.SetFilter("Name < 'N0013'", false, false);
    EXPECT_EQ(c.GetRecordCount(), 13);
}

// Conjuncts taken out of the filter for a scan come back even when the scan
// fails, and the filter goes on answering as before.
TEST_F(ConditionSearchTest, DetachedConjunctsComeBackAfterAFailedScan) {
    TQDBLocalCursor& c = filled(100, 10);
    c.SetFilter("Folder = 3 AND Name > 'N0010'", false, false);
    auto* filter = dynamic_cast<TQDBExpression*>(c.FilterExpression());
    ASSERT_NE(filter, nullptr);
    c.SetFilterCallback([](void*, uint8_t*) -> bool { throw std::runtime_error("callback fails"); });
    EXPECT_THROW(c.GetRecordCount(), std::runtime_error);
    EXPECT_EQ(filter->Conjuncts().size(), 2u);
    c.SetFilterCallback(nullptr);
    EXPECT_EQ(c.GetRecordCount(), 9);  // N0013, N0023, ..., N0093
    EXPECT_EQ(filter->Conjuncts().size(), 2u);
    const Names walked = walk(c);
    EXPECT_EQ(walked, scanned(c, "Folder = 3 AND Name > 'N0010'"));
}

// Thousands of records over many record pages and index leaves, every
// seventh deleted: for filters served by each path, in storage order and in
// two index orders, the count, the walk both ways, the record number of
// every record met and SetRecNo agree with each other and with a plain scan.
TEST_F(ConditionSearchTest, CountsWalksAndRecordNumbersAgreeOnALargeTable) {
    TQDBLocalCursor& c = filled(3000, 37, 7);
    for (const char* index : {"", "ByFolder", "ByName"}) {
        c.SetIndexName(index);
        for (const char* filter : {"Folder = 5", "Folder > 30 AND Folder <= 33", "Name LIKE 'N1%'",
                                   "Folder = 9 AND Name >= 'N2000'", "Folder IS NULL"}) {
            SCOPED_TRACE(std::string(index) + ": " + filter);
            const Names expected = scanned(c, filter);
            c.SetFilter(filter, false, false);
            // The first step backward, before anything is counted.
            c.Last();
            ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grOK);
            EXPECT_EQ(field(c, kName), expected.back());
            const int64_t count = c.GetRecordCount();
            ASSERT_EQ(count, static_cast<int64_t>(expected.size()));
            ASSERT_GT(count, 20);
            c.First();
            Names forward;
            for (int64_t n = 1; c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK; ++n) {
                forward.push_back(field(c, kName));
                ASSERT_EQ(c.GetRecNo(), n);
            }
            EXPECT_EQ(forward, expected);
            Names backward = walk(c, false);
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, expected);
            for (int64_t n : {int64_t(1), count / 2, count, count + 5}) {
                c.SetRecNo(n);
                ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
                EXPECT_EQ(field(c, kName), expected[static_cast<size_t>(std::min(n, count) - 1)]);
            }
        }
    }
}

// A walk that starts in the middle (after Locate) goes on from there in the
// cursor's order, whichever path serves the filter.
TEST_F(ConditionSearchTest, StepsGoOnFromALocatedRecord) {
    TQDBLocalCursor& c = filled(400, 20);
    for (const char* index : {"", "ByFolder", "ByName"}) {
        c.SetIndexName(index);
        const Names all = scanned(c, "Folder = 4");
        c.SetFilter("Folder = 4", false, false);
        SCOPED_TRACE(index);
        ASSERT_GE(all.size(), 4u);
        go(c, all[2]);
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), all[3]);
        go(c, all[2]);
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), all[1]);
    }
}

}  // namespace

namespace {

// The bitmap keeps positions far apart (storage positions of pages far
// apart, key-path ordinals of deep indexes) in chunks, with ranks, selects
// and steps across them.
TEST_F(ConditionSearchTest, TheRecordBitmapRanksAndStepsOverSparsePositions) {
    TQDBLocalCursor& c = cursor();
    TQDBRecordBitmap& bits = *c.RecordBitmap;
    bits.Reset(-1, m_session->SessionNumber());
    const std::vector<int64_t> positions = {0, 4095, 4096, 1000000000000, 1000000000001, 3000000000000};
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) bits.Mark(*it);
    bits.Mark(4096);  // again: no change
    ASSERT_EQ(bits.Count(), 6);
    EXPECT_EQ(bits.SetPositions(), positions);
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(bits.NumberOf(positions[i]), static_cast<int64_t>(i) + 1);
        EXPECT_EQ(bits.PositionOfNumber(static_cast<int64_t>(i) + 1), positions[i]);
    }
    EXPECT_EQ(bits.NumberOf(4097), -1);
    EXPECT_EQ(bits.NextPosition(true, true, 0), 0);
    EXPECT_EQ(bits.NextPosition(true, false, 0), 3000000000000);
    EXPECT_EQ(bits.NextPosition(false, true, 4096), 1000000000000);
    EXPECT_EQ(bits.NextPosition(false, false, 1000000000000), 4096);
    EXPECT_EQ(bits.NextPosition(false, true, 3000000000000), -1);
    EXPECT_EQ(bits.NextPosition(false, false, 0), -1);
    bits.Mark(1000000000000, false);
    EXPECT_EQ(bits.Count(), 5);
    EXPECT_EQ(bits.NumberOf(1000000000001), 4);
    EXPECT_EQ(bits.PositionOfNumber(4), 1000000000001);
    ExpectQDBError([&] { bits.PositionOfNumber(6); }, 10428, "Invalid bit no = 5, number of bits = 5");
    EXPECT_FALSE(bits.Valid());
    EXPECT_FALSE(bits.IsStale());
    bits.Invalidate();
    EXPECT_TRUE(bits.IsStale());
}

// A range on the cursor's own index with no other condition is walked in
// the cursor's order without an estimate; two bounds go through it.
TEST_F(ConditionSearchTest, RangesOnTheCurrentIndex) {
    TQDBLocalCursor& c = filled(200, 10);
    c.SetIndexName("ByFolder");
    CursorBuffer low(c), high(c);
    c.InitRecordBuffer(low.data(), false);
    c.InitRecordBuffer(high.data(), false);
    uint8_t* saved = c.CurrentBuffer;
    c.CurrentBuffer = low.data();
    c.SetFieldValue(kFolder, false, number(8));
    c.CurrentBuffer = high.data();
    c.SetFieldValue(kFolder, false, number(9));
    c.CurrentBuffer = saved;
    c.SetRange(low.data(), nullptr, false, false, 1, 1);
    c.First();
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(c.LastSearch.path, Path::IndexOwnOrder);
    EXPECT_FALSE(c.LastSearch.Estimated);
    EXPECT_EQ(field(c, kFolder), "8");
    EXPECT_EQ(c.GetRecordCount(), 37);  // folders 8 (18, two of its twenty NULL) and 9 (19)
    c.SetRange(low.data(), high.data(), false, true, 1, 1);
    c.First();
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(c.LastSearch.path, Path::IndexOwnOrder);
    EXPECT_TRUE(c.LastSearch.Estimated);
    EXPECT_EQ(c.LastSearch.StartKind, TQDBScanKind::GreaterOrEqual);
    EXPECT_EQ(c.LastSearch.EndKind, TQDBScanKind::Less);
    EXPECT_EQ(c.GetRecordCount(), 18);
    // Walking backward meets the end bound first.
    c.Last();
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grOK);
    EXPECT_EQ(c.LastSearch.path, Path::Bitmap);
    EXPECT_EQ(field(c, kFolder), "8");
}

}  // namespace
