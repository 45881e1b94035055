// The table component read side: opening by name, fields in stored order,
// navigation, record numbers, filters, Locate and Lookup, bookmarks.
#include "DataSetFixture.h"

namespace qdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uses the fixture's Accounts and Root tables as created, most tests filling Accounts through
// sample() with Bank, Mail, Shop, Forum and Cloud in that order.
class TableBrowseTest : public DataSetFixture {};

TEST_F(TableBrowseTest, FieldsComeInStoredOrderWithTheirTypes) {
    // The table is empty here, which the checks at the end rely on.
    qdb::TQDBTable& t = open();
    ASSERT_EQ(t.FieldCount(), 5);
    const std::vector<std::pair<std::string, qdb::TFieldType>> expected = {
        {"RootID", qdb::TFieldType::ftInteger},
        {"Title", qdb::TFieldType::ftString},
        {"Login", qdb::TFieldType::ftString},
        {"Notes", qdb::TFieldType::ftMemo},
        {"DataID", qdb::TFieldType::ftAutoInc}};
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
        SCOPED_TRACE(i);
        // Fields()[i] counts from 0, while FieldNo counts from 1: index 0 is field number 1.
        EXPECT_EQ(t.Fields()[i].FieldName(), expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(t.Fields()[i].DataType(), expected[static_cast<size_t>(i)].second);
        EXPECT_EQ(t.Fields()[i].FieldNo(), i + 1);
    }
    // Field names match without regard to case. FieldDefs.IndexOf counts from 0, so Notes, the
    // fourth field, is 3.
    EXPECT_EQ(t.FieldByName("title").Size(), 40);
    EXPECT_EQ(t.FieldDefs.IndexOf("Notes"), 3);
    EXPECT_THAT(ErrorOf([&] { t.FieldByName("Nope"); }).Message, HasSubstr("Field 'Nope' not found"));
    EXPECT_TRUE(t.IsEmpty());
    // With no record, Bof and Eof are both true, and a field reads as an empty string and as NULL.
    EXPECT_TRUE(t.Bof() && t.Eof());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "");
    EXPECT_TRUE(t.FieldByName("Title").IsNull());
}

TEST_F(TableBrowseTest, WalksBothWaysWithBofEofAndRecordNumbers) {
    qdb::TQDBTable& t = sample();
    // No index is active, so the walk follows append order.
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Mail", "Shop", "Forum", "Cloud"));
    EXPECT_EQ(t.RecordCount(), 5);
    t.First();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);
    t.Prior();  // at the start: nothing moves
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Bank");
    // MoveBy returns the steps actually taken. From record 1, moving by 3 reaches record 4, Forum.
    EXPECT_EQ(t.MoveBy(3), 3);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    EXPECT_EQ(t.RecNo(), 4);
    // From record 4 only one step is possible: Eof turns on while Cloud stays current.
    EXPECT_EQ(t.MoveBy(10), 1);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");
    t.Prior();  // from the end, one back from the record shown
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    t.Last();
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.Bof());
    std::vector<std::string> back;
    // Bof turns on only when Prior cannot move, so Bank, reached from Mail, is still collected
    // before the loop ends.
    for (t.Last(); !t.Bof(); t.Prior()) back.push_back(t.FieldByName("Title").AsString());
    EXPECT_THAT(back, ElementsAre("Cloud", "Forum", "Shop", "Mail", "Bank"));
    t.SetRecNo(3);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    t.SetRecNo(99);  // beyond the count: the last record
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");
    // Cloud, the fifth record appended, has DataID 5. Its Login is NULL because add() skips an
    // empty login.
    EXPECT_EQ(t.FieldByName("RootID").AsInteger(), 1);
    EXPECT_EQ(t.FieldByName("DataID").AsInteger(), 5);
    EXPECT_TRUE(t.FieldByName("Login").IsNull());
}

