// Two processes share one database file in multi-user mode, each committing
// generations of changes to a table of its own, and each is killed at a
// random write. The survivor rolls back what the dead one left before it
// goes on (its table locks and its allocations run into the interrupted
// commit); at the end each table must hold a completed generation — the
// last one its writer reported, or the one it was committing — and the file
// must pass the checks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "common/TestSupport.h"
#include "store/FaultyFileIO.h"
#include "store/durability/VaultWorkload.h"

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr int kGenerations = 8;

struct Writer {
    pid_t pid = -1;
    int pipe = -1;  // the writer reports each completed generation
};

Writer StartWriter(const std::string& path, const std::string& table, int64_t killAt) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int code = 0;
        try {
            FaultyFileIO io;
            TQDBOpenOptions options;
            options.MultiUser = true;
            options.IO = &io;
            VaultClient client(path, options, table);
            io.Arm(FaultyFileIO::Op::Write, killAt, 0, FaultyFileIO::Fault::Kill);
            for (int g = 1; g <= kGenerations; ++g) {
                client.Begin();
                for (const VaultOp& op : GenerationOps(g)) client.Apply(op);
                client.Commit(false);
                if (::write(fds[1], &g, sizeof g) != sizeof g) code = 4;
            }
        } catch (const std::exception& e) {
            ::write(2, e.what(), std::strlen(e.what()));
            ::write(2, "\n", 1);
            code = 3;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// The last generation the writer reported, once it has ended.
int Finish(const Writer& w, bool& killed) {
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "writer failed, status " << status;
    int g = 0, last = 0;
    while (::read(w.pipe, &g, sizeof g) == sizeof g) last = g;
    ::close(w.pipe);
    return last;
}

TEST(MultiProcessCrashTest, TwoWritersKilledAtRandomLeaveEachTableAtACompletedGeneration) {
    TempDir dir;
    const std::string prepared = dir.file("prepared.qdb");
    VaultClient::Create(prepared, {"A", "B"});
    const std::string path = dir.file("shared.qdb");
    const int rounds = FullCrashTests() ? 200 : 12;
    std::mt19937 rng(77);
    int kills = 0;
    // A writer's eight generations take 70 to 80 write calls (pages with
    // adjacent numbers go out in one call), so most writers die somewhere in
    // their work and a few finish.
    for (int round = 0; round < rounds; ++round) {
        const int64_t killA = std::uniform_int_distribution<int64_t>(1, 90)(rng);
        const int64_t killB = std::uniform_int_distribution<int64_t>(1, 90)(rng);
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", A killed before write " << killA << ", B before " << killB);
        std::filesystem::copy_file(prepared, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(path + "-journal");
        Writer a = StartWriter(path, "A", killA);
        Writer b = StartWriter(path, "B", killB);
        bool killedA = false, killedB = false;
        const int doneA = Finish(a, killedA);
        const int doneB = Finish(b, killedB);
        kills += killedA + killedB;
        for (const auto& [table, done] : {std::pair<std::string, int>{"A", doneA}, {"B", doneB}}) {
            SCOPED_TRACE(table);
            VaultClient reader(path, VaultOptions(), table);
            const VaultModel found = reader.Read();
            const VaultModel last = ModelAfter(OpsUpTo(done), size_t(-1));
            if (found != last) {
                EXPECT_EQ(Difference(ModelAfter(OpsUpTo(done + 1), size_t(-1)), found), "")
                    << "neither generation " << done << " nor " << done + 1;
            }
            if (table == "B") {
                EXPECT_EQ(reader.Check(), "");
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(kills, rounds / 2);  // writers died at every stage of their work
}

}  // namespace
