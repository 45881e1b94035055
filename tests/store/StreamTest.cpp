// The stream classes: the shared stream contract over every kind, copying
// with progress, the checked helpers, file specifics and the temporary
// stream's private spill file.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "store/QDBExcept.h"
#include "store/QDBStreams.h"

using namespace qdb;

namespace {

// Unlike the fixture's helper, the whole message must match exactly. An action that returns
// normally is a failure, and exceptions of other types pass through to the test.
void ExpectError(const std::function<void()>& action, int code, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected error " << code;
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), code);
        EXPECT_EQ(e.Message(), message);
    }
}

// A linear congruential sequence: the same seed always yields the same bytes, and each byte is
// bits 16 to 23 of the state. With seed 1 the first state is 1103527590; shifted right by 16 that
// is 16838, whose low byte is 198.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Sizes the buffer from GetSize, rewinds and reads in one call, so one Read must return the whole
// content. The position is left at the end, and for an empty stream Read is never called.
std::vector<uint8_t> ReadAll(TQDBStream& s) {
    std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    if (!out.empty()) {
        EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.GetSize());
    }
    return out;
}

// Descriptors this process holds, with what they point at.
std::map<int, std::string> OpenFiles() {
    std::map<int, std::string> files;
    // Linux only: each entry of /proc/self/fd is named by its descriptor number and links to what
    // it points at. Entries whose link cannot be read are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) files[std::stoi(entry.path().filename().string())] = target.string();
    }
    return files;
}

