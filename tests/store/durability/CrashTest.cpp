// Kills: a writer process commits a generation of inserts, updates and
// deletes (with memos and BLOBs) and is killed (SIGKILL) right before one of
// the commit's writes — each write in turn. The next open must find exactly
// the last completed commit or the interrupted one, never a mix, and a clean
// check. Both commit kinds: a transaction's commit, and the automatic commit
// of each post or delete outside a transaction.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "store/FaultyFileIO.h"
#include "store/durability/VaultWorkload.h"

using namespace qdb;
using namespace qdbtest;

namespace {

TempDir& Prepared() {
    static TempDir dir;
    return dir;
}

enum class Kind { Transaction, Automatic };

// Runs `work` in a child process that is killed before its n-th write from
// the moment `work` starts. True when the child was killed, false when it
// finished first.
bool KilledAt(int64_t n, const std::string& path, const std::function<void(VaultClient&)>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            FaultyFileIO io;
            VaultClient client(path, VaultOptions(&io));
            io.Arm(FaultyFileIO::Op::Write, n, 0, FaultyFileIO::Fault::Kill);
            work(client);
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
    return false;
}

class CrashTest : public ::testing::TestWithParam<Kind> {};

TEST_P(CrashTest, AKillBeforeAnyWriteOfACommitLeavesTheLastCommitOrTheInterruptedOne) {
    const int prefixGens = 3;
    const std::vector<VaultOp> ops = OpsUpTo(prefixGens + 1);
    const size_t before = OpsUpTo(prefixGens).size();
    // The commits under test: generation 4 as one transaction, or each of
    // its changes committed on its own (the long run), or its update and its
    // delete (the short one).
    std::vector<std::pair<size_t, size_t>> targets;  // changes applied first, changes committed
    if (GetParam() == Kind::Transaction) {
        targets.push_back({before, ops.size() - before});
    } else {
        for (size_t i = before; i < ops.size(); ++i) {
            if (FullCrashTests() || ops[i].kind != VaultOp::Kind::Insert) targets.push_back({i, 1});
        }
    }
    TempDir dir;
    const std::string path = dir.file("crash.qdb");
    for (const auto& [applied, count] : targets) {
        SCOPED_TRACE(::testing::Message() << "commit of changes " << applied << " + " << count);
        const VaultModel last = ModelAfter(ops, applied);
        const VaultModel next = ModelAfter(ops, applied + count);
        bool killed = true;
        int64_t n = 1;
        for (; killed; ++n) {
            SCOPED_TRACE(::testing::Message() << "killed before write " << n);
            CopyPrepared(path, prefixGens, Prepared().path().string());
            if (applied > before) {
                VaultClient client(path, VaultOptions());
                for (size_t i = before; i < applied; ++i) client.Apply(ops[i]);
            }
            killed = KilledAt(n, path, [&](VaultClient& client) {
                if (GetParam() == Kind::Transaction) client.Begin();
                for (size_t i = applied; i < applied + count; ++i) client.Apply(ops[i]);
                if (GetParam() == Kind::Transaction) client.Commit(false);
            });
            VaultClient reader(path, VaultOptions());
            const VaultModel found = reader.Read();
            if (!killed || found != last) {
                EXPECT_EQ(Difference(next, found), "")
                    << (killed ? "neither the last nor the next commit" : "");
            }
            EXPECT_EQ(reader.Check(), "");
            if (HasFailure()) return;
        }
        // Every write of the commit was a point of death once: at least the
        // journal, the header before the pages, one run of pages, the header
        // after them and the journal's invalidation (the loop ends two past
        // the last write).
        EXPECT_GE(n - 2, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Commits, CrashTest, ::testing::Values(Kind::Transaction, Kind::Automatic),
                         [](const auto& info) {
                             return info.param == Kind::Transaction ? "Transaction" : "Automatic";
                         });

}  // namespace
