// Fuzz target: a database file made of the fuzzer's bytes is opened the way
// the vault opens its database (for writing, single-user, exclusively, so
// that a journal or repair path may run), checked page by page as qdbshell
// check does, and every table is walked in storage order and in the order of
// every index, with every field and every BLOB value read. Any outcome but
// an engine error (EQDBException) is a finding: a crash, a sanitizer report,
// a hang or an allocation beyond the fuzzer's limit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/QDBExcept.h"
#include "store/QDBStoreCheck.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBTypes.h"

using namespace qdb;

namespace {

std::string FilePath() {
    static const std::string path = [] {
        const char* shm = "/dev/shm";
        std::filesystem::path dir =
            std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path();
        return (dir / ("qdb-fuzz-database-" + std::to_string(::getpid()) + ".qdb")).string();
    }();
    return path;
}

void WalkTable(TQDBLocalSession& session, const std::string& name) {
    TQDBLocalCursor c;
    c.Session = &session;
    c.TableName = name;
    c.OpenTable();
    uint8_t* buffer = c.AllocRecordBuffer();
    c.CurrentBuffer = buffer;
    try {
        std::vector<std::string> orders{""};
        const TQDBIndexDefs& indexes = c.GetIndexDefs();
        for (int32_t i = 0; i < indexes.Count(); ++i) orders.push_back(indexes.Index(i).Name());
        for (const std::string& order : orders) {
            c.SetIndexName(order);
            c.First();
            for (int guard = 0;
                 guard < 10000 && c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK; ++guard) {
                for (int32_t f = 0; f < c.TableFieldDefs.Count(); ++f) {
                    if (IsBlobStorage(c.TableFieldDefs.Field(f).StorageType())) {
                        TQDBLocalBLOBStream* s = c.OpenBlob(f, TQDBBlobOpenMode::Read);
                        if (!s) continue;
                        std::vector<uint8_t> bytes(
                            static_cast<size_t>(std::min<int64_t>(s->GetSize(), 1 << 20)));
                        s->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
                        c.CloseBlob(f);
                    } else {
                        (void)c.GetFieldValue(f, true);
                    }
                }
            }
        }
        (void)c.GetRecordCount();
    } catch (...) {
        c.CloseTable();
        c.FreeRecordBuffer(buffer);
        throw;
    }
    c.CloseTable();
    c.FreeRecordBuffer(buffer);
}

void Run(const std::string& path) {
    TQDBLocalSession session;
    session.DatabaseName = "Fuzz";
    session.DatabaseFileName = path;
    session.Password = TQDBPassword{"fuzz", 0};
    session.OpenOptions.Exclusive = true;
    session.SetConnected(true);
    try {
        auto& db = static_cast<TQDBDiskDatabaseData&>(*session.Database());
        TQDBStoreChecker checker(db.Storage(), session.SessionNumber());
        checker.Run();
        std::vector<std::string> names = db.Storage().TableList().ListNames();
        for (const std::string& name : names) {
            try {
                TQDBSessionClient client(session.SessionNumber());
                TQDBTableData& table = db.TableObject(name);
                table.Open(client);
                try {
                    static_cast<TQDBDiskTableData&>(table).CheckStorage(session.SessionNumber(),
                                                                        [](int32_t, const std::string&) {});
                } catch (...) {
                    table.Close(client);
                    throw;
                }
                table.Close(client);
                WalkTable(session, name);
            } catch (const EQDBException&) {
                // the next table
            }
        }
    } catch (...) {
        session.SetConnected(false);
        throw;
    }
    session.SetConnected(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FilePath();
    std::filesystem::remove(path + "-journal");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        Run(path);
    } catch (const EQDBException&) {
        // A clean error is the expected answer to a damaged file.
    }
    return 0;
}
