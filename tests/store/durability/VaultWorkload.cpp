// The generations of the durability workload and the session that applies
// and reads them.
#include "store/durability/VaultWorkload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "query/QDBLocalBLOBStream.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"
#include "tables/QDBDatabaseData.h"
#include "tables/TableFixtures.h"

using namespace qdb;

namespace qdbtest {

namespace {

// These numbers follow the order in which Create adds the fields (ID, Name, Gen, Notes, Data), so
// the two must change together.
constexpr int32_t kName = 1, kGen = 2, kNotes = 3, kData = 4;

// The generation is zero-padded to four digits, so names sort by generation in VaultModel:
// generation 12, change 0 gives "r0012-0".
std::string NameOf(int g, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "r%04d-%d", g, i);
    return buf;
}

// Deterministic text that zlib cannot shrink to nothing.
std::string Text(uint32_t seed, size_t size, char lo, int range) {
    // Each character comes from bits 16 and up of the next state, reduced into lo .. lo+range-1.
    // With 'a' and 26 the notes are lowercase letters; with 0 and 256 the data spans every byte
    // value. A seed always yields the same string, which is how ModelAfter can predict what Read
    // finds.
    std::string out(size, ' ');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = char(lo + int((x >> 16) % uint32_t(range)));
    }
    return out;
}

VaultRow Row(int g, int i) {
    // Notes run from 5 to 7004 bytes and data from 1 to 300. For example, g 1 and i 2 give (37 +
    // 1822) % 7000 + 5 = 1864 bytes of notes. The data seed is offset by 50 so that it differs
    // from the notes seed.
    const size_t notes = size_t((g * 37 + i * 911) % 7000 + 5);
    const size_t data = size_t((g * 13 + i * 7) % 300 + 1);
    return VaultRow{g, Text(uint32_t(g * 100 + i), notes, 'a', 26),
                    Text(uint32_t(g * 100 + i + 50), data, 0, 256)};
}

}  // namespace

bool FullCrashTests() {
    const char* v = std::getenv("QDB_CRASHTEST");
    return v && std::string(v) == "full";
}

std::vector<VaultOp> GenerationOps(int g) {
    std::vector<VaultOp> ops;
    // Generation 1 has 3 changes, generation 2 has 4 and each later one has 5, so OpsUpTo(2) holds
    // 7 and OpsUpTo(3) holds 12. The update targets change 0 of the previous generation and the
    // delete targets change 1 of two generations back; deletes only ever take change 1, so both
    // targets still exist. Row(g, 7) keeps the updated row distinct from the three inserts of g.
    for (int i = 0; i < 3; ++i) ops.push_back({VaultOp::Kind::Insert, NameOf(g, i), Row(g, i)});
    if (g >= 2) ops.push_back({VaultOp::Kind::Update, NameOf(g - 1, 0), Row(g, 7)});
    if (g >= 3) ops.push_back({VaultOp::Kind::Delete, NameOf(g - 2, 1), {}});
    return ops;
}

std::vector<VaultOp> OpsUpTo(int g) {
    std::vector<VaultOp> ops;
    for (int k = 1; k <= g; ++k) {
        for (VaultOp& op : GenerationOps(k)) ops.push_back(std::move(op));
    }
    return ops;
}

// n is clamped to ops.size(), so size_t(-1) applies the whole sequence. A later insert or update
// replaces the whole row under its name.
VaultModel ModelAfter(const std::vector<VaultOp>& ops, size_t n) {
    VaultModel m;
    for (size_t i = 0; i < n && i < ops.size(); ++i) {
        const VaultOp& op = ops[i];
        if (op.kind == VaultOp::Kind::Delete) {
            m.erase(op.name);
        } else {
            m[op.name] = op.row;
        }
    }
    return m;
}

// The first loop reports names that are missing from got or that differ from want; the second
// reports names found only in got. Every entry ends in "; ", so the result is empty exactly when
// the maps are equal.
std::string Difference(const VaultModel& want, const VaultModel& got) {
    std::string out;
    for (const auto& [name, row] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out += "missing " + name + "; ";
        } else if (!(it->second == row)) {
            out += "different " + name + " (gen " + std::to_string(it->second.gen) + " for " +
                   std::to_string(row.gen) + "); ";
        }
    }
    for (const auto& [name, row] : got) {
        if (!want.count(name)) out += "extra " + name + "; ";
    }
    return out;
}

TQDBOpenOptions VaultOptions(TQDBFileIO* io) {
    TQDBOpenOptions options;
    options.Exclusive = true;
    options.IO = io;
    return options;
}

