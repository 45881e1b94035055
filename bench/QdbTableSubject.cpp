// The vault-like table on QDB, through an engine session and an engine
// cursor, the way the dataset components reach a table: buffers are filled
// field by field as engine values, the notes (a MEMO field) are read and
// written whole, and updates and deletes find their record through a unique
// index on the identity, which stands where the SQL peers' integer primary
// key does.
//
// Durability: with the journal, a commit first writes the stored images of
// the pages it overwrites into the journal beside the file; without it, the
// pages are overwritten in place with no way back (the engine's form for
// files thrown away when anything fails). Nothing is forced to disk unless
// flushed commits are asked for: then the database's switch makes every
// commit, automatic ones included, sync the journal, the pages and the
// header before it returns, as the vault runs. The database is opened
// single-user and exclusively, as the vault opens its file.
#include <cstring>
#include <memory>
#include <stdexcept>

#include "TableSubject.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBVariant.h"

namespace qdbbench {

namespace {

using namespace qdb;

constexpr char kTable[] = "Records";
constexpr std::string_view kPassphrase = "correct horse battery staple";
// Field numbers.
constexpr int32_t kID = 0, kFolder = 1, kField1 = 2, kNotes = 7;

class QdbTableSubject : public TableSubject {
public:
    QdbTableSubject(std::string name, bool encrypted, bool journal)
        : m_name(std::move(name)), m_encrypted(encrypted), m_journal(journal) {}
    ~QdbTableSubject() override { Close(); }

    std::string Name() const override { return m_name; }
    Role Kind() const override { return Role::Subject; }
    std::vector<std::string> Settings() override {
        return {
            m_name + ": page size 4096, page cache 1000 pages, " +
            (m_encrypted ? std::string("every page encrypted with AES-128 (algorithm 0)") : "no encryption") +
            (m_journal
                 ? "; rollback journal beside the file, flushed commits sync the journal, then the pages, "
                   "then the header (3 fdatasync per commit)"
                 : "; no journal: pages overwritten in place, flushed commits sync the pages, then the "
                   "header (2 fdatasync per commit)") +
            "; no sync otherwise; single-user, exclusive; notes in a MEMO field (stored plainly, read and "
            "written whole)"};
    }

    void Create(const std::filesystem::path& file) override {
        Close();
        std::filesystem::remove(file);
        Connect(file, true);
        TQDBFieldDefs fields;
        fields.AddField("ID", TQDBDeclaredType::AutoInc);
        fields.AddField("FolderID", TQDBDeclaredType::Integer);
        for (int i = 1; i <= 5; ++i)
            fields.AddField("Field" + std::to_string(i), TQDBDeclaredType::String, 60);
        fields.AddField("Notes", TQDBDeclaredType::Memo);
        TQDBIndexDefs indexes;
        AddIndex(indexes, "ByID", "ID", true);
        AddIndex(indexes, "ByFolder", "FolderID", false);
        AddIndex(indexes, "ByField1", "Field1", true);
        m_cursor->CreateTable(fields, indexes, TQDBConstraintDefs());
        OpenCursor();
    }

    void Open(const std::filesystem::path& file) override {
        Close();
        Connect(file, false);
        OpenCursor();
    }

    void Close() override {
        if (m_cursor) {
            if (m_cursor->IsOpen) m_cursor->CloseTable();
            if (m_buffer) m_cursor->FreeRecordBuffer(m_buffer);
            if (m_old) m_cursor->FreeRecordBuffer(m_old);
            if (m_key) m_cursor->FreeRecordBuffer(m_key);
        }
        m_cursor.reset();
        if (m_session) m_session->SetConnected(false);
        m_session.reset();
        // Flushed commits belong to the connection, as the peers' synchronous
        // setting does: the next file opened commits without a sync again.
        m_flush = false;
    }

    void SetFlushedCommits(bool on) override {
        m_flush = on;
        static_cast<TQDBDiskDatabaseData&>(*m_session->Database()).Storage().SetFlushedCommits(on);
    }

    void Begin() override { m_session->StartTransaction(); }
    void Commit() override { m_session->Commit(m_flush); }

