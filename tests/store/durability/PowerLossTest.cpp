// Power loss: the writes and syncs of one flushed commit are recorded, then
// replayed onto the files as they were before it, cut off at every point of
// the record. At a cut, each write that a later sync of its file made
// durable is on disk; every other write (in 4 KiB pieces, so that a large
// write can be torn) may or may not have reached it — every combination is
// tried for small sets, a random sample of them for large ones. Each result
// must open as the last completed commit or as the new one, with a clean
// check; a cut after the commit returned must give the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/TestSupport.h"
#include "store/FaultyFileIO.h"
#include "store/durability/VaultWorkload.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Event = FaultyFileIO::Event;

TempDir& Prepared() {
    static TempDir dir;
    return dir;
}

std::vector<uint8_t> ReadIfThere(const std::string& path) {
    return std::filesystem::exists(path) ? readFile(path) : std::vector<uint8_t>();
}

// Writes split into pieces of at most 4 KiB, so that a piece can be lost alone.
std::vector<Event> Pieces(const std::vector<Event>& events) {
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.kind != Event::Kind::Write || e.bytes.size() <= 4096) {
            out.push_back(e);
            continue;
        }
        for (size_t at = 0; at < e.bytes.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, e.bytes.size() - at);
            out.push_back({Event::Kind::Write, e.path, e.offset + int64_t(at),
                           std::vector<uint8_t>(e.bytes.begin() + at, e.bytes.begin() + at + n)});
        }
    }
    return out;
}

void Apply(std::vector<uint8_t>& image, const Event& e) {
    if (e.kind == Event::Kind::Size) {
        image.resize(size_t(e.offset));
    } else if (e.kind == Event::Kind::Write) {
        if (image.size() < e.offset + e.bytes.size()) image.resize(e.offset + e.bytes.size());
        std::copy(e.bytes.begin(), e.bytes.end(), image.begin() + e.offset);
    }
}

struct Scenario {
    const char* name;
    int changes;  // changes of generation 4 in the commit; 0: all of them
};

class PowerLossTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerLossTest, EveryCombinationOfUnsyncedWritesOpensAsTheLastOrTheNewCommit) {
    const int prefixGens = 3;
    const std::vector<VaultOp> ops = OpsUpTo(prefixGens + 1);
    const size_t before = OpsUpTo(prefixGens).size();
    const size_t after = GetParam().changes ? before + size_t(GetParam().changes) : ops.size();
    TempDir dir;
    const std::string db = dir.file("power.qdb");
    const std::string journal = db + "-journal";
    CopyPrepared(db, prefixGens, Prepared().path().string());

    // Record the flushed commit.
    FaultyFileIO io;
    std::vector<uint8_t> baseDb, baseJournal;
    {
        VaultClient client(db, VaultOptions(&io));
        client.Begin();
        for (size_t i = before; i < after; ++i) client.Apply(ops[i]);
        baseDb = readFile(db);
        baseJournal = ReadIfThere(journal);
        io.Record(true);
        client.Commit(true);
        io.Record(false);
    }
    const std::vector<Event> events = Pieces(io.Events());
    const VaultModel last = ModelAfter(ops, before);
    const VaultModel next = ModelAfter(ops, after);

    const size_t exhaustive = FullCrashTests() ? 14 : 6;
    const size_t sample = FullCrashTests() ? 400 : 8;
    std::mt19937 rng(20240611);
    const std::string work = dir.file("replay.qdb");
    int cases = 0;
    for (size_t cut = 0; cut <= events.size(); ++cut) {
        // Durable: followed, before the cut, by a sync of its file.
        std::vector<bool> durable(cut, false);
        std::vector<size_t> undecided;
        for (size_t i = 0; i < cut; ++i) {
            if (events[i].kind != Event::Kind::Write) {
                durable[i] = true;  // size changes are taken as done
                continue;
            }
            for (size_t j = i + 1; j < cut && !durable[i]; ++j) {
                durable[i] = events[j].kind == Event::Kind::Sync && events[j].path == events[i].path;
            }
            if (!durable[i]) undecided.push_back(i);
        }
        std::vector<uint64_t> masks;
        if (undecided.size() <= exhaustive) {
            for (uint64_t m = 0; m < (uint64_t(1) << undecided.size()); ++m) masks.push_back(m);
        } else {
            masks = {0, ~uint64_t(0)};
            for (size_t k = 0; k < sample; ++k) masks.push_back(rng());
        }
        for (uint64_t mask : masks) {
            SCOPED_TRACE(::testing::Message()
                         << "cut after " << cut << " of " << events.size() << " events, mask " << mask
                         << " over " << undecided.size() << " unsynced writes");
            std::vector<uint8_t> dbImage = baseDb, journalImage = baseJournal;
            for (size_t i = 0, u = 0; i < cut; ++i) {
                bool arrived = durable[i];
                if (!arrived && events[i].kind == Event::Kind::Write) arrived = (mask >> (u++ % 64)) & 1;
                if (arrived) Apply(events[i].path == db ? dbImage : journalImage, events[i]);
            }
            writeFile(work, dbImage);
            std::filesystem::remove(work + "-journal");
            if (!journalImage.empty()) writeFile(work + "-journal", journalImage);
            VaultClient reader(work, VaultOptions());
            const VaultModel found = reader.Read();
            if (cut == events.size() || found != last) {
                EXPECT_EQ(Difference(next, found), "")
                    << (cut == events.size() ? "the commit had returned" : "");
            }
            EXPECT_EQ(reader.Check(), "");
            ++cases;
            if (HasFailure()) return;
        }
    }
    RecordProperty("cases", cases);
    EXPECT_GT(cases, int(events.size()));
}

INSTANTIATE_TEST_SUITE_P(Commits, PowerLossTest,
                         ::testing::Values(Scenario{"OneInsert", 1}, Scenario{"WholeGeneration", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