// The file is built under a ".new" name and renamed only after every generation is committed, so
// an interrupted build never leaves a file that the fs::exists check would accept. The journal
// beside the destination is removed so that a leftover from an earlier case at the same path is
// not replayed.
void CopyPrepared(const std::string& path, int gens, const std::string& preparedIn) {
    namespace fs = std::filesystem;
    const std::string prepared =
        (fs::path(preparedIn) / ("prepared-" + std::to_string(gens) + ".qdb")).string();
    if (!fs::exists(prepared)) {
        const std::string building = prepared + ".new";
        fs::remove(building);
        VaultClient::Create(building);
        {
            VaultClient client(building, VaultOptions());
            for (int g = 1; g <= gens; ++g) {
                client.Begin();
                for (const VaultOp& op : GenerationOps(g)) client.Apply(op);
                client.Commit(false);
            }
        }
        fs::rename(building, prepared);
    }
    fs::copy_file(prepared, path, fs::copy_options::overwrite_existing);
    fs::remove(path + "-journal");
}

// The creating session lives only inside this block and is gone before the exclusive client opens
// the file. The client is given an empty table name, so it opens only the session, and each table
// gets a temporary cursor on it.
void VaultClient::Create(const std::string& path, const std::vector<std::string>& tables) {
    {
        TQDBLocalSession creator;
        creator.DatabaseName = "Durability";
        creator.DatabaseFileName = path;
        creator.Password = TQDBPassword{"pw", 0};
        creator.CreateDatabase();
    }
    TQDBOpenOptions options;
    options.Exclusive = true;
    VaultClient client(path, options, "");
    TQDBFieldDefs fields;
    fields.AddField("ID", TQDBDeclaredType::AutoInc);
    fields.AddField("Name", TQDBDeclaredType::String, 40);
    fields.AddField("Gen", TQDBDeclaredType::Integer);
    fields.AddField("Notes", TQDBDeclaredType::Memo);
    fields.AddField("Data", TQDBDeclaredType::Blob);
    TQDBIndexDefs indexes;
    TQDBIndexDef& byName = indexes.AddIndex();
    byName.SetName("ByName");
    byName.Unique = true;
    byName.Columns.push_back({"Name"});
    TQDBIndexDef& byGen = indexes.AddIndex();
    byGen.SetName("ByGen");
    byGen.Columns.push_back({"Gen"});
    for (const std::string& table : tables) {
        TQDBLocalCursor creator;
        creator.Session = client.m_session.get();
        creator.TableName = table;
        creator.CreateTable(fields, indexes, TQDBConstraintDefs());
    }
}

// With an empty table name no cursor is made, so Apply, Read and Post must not be called on such a
// client.
VaultClient::VaultClient(const std::string& path, const TQDBOpenOptions& options, const std::string& table) {
    m_session = std::make_unique<TQDBLocalSession>();
    m_session->DatabaseName = "Durability";
    m_session->DatabaseFileName = path;
    m_session->Password = TQDBPassword{"pw", 0};
    m_session->OpenOptions = options;
    m_session->SetConnected(true);
    if (table.empty()) return;
    m_cursor = std::make_unique<TQDBLocalCursor>();
    m_cursor->Session = m_session.get();
    m_cursor->TableName = table;
    m_cursor->OpenTable();
    m_buffer = m_cursor->AllocRecordBuffer();
    // m_old receives a copy of the located record before an update fills in new values, and it is
    // handed to the cursor as OldBuffer.
    m_old = m_cursor->AllocRecordBuffer();
    m_cursor->CurrentBuffer = m_buffer;
}

// Only EQDBException is caught here.
VaultClient::~VaultClient() {
    try {
        Close();
    } catch (const EQDBException&) {
        // The tests that care close explicitly.
    }
}

// The table is closed and both buffers are freed through the cursor before the cursor is
// destroyed. Any open transaction is rolled back before the session disconnects.
void VaultClient::Close() {
    if (m_cursor) {
        if (m_cursor->IsOpen) m_cursor->CloseTable();
        if (m_buffer) m_cursor->FreeRecordBuffer(m_buffer);
        if (m_old) m_cursor->FreeRecordBuffer(m_old);
        m_cursor.reset();
    }
    if (m_session->InTransaction()) m_session->Rollback();
    m_session->SetConnected(false);
}