// Points the system temporary folder at dir while alive.
class TmpDirOverride {
public:
    // Keeps whether TMPDIR was set at all, apart from its value, so that the destructor can either
    // restore it or unset it.
    explicit TmpDirOverride(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        if (old) m_old = old;
        m_had = old != nullptr;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirOverride() {
        if (m_had) {
            setenv("TMPDIR", m_old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::string m_old;
    bool m_had = false;
};

// --- the contract every stream kind keeps -----------------------------------

struct StreamKind {
    const char* name;
    // Builds a fresh stream of this kind, placing any file inside the given folder.
    std::function<std::unique_ptr<TQDBStream>(const qdbtest::TempDir&)> make;
};

class EveryStream : public ::testing::TestWithParam<StreamKind> {
protected:
    qdbtest::TempDir dir;
    // Initialised when the fixture is built. Because dir is declared first, the folder exists
    // before the stream is made and outlives it.
    std::unique_ptr<TQDBStream> stream = GetParam().make(dir);
};

// The Temporary kind passes false, which leaves spilling to a file allowed, as the temporary
// stream tests below show.
const StreamKind kKinds[] = {
    {"Memory", [](const qdbtest::TempDir&) { return std::unique_ptr<TQDBStream>(new TQDBMemoryStream); }},
    {"File", [](const qdbtest::TempDir& d) { return std::unique_ptr<TQDBStream>(TQDBFileStream::Create(d.file("f"), false)); }},
    {"TemporaryFile",
     [](const qdbtest::TempDir& d) { return std::unique_ptr<TQDBStream>(TQDBFileStream::CreateTemporary(d.path().string())); }},
    {"Temporary", [](const qdbtest::TempDir&) { return std::unique_ptr<TQDBStream>(new TQDBTemporaryStream(false)); }},
};

TEST_P(EveryStream, ReadsWritesAndSeeks) {
    TQDBStream& s = *stream;
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Write("hello world", 11), 11);
    EXPECT_EQ(s.GetPosition(), 11);
    char buf[16] = {};
    // Returns 0 at the end. From here on, Seek returns the new position: 11 - 5 = 6, and after
    // reading five bytes, 11 - 6 = 5.
    EXPECT_EQ(s.Read(buf, 5), 0);  // at the end
    EXPECT_EQ(s.Seek(-5, kSeekFromEnd), 6);
    EXPECT_EQ(s.Read(buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(s.Seek(-6, kSeekFromCurrent), 5);
    // Overwrites the space at offset 5 in place, so the size stays 11.
    EXPECT_EQ(s.Write("_", 1), 1);
    EXPECT_EQ(s.Seek(-1, kSeekFromBeginning), -1);  // refused, position kept
    // 7 is not a known origin, so the call is refused like a negative target.
    EXPECT_EQ(s.Seek(1, 7), -1);
    EXPECT_EQ(s.GetPosition(), 6);
    auto all = ReadAll(s);
    EXPECT_EQ(std::string(all.begin(), all.end()), "hello_world");
}

TEST_P(EveryStream, GapsAndGrowthReadAsZerosAndShrinkClampsThePosition) {
    TQDBStream& s = *stream;
    s.Write("ab", 2);
    // The write at 5 leaves bytes 2 to 4 as zeros, giving a size of 6. Growing to 8 then adds two
    // more zeros.
    s.SetPosition(5);  // beyond the end
    s.Write("c", 1);
    EXPECT_EQ(s.GetSize(), 6);
    s.SetSize(8);
    auto all = ReadAll(s);
    EXPECT_EQ(all, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'c', 0, 0}));
    s.SetPosition(7);
    // The position 7 lies past the new end, so it is pulled back to 3.
    s.SetSize(3);
    EXPECT_EQ(s.GetPosition(), 3);
    s.SetPosition(1);
    s.SetSize(2);
    EXPECT_EQ(s.GetPosition(), 1);  // still inside: kept
    // Bytes cut off and grown back do not come back.
    s.SetSize(6);
    all = ReadAll(s);
    EXPECT_EQ(all, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    s.SetSize(0);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST_P(EveryStream, CopiesBothWaysInPiecesWithProgressAndRestoresPositions) {
    TQDBStream& s = *stream;
    const auto data = Pattern(250000);
    s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(1234);

    TQDBMemoryStream target;
    target.Write("head", 4);
    std::vector<double> progress;
    s.SetProgressCallback([&](double p) { progress.push_back(p); });
    s.CopyToStream(target);
    // The copy starts from offset 0 whatever the position. The values imply blocks of 102400
    // bytes: 102400/250000 is 40.96%, then 81.92%, then the last 45200 bytes reach 100, and one
    // more 100 is reported when the copy finishes.
    EXPECT_EQ(progress, (std::vector<double>{0, 40.96, 81.92, 100, 100}));
    EXPECT_EQ(s.GetPosition(), 1234);
    // The copy is appended after "head" at the target's position, and both positions are restored
    // afterwards.
    EXPECT_EQ(target.GetPosition(), 4);
    auto copied = ReadAll(target);
    ASSERT_EQ(copied.size(), 4 + data.size());
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + 4, copied.end()), data);

    // Back again: a slice of the target replaces this stream's content.
    progress.clear();
    s.SetCopyBlockSize(1000);
    target.SetPosition(99);
    // The arguments are the source, a count and the source offset: 2500 bytes from offset 104,
    // which is data[100] after the 4-byte head. With 1000-byte blocks the progress goes 40, 80 and
    // then 100 for the last 500 bytes. The result replaces this stream's content and leaves it
    // positioned at 0.
    s.CopyFromStream(target, 2500, 4 + 100);
    EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));
    EXPECT_EQ(target.GetPosition(), 99);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(data.begin() + 100, data.begin() + 2600));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryStream, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// --- copying and checked helpers --------------------------------------------

TEST(StreamCopy, EmptyStreamReportsZeroAndHundredAndCopiesNothing) {
    TQDBMemoryStream empty, target;
    target.Write("x", 1);
    std::vector<double> progress;
    empty.SetProgressCallback([&](double p) { progress.push_back(p); });
    empty.CopyToStream(target);
    // With nothing to copy, only the first and the final reports are made.
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
    EXPECT_EQ(target.GetSize(), 1);
}

TEST(StreamCopy, FailuresRaiseTheirMessages) {
    qdbtest::TempDir dir;
    TQDBMemoryStream source;
    source.Write("0123456789", 10);

    TQDBMemoryStream sink;
    source.SetCopyBlockSize(0);
    ExpectError([&] { source.CopyToStream(sink); }, 10418,
                "Stream block size = 0 is not allowed - Native error: 10418");
    source.SetCopyBlockSize(kDefaultCopyBlockSize);
    sink.SetCopyBlockSize(0);
    ExpectError([&] { sink.CopyFromStream(source, 1, 0); }, 10419,
                "Stream block size = 0 is not allowed - Native error: 10419");
    sink.SetCopyBlockSize(4);
    // 8 bytes from offset 4 of a 10-byte source: the first 4-byte block succeeds. The second, at
    // offset 8, gets only 2 bytes, and the message reports where that read began.
    ExpectError([&] { sink.CopyFromStream(source, 8, 4); }, 10148,
                "Cannot read from stream. Position = 8, Stream size = 10, Block size = 4, Bytes Read = 2 - Native "
                "error: 10148");
    // A negative count shows up in the message as the block size, with nothing read.
    ExpectError([&] { sink.CopyFromStream(source, -1, 0); }, 10148,
                "Cannot read from stream. Position = 0, Stream size = 10, Block size = -1, Bytes Read = 0 - Native "
                "error: 10148");

    // A read-only file takes no bytes.
    qdbtest::writeFile(dir.file("ro"), {});
    auto readOnly = TQDBFileStream::Open(dir.file("ro"), TQDBFileOpenMode::Read);
    // The source is only 10 bytes, so a single 10-byte block is attempted, and the read-only file
    // accepts none of it.
    ExpectError([&] { source.CopyToStream(*readOnly); }, 10147,
                "Cannot write to stream. Position = 0, Stream size = 0, Block size = 10, Bytes Write = 0 - Native "
                "error: 10147");
    EXPECT_EQ(source.GetPosition(), 10);  // restored after the failure
}

TEST(StreamHelpers, CheckedCallsRaiseWithTheCallersCode) {
    TQDBMemoryStream s;
    s.Write("abc", 3);
    char buf[8];
    // The second argument is the native code that is raised on failure, so each caller picks its
    // own code.
    s.SetPositionChecked(1, 1);
    s.ReadExact(buf, 2, 1);
    EXPECT_EQ(std::string(buf, 2), "bc");
    // Refused; the message gives the current position and size, which are 3 and 3 after the write.
    ExpectError([&] { s.SetPositionChecked(-4, 10079); }, 10079,
                "Cannot set stream position to -4. Position = 3, Size = 3 - Native error: 10079");
    s.SetPosition(1);
    // Only 2 of the 5 bytes exist past position 1, so ReadExact raises where Read would have
    // returned 2.
    ExpectError([&] { s.ReadExact(buf, 5, 10086); }, 10086,
                "Cannot read from stream. Position = 1, Stream size = 3, Block size = 5, Bytes Read = 2 - Native "
                "error: 10086");
}

// --- memory stream ----------------------------------------------------------

TEST(MemoryStream, CapacityDoublesTheNeedAndSizeZeroFreesTheBuffer) {
    // The process-wide manager counts the bytes of live buffers, so the net change shows that each
    // regrowth frees the old buffer.
    auto& mm = TQDBMemoryManager::Instance();
    const int64_t before = mm.BytesInUse();
    TQDBMemoryStream s;
    // No buffer exists until the first write.
    EXPECT_EQ(s.data(), nullptr);
    s.Write("0123456789", 10);
    // Capacity becomes twice what is needed: 10 gives 20, 21 gives 42, and SetSize(100) gives 200.
    EXPECT_EQ(s.Capacity(), 20);
    s.Write("0123456789", 10);  // needs 20: fits
    EXPECT_EQ(s.Capacity(), 20);
    s.Write("x", 1);
    EXPECT_EQ(s.Capacity(), 42);
    s.SetSize(100);
    EXPECT_EQ(s.Capacity(), 200);
    EXPECT_EQ(mm.BytesInUse(), before + 200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 3), "012");
    s.SetSize(0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(mm.BytesInUse(), before);
}

// --- file stream ------------------------------------------------------------

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
    qdbtest::TempDir dir;
    const std::string missing = dir.file("missing");
    // The mode appears in the message as a number; ReadWrite prints as 2.
    ExpectError([&] { TQDBFileStream::Open(missing, TQDBFileOpenMode::ReadWrite); }, 10105,
                "Cannot open file. FileName = " + missing + ", Mode = 2 - Native error: 10105");
    const std::string noFolder = dir.file("no/such/file");
    ExpectError([&] { TQDBFileStream::Create(noFolder, false); }, 10104,
                "Cannot create file. FileName = " + noFolder + " - Native error: 10104");
    // A folder that does not exist makes CreateTemporary fail with the same code as Create, naming
    // that folder.
    ExpectError([&] { TQDBFileStream::CreateTemporary(dir.file("no")); }, 10104,
                "Cannot create file. FileName = " + dir.file("no") + " - Native error: 10104");
}

