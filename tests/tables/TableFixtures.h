// A database object with one session and helpers to build tables and
// records, for the table-operation tests. Every test ends by checking the
// database it leaves behind, as qdbshell check would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "store/QDBStoreCheck.h"
#include "store/StoreFixtures.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBVariant.h"

namespace qdbtest {

// Runs the page-store checks and every table's storage checks; the defects
// found, one per line.
inline std::string CheckDatabase(qdb::TQDBDiskDatabaseData& db, int32_t session) {
    // The checker works on the storage under the given session. Its defects come first in the
    // output, then each table's own storage defects, every one as a "page N: text" line.
    qdb::TQDBStoreChecker checker(db.Storage(), session);
    std::vector<qdb::TQDBDefect> defects = checker.Run();
    std::string out;
    for (const auto& d : defects) out += "page " + std::to_string(d.PageNo) + ": " + d.Text + "\n";
    // Every table in the storage's table list is checked. A table that is not open is opened with
    // a client of the same session only for the check and closed again, so a table the test left
    // open stays open.
    for (const std::string& name : db.Storage().TableList().ListNames()) {
        qdb::TQDBTableData& table = db.TableObject(name);
        qdb::TQDBSessionClient client(session);
        bool opened = false;
        if (!table.IsOpen()) {
            table.Open(client);
            opened = true;
        }
        // CheckStorage is reached through a cast to the disk table type, and the callback appends
        // each defect it reports.
        static_cast<qdb::TQDBDiskTableData&>(table).CheckStorage(
            session, [&](int32_t page, const std::string& text) { out += "page " + std::to_string(page) + ": " + text + "\n"; });
        if (opened) table.Close(client);
    }
    // An empty result means no defect was found, which TearDown expects.
    return out;
}

class TableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from a freshly created file in the fixture's temporary directory,
        // opened with the same password.
        qdb::TQDBDiskDatabaseData::CreateDatabase(path(), Password("pw"));
        open();
    }
    void TearDown() override {
        // Skipped when m_db is null. The check runs under the fixture's own session.
        if (m_db) {
            EXPECT_EQ(CheckDatabase(*m_db, m_session), "");
        }
    }
    std::string path() const { return m_dir.file("tables.qdb"); }
    void open() {
        qdb::TQDBPassword pw = Password("pw");
        m_db = std::make_unique<qdb::TQDBDiskDatabaseData>(path(), pw);
        // The session registered here is the one TearDown checks with and the one reopen
        // unregisters.
        m_session = m_db->RegisterSession(false);
    }
    void reopen() {
        // The session is unregistered before the database object is destroyed. open() then builds
        // a new object over the same file with a new session.
        m_db->UnregisterSession(m_session);
        m_db.reset();
        open();
    }

    // id AUTOINC, name STRING(50), folder INTEGER, notes MEMO; an index on
    // folder and a unique index on name.
    void createVault(const std::string& table = "Records") {
        // The order of fields fixes the field numbers that record() and rows() use: 0 ID, 1 Name,
        // 2 Folder, 3 Notes.
        qdb::TQDBFieldDefs fields;
        fields.AddField("ID", qdb::TQDBDeclaredType::AutoInc);
        fields.AddField("Name", qdb::TQDBDeclaredType::String, 50);
        fields.AddField("Folder", qdb::TQDBDeclaredType::Integer);
        fields.AddField("Notes", qdb::TQDBDeclaredType::Memo);
        qdb::TQDBIndexDefs indexes;
        qdb::TQDBIndexDef& byFolder = indexes.AddIndex();
        byFolder.SetName("ByFolder");
        byFolder.Columns.push_back({"Folder"});
        qdb::TQDBIndexDef& byName = indexes.AddIndex();
        byName.SetName("ByName");
        byName.Unique = true;
        byName.Columns.push_back({"Name"});
        qdb::TQDBConstraintDefs constraints;
        m_db->CreateTable(table, fields, indexes, constraints);
    }

    qdb::TQDBTableData& table(const std::string& name = "Records") { return m_db->TableObject(name); }

    // A new record buffer of the open table with the given values (nullopt
    // leaves a field NULL).
    std::vector<uint8_t> record(qdb::TQDBTableData& t, const std::vector<std::optional<std::string>>& texts) {
        // The buffer is sized to the layout's memory record size. PrepareRecordBuffer(…, true)
        // sets it up as a new record before any field is written.
        std::vector<uint8_t> buffer(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        t.PrepareRecordBuffer(buffer.data(), true);
        for (size_t i = 0; i < texts.size(); ++i) {
            // A nullopt entry, or any field past the end of texts, keeps whatever
            // PrepareRecordBuffer left there.
            if (!texts[i]) continue;
            const auto& field = t.Metadata().Fields.Field(static_cast<int32_t>(i));
            // The variant takes the field's storage type, so SetAnsiString converts the text into
            // it; for example "3" becomes an Integer for Folder.
            qdb::TQDBVariant v(field.StorageType());
            v.SetAnsiString(*texts[i]);
            const qdb::TQDBFieldSlot& slot = t.Layout().Slot(static_cast<int32_t>(i));
            // The slot is zeroed first so that bytes past a short value are zero. The value is
            // then written into at most memorySize bytes.
            std::memset(buffer.data() + slot.memoryOffset, 0, static_cast<size_t>(slot.memorySize));
            v.WriteToBuffer(buffer.data() + slot.memoryOffset, slot.memorySize);
            // The null flag is cleared only after the value is in place.
            qdb::SetFieldNull(buffer.data(), static_cast<int32_t>(i), false);
        }
        return buffer;
    }
    std::string text(qdb::TQDBTableData& t, const std::vector<uint8_t>& buffer, int32_t field) {
        // NULL fields read as "<null>", so rows can tell them apart from empty text.
        if (qdb::IsFieldNull(buffer.data(), field)) return "<null>";
        qdb::TQDBVariant v;
        qdb::ReadFieldValue(t.Layout(), buffer.data(), field, v, false);
        return v.AsAnsiString();
    }
    // Every record in storage (indexID -1) or index order, field by field.
    std::vector<std::string> rows(qdb::TQDBTableData& t, qdb::IQDBTableClient& client, int32_t indexID = -1,
                                  int32_t fieldCount = 3) {
        std::vector<std::string> out;
        std::vector<uint8_t> buffer(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        // grmNext with First set fetches the first record in the chosen order. First is cleared
        // after that, so each later call steps to the next record. The loop ends on any result
        // other than Found.
        qdb::TQDBGetRecordRequest r;
        r.Mode = qdb::TQDBGetRecordMode::grmNext;
        r.First = true;
        r.Buffer = buffer.data();
        while (t.GetRecord(client, indexID, r) == qdb::TQDBGetRecordResult::Found) {
            r.First = false;
            std::string row;
            // Fields are joined with '|'. For example, ID 2, Name b and Folder 3 give "2|b|3".
            for (int32_t f = 0; f < fieldCount; ++f) row += (f ? "|" : "") + text(t, buffer, f);
            out.push_back(row);
        }
        return out;
    }

    TempDir m_dir;
    std::unique_ptr<qdb::TQDBDiskDatabaseData> m_db;
    // Stays -1 until open() registers a session.
    int32_t m_session = -1;
};

}  // namespace qdbtest
