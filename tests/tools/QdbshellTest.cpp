// qdbshell driven as a user would: create, info and check for every
// algorithm, a damaged page reported by check, wrong passwords refused.
#include "common/TestSupport.h"
#include "store/QDBByteIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/wait.h>

using namespace qdbtest;

namespace {

// Result of one run: status stays -1 when popen fails or the child does not exit normally, so a
// crashed shell never reads as success.
struct ShellRun {
    int status = -1;
    std::string out;
};

// The shell is built beside the tests: <build>/tests/tools_tests and
// <build>/tools/qdbshell/qdbshell.
std::string Shell() {
    // /proc/self/exe is the running test binary, so the path works on Linux only; going up two
    // folders from its folder reaches the build root.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "qdbshell" / "qdbshell").string();
}

// Runs qdbshell with the arguments and the password in the environment;
// standard error is captured with standard output.
ShellRun Qdbshell(const std::string& args, const std::string& password = "") {
    // env -u drops any QDB_PASSWORD inherited from the caller, so an empty password argument
    // really means that no password is given, which the unencrypted-database test depends on.
    std::string cmd = "env -u QDB_PASSWORD ";
    if (!password.empty()) cmd += "QDB_PASSWORD='" + password + "' ";
    // Standard input is /dev/null, so the shell never sees a terminal; the passwd test relies on
    // this to get its refusal.
    cmd += Shell() + " " + args + " 2>&1 </dev/null";
    ShellRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the child and returns its wait status; only a normal exit gives an exit
    // code.
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The parameter is the encryption algorithm number passed to --algorithm.
class QdbshellAlgorithmTest : public ::testing::TestWithParam<int> {};

// Create, info and check each run as a separate shell process, so each step reads the file back
// from disk.
TEST_P(QdbshellAlgorithmTest, CreateInfoAndCheck) {
    TempDir dir;
    const std::string file = dir.file("db.qdb");
    const std::string alg = std::to_string(GetParam());
    ShellRun created = Qdbshell("create " + file + " --algorithm " + alg, "s3cret");
    ASSERT_EQ(created.status, 0) << created.out;
    // The same byte count is expected for all eight algorithms, so the choice of algorithm does
    // not change the created file's size.
    EXPECT_EQ(readFile(file).size(), 24956u);

    ShellRun info = Qdbshell("info " + file, "s3cret");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("page_count: 6\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("encrypted: yes\n"), std::string::npos);
    EXPECT_NE(info.out.find("algorithm: " + alg + " ("), std::string::npos);
    EXPECT_NE(info.out.find("tables: 0\n"), std::string::npos);

    ShellRun check = Qdbshell("check " + file, "s3cret");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("defects: 0"), std::string::npos) << check.out;

    // The password differs in one character; the shell refuses with exit code 2 and not 1, so a
    // wrong password is not reported as a defect.
    ShellRun wrong = Qdbshell("check " + file, "s3cre7");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("Cannot open database because incorrect password - Native error: 30445"),
              std::string::npos)
        << wrong.out;
}

// Range(0, 8) excludes its end and yields 0 to 7, the same range that the bad-argument case for
// "--algorithm 8" rejects.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, QdbshellAlgorithmTest, ::testing::Range(0, 8));

// Exit code 1 means check ran and found defects, apart from the 2 used for errors that stop it.
TEST(Qdbshell, CheckReportsDamagedPagesAndMaps) {
    TempDir dir;
    const std::string file = dir.file("db.qdb");
    ASSERT_EQ(Qdbshell("create " + file, "pw").status, 0);
    // A changed byte in the table list's page (4), and page 3 marked free in
    // the first PFS page.
    std::vector<uint8_t> bytes = readFile(file);
    // XOR with 0x10 flips one bit, so the byte always differs from the original, whatever it held;
    // the bytes were read before either patch.
    patchFile(file, 380 + 4 * 4096 + 40 + 50, {static_cast<uint8_t>(bytes[380 + 4 * 4096 + 40 + 50] ^ 0x10)});
    // The AND clears a single bit and leaves the rest of the byte as it was; check then reports
    // that page 3 belongs to a chain but is not marked used.
    patchFile(file, 380 + 40, {static_cast<uint8_t>(bytes[380 + 40] & ~0x08)});
    ShellRun check = Qdbshell("check " + file, "pw");
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("page 4: Decrypt page error. Check CRC failed. PageNo: 4"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("page 3: active sessions file: chain page is not marked used"), std::string::npos)
        << check.out;
}

// No password is passed, so QDB_PASSWORD is unset and the file is created unencrypted, as
// "encrypted: no" confirms.
TEST(Qdbshell, UnencryptedDatabasesAndBadArguments) {
    TempDir dir;
    const std::string file = dir.file("plain.qdb");
    // Non-default page size, extent and connection limit, each read back by info below.
    ShellRun created = Qdbshell("create " + file + " --page-size 8192 --extent 4 --max-connections 20");
    ASSERT_EQ(created.status, 0) << created.out;
    ShellRun info = Qdbshell("info " + file);
    EXPECT_NE(info.out.find("encrypted: no\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page_size: 8192\n"), std::string::npos);
    EXPECT_NE(info.out.find("pages_per_extent: 4\n"), std::string::npos);
    EXPECT_NE(info.out.find("max_connections: 20\n"), std::string::npos);
    EXPECT_EQ(Qdbshell("check " + file).status, 0);

    // Each case pairs arguments with a piece of text that the merged output must contain.
    struct Case {
        const char* args;
        const char* text;
    };
    const Case cases[] = {
        {"create x.qdb --algorithm 8", "--algorithm must be a number from 0 to 7"},
        {"frobnicate x.qdb", "unknown command frobnicate"},
        {"info", "needs exactly one FILE"},
        {"info /nonexistent/x.qdb", "Cannot open file:'/nonexistent/x.qdb'"},
    };
    // Every bad argument, unknown command, missing FILE or unopenable file must end with exit code
    // 2.
    for (const auto& c : cases) {
        ShellRun r = Qdbshell(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
    // The password file is read; a missing one is an error.
    writeFile(dir.file("pw.txt"), {'k', 'e', 'y', '\n'});
    const std::string enc = dir.file("enc.qdb");
    ASSERT_EQ(Qdbshell("create " + enc + " --password-file " + dir.file("pw.txt")).status, 0);
    EXPECT_EQ(Qdbshell("check " + enc, "key").status, 0);
    // Without QDB_PASSWORD, a password file that does not exist is an error (2), not a failed
    // check (1).
    EXPECT_EQ(Qdbshell("check " + enc + " --password-file " + dir.file("missing.txt")).status, 2);
}

}  // namespace

#include "store/FaultyFileIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBTableData.h"
#include "tables/QDBVariant.h"
#include "store/QDBCompression.h"

namespace {

using namespace qdb;

// A table of two records with a memo, written through the engine; the memo
// and the BLOB field use the given compression.
void MakeTable(const std::string& file, uint8_t algorithm = 0, uint8_t mode = 0) {
    // The database is created first and then opened as a separate object that builds the table.
    TQDBDiskDatabaseData::CreateDatabase(file, TQDBPassword{"pw", 0});
    TQDBPassword pw{"pw", 0};
    TQDBDiskDatabaseData db(file, pw);
    // The session id ties the client below to this database and is unregistered at the end.
    int32_t session = db.RegisterSession(false);
    TQDBFieldDefs fields;
    fields.AddField("ID", TQDBDeclaredType::AutoInc);
    fields.AddField("Name", TQDBDeclaredType::String, 30);
    fields.AddField("Notes", TQDBDeclaredType::Memo);
    fields.AddField("Picture", TQDBDeclaredType::Blob);
    // Fields are numbered from 0, so 2 and 3 are Notes and Picture, the two BLOB-stored fields
    // that take the compression.
    for (int32_t i : {2, 3}) {
        fields.Field(i).BlobCompressionAlgorithm = algorithm;
        fields.Field(i).BlobCompressionMode = mode;
    }
    TQDBIndexDefs indexes;
    // An index on Name, used by "dump --index"; its order is the reverse of the insertion order.
    TQDBIndexDef& byName = indexes.AddIndex();
    byName.SetName("ByName");
    byName.Columns.push_back({"Name"});
    // The table must exist before TableObject can return it.
    db.CreateTable("People", fields, indexes, TQDBConstraintDefs());
    TQDBSessionClient client(session);
    TQDBTableData& t = db.TableObject("People");
    t.Open(client);
    // Zoe is inserted before Adam, so physical order and name order differ.
    for (const char* name : {"Zoe", "Adam"}) {
        // Each record gets a fresh buffer of the layout's in-memory record size.
        std::vector<uint8_t> r(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        t.PrepareRecordBuffer(r.data(), true);
        TQDBVariant v(TQDBStorageType::String);
        v.SetAnsiString(name);
        // The name goes into slot 1 at that slot's offset, limited to its size.
        v.WriteToBuffer(r.data() + t.Layout().Slot(1).memoryOffset, t.Layout().Slot(1).memorySize);
        // Clears field 1's null flag so the written name counts as a value.
        SetFieldNull(r.data(), 1, false);
        // The tab checks that dump escapes it as backslash-t instead of breaking the tab-separated
        // columns.
        std::string notes = std::string("notes of ") + name + "\twith a tab";
        auto memo = t.OpenBlobStream(client, r.data(), 2, true);
        memo->Stream().Write(notes.data(), static_cast<int64_t>(notes.size()));
        // Saving after the write stores the stream into the record buffer before insertion.
        t.SaveBlobStream(r.data(), *memo);
        auto picture = t.OpenBlobStream(client, r.data(), 3, true);
        // Five thousand equal bytes; dump prints the BLOB as its length, 5000.
        std::vector<uint8_t> pixels(5000, 7);
        picture->Stream().Write(pixels.data(), 5000);
        t.SaveBlobStream(r.data(), *picture);
        // Autoinc values are filled before the insert, giving Zoe 1 and Adam 2, the IDs that dump
        // prints.
        t.FillAutoincFields(client, r.data());
        TQDBRecordID id;
        t.InsertRecord(client, r.data(), id);
    }
    // Closes the table and ends the session, so the shell opens a file that no session holds.
    t.Close(client);
    db.UnregisterSession(session);
}

// name is passed to CompressionAlgorithmCode; mode is the BLOB compression mode.
struct Compression {
    const char* name;
    uint8_t mode;
};

// Printed by name, so that the registered test names stay the same from one
// build to the next.
void PrintTo(const Compression& c, std::ostream* os) { *os << c.name; }

// Parameterised by compression, so the same expectations hold with and without compressed BLOBs.
class QdbshellTableTest : public ::testing::TestWithParam<Compression> {};

// With "PPM" (mode 9, the largest model) dump decompresses every value.
TEST_P(QdbshellTableTest, TablesDumpAndCheckOfAWrittenTable) {
    qdbtest::TempDir dir;
    const std::string file = dir.file("people.qdb");
    // Only Notes and Picture get the compression; ID and Name are stored as usual.
    MakeTable(file, CompressionAlgorithmCode(GetParam().name), GetParam().mode);
    ShellRun tables = Qdbshell("tables " + file, "pw");
    EXPECT_EQ(tables.status, 0) << tables.out;
    // One line per table: its name, a tab and the record count.
    EXPECT_EQ(tables.out, "People\t2\n");
    ShellRun physical = Qdbshell("dump " + file + " People", "pw");
    EXPECT_EQ(physical.out,
              "1\tZoe\tnotes of Zoe\\twith a tab\t5000\n"
              "2\tAdam\tnotes of Adam\\twith a tab\t5000\n");
    // "people" and "byname" differ in case from the names that were created, yet both resolve, so
    // table and index lookup ignore case.
    ShellRun byName = Qdbshell("dump " + file + " people --index byname", "pw");
    EXPECT_EQ(byName.out,
              "2\tAdam\tnotes of Adam\\twith a tab\t5000\n"
              "1\tZoe\tnotes of Zoe\\twith a tab\t5000\n");
    ShellRun check = Qdbshell("check " + file, "pw");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("tables: 1, defects: 0"), std::string::npos) << check.out;
    // An unknown index is an error (2), not a defect.
    ShellRun missing = Qdbshell("dump " + file + " People --index Nope", "pw");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("Index 'Nope' not found"), std::string::npos) << missing.out;
}

// The name generator uses the parameter's name, so the tests are named NONE and PPM.
INSTANTIATE_TEST_SUITE_P(Compressions, QdbshellTableTest,
                         ::testing::Values(Compression{"NONE", 0}, Compression{"PPM", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// The files in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    // Only entry names, without the folder.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Sorted, because directory_iterator gives no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

// The dump taken before any change is the reference that every later copy must match.
TEST(Qdbshell, CompactRepairAndPasswdOfAWrittenTable) {
    qdbtest::TempDir dir;
    const std::string file = dir.file("people.qdb");
    const std::string copy = dir.file("copy.qdb");
    MakeTable(file);
    const std::string records = Qdbshell("dump " + file + " People", "pw").out;
    ShellRun compact = Qdbshell("compact " + file + " " + copy, "pw");
    ASSERT_EQ(compact.status, 0) << compact.out;
    // compact writes a new file and names both source and target.
    EXPECT_EQ(compact.out, "compacted: " + file + " -> " + copy + "\n");
    ShellRun check = Qdbshell("check " + copy, "pw");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("tables: 1, defects: 0"), std::string::npos) << check.out;
    EXPECT_EQ(Qdbshell("dump " + copy + " People", "pw").out, records);

    // repair works in place on the copy and must keep the records unchanged.
    ShellRun repair = Qdbshell("repair " + copy, "pw");
    EXPECT_EQ(repair.status, 0) << repair.out;
    EXPECT_EQ(repair.out, "repaired: " + copy + "\n");
    EXPECT_EQ(Qdbshell("dump " + copy + " People", "pw").out, records);

    writeFile(dir.file("new.txt"), {'n', '3', 'w', '\n'});
    // The current password comes from the environment and the new one from the file, whose
    // trailing newline is dropped (see "n3w" below).
    ShellRun passwd = Qdbshell("passwd " + copy + " --new-password-file " + dir.file("new.txt"), "pw");
    EXPECT_EQ(passwd.status, 0) << passwd.out;
    EXPECT_EQ(passwd.out, "password changed: " + copy + "\n");
    // After the change, the old password gets the same refusal as any wrong password.
    ShellRun old = Qdbshell("check " + copy, "pw");
    EXPECT_EQ(old.status, 2);
    EXPECT_NE(old.out.find("Native error: 30445"), std::string::npos) << old.out;
    EXPECT_EQ(Qdbshell("check " + copy, "n3w").status, 0);
    EXPECT_EQ(Qdbshell("dump " + copy + " People", "n3w").out, records);

    // Neither a terminal nor a file for the new password: refused, nothing changes.
    ShellRun noTerminal = Qdbshell("passwd " + copy, "n3w");
    EXPECT_EQ(noTerminal.status, 2);
    EXPECT_NE(noTerminal.out.find("must come from --new-password-file"), std::string::npos) << noTerminal.out;
    // The refused passwd left the password unchanged.
    EXPECT_EQ(Qdbshell("check " + copy, "n3w").status, 0);
    // A target folder that does not exist, a wrong password: errors, no file made.
    ShellRun nowhere = Qdbshell("compact " + file + " " + dir.file("none/x.qdb"), "pw");
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.out.find("Cannot create file"), std::string::npos) << nowhere.out;
    ShellRun wrong = Qdbshell("compact " + file + " " + dir.file("x.qdb"), "bad");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("Native error: 30445"), std::string::npos) << wrong.out;
    // directory_iterator also lists folders, so this list proves that neither x.qdb nor a "none"
    // folder was left behind.
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"copy.qdb", "new.txt", "people.qdb"}));
}

