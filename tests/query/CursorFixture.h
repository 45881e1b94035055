// A database file with engine sessions and cursors on one table, for the
// cursor tests: "Records" (ID AUTOINC, Name STRING(50), Folder INTEGER,
// Notes MEMO) with the indexes ByFolder (Folder) and ByName (Name, unique).
// Every test ends by checking the file it leaves behind, as qdbshell check
// would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/StoreFixtures.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableErrors.h"
#include "tables/TableFixtures.h"

namespace qdbtest {

inline constexpr int32_t kID = 0;
inline constexpr int32_t kName = 1;
inline constexpr int32_t kFolder = 2;
inline constexpr int32_t kNotes = 3;

// A record buffer of a cursor, from the engine memory manager.
class CursorBuffer {
public:
    explicit CursorBuffer(qdb::TQDBLocalCursor& cursor) : m_data(cursor.AllocRecordBuffer()) {}
    ~CursorBuffer() {
        void* p = m_data;
        qdb::TQDBMemoryManager::Instance().Free(p);
    }
    CursorBuffer(const CursorBuffer&) = delete;
    CursorBuffer& operator=(const CursorBuffer&) = delete;
    uint8_t* data() const { return m_data; }

private:
    uint8_t* m_data;
};

class CursorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qdb::TQDBLocalSession creator;
        configure(creator);
        creator.CreateDatabase();
        m_session = session(multiUser());
        createRecords();
    }
    void TearDown() override {
        m_cursors.clear();
        m_buffers.clear();
        if (m_session && m_session->IsConnected()) {
            auto& db = static_cast<qdb::TQDBDiskDatabaseData&>(*m_session->Database());
            EXPECT_EQ(CheckDatabase(db, m_session->SessionNumber()), "");
        }
        m_sessions.clear();
    }

    // Whether the fixture's sessions share the database between processes.
    virtual bool multiUser() const { return false; }
    void configure(qdb::TQDBLocalSession& s) {
        s.DatabaseName = "Vault";
        s.DatabaseFileName = m_dir.file("vault.qdb");
        s.Password = qdb::TQDBPassword{"pw", 0};
    }
    // A connected session (owned by the fixture).
    qdb::TQDBLocalSession* session() { return session(multiUser()); }
    qdb::TQDBLocalSession* session(bool multiUser) {
        auto s = std::make_unique<qdb::TQDBLocalSession>();
        configure(*s);
        s->OpenOptions.MultiUser = multiUser;
        s->SetConnected(true);
        m_sessions.push_back(std::move(s));
        return m_sessions.back().get();
    }
    void createRecords() {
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
        qdb::TQDBLocalCursor creator;
        creator.Session = m_session;
        creator.TableName = "Records";
        creator.CreateTable(fields, indexes, qdb::TQDBConstraintDefs());
    }

    // An open cursor on a table (owned by the fixture, closed before the
    // final check).
    qdb::TQDBLocalCursor& cursor(qdb::TQDBLocalSession* s = nullptr, const std::string& table = "Records") {
        auto c = std::make_unique<qdb::TQDBLocalCursor>();
        c->Session = s ? s : m_session;
        c->TableName = table;
        c->OpenTable();
        m_cursors.push_back(std::move(c));
        return *m_cursors.back();
    }
    qdb::TQDBLocalCursor& buffered(qdb::TQDBLocalSession* s = nullptr) {
        qdb::TQDBLocalCursor& c = cursor(s);
        m_buffers.push_back(std::make_unique<CursorBuffer>(c));
        c.CurrentBuffer = m_buffers.back()->data();
        return c;
    }

    static qdb::TQDBVariant text(const std::string& s) {
        qdb::TQDBVariant v(qdb::TQDBStorageType::String);
        v.SetAnsiString(s);
        return v;
    }
    static qdb::TQDBVariant number(int32_t n) {
        qdb::TQDBVariant v(qdb::TQDBStorageType::Integer);
        v.SetInteger(n);
        return v;
    }

    // Posts a new record through the cursor's CurrentBuffer; the status.
    int32_t add(qdb::TQDBLocalCursor& c, const std::optional<std::string>& name, std::optional<int32_t> folder) {
        c.InitRecordBuffer(c.CurrentBuffer, true);
        if (name) c.SetFieldValue(kName, false, text(*name));
        if (folder) c.SetFieldValue(kFolder, false, number(*folder));
        c.InsertRecord();
        return c.PostRecord(true);
    }
    // The field of the cursor's current buffer as text ("<null>" for NULL).
    static std::string field(qdb::TQDBLocalCursor& c, int32_t fieldNo) {
        qdb::TQDBVariant v = c.GetFieldValue(fieldNo, false);
        return v.IsNull() ? "<null>" : v.AsAnsiString();
    }
    // Names of the records met walking from one end to the other.
    static std::vector<std::string> walk(qdb::TQDBLocalCursor& c, bool forward = true) {
        std::vector<std::string> out;
        if (forward) {
            c.First();
        } else {
            c.Last();
        }
        const auto mode = forward ? qdb::TQDBGetRecordMode::grmNext : qdb::TQDBGetRecordMode::grmPrior;
        while (c.GetRecord(mode) == qdb::TQDBGetResult::grOK) out.push_back(field(c, kName));
        return out;
    }
    // Moves to the record with the name (reading it into CurrentBuffer).
    static void go(qdb::TQDBLocalCursor& c, const std::string& name) {
        ASSERT_TRUE(c.Locate("Name", {text(name)}, false, false)) << name;
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<qdb::TQDBLocalSession>> m_sessions;
    qdb::TQDBLocalSession* m_session = nullptr;
    std::vector<std::unique_ptr<qdb::TQDBLocalCursor>> m_cursors;
    std::vector<std::unique_ptr<CursorBuffer>> m_buffers;
};

}  // namespace qdbtest
