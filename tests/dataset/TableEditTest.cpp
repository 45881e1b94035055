// The table component write side: the edit cycle, failed posts, read-only
// tables, the engine error form, calculated and lookup fields, and the
// change notifications.
#include "DataSetFixture.h"

namespace qdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TableEditTest : public DataSetFixture {};

TEST_F(TableEditTest, EditingAnEmptyTableBeginsAnInsert) {
    qdb::TQDBTable& t = open("Root");
    ASSERT_TRUE(t.IsEmpty());
    t.Edit();
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsInsert);
    EXPECT_FALSE(t.IsEmpty());
    t.FieldByName("RootName").SetAsString("Personal");
    t.Post();
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsBrowse);
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("RootID").AsInteger(), 1);  // filled by the table
    t.Edit();                                           // now a real edit
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsEdit);
    t.FieldByName("RootName").SetAsString("Private");
    t.Post();
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName("RootName").AsString(), "Private");
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(TableEditTest, FailedPostKeepsTheEditAndCancelBringsBackTheStoredValues) {
    qdb::TQDBTable& t = sample();
    // An insert that duplicates a unique key.
    t.Append();
    t.FieldByName("Title").SetAsString("Mail");
    const RaisedError dup = ErrorOf([&] { t.Post(); });
    EXPECT_THAT(dup.Message, HasSubstr("Tamarack Engine Error # -8 "));
    EXPECT_THAT(dup.Message, HasSubstr("Duplicate"));
    EXPECT_EQ(dup.Code, -8);
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsInsert);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Mail");
    t.FieldByName("Title").SetAsString("Mail 2");  // mended, the same insert posts
    t.Post();
    EXPECT_EQ(t.RecordCount(), 6);
    // An edit that duplicates one.
    ASSERT_TRUE(t.Locate("Title", {std::string("Shop")}));
    t.Edit();
    t.FieldByName("Title").SetAsString("Bank");
    t.FieldByName("Login").SetAsString("changed");
    EXPECT_THAT(ErrorOf([&] { t.Post(); }).Message, HasSubstr("Tamarack Engine Error # -8"));
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsEdit);
    t.Cancel();
    EXPECT_EQ(t.State(), qdb::TDataSetState::dsBrowse);
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    EXPECT_EQ(t.FieldByName("Login").AsString(), "carl");
    // Cancelling an insert returns to the record shown before it.
    t.Insert();
    t.FieldByName("Title").SetAsString("Never");
    t.Cancel();
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Mail", "Shop", "Forum", "Cloud", "Mail 2"));
}

TEST_F(TableEditTest, DeleteAppendRecordAndRequiredFields) {
    qdb::TQDBTable& t = sample();
    ASSERT_TRUE(t.Locate("Title", {std::string("Forum")}));
    t.Delete();
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Cloud");
    t.Last();
    t.Delete();  // the last one: the record before it shows
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    t.AppendRecord({int32_t(7), std::string("Games"), std::monostate{}, std::string("note")});
    EXPECT_EQ(t.FieldByName("Notes").AsString(), "note");
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Mail", "Shop", "Games"));
    // Deleting everything one by one as the vault deletes a folder's records.
    t.SetFilter("RootID = '7'");
    t.SetFiltered(true);
    while (t.RecordCount() > 0) {
        t.Delete();
    }
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_THAT(ErrorOf([&] {
                    t.Close();
                    t.Open();
                    t.SetFilter("RootID = 99");
                    t.SetFiltered(true);
                    t.Delete();
                }).Message,
                HasSubstr("empty dataset"));
    // A required field (not-null in the table) is checked before the post.
    qdb::TQDBTable req;
    req.SetDatabaseName("Vault");
    req.SetTableName("Req");
    req.FieldDefs.Add("Name", qdb::TFieldType::ftString, 10, true);
    req.FieldDefs.Add("ID", qdb::TFieldType::ftAutoInc, 0, true);
    req.CreateTable();
    req.Open();
    EXPECT_TRUE(req.FieldByName("Name").Required);
    req.Append();
    req.FieldByName("Name").SetAsString("");  // an empty string is NULL
    EXPECT_TRUE(req.FieldByName("Name").IsNull());
    EXPECT_THAT(ErrorOf([&] { req.Post(); }).Message, HasSubstr("Field 'Name' must have a value"));
    req.FieldByName("Name").SetAsString("x");
    req.Post();
    EXPECT_EQ(req.FieldByName("ID").AsInteger(), 1);
}