TEST_F(TableBrowseTest, ReadsAndWritesMemoFieldsAsText) {
    qdb::TQDBTable& t = sample();
    t.First();
    EXPECT_EQ(t.FieldByName("Notes").AsString(), "pin 1234\nsecond line");
    // DisplayText shows a placeholder, while AsString and Text give the stored text.
    EXPECT_EQ(t.FieldByName("Notes").DisplayText(), "(MEMO)");
    EXPECT_EQ(t.FieldByName("Notes").Text(), "pin 1234\nsecond line");
    t.Edit();
    const std::string longText(100000, 'x');
    t.FieldByName("Notes").SetAsString(longText);
    t.Post();
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName("Notes").AsString(), longText);
    t.Next();
    // Mail was added without notes, so its memo is NULL.
    EXPECT_TRUE(t.FieldByName("Notes").IsNull());
    // Through the stream the field gives.
    t.Edit();
    {
        std::unique_ptr<qdb::TQDBStream> s =
            t.CreateBlobStream(t.FieldByName("Notes"), qdb::TBlobStreamMode::bmWrite);
        s->Write("abc", 3);
        s->Write("def", 3);
    }
    EXPECT_TRUE(t.Modified());
    t.Post();
    EXPECT_EQ(t.FieldByName("Notes").AsString(), "abcdef");
    std::unique_ptr<qdb::TQDBStream> r =
        t.CreateBlobStream(t.FieldByName("Notes"), qdb::TBlobStreamMode::bmRead);
    EXPECT_EQ(r->GetSize(), 6);
}

TEST_F(TableBrowseTest, FilterSelectsOneFolderAndAlwaysMovesFirst) {
    qdb::TQDBTable& t = sample();
    t.Last();
    // The filter text is set first. Turning Filtered on then moves from Cloud to the first match,
    // Mail.
    t.SetFilter("RootID = '3'");
    t.SetFiltered(true);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    // RecordCount counts only the records the filter lets through.
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_THAT(titles(t), ElementsAre("Mail", "Forum"));
    t.Last();
    t.SetFiltered(true);  // unchanged, still moves to the first record
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    // A folder number of several digits selects exactly that folder.
    t.SetFilter("RootID = '1'");
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Cloud"));
    // '1' did not match 12, and '12' matches only Shop: values are compared whole, not as
    // prefixes.
    t.SetFilter("RootID = '12'");
    EXPECT_THAT(titles(t), ElementsAre("Shop"));
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 5);
    // A filter that does not parse leaves the one in force.
    t.SetFiltered(true);
    // The bad text throws, and both the old text and its result stay in force.
    EXPECT_NE(ErrorOf([&] { t.SetFilter("RootID = = "); }).Message, "<none>");
    EXPECT_EQ(t.Filter(), "RootID = '12'");
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(TableBrowseTest, FilterRecordCallbackAndFindWithoutFiltered) {
    qdb::TQDBTable& t = sample();
    t.OnFilterRecord = [](qdb::TQDBBaseDataSet& ds, bool& accept) {
        // Bank, Shop and Forum pass. Mail's bob has three letters, and Cloud has no login.
        accept = ds.FieldByName("Login").AsString().size() == 4;  // anna, dora, carl
    };
    t.SetFiltered(true);
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Shop", "Forum"));
    EXPECT_EQ(t.RecordCount(), 3);
    // An exception inside the handler goes to the application's display and
    // the record is accepted.
    std::vector<std::string> shown;
    qdb::SetApplicationExceptionHandler([&](const std::exception& e) { shown.push_back(e.what()); });
    // Mail and Forum throw, so they are accepted. All others are rejected, which gives 2 records.
    t.OnFilterRecord = [](qdb::TQDBBaseDataSet& ds, bool& accept) {
        if (ds.FieldByName("RootID").AsInteger() == 3) throw std::runtime_error("handler failed");
        accept = false;
    };
    // Turning the filter off and on makes the new handler apply.
    t.SetFiltered(false);
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 2);
    // The handler is global and is cleared so later tests are not affected.
    qdb::SetApplicationExceptionHandler(nullptr);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "handler failed");
    // Find... applies the filter text for the search only.
    t.OnFilterRecord = nullptr;
    t.SetFiltered(false);
    t.SetFilter("RootID = 3");
    ASSERT_TRUE(t.FindFirst());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    ASSERT_TRUE(t.FindNext());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    // A failed FindNext clears Found and keeps the current record, Forum.
    EXPECT_FALSE(t.FindNext());
    EXPECT_FALSE(t.Found());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    ASSERT_TRUE(t.FindLast());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    ASSERT_TRUE(t.FindPrior());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    EXPECT_EQ(t.RecordCount(), 5);  // the filter is not in force
}

