// Failing calls: a loop of commits (two transactions of a generation each,
// the first flushed, then changes committed one by one) runs with the n-th
// write, sync or space reservation failing — EIO, ENOSPC, or a
// write cut short — for every n the loop reaches. The failing call's error
// must reach the caller; the same process must still read the last
// completed commit; and the next open must hold exactly that state and pass
// the checks.
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "query/QDBLocalBLOBStream.h"
#include "store/FaultyFileIO.h"
#include "store/QDBExcept.h"
#include "store/durability/VaultWorkload.h"
#include "tables/QDBDatabaseData.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Op = FaultyFileIO::Op;
using Fault = FaultyFileIO::Fault;

TempDir& Prepared() {
    static TempDir dir;
    return dir;
}

struct FaultKind {
    Op op;
    Fault fault;
    int err;
    const char* name;
};

class FaultInjectionTest : public ::testing::TestWithParam<FaultKind> {};

TEST_P(FaultInjectionTest, EveryFailingCallInACommitLoopLeavesExactlyTheLastCompletedCommit) {
    const FaultKind kind = GetParam();
    const int prefixGens = 2;
    const int transactions = FullCrashTests() ? 3 : 2;
    const std::vector<VaultOp> ops = OpsUpTo(prefixGens + transactions + 1);
    const size_t first = OpsUpTo(prefixGens).size();
    const size_t transactional = OpsUpTo(prefixGens + transactions).size();
    const size_t last = FullCrashTests() ? ops.size() : transactional + 3;
    TempDir dir;
    const std::string path = dir.file("faults.qdb");
    int failures = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(::testing::Message() << kind.name << " at call " << n);
        CopyPrepared(path, prefixGens, Prepared().path().string());
        FaultyFileIO io;
        size_t done = first;  // changes whose commit completed
        std::string error;
        {
            VaultClient client(path, VaultOptions(&io));
            io.Arm(kind.op, n, kind.err, kind.fault);
            size_t i = first, pending = first;
            try {
                for (int g = prefixGens + 1; g <= prefixGens + transactions; ++g) {
                    client.Begin();
                    for (const VaultOp& op : GenerationOps(g)) {
                        client.Apply(op);
                        ++i;
                    }
                    pending = i;
                    client.Commit(g == prefixGens + 1);  // the first one flushed
                    done = i;
                }
                for (; i < last; ++i) {
                    pending = i + 1;
                    client.Apply(ops[i]);
                    done = i + 1;
                }
            } catch (const EQDBException& e) {
                error = e.Message();
                // A commit that wrote everything but could not be synced
                // stays done: nothing pretends to undo it.
                if (error.find("may or may not be durable") != std::string::npos) done = pending;
            }
            if (!io.Fired()) break;  // the loop was over before the n-th call
            if (!error.empty()) {
                ++failures;
                if (client.InTransaction()) client.Rollback();
                // The failing process still reads the last completed commit,
                // and its table closes.
                EXPECT_EQ(Difference(ModelAfter(ops, done), client.Read()), "") << error;
                EXPECT_NO_THROW(client.Close()) << error;
            } else {
                // Only a call whose failure loses nothing passes unreported:
                // the write that invalidates a spent journal.
                EXPECT_EQ(kind.op, Op::Write) << "nothing was reported";
                done = last;
            }
        }
        VaultClient reopened(path, VaultOptions());
        EXPECT_EQ(Difference(ModelAfter(ops, done), reopened.Read()), "") << error;
        EXPECT_EQ(reopened.Check(), "");
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0);
}

