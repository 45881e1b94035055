// The bits array beneath the cursor's record bitmap: running count, rank and
// select against a plain model, the walk of FindNext, resizing, the stream
// form and the bit-number errors.
#include <vector>

#include "query/QDBBitsArray.h"
#include "query/QDBCursorErrors.h"
#include "store/QDBStreams.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Checks every answer of the array against the bits it should hold.
void ExpectMatches(const TQDBBitsArray& bits, const std::vector<bool>& model) {
    ASSERT_EQ(bits.Size(), static_cast<int32_t>(model.size()));
    std::vector<int32_t> set;
    for (size_t i = 0; i < model.size(); ++i) {
        if (model[i]) set.push_back(static_cast<int32_t>(i));
    }
    ASSERT_EQ(bits.SetCount(), static_cast<int32_t>(set.size()));
    EXPECT_EQ(bits.CountSetBits(), bits.SetCount());
    int32_t seen = 0;
    for (int32_t i = 0; i < bits.Size(); ++i) {
        EXPECT_EQ(bits.GetBit(i), model[static_cast<size_t>(i)]) << i;
        if (model[static_cast<size_t>(i)]) ++seen;
        EXPECT_EQ(bits.RankOf(i), seen - 1) << i;
    }
    for (size_t n = 0; n < set.size(); ++n) EXPECT_EQ(bits.SelectNth(static_cast<int32_t>(n)), set[n]) << n;
    // Walking forward and backward meets the set bits in order.
    std::vector<int32_t> forward, backward;
    for (int32_t i = bits.FindNext(true, true, 0); i >= 0; i = bits.FindNext(false, true, i)) forward.push_back(i);
    for (int32_t i = bits.FindNext(true, false, 0); i >= 0; i = bits.FindNext(false, false, i)) backward.push_back(i);
    EXPECT_EQ(forward, set);
    EXPECT_EQ(backward, std::vector<int32_t>(set.rbegin(), set.rend()));
}

TEST(CursorBits, CountsRanksAndSelectsFollowEveryChange) {
    TQDBBitsArray bits;
    std::vector<bool> model(37, false);
    bits.SetSize(37);
    for (int32_t i : {0, 3, 8, 9, 15, 16, 17, 36}) {
        bits.SetBit(i, true);
        model[static_cast<size_t>(i)] = true;
    }
    bits.SetBit(3, true);  // no change, no count
    ExpectMatches(bits, model);
    bits.SetBit(16, false);
    model[16] = false;
    ExpectMatches(bits, model);
    EXPECT_EQ(bits.FindFirst(true), 0);
    EXPECT_EQ(bits.FindFirst(false), 1);

    bits.SetSize(12);  // shrinking recounts
    model.resize(12);
    ExpectMatches(bits, model);
    bits.SetAll();
    model.assign(12, true);
    ExpectMatches(bits, model);
    bits.SetSize(20);  // growing adds clear bits, also after SetAll
    model.resize(20, false);
    ExpectMatches(bits, model);

    TQDBMemoryStream stream;
    bits.SaveToStream(stream);
    EXPECT_EQ(stream.GetSize(), 4 + 4 + 3);
    stream.SetPosition(0);
    TQDBBitsArray loaded;
    loaded.LoadFromStream(stream);
    ExpectMatches(loaded, model);
    bits.SetSize(0);
    EXPECT_EQ(bits.SetCount(), 0);
}

TEST(CursorBits, PositionsOutsideTheBitsAreErrors) {
    TQDBBitsArray bits;
    EXPECT_EQ(bits.FindNext(true, true, 0), -1);  // empty: nothing from either end
    EXPECT_EQ(bits.FindNext(true, false, 0), -1);
    bits.SetSize(10);
    bits.SetBit(4, true);
    ExpectQDBError([&] { bits.GetBit(10); }, kErrBitGet, "Invalid bit no = 10, number of bits = 10");
    ExpectQDBError([&] { bits.SetBit(-1, true); }, kErrBitSet, "Invalid bit no = -1, number of bits = 10");
    ExpectQDBError([&] { bits.RankOf(10); }, kErrBitRank, "Invalid bit no = 10, number of bits = 10");
    ExpectQDBError([&] { bits.SelectNth(1); }, kErrBitSelect, "Invalid bit no = 1, number of bits = 1");
    EXPECT_EQ(bits.FindNext(false, true, 4), -1);
    EXPECT_EQ(bits.FindNext(false, false, 4), -1);

    // A stream whose counts do not hold together.
    TQDBMemoryStream stream;
    const int32_t header[2] = {8, 9};  // nine set bits out of eight
    stream.WriteExact(header, sizeof header, 10147);
    stream.WriteExact("\xff", 1, 10147);
    stream.SetPosition(0);
    ExpectQDBError([&] { bits.LoadFromStream(stream); }, kErrBitsArrayStream,
                   "Invalid bits array in stream. Size = 8, SetCount = 9");
    EXPECT_EQ(bits.Size(), 10);  // left as it was
}

}  // namespace