    void Insert(const VaultRecord& record) override {
        // Outside a transaction the table commits the post itself.
        TQDBLocalCursor& c = *m_cursor;
        c.CurrentBuffer = m_buffer;
        c.InitRecordBuffer(m_buffer, true);
        Check(c.InsertRecord(), "insert");
        SetInt(kFolder, record.folder);
        for (int i = 0; i < 5; ++i) SetText(kField1 + i, record.fields[static_cast<size_t>(i)]);
        WriteNotes(record.notes);
        Check(c.PostRecord(true), "insert");
    }

    ReadTally ReadPhysicalOrder() override { return ReadAll(""); }
    ReadTally ReadIndexOrder() override { return ReadAll("ByField1"); }

    void Update(int64_t id, const VaultRecord& values) override {
        Find(id);
        TQDBLocalCursor& c = *m_cursor;
        Check(c.EditRecord(), "edit");
        std::memcpy(m_old, m_buffer, static_cast<size_t>(c.BufferSize));
        c.OldBuffer = m_old;
        SetText(kField1 + 1, values.fields[1]);
        WriteNotes(values.notes);
        Check(c.PostRecord(false), "update");
    }

    void Delete(int64_t id) override {
        Find(id);
        Check(m_cursor->DeleteRecord(), "delete");
    }

    int64_t Count() override { return m_cursor->GetRecordCount(); }

    // The vault's category filter: the folder number as a text constant.
    ReadTally OpenFolder(int64_t folder) override {
        return Filtered("FolderID = '" + std::to_string(folder) + "'");
    }
    ReadTally FolderRange(int64_t low, int64_t high) override {
        return Filtered("FolderID >= " + std::to_string(low) + " AND FolderID <= " + std::to_string(high));
    }
    ReadTally SecondTextStartsWith(const std::string& prefix) override {
        return Filtered("Field2 LIKE '" + prefix + "%'");
    }
    int64_t FindByFirstText(const std::string& key) override {
        TQDBLocalCursor& c = *m_cursor;
        if (!c.IndexName.empty()) c.SetIndexName("");
        c.CurrentBuffer = m_buffer;
        TQDBVariant v(TQDBStorageType::String);
        v.SetAnsiString(key);
        if (!c.Locate("Field1", {v}, false, false)) return -1;
        return c.GetFieldValue(kID, true).AsLargeInt();
    }

private:
    static void AddIndex(TQDBIndexDefs& indexes, const std::string& name, const std::string& field,
                         bool unique) {
        TQDBIndexDef& ix = indexes.AddIndex();
        ix.SetName(name);
        ix.Unique = unique;
        ix.Columns.push_back({field});
    }

    void Connect(const std::filesystem::path& file, bool create) {
        m_session = std::make_unique<TQDBLocalSession>();
        m_session->DatabaseName = "bench";
        m_session->DatabaseFileName = file.string();
        m_session->Password = TQDBPassword{m_encrypted ? std::string(kPassphrase) : std::string(), 0};
        m_session->OpenOptions.Exclusive = true;
        m_session->OpenOptions.Journal = m_journal;
        if (create) m_session->CreateDatabase();
        m_session->SetConnected(true);
        m_cursor = std::make_unique<TQDBLocalCursor>();
        m_cursor->Session = m_session.get();
        m_cursor->TableName = kTable;
    }

    void OpenCursor() {
        m_cursor->OpenTable();
        m_buffer = m_cursor->AllocRecordBuffer();
        m_old = m_cursor->AllocRecordBuffer();
        m_key = m_cursor->AllocRecordBuffer();
    }

    void Check(int32_t status, const char* what) {
        if (status != 0) {
            throw std::runtime_error(std::string("QDB ") + what + " failed with status " +
                                     std::to_string(status) + ": " + m_cursor->LastErrorText);
        }
    }