TEST(FileStream, CreateReplacesAndOpenKeeps) {
    qdbtest::TempDir dir;
    const std::string name = dir.file("data");
    qdbtest::writeFile(name, {1, 2, 3, 4});
    {
        auto existing = TQDBFileStream::Open(name, TQDBFileOpenMode::ReadWrite);
        EXPECT_EQ(existing->GetSize(), 4);
        EXPECT_EQ(existing->Mode(), TQDBFileOpenMode::ReadWrite);
        EXPECT_EQ(existing->FileName(), name);
        existing->SetPosition(4);
        // Writing at the old end extends the opened file without truncating it.
        existing->Write("\x05", 1);
    }
    EXPECT_EQ(qdbtest::readFile(name), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    {
        // Create with false truncates the existing file to zero length.
        auto fresh = TQDBFileStream::Create(name, false);
        EXPECT_EQ(fresh->GetSize(), 0);
        fresh->Write("ab", 2);
    }
    EXPECT_EQ(qdbtest::readFile(name), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(FileStream, TemporaryFileHasNoNameAndIsPrivate) {
    qdbtest::TempDir dir;
    const std::string name = dir.file("scratch");
    qdbtest::writeFile(name, {9, 9, 9});  // replaced, not reused
    // With true, the existing named file is removed and a fresh, empty one is used.
    auto temp = TQDBFileStream::Create(name, true);
    EXPECT_TRUE(temp->IsTemporary());
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(temp->GetSize(), 0);
    temp->Write("secret", 6);
    struct stat st;
    ASSERT_EQ(fstat(temp->Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link count of 0 means no directory entry names the file.
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(ReadAll(*temp), (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'}));
}

// --- temporary stream -------------------------------------------------------

TEST(TemporaryStream, SpillsPastOneMebibyteIntoAPrivateNamelessFile) {
    qdbtest::TempDir dir;
    TmpDirOverride tmp(dir.path().string());
    // One byte more than a mebibyte: writing exactly 1048576 bytes still stays in memory.
    const auto data = Pattern(1048577, 7);
    const auto filesBefore = OpenFiles();
    int spillFd = -1;
    {
        TQDBTemporaryStream s(false);
        EXPECT_EQ(s.Write(data.data(), 1048576), 1048576);
        EXPECT_TRUE(s.InMemory());
        EXPECT_EQ(OpenFiles(), filesBefore);
        s.SetPosition(1000);  // the spill keeps the position
        s.SetPosition(1048576);
        // This byte crosses the limit and triggers the spill.
        EXPECT_EQ(s.Write(data.data() + 1048576, 1), 1);
        EXPECT_FALSE(s.InMemory());
        EXPECT_EQ(s.GetSize(), 1048577);
        EXPECT_EQ(s.GetPosition(), 1048577);

        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the spill file must have no name";
        for (const auto& [fd, target] : OpenFiles()) {
            // rfind(prefix, 0) == 0 tests for a leading prefix. On Linux, the link of an unlinked
            // file still begins with its former path.
            if (target.rfind(dir.path().string(), 0) == 0) spillFd = fd;
        }
        ASSERT_NE(spillFd, -1) << "no descriptor into the temporary folder";
        struct stat st;
        ASSERT_EQ(fstat(spillFd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_EQ(st.st_size, 1048577);
        EXPECT_EQ(ReadAll(s), data);
    }
    const auto filesAfter = OpenFiles();
    auto it = filesAfter.find(spillFd);
    // After the stream is destroyed, its descriptor must be either closed or reused for something
    // outside the folder.
    EXPECT_TRUE(it == filesAfter.end() || it->second.rfind(dir.path().string(), 0) != 0)
        << "the spill file outlived its stream";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TemporaryStream, WithTemporaryFilesDisabledStaysInMemory) {
    qdbtest::TempDir dir;
    TmpDirOverride tmp(dir.path().string());
    const auto filesBefore = OpenFiles();
    const auto data = Pattern(5 * 1048576, 3);
    // true forbids temporary files, so 80 writes of 64 KiB each, 5 MiB in all, stay in memory and
    // open no descriptor.
    TQDBTemporaryStream s(true);
    for (size_t at = 0; at < data.size(); at += 65536) s.Write(data.data() + at, 65536);
    EXPECT_TRUE(s.InMemory());
    EXPECT_EQ(OpenFiles(), filesBefore);
    EXPECT_EQ(ReadAll(s), data);
}

TEST(TemporaryStream, FailedSpillKeepsTheContentInMemory) {
    TQDBTemporaryStream s(false);
    const auto data = Pattern(1048576, 5);
    s.Write(data.data(), 1048576);
    // No file can be created in /proc, not even by root.
    const char* saved = std::getenv("TMPDIR");
    std::string savedValue = saved ? saved : "";
    // TMPDIR is changed after the stream exists, so this checks that the folder is looked up when
    // the spill happens.
    ASSERT_EQ(setenv("TMPDIR", "/proc", 1), 0);
    int code = 0;
    try {
        s.Write("x", 1);
    } catch (const EQDBException& e) {
        code = e.NativeError();
    }
    // The old value is restored before the checks, so later writes and other tests see the
    // original folder.
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // 10104 is the same code that a failed file creation raises.
    EXPECT_EQ(code, 10104);
    EXPECT_TRUE(s.InMemory());
    EXPECT_EQ(ReadAll(s), data);
    // Once the folder is usable again, the same stream spills on its next write.
    EXPECT_EQ(s.Write("x", 1), 1);  // and spills once files can be created again
    EXPECT_FALSE(s.InMemory());
}

}  // namespace