// A post that fails after its memo went to the table's BLOB cache (the disk
// is full when the record needs a new page): the cursor's table still
// closes, in a transaction or not, cancelled or not, and nothing of the
// failed record remains.
TEST(FailedPostTest, TheTableStillClosesAndTheRecordLeavesNoTrace) {
    for (bool transaction : {false, true}) {
        for (bool cancel : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "transaction " << transaction << ", cancel " << cancel);
            TempDir dir;
            const std::string path = dir.file("post.qdb");
            CopyPrepared(path, 1, Prepared().path().string());
            FaultyFileIO io;
            TQDBLocalSession session;
            session.DatabaseName = "Durability";
            session.DatabaseFileName = path;
            session.Password = TQDBPassword{"pw", 0};
            session.OpenOptions = VaultOptions(&io);
            session.SetConnected(true);
            TQDBLocalCursor c;
            c.Session = &session;
            c.TableName = "Vault";
            c.OpenTable();
            uint8_t* buffer = c.AllocRecordBuffer();
            c.CurrentBuffer = buffer;
            if (transaction) session.StartTransaction();
            int32_t status = 0;
            std::string failed;
            for (int i = 0; i < 100 && status == 0; ++i) {
                io.Arm(Op::Allocate, 1, ENOSPC);
                c.InitRecordBuffer(buffer, true);
                ASSERT_EQ(c.InsertRecord(), 0);
                TQDBVariant name(TQDBStorageType::String);
                failed = "new" + std::to_string(i);
                name.SetAnsiString(failed);
                c.SetFieldValue(1, true, name);
                TQDBVariant gen(TQDBStorageType::Integer);
                gen.SetInteger(0);
                c.SetFieldValue(2, true, gen);
                TQDBLocalBLOBStream* notes = c.OpenBlob(3, TQDBBlobOpenMode::Write);
                const std::string text(9000, 'n');
                notes->WriteExact(text.data(), int64_t(text.size()), 10147);
                c.CloseBlob(3);
                status = c.PostRecord(true);
                if (status == 0) {
                    EXPECT_FALSE(io.Fired());
                    if (transaction) {
                        session.Commit(false);
                        session.StartTransaction();
                    }
                }
            }
            ASSERT_NE(status, 0) << "the disk never filled";
            EXPECT_NE(c.LastErrorText.find("No space left on device"), std::string::npos) << c.LastErrorText;
            if (cancel) c.CancelRecord(true);
            EXPECT_NO_THROW(c.CloseTable());
            c.FreeRecordBuffer(buffer);
            if (transaction) session.Rollback();
            session.SetConnected(false);
            VaultClient reopened(path, VaultOptions());
            const VaultModel found = reopened.Read();
            EXPECT_EQ(found.count(failed), 0u);
            EXPECT_EQ(found.count("r0001-0"), 1u);
            EXPECT_EQ(reopened.Check(), "");
        }
    }
}

// The database switch that makes every commit a flushed one reaches the
// automatic commit of a post: the journal, the pages and the header are
// synced before the post returns.
TEST(FlushedCommitsTest, EveryAutomaticCommitIsSyncedWhenTheDatabaseAsksForIt) {
    TempDir dir;
    const std::string path = dir.file("flushed.qdb");
    const std::vector<VaultOp> ops = OpsUpTo(2);
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed);
        CopyPrepared(path, 1, Prepared().path().string());
        FaultyFileIO io;
        TQDBOpenOptions options = VaultOptions(&io);
        options.FlushedCommits = flushed;
        VaultClient client(path, options);
        const size_t first = GenerationOps(1).size();
        client.Apply(ops[first]);
        EXPECT_EQ(io.Calls(Op::Sync), flushed ? 3 : 0);
        // It can be turned on and off while the database is open.
        auto& db = static_cast<TQDBDiskDatabaseData&>(*client.Session().Database());
        db.Storage().SetFlushedCommits(!flushed);
        client.Apply(ops[first + 1]);
        EXPECT_EQ(io.Calls(Op::Sync), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest,
                         ::testing::Values(FaultKind{Op::Write, Fault::Error, EIO, "WriteEIO"},
                                           FaultKind{Op::Write, Fault::Error, ENOSPC, "WriteENOSPC"},
                                           FaultKind{Op::Write, Fault::ShortWrite, ENOSPC, "ShortWrite"},
                                           FaultKind{Op::Sync, Fault::Error, EIO, "SyncEIO"},
                                           FaultKind{Op::Allocate, Fault::Error, ENOSPC, "FullDisk"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