    void SetInt(int32_t field, int64_t value) {
        TQDBVariant v(TQDBStorageType::Integer);
        v.SetInteger(static_cast<int32_t>(value));
        m_cursor->SetFieldValue(field, true, v);
    }
    void SetText(int32_t field, const std::string& text) {
        TQDBVariant v(TQDBStorageType::String);
        v.SetAnsiString(text);
        m_cursor->SetFieldValue(field, true, v);
    }
    // The memo is written and read whole, as a field: the cursor takes a
    // small value without building a BLOB stream.
    void WriteNotes(const std::string& notes) {
        m_cursor->WriteBlobValue(kNotes, notes.data(), static_cast<int64_t>(notes.size()));
    }

    // Positions the cursor on the record with this identity and reads it.
    void Find(int64_t id) {
        TQDBLocalCursor& c = *m_cursor;
        if (c.IndexName != "ByID") c.SetIndexName("ByID");
        c.InitRecordBuffer(m_key, false);
        c.CurrentBuffer = m_key;
        SetInt(kID, id);
        if (!c.GotoKey(TQDBKeySearchKind::Equal, m_key, 1)) {
            throw std::runtime_error("QDB found no record " + std::to_string(id));
        }
        c.CurrentBuffer = m_buffer;
        if (c.GetRecord(TQDBGetRecordMode::grmCurrent) != TQDBGetResult::grOK) {
            throw std::runtime_error("QDB could not read record " + std::to_string(id));
        }
    }

    ReadTally ReadAll(const std::string& index) {
        TQDBLocalCursor& c = *m_cursor;
        if (c.IndexName != index) c.SetIndexName(index);
        c.CurrentBuffer = m_buffer;
        c.First();
        ReadTally tally;
        std::string notes;
        while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            std::array<std::string, 5> texts;
            for (int i = 0; i < 5; ++i)
                texts[static_cast<size_t>(i)] = c.GetFieldValue(kField1 + i, true).AsAnsiString();
            if (!c.ReadBlobValue(kNotes, notes)) throw std::runtime_error("QDB could not read the notes");
            std::array<std::string_view, 5> views;
            for (size_t i = 0; i < 5; ++i) views[i] = texts[i];
            tally.checksum += RowChecksum(c.GetFieldValue(kID, true).AsLargeInt(),
                                          c.GetFieldValue(kFolder, true).AsLargeInt(), views, notes);
            ++tally.records;
        }
        return tally;
    }

    // A filtered category as the dataset shows one: the filter set, the
    // count, then a walk in storage order reading every field but the notes.
    ReadTally Filtered(const std::string& filter) {
        TQDBLocalCursor& c = *m_cursor;
        if (!c.IndexName.empty()) c.SetIndexName("");
        c.CurrentBuffer = m_buffer;
        c.SetFilter(filter, false, false);
        const int64_t counted = c.GetRecordCount();
        c.First();
        ReadTally tally;
        std::array<std::string, 5> texts;
        while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            std::array<std::string_view, 5> views;
            for (size_t i = 0; i < 5; ++i) {
                texts[i] = c.GetFieldValue(kField1 + static_cast<int32_t>(i), true).AsAnsiString();
                views[i] = texts[i];
            }
            tally.checksum += RowChecksum(c.GetFieldValue(kID, true).AsLargeInt(),
                                          c.GetFieldValue(kFolder, true).AsLargeInt(), views, {});
            ++tally.records;
        }
        c.ClearFilter();
        if (tally.records != counted) {
            throw std::runtime_error(m_name + ": counted " + std::to_string(counted) + " records, read " +
                                     std::to_string(tally.records));
        }
        return tally;
    }

    std::string m_name;
    bool m_encrypted;
    bool m_journal;
    bool m_flush = false;
    std::unique_ptr<TQDBLocalSession> m_session;
    std::unique_ptr<TQDBLocalCursor> m_cursor;
    uint8_t* m_buffer = nullptr;
    uint8_t* m_old = nullptr;
    uint8_t* m_key = nullptr;
};

}  // namespace

std::unique_ptr<TableSubject> MakeQdbTableSubject(bool encrypted, bool journal) {
    std::string name = encrypted ? "QDB (AES-128" : "QDB (not encrypted";
    name += journal ? ", journal)" : ")";
    return std::make_unique<QdbTableSubject>(name, encrypted, journal);
}

}  // namespace qdbbench