TEST_F(TableBrowseTest, LocateAndLookup) {
    qdb::TQDBTable& t = sample();
    t.SetRecNo(2);
    EXPECT_TRUE(t.Locate("Title", {std::string("Shop")}));
    EXPECT_EQ(t.FieldByName("Login").AsString(), "carl");
    // Not found: false, the current record stays.
    EXPECT_FALSE(t.Locate("Title", {std::string("Nothing")}));
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    t.Next();
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    // Field names are separated by semicolons, and values come in the same order.
    // loCaseInsensitive lets DORA match dora.
    EXPECT_TRUE(t.Locate("RootID;Login", {int32_t(3), std::string("DORA")}, qdb::loCaseInsensitive));
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    // loPartialKey matches Clo as a prefix of Cloud.
    EXPECT_TRUE(t.Locate("Title", {std::string("Clo")}, qdb::loPartialKey));
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");
    // One value per result field, each in its own type: Login as a string, RootID as int32_t.
    const auto values = t.Lookup("Title", {std::string("Mail")}, "Login;RootID");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::get<std::string>(values[0]), "bob");
    EXPECT_EQ(std::get<int32_t>(values[1]), 3);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");  // Lookup does not move
    const auto none = t.Lookup("Title", {std::string("Nothing")}, "Login");
    // With no match, each result field holds TQDBHostNull.
    EXPECT_TRUE(std::holds_alternative<qdb::TQDBHostNull>(none.at(0)));
    t.Close();
    // A closed table reports 0 records rather than raising.
    EXPECT_EQ(t.RecordCount(), 0);
    const RaisedError closed = ErrorOf([&] { t.Locate("Title", {std::string("Mail")}); });
    EXPECT_THAT(closed.Message, HasSubstr("Cannot perform LOCATE on a closed dataset"));
    EXPECT_EQ(closed.Code, 10271);
}

// Counts the notifications a dataset sends.
class Counter : public qdb::IQDBDataSetObserver {
public:
    // Counts every notification, whatever its event.
    void DataSetNotify(qdb::TQDBBaseDataSet&, qdb::TQDBDataEvent, qdb::TQDBField*) override { ++count; }
    int count = 0;
};

TEST_F(TableBrowseTest, ReadRecordsVisitsRowsWithoutMovingTheActiveRecord) {
    qdb::TQDBTable& t = sample();
    t.SetRecNo(4);
    Counter counter;
    t.AddObserver(&counter);
    int scrolls = 0;
    t.AfterScroll = [&](qdb::TQDBBaseDataSet&) { ++scrolls; };
    std::vector<std::string> rows;
    // During the visit, the fields show the visited row, and recNo is its position among the
    // visible records.
    auto collect = [&](int64_t recNo) {
        rows.push_back(std::to_string(recNo) + ":" + t.FieldByName("Title").AsString() + ":" +
                       t.FieldByName("Notes").AsString());
        return true;
    };
    EXPECT_EQ(t.ReadRecords(1, 2, collect), 2);
    EXPECT_THAT(rows, ElementsAre("1:Bank:pin 1234\nsecond line", "2:Mail:"));
    rows.clear();
    // Records 4 to 13 are asked for, but only 4 and 5 exist, so the count is 2.
    EXPECT_EQ(t.ReadRecords(4, 10, collect), 2);  // to the end
    EXPECT_THAT(rows, ElementsAre("4:Forum:", "5:Cloud:"));
    // Starting past the last record visits nothing.
    EXPECT_EQ(t.ReadRecords(6, 1, collect), 0);
    // The visitor returns false on its first call, so only one record counts.
    EXPECT_EQ(t.ReadRecords(2, 3, [&](int64_t) { return false; }), 1);  // stopped by the visitor
    EXPECT_THAT(ErrorOf([&] {
                    t.ReadRecords(1, 1, [&](int64_t) {
                        t.FieldByName("Title").SetAsString("x");
                        return true;
                    });
                }).Message,
                HasSubstr("Dataset not in edit or insert mode"));
    // After every visit the active record is still Forum, and no notification or AfterScroll has
    // fired.
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Forum");
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(scrolls, 0);
    t.Next();
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");  // the position was kept
    // Only visible records count.
    t.SetFilter("RootID = 3");
    t.SetFiltered(true);
    rows.clear();
    EXPECT_EQ(t.ReadRecords(1, 5, collect), 2);
    // With the filter on, positions count visible records only: Mail is 1 and Forum is 2.
    EXPECT_THAT(rows, ElementsAre("1:Mail:", "2:Forum:"));
    t.RemoveObserver(&counter);
    t.AfterScroll = nullptr;
}

