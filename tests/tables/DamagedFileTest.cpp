// Damaged files: bytes changed at random in the pages of an unencrypted
// database (where nothing but the structures' own checks stands between the
// bytes and the code) must give engine errors, never a crash, a hang or a read
// outside a buffer (the sanitizer build runs this too).
#include <random>

#include "tables/QDBBlobManager.h"
#include "tables/TableFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

class DamagedFileTest : public TableFixture {
protected:
    void SetUp() override {
        qdb::TQDBDiskDatabaseData::CreateDatabase(path(), Password(""));
        qdb::TQDBPassword pw = Password("");
        m_db = std::make_unique<qdb::TQDBDiskDatabaseData>(path(), pw);
        m_session = m_db->RegisterSession(false);
    }
    void TearDown() override {}
    int m_errors = 0;

    // Opens the file and touches everything: tables, records in storage and
    // index order, BLOB values, the checks. Anything but an engine error fails.
    void Exercise(const std::string& file) {
        try {
            TQDBPassword pw = Password("");
            TQDBDiskDatabaseData db(file, pw);
            int32_t session = db.RegisterSession(false);
            (void)CheckDatabase(db, session);
            for (const std::string& name : db.Storage().TableList().ListNames()) {
                TQDBSessionClient c(session);
                TQDBTableData& t = db.TableObject(name);
                t.Open(c);
                for (int32_t i = -1; i < t.Metadata().Indexes.Count(); ++i) {
                    int32_t indexID = i < 0 ? -1 : t.Metadata().Indexes.Index(i).ObjectID();
                    std::vector<uint8_t> buffer(static_cast<size_t>(t.Layout().MemoryRecordSize()));
                    TQDBGetRecordRequest r;
                    r.Mode = TQDBGetRecordMode::grmNext;
                    r.First = true;
                    r.Buffer = buffer.data();
                    for (int steps = 0; steps < 1000 && t.GetRecord(c, indexID, r) == TQDBGetRecordResult::Found;
                         ++steps) {
                        r.First = false;
                        auto notes = t.OpenBlobStream(c, buffer.data(), 3, false);
                        std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(notes->Stream().GetSize(), 1 << 20)));
                        notes->Stream().Read(bytes.data(), static_cast<int64_t>(bytes.size()));
                        notes.reset();
                        t.ReleaseBlobs(buffer.data(), true);
                    }
                }
                t.Close(c);
            }
        } catch (const EQDBException&) {
            // The expected outcome for most damage.
            ++m_errors;
        }
    }
};

TEST_F(DamagedFileTest, RandomByteChangesGiveEngineErrorsOnly) {
    createVault();
    TQDBSessionClient c(m_session);
    TQDBTableData& t = table();
    t.Open(c);
    for (int i = 0; i < 120; ++i) {
        std::vector<uint8_t> r = record(t, {std::nullopt, "name " + std::to_string(i * 7919 % 1000), std::to_string(i % 5)});
        auto notes = t.OpenBlobStream(c, r.data(), 3, true);
        std::string text(static_cast<size_t>(50 + (i % 3) * 3000), static_cast<char>('a' + i % 26));
        notes->Stream().Write(text.data(), static_cast<int64_t>(text.size()));
        t.SaveBlobStream(r.data(), *notes);
        notes.reset();
        t.FillAutoincFields(c, r.data());
        TQDBRecordID id;
        ASSERT_TRUE(t.InsertRecord(c, r.data(), id));
    }
    t.Close(c);
    m_db->UnregisterSession(m_session);
    m_db.reset();

    const std::vector<uint8_t> good = readFile(path());
    const size_t firstPage = 380;
    std::mt19937 rng(20261214);
    const std::string damaged = m_dir.file("damaged.qdb");
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> bytes = good;
        const int changes = 1 + round % 4;
        const size_t pages = (bytes.size() - firstPage) / 4096;
        for (int k = 0; k < changes; ++k) {
            // Mostly the page header and the structure headers at the start of
            // the data area, sometimes anywhere in the page.
            const size_t page = rng() % pages;
            const size_t offset = rng() % 3 ? rng() % 96 : rng() % 4096;
            bytes[firstPage + page * 4096 + offset] = static_cast<uint8_t>(rng());
        }
        writeFile(damaged, bytes);
        Exercise(damaged);
    }
    // Many changes land where a check watches (some in unused or plain data
    // bytes, which no check can see in an unencrypted file).
    EXPECT_GT(m_errors, 30);
}

}  // namespace
