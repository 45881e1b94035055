// Writing a database anew: compaction into a new file, repair in place, and
// the password and settings changes — what the copy keeps, and that a failure
// leaves every file as it was with no temporary file behind.
#include <unistd.h>

#include "DataSetFixture.h"
#include "query/QDBLocalCursor.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBRecordManager.h"

namespace qdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Each test first adds the Mixed table beside the fixture's tables, then drops every table
// component and closes the database, so the file is disconnected before it is compacted, repaired
// or re-encrypted.
class CompactTest : public DataSetFixture {
protected:
    // A table of many types, with NULLs, a compressed BLOB, a check, a
    // descending case-insensitive index and auto-increment values with gaps.
    void createMixed() {
        qdb::TQDBTable t;
        t.SetDatabaseName("Vault");
        t.SetTableName("Mixed");
        t.FieldDefs.Add("Name", qdb::TFieldType::ftString, 20, true);
        t.FieldDefs.Add("Amount", qdb::TFieldType::ftFloat);
        t.FieldDefs.Add("Born", qdb::TFieldType::ftDate);
        t.FieldDefs.Add("Flag", qdb::TFieldType::ftBoolean);
        qdb::TQDBDataFieldDef& photo = t.FieldDefs.Add("Photo", qdb::TFieldType::ftBlob);
        // The copy must carry these BLOB settings with the data, though contents() compares only
        // data, index names, declared types and Required flags.
        photo.BlobCompressionAlgorithm = 1;
        photo.BlobCompressionMode = 6;
        qdb::TQDBDataFieldDef& wide = t.FieldDefs.Add("Wide", qdb::TFieldType::ftWideString, 10);
        wide.DeclaredType = qdb::TQDBDeclaredType::WideString;
        t.FieldDefs.Add("Big", qdb::TFieldType::ftLargeint);
        t.FieldDefs.Add("ID", qdb::TFieldType::ftAutoInc);
        t.IndexDefs.Add("ByName", "Name", qdb::ixDescending | qdb::ixCaseInsensitive);
        t.CreateTable();
        t.Open();
        // For example, i = 7 stores Amount 8.75, Born 40007, Flag false, no Photo, a Wide value
        // and Big (1 << 40) | 7. For i = 0, Amount, Born and Wide stay NULL and Photo gets 3000
        // bytes.
        for (int i = 0; i < 40; ++i) {
            t.Append();
            t.FieldByName("Name").SetAsString("name" + std::to_string(i));
            if (i % 3) t.FieldByName("Amount").SetAsFloat(i * 1.25);
            if (i % 4) t.FieldByName("Born").SetAsDateTime(40000 + i);
            t.FieldByName("Flag").SetAsBoolean(i % 2 == 0);
            if (i % 5 == 0) t.FieldByName("Photo").SetAsBytes(std::vector<uint8_t>(3000 + i, uint8_t(i)));
            if (i % 2) t.FieldByName("Wide").SetAsString("w\xC3\xA4" + std::to_string(i));
            // Shift binds tighter than |, and i stays below 40, so each value keeps bit 40 and
            // differs in its low bits.
            t.FieldByName("Big").SetAsLargeInt(int64_t(1) << 40 | i);
            t.Post();
        }
        // Gaps in the records and the auto-increment values.
        for (int i = 0; i < 40; i += 7) {
            // An ASSERT failure here returns only from createMixed, not from the calling test.
            ASSERT_TRUE(t.Locate("Name", {std::string("name" + std::to_string(i))}));
            t.Delete();
        }
    }
    // Every table of a database file as dumped lines, with its index names.
    std::map<std::string, std::vector<std::string>> contents(const std::string& file,
                                                             const std::string& password) {
        // A component of its own, named apart from Vault, reads the file. With a wrong password,
        // Open throws.
        qdb::TQDBDatabase d;
        d.SetDatabaseName("Contents");
        d.SetDatabaseFileName(file);
        d.Password = password;
        std::vector<std::string> names;
        d.Open();
        d.GetTableNames(names);
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& name : names) {
            qdb::TQDBTable t;
            t.SetDatabaseName("Contents");
            t.SetTableName(name);
            t.Open();
            // Dump keeps storage order, so equal maps also need the same record order, index
            // names, declared types and Required flags.
            out[name] = Dump(t);
            for (const qdb::TQDBDataIndexDef& ix : t.IndexDefs) out[name].push_back("index " + ix.Name);
            for (const qdb::TQDBDataFieldDef& f : t.FieldDefs) {
                out[name].push_back("field " + f.Name + " " +
                                    std::to_string(static_cast<int>(f.Physical->DeclaredType())) +
                                    (f.Required ? " required" : ""));
            }
        }
        return out;
    }
    // The files in the test's folder.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // Sorted for ElementsAre. Any temporary file or folder left in the test's folder shows up
        // as an extra name.
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CompactTest, CompactedCopyHoldsEveryTableRecordAndIndexAndPassesTheCheck) {
    // Closing the table, dropping all table components and closing the database leaves the file
    // disconnected before the compaction.
    sample().Close();
    createMixed();
    tables.clear();
    db->Close();
    const auto before = contents(path(), "pw");
    std::vector<std::string> events;
    std::vector<int> progress;
    db->BeforeCompact = [&](qdb::TQDBDatabase&) { events.push_back("before"); };
    db->AfterCompact = [&](qdb::TQDBDatabase&) { events.push_back("after"); };
    // The continue flag is left untouched, so the compaction runs to the end.
    db->OnCompactProgress = [&](qdb::TQDBDatabase&, int percent, bool&) { progress.push_back(percent); };
    const std::string target = dir.file("backup.fxv");
    db->CompactDatabase(target);
    EXPECT_THAT(events, ElementsAre("before", "after"));
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but never go back, and it ends at 100.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_FALSE(db->Connected());
    EXPECT_FALSE(db->Exclusive);  // restored
    EXPECT_EQ(CheckFile(target, "pw"), "");
    EXPECT_EQ(contents(target, "pw"), before);
    // Only the source and the copy remain: nothing temporary is left behind.
    EXPECT_THAT(files(), ElementsAre("backup.fxv", "vault.qdb"));
    // The copy goes on where the source left off.
    qdb::TQDBDatabase copy;
    copy.SetDatabaseName("Copy");
    copy.SetDatabaseFileName(target);
    copy.Password = "pw";
    qdb::TQDBTable t;
    t.SetDatabaseName("Copy");
    t.SetTableName("Mixed");
    t.Open();
    // In storage order the last record is name39, which was not deleted, so its ID is the last one
    // assigned.
    t.Last();
    const int32_t lastID = t.FieldByName("ID").AsInteger();
    // Only Name, the first field, gets a value. ID must be the next value after lastID.
    t.AppendRecord({std::string("new")});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), lastID + 1);
    t.Close();
    // Deleted space does not travel with the copy.
    EXPECT_LT(fs::file_size(target), fs::file_size(path()));
}