TEST(Qdbshell, InfoShowsAWaitingJournalAndRecoverRollsItBack) {
    qdbtest::TempDir dir;
    const std::string file = dir.file("people.qdb");
    MakeTable(file);
    {
        // A commit that fails after the header and before its page is written.
        qdbtest::FaultyFileIO io;
        TQDBDatabaseStorage storage;
        TQDBOpenOptions options;
        options.IO = &io;
        TQDBPassword pw{"pw", 0};
        storage.Open(file, pw, options);
        // Marking a page dirty gives Commit something to write.
        storage.PageManager().GetPage(1, kSystemDirectoryPage)->Dirty = true;
        // Arms the write failure, so Commit throws partway through, after the header and before
        // the page (see the comment above).
        io.Arm(qdbtest::FaultyFileIO::Op::Write, 3);
        EXPECT_THROW(storage.PageManager().Commit(1), EQDBException);
        // The rollback is only in memory; the journal stays in the file for info to report.
        storage.RollbackSession(1);
    }
    ShellRun info = Qdbshell("info " + file, "pw");
    EXPECT_EQ(info.status, 0) << info.out;
    // State 1 marks an interrupted commit; after recover it is 2 (consistent).
    EXPECT_NE(info.out.find("state: 1 (interrupted commit)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("journal: waiting to be rolled back (commit counter"), std::string::npos)
        << info.out;
    // info does not read the tables while the journal waits.
    EXPECT_NE(info.out.find("tables: not read until the interrupted commit is rolled back\n"),
              std::string::npos);
    ShellRun check = Qdbshell("check " + file, "pw");
    // check opens read-only, so it cannot roll back; it stops with 2 and asks for a write open.
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.out.find("open the database for writing to recover it"), std::string::npos) << check.out;
    ShellRun recover = Qdbshell("recover " + file, "pw");
    EXPECT_EQ(recover.status, 0) << recover.out;
    EXPECT_EQ(recover.out, "rolled back the interrupted commit: " + file + "\n");
    info = Qdbshell("info " + file, "pw");
    EXPECT_NE(info.out.find("state: 2 (consistent)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("journal: none\n"), std::string::npos) << info.out;
    EXPECT_EQ(Qdbshell("check " + file, "pw").status, 0);
    // After the rollback both records are still there.
    EXPECT_EQ(Qdbshell("tables " + file, "pw").out, "People\t2\n");
}

}  // namespace