TEST_F(TableEditTest, ReadOnlyTablesRefuseChanges) {
    sample().Close();
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Accounts");
    t.SetReadOnly(true);
    t.Open();
    EXPECT_FALSE(t.CanModify());
    for (auto step :
         std::vector<std::function<void()>>{[&] { t.Edit(); }, [&] { t.Append(); }, [&] { t.Delete(); }}) {
        EXPECT_THAT(ErrorOf(step).Message, HasSubstr("Cannot modify a read-only dataset"));
        EXPECT_EQ(t.State(), qdb::TDataSetState::dsBrowse);
    }
    EXPECT_THAT(ErrorOf([&] { t.FieldByName("Title").SetAsString("x"); }).Message,
                HasSubstr("Dataset not in edit or insert mode"));
    const RaisedError stream =
        ErrorOf([&] { t.CreateBlobStream(t.FieldByName("Notes"), qdb::TBlobStreamMode::bmWrite); });
    EXPECT_EQ(stream.Code, 10106);
    EXPECT_THAT(stream.Message, HasSubstr("Dataset is in read only mode"));
    EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(TableEditTest, EngineErrorsCarryTheStatusAndItsText) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {-1, "Error adding record"},
        {-4, "Error updating record - record was modified by other process"},
        {-7, "Error deleting record - record was deleted by other process"},
        {-12, "Record is locked"},
        {-13, "Table is locked"},
        {-8, "the caught text"},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        const RaisedError e = ErrorOf([&] { qdb::CheckCursorStatus(status, "the caught text"); });
        EXPECT_EQ(e.Message, "Tamarack Engine Error # " + std::to_string(status) + " " + text);
        EXPECT_EQ(e.Code, status);
    }
    EXPECT_EQ(ErrorOf([] { qdb::CheckCursorStatus(0, "x"); }).Message, "<none>");
}

TEST_F(TableEditTest, CalculatedAndLookupFields) {
    sample().Close();
    qdb::TQDBTable& root = open("Root");
    root.AppendRecord({std::monostate{}, std::string("Personal")});
    root.AppendRecord({std::monostate{}, std::string("Work")});
    root.AppendRecord({std::monostate{}, std::string("Three")});
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Accounts");
    t.CreateField("Title", qdb::TFieldType::ftString, 40);
    t.CreateField("RootID", qdb::TFieldType::ftInteger);
    qdb::TQDBField& label =
        t.CreateField("Label", qdb::TFieldType::ftString, 30, qdb::TFieldKind::fkCalculated);
    qdb::TQDBField& folder =
        t.CreateField("Folder", qdb::TFieldType::ftString, 40, qdb::TFieldKind::fkLookup);
    folder.KeyFields = "RootID";
    folder.LookupDataSet = &root;
    folder.LookupKeyFields = "RootID";
    folder.LookupResultField = "RootName";
    t.OnCalcFields = [](qdb::TQDBBaseDataSet& ds) {
        ds.FieldByName("Label").SetAsString(ds.FieldByName("Title").AsString() + "#" +
                                            ds.FieldByName("RootID").AsString());
    };
    t.Open();
    EXPECT_EQ(t.FieldCount(), 4);  // the persistent fields only
    std::vector<std::string> seen;
    for (t.First(); !t.Eof(); t.Next()) seen.push_back(label.AsString() + "/" + folder.AsString());
    EXPECT_THAT(seen, ElementsAre("Bank#1/Personal", "Mail#3/Three", "Shop#12/", "Forum#3/Three",
                                  "Cloud#1/Personal"));
    t.First();
    t.Edit();
    EXPECT_THAT(ErrorOf([&] { label.SetAsString("x"); }).Message,
                HasSubstr("Field 'Label' cannot be modified"));
    t.Cancel();
    // A label longer than the field is cut to its size.
    t.OnCalcFields = [](qdb::TQDBBaseDataSet& ds) {
        ds.FieldByName("Label").SetAsString(std::string(50, 'z'));
    };
    t.Refresh();
    EXPECT_EQ(label.AsString(), std::string(30, 'z'));
}