TEST_F(TableBrowseTest, BookmarksGoBackCompareAndGoStale) {
    qdb::TQDBTable& t = sample();
    t.SetRecNo(2);
    const qdb::TQDBBookmark mail = t.GetBookmark();
    t.SetRecNo(4);
    const qdb::TQDBBookmark forum = t.GetBookmark();
    ASSERT_TRUE(mail && forum);
    EXPECT_EQ(t.CompareBookmarks(mail, forum), -1);
    EXPECT_EQ(t.CompareBookmarks(forum, mail), 1);
    EXPECT_EQ(t.CompareBookmarks(mail, mail), 0);
    // An empty bookmark sorts after any real one.
    EXPECT_EQ(t.CompareBookmarks(std::nullopt, mail), 1);
    EXPECT_EQ(t.CompareBookmarks(mail, std::nullopt), -1);
    EXPECT_EQ(t.CompareBookmarks(std::nullopt, std::nullopt), 0);
    t.GotoBookmark(mail);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    EXPECT_TRUE(t.BookmarkValid(mail));
    t.Delete();
    EXPECT_FALSE(t.BookmarkValid(mail));
    // Deleting Mail makes Shop, the record after it, current and leaves the bookmark stale.
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");  // the next record after a delete
    // A stale bookmark raises and leaves the position on Shop.
    EXPECT_THAT(ErrorOf([&] { t.GotoBookmark(mail); }).Message, HasSubstr("Record not found"));
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
}

TEST_F(TableBrowseTest, OpenErrors) {
    qdb::TQDBTable t;
    // DatabaseName is checked before TableName.
    EXPECT_THAT(ErrorOf([&] { t.Open(); }).Message, HasSubstr("DatabaseName property is blank"));
    t.SetDatabaseName("Vault");
    t.SetTableName("   ");
    // A name of spaces only counts as missing.
    EXPECT_THAT(ErrorOf([&] { t.Open(); }).Message, HasSubstr("Missing TableName property"));
    EXPECT_FALSE(t.Active());
    t.SetTableName("Nope");
    EXPECT_THAT(ErrorOf([&] { t.Open(); }).Message, HasSubstr("Nope"));
    EXPECT_FALSE(t.Exists());
    t.SetTableName("Accounts");
    EXPECT_TRUE(t.Exists());
    t.SetDatabaseName("Unknown");
    // Exists answers false for an unknown database name too, without raising.
    EXPECT_FALSE(t.Exists());
    t.SetDatabaseName("Vault");
    t.Open();
    EXPECT_EQ(t.CurrentVersion(), "5.01 ");
    EXPECT_THAT(ErrorOf([&] { t.SetTableName("Root"); }).Message,
                HasSubstr("Cannot perform this operation on an open dataset"));
    // Changing the database while open is refused with the database's message, not the dataset's.
    EXPECT_THAT(ErrorOf([&] { t.SetDatabaseName("Other"); }).Message,
                HasSubstr("Cannot perform this operation on an open database"));
}

}  // namespace
}  // namespace qdbtest