TEST_F(CompactTest, CompactOntoAnExistingFileThatFailsHalfwayLeavesItIntact) {
    sample().Close();
    createMixed();
    tables.clear();
    db->Close();
    const std::string target = dir.file("backup.fxv");
    // Known filler, so any write to the target, however partial, is seen.
    writeFile(target, std::vector<uint8_t>(5000, 0x5A));
    const std::vector<uint8_t> original = readFile(target);
    // The handler fails halfway.
    db->OnCompactProgress = [&](qdb::TQDBDatabase&, int percent, bool&) {
        // The exception leaves CompactDatabase as the same std::runtime_error type.
        if (percent >= 50) throw std::runtime_error("device full");
    };
    EXPECT_THROW(db->CompactDatabase(target), std::runtime_error);
    // The target must keep its old bytes until a compaction completes.
    EXPECT_EQ(readFile(target), original);
    EXPECT_THAT(files(), ElementsAre("backup.fxv", "vault.qdb"));
    EXPECT_FALSE(db->Connected());
    // The user stops it halfway.
    db->OnCompactProgress = [&](qdb::TQDBDatabase&, int percent, bool& cont) { cont = percent < 50; };
    const RaisedError stopped = ErrorOf([&] { db->CompactDatabase(target); });
    EXPECT_EQ(stopped.Code, 30456);
    EXPECT_THAT(stopped.Message, HasSubstr("Operation CompactDatabase failed: "));
    EXPECT_THAT(stopped.Message, HasSubstr("Terminated by User."));
    EXPECT_EQ(readFile(target), original);
    EXPECT_THAT(files(), ElementsAre("backup.fxv", "vault.qdb"));
    // A folder that does not exist: nothing is made anywhere.
    db->OnCompactProgress = nullptr;
    // A created folder named no would appear in files(), so the check below also proves no folder
    // is made.
    const RaisedError missing = ErrorOf([&] { db->CompactDatabase(dir.file("no/such/folder/backup.fxv")); });
    EXPECT_THAT(missing.Message, HasSubstr("Cannot create file"));
    EXPECT_THAT(files(), ElementsAre("backup.fxv", "vault.qdb"));
    // And a successful compaction replaces the old file.
    db->CompactDatabase(target);
    EXPECT_EQ(CheckFile(target, "pw"), "");
    EXPECT_THAT(files(), ElementsAre("backup.fxv", "vault.qdb"));
}