// Records what a dataset tells its observers.
class Recorder : public qdb::IQDBDataSetObserver {
public:
    void DataSetNotify(qdb::TQDBBaseDataSet& ds, qdb::TQDBDataEvent event, qdb::TQDBField* field) override {
        std::string name;
        switch (event) {
            case qdb::TQDBDataEvent::deFieldChange:
                name = "field:" + field->FieldName();
                break;
            case qdb::TQDBDataEvent::deRecordChange:
                name = "record";
                break;
            case qdb::TQDBDataEvent::deDataSetChange:
                name = "dataset";
                break;
            case qdb::TQDBDataEvent::deDataSetScroll:
                name = "scroll:" + (ds.IsEmpty() ? std::string() : ds.FieldByName("Title").AsString());
                break;
            case qdb::TQDBDataEvent::deUpdateState:
                name = "state:" + std::to_string(static_cast<int>(ds.State()));
                break;
        }
        events.push_back(name);
        if (onEvent) onEvent();
    }
    std::vector<std::string> events;
    std::function<void()> onEvent;
};

TEST_F(TableEditTest, ObserversHearEveryChangeAfterItHappened) {
    qdb::TQDBTable& t = sample();
    Recorder r;
    t.AddObserver(&r);
    t.First();
    t.Next();
    EXPECT_THAT(r.events, ElementsAre("scroll:Bank", "scroll:Mail"));
    r.events.clear();
    std::vector<std::string> afterPostOrder;
    t.AfterPost = [&](qdb::TQDBBaseDataSet&) { afterPostOrder.push_back("AfterPost"); };
    t.Edit();
    t.FieldByName("Login").SetAsString("bobby");
    t.Post();
    EXPECT_THAT(r.events, ElementsAre("state:2", "record", "field:Login", "state:1", "dataset"));
    // Controls disabled: nothing, then one dataset change.
    r.events.clear();
    t.DisableControls();
    t.Next();
    t.Next();
    t.DisableControls();
    t.EnableControls();
    EXPECT_TRUE(r.events.empty());
    t.EnableControls();
    EXPECT_THAT(r.events, ElementsAre("dataset"));
    // An observer that removes itself while notified hears nothing more;
    // another one still hears this event.
    Recorder second;
    r.events.clear();
    r.onEvent = [&] { t.RemoveObserver(&r); };
    t.AddObserver(&second);
    t.Prior();
    t.Prior();
    EXPECT_EQ(r.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 2u);
    t.RemoveObserver(&second);
    t.Close();
    EXPECT_TRUE(second.events.size() == 2u);
}

}  // namespace
}  // namespace qdbtest