void VaultClient::Fill(const VaultOp& op) {
    TQDBLocalCursor& c = *m_cursor;
    TQDBVariant name(TQDBStorageType::String);
    name.SetAnsiString(op.name);
    c.SetFieldValue(kName, true, name);
    TQDBVariant gen(TQDBStorageType::Integer);
    gen.SetInteger(op.row.gen);
    c.SetFieldValue(kGen, true, gen);
    // The memo and the BLOB take the same stream path; pointers to the row's strings avoid copying
    // them into the list.
    for (auto [field, bytes] : {std::pair{kNotes, &op.row.notes}, std::pair{kData, &op.row.data}}) {
        TQDBLocalBLOBStream* s = c.OpenBlob(field, TQDBBlobOpenMode::Write);
        if (!s) throw std::runtime_error("cannot open a BLOB stream");
        s->WriteExact(bytes->data(), static_cast<int64_t>(bytes->size()), 10147);
        c.CloseBlob(field);
    }
}

// The error text is copied and the record is cancelled before throwing, so the exception carries
// both the status and the cursor's own message.
void VaultClient::Post(bool inserting) {
    const int32_t status = m_cursor->PostRecord(inserting);
    if (status != 0) {
        std::string cause = m_cursor->LastErrorText;
        m_cursor->CancelRecord(inserting);
        throw EQDBException(0, "post failed with status " + std::to_string(status) + ": " + cause);
    }
}

void VaultClient::Apply(const VaultOp& op) {
    TQDBLocalCursor& c = *m_cursor;
    TQDBVariant key(TQDBStorageType::String);
    key.SetAnsiString(op.name);
    switch (op.kind) {
        case VaultOp::Kind::Insert:
            c.InitRecordBuffer(m_buffer, true);
            if (c.InsertRecord() != 0) throw EQDBException(0, "insert refused");
            Fill(op);
            Post(true);
            break;
        case VaultOp::Kind::Update:
            // Name has a unique index, so Locate finds at most one record.
            if (!c.Locate("Name", {key}, false, false)) throw EQDBException(0, "no record " + op.name);
            if (c.EditRecord() != 0) throw EQDBException(0, "edit refused: " + c.LastErrorText);
            // The current buffer is copied into m_old before Fill overwrites it, so the post sees
            // the old and new values side by side.
            std::memcpy(m_old, m_buffer, static_cast<size_t>(c.BufferSize));
            c.OldBuffer = m_old;
            Fill(op);
            Post(false);
            break;
        case VaultOp::Kind::Delete: {
            if (!c.Locate("Name", {key}, false, false)) throw EQDBException(0, "no record " + op.name);
            int32_t status = c.DeleteRecord();
            if (status != 0) throw EQDBException(0, "delete failed: " + c.LastErrorText);
            break;
        }
    }
}

void VaultClient::Begin() {
    m_session->StartTransaction();
}
void VaultClient::Commit(bool flush) {
    m_session->Commit(flush);
}
void VaultClient::Rollback() {
    m_session->Rollback();
}
bool VaultClient::InTransaction() const {
    return m_session->InTransaction();
}

// The table is scanned twice, once in storage order (empty index name) and once through ByName.
// The two results must match and the record count must equal their size; otherwise a runtime_error
// is thrown. The index is reset to storage order afterwards.
VaultModel VaultClient::Read() {
    TQDBLocalCursor& c = *m_cursor;
    auto readBlob = [&](int32_t field) {
        TQDBLocalBLOBStream* s = c.OpenBlob(field, TQDBBlobOpenMode::Read);
        if (!s) throw std::runtime_error("cannot read a BLOB");
        std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
        s->ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()), 10146);
        c.CloseBlob(field);
        return bytes;
    };
    VaultModel byStorage, byName;
    for (const char* index : {"", "ByName"}) {
        VaultModel& out = *index ? byName : byStorage;
        c.SetIndexName(index);
        c.First();
        while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            VaultRow row;
            std::string name = c.GetFieldValue(kName, false).AsAnsiString();
            row.gen = c.GetFieldValue(kGen, false).AsInteger();
            row.notes = readBlob(kNotes);
            row.data = readBlob(kData);
            out[name] = row;
        }
    }
    c.SetIndexName("");
    if (byStorage != byName) throw std::runtime_error("the ByName index and the records disagree");
    if (c.GetRecordCount() != int64_t(byStorage.size()))
        throw std::runtime_error("the record count disagrees");
    return byStorage;
}

// The static_cast relies on the session's database being the disk-backed kind.
std::string VaultClient::Check() {
    auto& db = static_cast<TQDBDiskDatabaseData&>(*m_session->Database());
    return CheckDatabase(db, m_session->SessionNumber());
}

}  // namespace qdbtest