TEST_F(CompactTest, RepairRebuildsADamagedRecordPageIndex) {
    sample().Close();
    createMixed();
    tables.clear();
    db->Close();
    const auto before = contents(path(), "pw");
    {
        // Damage: the record page index of "Accounts" counts one record less
        // than the table holds.
        qdb::TQDBPassword pw{"pw", 0};
        // Engine objects are used directly, without the dataset components, to write the damaged
        // count into the file.
        qdb::TQDBDiskDatabaseData data(path(), pw);
        const int32_t session = data.RegisterSession(false);
        qdb::TQDBSessionClient client(session);
        auto& table = static_cast<qdb::TQDBDiskTableData&>(data.TableObject("Accounts"));
        table.Open(client);
        qdb::TQDBBTreeRecordPageIndex& index = table.Records().PageIndex();
        int32_t page = -1;
        uint16_t count = 0;
        // First gives a page number and the record count stored for it, and the count is written
        // back one lower. For example, 5 becomes 4 if all five sample records share that page.
        ASSERT_TRUE(index.First(session, page, count));
        index.SetValue(session, page, static_cast<uint16_t>(count - 1));
        // Committed before the table closes and the session is unregistered, so the damage reaches
        // the file.
        data.Commit(session, true);
        table.Close(client);
        data.UnregisterSession(session);
    }
    // Kept in tables so the fixture owns it. It is opened again after the repair.
    qdb::TQDBTable& broken = *tables.emplace_back(std::make_unique<qdb::TQDBTable>());
    broken.SetDatabaseName("Vault");
    broken.SetTableName("Accounts");
    EXPECT_THAT(ErrorOf([&] { broken.Open(); }).Message, HasSubstr("Invalid table RecordPageIndex"));
    db->Close();
    std::vector<int> progress;
    db->OnRepairProgress = [&](qdb::TQDBDatabase&, int percent, bool&) { progress.push_back(percent); };
    // The repair works in place and must return an empty string here.
    EXPECT_EQ(db->RepairDatabase(), "");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_THAT(files(), ElementsAre("vault.qdb"));
    EXPECT_EQ(contents(path(), "pw"), before);  // every table keeps only its own records
    broken.Open();
    EXPECT_EQ(broken.RecordCount(), 5);
}

TEST_F(CompactTest, PasswordChangeInterruptedHalfwayKeepsTheOldPassword) {
    sample().Close();
    createMixed();
    tables.clear();
    db->Close();
    const auto before = contents(path(), "pw");
    const std::vector<uint8_t> original = readFile(path());
    db->OnChangePasswordProgress = [&](qdb::TQDBDatabase&, int percent, bool&) {
        if (percent >= 50) throw std::runtime_error("power cut");
    };
    EXPECT_THROW(db->ChangePassword("new secret"), std::runtime_error);
    // The component keeps the old password too, so the property still matches the file.
    EXPECT_EQ(db->Password, "pw");
    EXPECT_EQ(readFile(path()), original);
    EXPECT_THAT(files(), ElementsAre("vault.qdb"));
    EXPECT_EQ(contents(path(), "pw"), before);
    // Done to the end: the new password only.
    db->OnChangePasswordProgress = nullptr;
    db->ChangePassword("new secret");
    EXPECT_EQ(db->Password, "new secret");
    EXPECT_EQ(contents(path(), "new secret"), before);
    // The old password is now refused with the same code as any wrong password.
    EXPECT_EQ(ErrorOf([&] { contents(path(), "pw"); }).Code, 30445);
    EXPECT_EQ(CheckFile(path(), "new secret"), "");
    // Settings the same way: another cipher and page size.
    qdb::TQDBDatabaseCreateSettings settings;
    settings.CryptoAlgorithm = 3;
    // A page size unlike the fixture's 4096, so the change shows after reopening.
    settings.PageSize = 8192;
    db->ChangeDatabaseSettings(settings);
    db->Open();
    EXPECT_EQ(db->CryptoAlgorithm, 3);
    EXPECT_EQ(db->PageSize, 8192);
    db->Close();
    EXPECT_EQ(contents(path(), "new secret"), before);
    db->ChangePassword("pw");  // the fixture's final check uses it
    EXPECT_THAT(files(), ElementsAre("vault.qdb"));
}

}  // namespace
}  // namespace qdbtest