namespace qdbtest {
namespace {

TEST_F(TableEditTest, FieldTypesFollowTheTypeTableAndValuesRoundTrip) {
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Types");
    const std::vector<std::tuple<std::string, qdb::TQDBDeclaredType, int32_t, qdb::TFieldType, int32_t>>
        defs = {
            {"Tiny", qdb::TQDBDeclaredType::ShortInt, 0, qdb::TFieldType::ftSmallint, 0},
            {"Card", qdb::TQDBDeclaredType::Cardinal, 0, qdb::TFieldType::ftLargeint, 0},
            {"Single", qdb::TQDBDeclaredType::Single, 0, qdb::TFieldType::ftFloat, 0},
            {"Money", qdb::TQDBDeclaredType::Currency, 0, qdb::TFieldType::ftCurrency, 0},
            {"Day", qdb::TQDBDeclaredType::Date, 0, qdb::TFieldType::ftDate, 0},
            {"Clock", qdb::TQDBDeclaredType::Time, 0, qdb::TFieldType::ftTime, 0},
            {"Stamp", qdb::TQDBDeclaredType::DateTime, 0, qdb::TFieldType::ftDateTime, 0},
            {"Yes", qdb::TQDBDeclaredType::Logical, 0, qdb::TFieldType::ftBoolean, 0},
            {"Wide", qdb::TQDBDeclaredType::WideString, 8, qdb::TFieldType::ftWideString, 8},
            {"Id", qdb::TQDBDeclaredType::Guid, 0, qdb::TFieldType::ftGuid, 38},
            {"Raw", qdb::TQDBDeclaredType::Bytes, 4, qdb::TFieldType::ftBytes, 4},
        };
    for (const auto& [name, declared, size, type, shown] : defs) {
        qdb::TQDBDataFieldDef& d = t.FieldDefs.Add(name, qdb::TFieldType::ftUnknown, size);
        d.DeclaredType = declared;
    }
    t.CreateTable();
    t.Open();
    for (const auto& [name, declared, size, type, shown] : defs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(t.FieldByName(name).DataType(), type);
        EXPECT_EQ(t.FieldByName(name).Size(), shown);
    }
    const double stamp = 38046.5729166667;  // 2004-02-29 13:45
    t.Append();
    t.FieldByName("Tiny").SetAsInteger(-7);
    t.FieldByName("Card").SetAsLargeInt(4000000000LL);
    t.FieldByName("Single").SetAsFloat(1.5);
    t.FieldByName("Money").SetAsCurrency(12.3456);
    t.FieldByName("Day").SetAsDateTime(stamp);
    t.FieldByName("Clock").SetAsDateTime(stamp);
    t.FieldByName("Stamp").SetAsDateTime(stamp);
    t.FieldByName("Yes").SetAsString("TRUE");
    t.FieldByName("Wide").SetAsWideString(u"\u00e4\u00f6\u00fc\u00df0123456789");
    t.FieldByName("Id").SetAsString("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    t.FieldByName("Raw").SetAsBytes({1, 2});
    EXPECT_THAT(ErrorOf([&] { t.FieldByName("Tiny").SetAsString("abc"); }).Message,
                HasSubstr("'abc' is not a valid value for field 'Tiny'"));
    t.Post();
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName("Tiny").AsInteger(), -7);
    EXPECT_EQ(t.FieldByName("Card").AsLargeInt(), 4000000000LL);
    EXPECT_DOUBLE_EQ(t.FieldByName("Single").AsFloat(), 1.5);
    EXPECT_DOUBLE_EQ(t.FieldByName("Money").AsCurrency(), 12.3456);
    EXPECT_DOUBLE_EQ(t.FieldByName("Day").AsDateTime(), 38046.0);
    EXPECT_NEAR(t.FieldByName("Clock").AsDateTime(), stamp - 38046.0, 1e-8);
    EXPECT_NEAR(t.FieldByName("Stamp").AsDateTime(), stamp, 1e-8);
    EXPECT_TRUE(t.FieldByName("Yes").AsBoolean());
    EXPECT_EQ(t.FieldByName("Wide").AsWideString(), u"\u00e4\u00f6\u00fc\u00df0123");  // cut to 8 characters
    EXPECT_EQ(t.FieldByName("Id").AsString(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(t.FieldByName("Raw").AsBytes(), (std::vector<uint8_t>{1, 2, 0, 0}));
    // Host values go both ways.
    EXPECT_EQ(std::get<int32_t>(t.FieldByName("Tiny").Value()), -7);
    EXPECT_EQ(std::get<bool>(t.FieldByName("Yes").Value()), true);
    t.Edit();
    t.FieldByName("Yes").SetValue(qdb::TQDBHostNull{});
    EXPECT_TRUE(t.FieldByName("Yes").IsNull());
    EXPECT_FALSE(t.FieldByName("Yes").AsBoolean());
    EXPECT_EQ(t.FieldByName("Yes").AsString(), "");
    t.Cancel();
    EXPECT_TRUE(t.FieldByName("Yes").AsBoolean());
}

}  // namespace
}  // namespace qdbtest
