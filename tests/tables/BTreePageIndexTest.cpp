// Page indexes: page number -> 16-bit value trees on small (128-byte) pages,
// so that a few hundred entries already make a tree of three or four levels.
// Checked against a std::map model under random changes, plus root splits
// under a fixed root page, emptying to one root leaf, the free-room search,
// hand-broken pages and the integrity check.
#include <map>
#include <random>
#include <vector>

#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/StoreFixtures.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBBTreePage.h"
#include "tables/QDBBTreePageIndex.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Every call in this file passes this same session number, so the raw page reads and hand patches
// below go through the same session as the index under test.
constexpr int32_t kSession = 1;

// The raw header of an index page, read straight from its bytes.
struct RawPage {
    // Filled only by raw(); in a default RawPage pageNo stays -1 and both vectors stay empty.
    int32_t pageNo = -1;
    bool root = false;
    bool leaf = false;
    // Leaf sibling links. -1 ends the chain on either side: leaves() stops on it, and the split
    // test expects it at the outer ends.
    int32_t prev = -1;
    int32_t next = -1;
    int32_t keySize = 0;
    // The stored entry count, taken as is: raw() reads exactly this many entries after the header.
    int32_t count = 0;
    std::vector<int32_t> keys;      // page numbers (first 4 bytes of each entry)
    std::vector<int32_t> children;  // node entries only
};

// Each test starts from a newly created database with 128-byte pages, so a handful of entries
// already splits a page.
class BTreePageIndexTest : public DatabaseFixture {
protected:
    void SetUp() override {
        TQDBDatabaseSettings settings;
        // The tests below rely on a root leaf taking 11 entries and splitting on the twelfth, and
        // on the "at most 11 fit" limit in the damaged-header messages.
        settings.PageSize = 128;  // 88 data bytes: 11 leaf entries, 8 node entries
        create("pw", 0, settings);
    }
    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }

    // Decodes a page without going through the index. The header fields are read little-endian at
    // their fixed offsets. Then count entries follow the header, with a stride of 6 bytes on
    // leaves and 8 on nodes. In a node entry the child page number sits in the 4 bytes after the
    // key.
    RawPage raw(int32_t pageNo) {
        TQDBPageHandle h = pm().GetPage(kSession, pageNo);
        const uint8_t* d = h->Data();
        RawPage p;
        p.pageNo = pageNo;
        p.root = d[kBTreeRootFlagOffset] != 0;
        p.leaf = d[kBTreeLeafFlagOffset] != 0;
        p.prev = LoadLE<int32_t>(d + kBTreePrevPageOffset);
        p.next = LoadLE<int32_t>(d + kBTreeNextPageOffset);
        p.keySize = LoadLE<uint16_t>(d + kBTreeKeySizeOffset);
        p.count = LoadLE<int32_t>(d + kBTreeEntryCountOffset);
        // Leaf entries hold the 4-byte page number and a 2-byte value; node entries hold the page
        // number and a 4-byte child.
        const int size = p.leaf ? 6 : 8;
        for (int i = 0; i < p.count; ++i) {
            const uint8_t* e = d + kBTreeHeaderSize + i * size;
            p.keys.push_back(LoadLE<int32_t>(e));
            if (!p.leaf) p.children.push_back(LoadLE<int32_t>(e + 4));
        }
        return p;
    }
    // Writes one little-endian field straight into a page to break it by hand. The handle is
    // marked dirty before the write, so the change counts as a modification of the page.
    template <typename T>
    void patch(int32_t pageNo, int offset, T value) {
        TQDBPageHandle h = pm().GetPage(kSession, pageNo);
        h.MarkDirty();
        StoreLE<T>(h->Data() + offset, value);
    }
    // Leaves from the leftmost one along the next links.
    std::vector<RawPage> leaves(int32_t root) {
        // Descends along first children to the leftmost leaf, then follows next links until -1.
        // The 10000 cap ends the walk if a damaged next link forms a cycle.
        int32_t pageNo = root;
        while (!raw(pageNo).leaf) pageNo = raw(pageNo).children.front();
        std::vector<RawPage> out;
        for (; pageNo != -1 && out.size() < 10000; pageNo = out.back().next) out.push_back(raw(pageNo));
        return out;
    }
    // Counts levels along first children: a root that is still a leaf has depth 1, and a root over
    // leaves has depth 2.
    int depth(int32_t root) {
        int d = 1;
        for (int32_t p = root; !raw(p).leaf; p = raw(p).children.front()) ++d;
        return d;
    }
    // Collects every entry in ascending page order. First yields the smallest entry. Each Next
    // takes the current page number in pageNo and replaces it with the following one, and the loop
    // ends when Next returns false.
    std::map<int32_t, uint16_t> contents(TQDBBTreePageIndex& index) {
        std::map<int32_t, uint16_t> out;
        int32_t pageNo = 0;
        uint16_t value = 0;
        for (bool more = index.First(kSession, pageNo, value); more;
             more = index.Next(kSession, pageNo, value))
            out[pageNo] = value;
        return out;
    }
};

TEST_F(BTreePageIndexTest, AscendingInsertsSplitTheRootUnderItsPageNumber) {
    TQDBBTreeRecordPageIndex index(pm());
    index.CreateRoot(kSession);
    const int32_t root = index.RootPage();
    // Eleven entries fill the root leaf exactly, so it must still be a leaf.
    for (int32_t p = 1; p <= 11; ++p) index.AddValue(kSession, p, 1);
    EXPECT_TRUE(raw(root).leaf);
    EXPECT_EQ(raw(root).count, 11);

    index.AddValue(kSession, 12, 1);  // the twelfth entry overflows the root leaf
    RawPage r = raw(root);
    EXPECT_TRUE(r.root);
    EXPECT_FALSE(r.leaf);
    // The split turns the root page itself into a node over two new leaves; the root is not moved
    // to another page.
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.keys[0], 0);  // the left page's key is all zero
    // Twelve entries split evenly, six and six, so the right leaf starts at 7 and its separator is
    // 7.
    EXPECT_EQ(r.keys[1], 7);
    RawPage left = raw(r.children[0]), right = raw(r.children[1]);
    EXPECT_EQ(left.keys, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(right.keys, (std::vector<int32_t>{7, 8, 9, 10, 11, 12}));
    EXPECT_FALSE(left.root);
    // The two new leaves are linked only to each other: the left one has no previous page and the
    // right one has no next page.
    EXPECT_EQ(left.prev, -1);
    EXPECT_EQ(left.next, r.children[1]);
    EXPECT_EQ(right.prev, r.children[0]);
    EXPECT_EQ(right.next, -1);

    // Values run 1 to 7 from p % 7 + 1 and are never 0, so every added page stays in the index.
    for (int32_t p = 13; p <= 1000; ++p) index.AddValue(kSession, p, uint16_t(p % 7 + 1));
    // Every further split, down to four or more levels, still leaves the root under its first page
    // number.
    EXPECT_EQ(index.RootPage(), root);
    EXPECT_TRUE(raw(root).root);
    EXPECT_GE(depth(root), 4);
    index.CheckIntegrity(kSession);
    std::map<int32_t, uint16_t> got = contents(index);
    ASSERT_EQ(got.size(), 1000u);
    // Pages 1 to 12 were added with 1 before this loop, the rest with p % 7 + 1; for example, page
    // 13 holds 13 % 7 + 1 = 7.
    for (auto [p, v] : got) EXPECT_EQ(v, p <= 12 ? 1 : p % 7 + 1) << p;
    // Survives the commit and a new index object bound to the root.
    pm().Commit(kSession);
    // A new index object is given nothing but the root page number, so matching contents show the
    // committed pages describe the whole tree.
    TQDBBTreeRecordPageIndex again(pm());
    again.SetRootPage(root);
    EXPECT_EQ(contents(again), got);
}

TEST_F(BTreePageIndexTest, RandomChangesMatchAMapModel) {
    // The blob variant of the page index, driven through the same AddValue, SetValue and
    // navigation calls as the record variant.
    TQDBBTreeBlobPageIndex index(pm());
    index.CreateRoot(kSession);
    const int32_t root = index.RootPage();
    std::map<int32_t, uint16_t> model;
    std::mt19937 rng(20240611);
    // The range includes negative numbers, so negative page numbers are stored and searched as
    // ordinary keys.
    auto randomPage = [&] { return std::uniform_int_distribution<int32_t>(-40, 900)(rng); };

    // Checks everything against the model: full contents, the integrity check, the sum of values,
    // then 40 random probes of Find, Next and Prior, and finally Last.
    auto verify = [&] {
        ASSERT_EQ(contents(index), model);
        index.CheckIntegrity(kSession);
        int64_t sum = 0;
        for (auto [p, v] : model) sum += v;
        EXPECT_EQ(index.SumValues(kSession), sum);
        for (int i = 0; i < 40; ++i) {
            const int32_t probe = randomPage();
            SCOPED_TRACE(probe);
            uint16_t value = 0;
            auto it = model.find(probe);
            EXPECT_EQ(index.Find(kSession, probe, value), it != model.end());
            if (it != model.end()) {
                EXPECT_EQ(value, it->second);
            }
            // Next from a probe moves to the smallest key strictly above it, whether or not the
            // probe itself is present, which is the model's upper_bound.
            int32_t p = probe;
            auto up = model.upper_bound(probe);
            ASSERT_EQ(index.Next(kSession, p, value), up != model.end());
            if (up != model.end()) {
                EXPECT_EQ(p, up->first);
            }
            p = probe;
            // Prior moves to the largest key strictly below the probe, the entry before
            // lower_bound. When lower_bound is begin there is no such key and Prior must return
            // false.
            auto low = model.lower_bound(probe);
            ASSERT_EQ(index.Prior(kSession, p, value), low != model.begin());
            if (low != model.begin()) {
                EXPECT_EQ(p, std::prev(low)->first);
            }
        }
        int32_t p = 0;
        uint16_t v = 0;
        ASSERT_EQ(index.Last(kSession, p, v), !model.empty());
        if (!model.empty()) {
            EXPECT_EQ(p, model.rbegin()->first);
        }
    };

    // Six growing rounds come first, then six shrinking ones, so the tree first deepens and later
    // has to shrink and give pages back.
    for (int round = 0; round < 12; ++round) {
        // Grow in the first rounds, shrink in the later ones.
        const bool growing = round < 6;
        for (int op = 0; op < 300; ++op) {
            const int32_t page = randomPage();
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            auto it = model.find(page);
            // An absent page counts as value 0 for the sums below.
            const int64_t old = it == model.end() ? 0 : it->second;
            // Kinds run 0 to 9. While growing, 0-5 add, 6-7 set and 8-9 subtract. While shrinking,
            // only 0-2 add, which shifts the mix toward sets to 0 or 1.
            if (kind < (growing ? 6 : 3)) {
                const int32_t amount = std::uniform_int_distribution<int32_t>(-3, 9)(rng);
                const int64_t result = old + amount;
                // A sum below zero is refused and the model is left as it was; later verify()
                // calls show the index was not changed either. For example, old 2 and amount -3
                // give -1.
                if (result < 0) {
                    ExpectQDBError([&] { index.AddValue(kSession, page, amount); }, kErrIndexInvalidParams,
                                   "Index error: invalid params");
                    continue;
                }
                index.AddValue(kSession, page, amount);
                // A sum of exactly zero removes the page. With an absent page and amount 0, the
                // model expects nothing to be added.
                if (result == 0) {
                    model.erase(page);
                } else {
                    model[page] = uint16_t(result);
                }
            } else if (kind < 8) {
                // While shrinking only 0 or 1 are drawn, so about half of these sets delete the
                // page.
                const uint16_t value = uint16_t(std::uniform_int_distribution<int>(0, growing ? 20 : 1)(rng));
                index.SetValue(kSession, page, value);
                if (value == 0) {
                    model.erase(page);
                } else {
                    model[page] = value;
                }
            } else {
                // SetValue with the last argument true subtracts. An absent page is refused, and
                // so is taking more than is held. Taking exactly the amount held removes the
                // entry; otherwise the rest stays, so 5 minus 3 leaves 2.
                const uint16_t value = uint16_t(std::uniform_int_distribution<int>(1, 4)(rng));
                if (it == model.end()) {
                    ExpectQDBError([&] { index.SetValue(kSession, page, value, true); },
                                   kErrIndexInvalidPageNo, "Index error: invalid page number");
                } else if (old < value) {
                    ExpectQDBError([&] { index.SetValue(kSession, page, value, true); },
                                   kErrIndexInvalidParams);
                } else {
                    index.SetValue(kSession, page, value, true);
                    if (old == value) {
                        model.erase(page);
                    } else {
                        it->second = uint16_t(old - value);
                    }
                }
            }
        }
        // Set after the round's operations, so only failures inside verify() carry the round
        // number.
        SCOPED_TRACE(round);
        verify();
        if (round == 5) {
            // Round 5 is the last growing round, when the tree should be at its largest.
            EXPECT_GE(depth(root), 3);
        }
    }

    // Removing everything leaves one empty root leaf under the same number,
    // and every other page of the tree is given back.
    std::vector<int32_t> used;
    // Depth-first over child links. Leaves add no children, so the loop ends once every page
    // reachable from the root was visited.
    for (std::vector<int32_t> todo{root}; !todo.empty();) {
        const RawPage page = raw(todo.back());
        todo.pop_back();
        if (page.pageNo != root) used.push_back(page.pageNo);
        todo.insert(todo.end(), page.children.begin(), page.children.end());
    }
    // More than ten pages make sure the freeing check below covers a tree of several levels.
    ASSERT_GT(used.size(), 10u);
    // Iterates over a copy of the model; setting each value to 0 deletes that page from the index.
    for (auto [p, v] : std::map<int32_t, uint16_t>(model)) index.SetValue(kSession, p, 0);
    model.clear();
    verify();
    EXPECT_EQ(index.RootPage(), root);
    RawPage r = raw(root);
    EXPECT_TRUE(r.root);
    EXPECT_TRUE(r.leaf);
    EXPECT_EQ(r.count, 0);
    // The free-space map is asked only after the commit.
    pm().Commit(kSession);
    for (int32_t p : used) EXPECT_FALSE(pm().FreeSpace().IsPageUsed(p)) << p;
}

TEST_F(BTreePageIndexTest, FreeRoomSearchLooksOnlyAtTheLastAndTheFirstLeaf) {
    TQDBBTreeRecordPageIndex index(pm());
    index.CreateRoot(kSession);
    // Every value is 40, and the predicates below treat a page as having room only when its value
    // is below 40, so this first search finds nothing.
    for (int32_t p = 1; p <= 200; ++p) index.SetValue(kSession, p, 40);
    const std::vector<RawPage> chain = leaves(index.RootPage());
    ASSERT_GE(chain.size(), 3u);
    const std::vector<int32_t>& firstLeaf = chain.front().keys;
    const std::vector<int32_t>& lastLeaf = chain.back().keys;

    // The expected order of examination: the last leaf from its largest key down, then the first
    // leaf from its smallest key up.
    std::vector<int32_t> expected(lastLeaf.rbegin(), lastLeaf.rend());
    expected.insert(expected.end(), firstLeaf.begin(), firstLeaf.end());
    std::vector<int32_t> seen;
    // The search returns -1 when no entry satisfies the predicate.
    EXPECT_EQ(index.FindPageWithRoom(kSession,
                                     [&](int32_t p, uint16_t v) {
                                         seen.push_back(p);
                                         return v < 40;
                                     }),
              -1);
    EXPECT_EQ(seen, expected);

    // Room in the middle of the tree is not looked at; room in the first
    // leaf is found after the last leaf was examined.
    const int32_t middle = chain[chain.size() / 2].keys.front();
    // middle is the first key of a leaf in the middle of the chain; with at least three leaves it
    // is neither the first nor the last leaf.
    index.SetValue(kSession, middle, 3);
    EXPECT_EQ(index.FindPageWithRoom(kSession, [](int32_t, uint16_t v) { return v < 40; }), -1);
    index.SetValue(kSession, firstLeaf[1], 3);
    // The first leaf's page is found only after the whole last leaf was rejected.
    EXPECT_EQ(index.FindPageWithRoom(kSession, [](int32_t, uint16_t v) { return v < 40; }), firstLeaf[1]);
    index.SetValue(kSession, lastLeaf.front(), 39);
    // A page with room in the last leaf wins over the one in the first leaf, because the last leaf
    // is examined first.
    EXPECT_EQ(index.FindPageWithRoom(kSession, [](int32_t, uint16_t v) { return v < 40; }), lastLeaf.front());

    // The leaves in between are not even read: make them unreadable.
    for (size_t i = 1; i + 1 < chain.size(); ++i) patch<uint16_t>(chain[i].pageNo, kBTreeKeySizeOffset, 77);
    // With the last leaf full again, the search falls back to the first leaf.
    index.SetValue(kSession, lastLeaf.front(), 40);
    EXPECT_EQ(index.FindPageWithRoom(kSession, [](int32_t, uint16_t v) { return v < 40; }), firstLeaf[1]);
    index.SetValue(kSession, firstLeaf[1], 40);
    EXPECT_EQ(index.FindPageWithRoom(kSession, [](int32_t, uint16_t v) { return v < 40; }), -1);

    TQDBBTreeRecordPageIndex empty(pm());
    empty.CreateRoot(kSession);
    // An empty root leaf yields -1 even with a predicate that accepts everything.
    EXPECT_EQ(empty.FindPageWithRoom(kSession, [](int32_t, uint16_t) { return true; }), -1);
}

TEST_F(BTreePageIndexTest, KeyPathsCompareByPositionWithinOneTree) {
    // The generic tree and the page index share one root page, so the tree's paths run through
    // pages the index fills.
    TQDBBTree tree(pm(), TQDBBTreeShape{4, 2, "Test tree"});
    tree.CreateRoot(kSession);
    TQDBBTreePageIndex index(pm());
    index.SetRootPage(tree.Root());
    for (int32_t p = 1; p <= 150; ++p) index.AddValue(kSession, p, 1);
    TQDBKeyPath a, b;
    tree.PathOfNumber(kSession, 5, a);
    tree.PathOfNumber(kSession, 120, b);
    // At least three levels, so each path carries positions in nodes as well as in the leaf.
    ASSERT_GE(a.Depth(), 3);
    EXPECT_LT(TQDBKeyPath::Compare(a, b), 0);
    EXPECT_GT(TQDBKeyPath::Compare(b, a), 0);
    EXPECT_EQ(TQDBKeyPath::Compare(a, a), 0);
    // NumberOfPath turns a path back into the number it was built from.
    EXPECT_EQ(tree.NumberOfPath(kSession, b), 120);
    EXPECT_LT(a.RelativePosition(), b.RelativePosition());
    // Same positions above, another page below: not paths of one tree.
    TQDBKeyPath c = a;
    // Only the bottom level's page changes, while the upper levels keep a's positions. The two
    // paths therefore cannot belong to one tree, and Compare refuses them.
    c.Level(a.Depth() - 1).PageNo = b.Leaf().PageNo;
    ExpectQDBError([&] { TQDBKeyPath::Compare(a, c); }, kErrInvalidKeyPath, "Invalid index key path");
}

TEST_F(BTreePageIndexTest, ValueErrorsChangeNothing) {
    TQDBBTreeRecordPageIndex index(pm());
    // Before CreateRoot there is no root page to add to.
    ExpectQDBError([&] { index.AddValue(kSession, 5, 1); }, kErrInvalidPageNumber, "Invalid page number");
    index.CreateRoot(kSession);
    // 65535 is the largest 16-bit value, so adding 1 to it is refused below.
    index.SetValue(kSession, 5, 65535);
    ExpectQDBError([&] { index.AddValue(kSession, 5, 1); }, kErrIndexInvalidParams);
    // Subtracting from page 6, which was never added.
    ExpectQDBError([&] { index.SetValue(kSession, 6, 1, true); }, kErrIndexInvalidPageNo);
    // Adding -1 to the absent page 7 would give -1.
    ExpectQDBError([&] { index.AddValue(kSession, 7, -1); }, kErrIndexInvalidParams);
    // None of the refused calls left an entry behind or changed page 5.
    EXPECT_EQ(contents(index), (std::map<int32_t, uint16_t>{{5, 65535}}));
    // Drop also resets the root number to -1.
    index.Drop(kSession);
    EXPECT_EQ(index.RootPage(), -1);
}

// ---- damaged pages ----

struct HeaderFault {
    const char* name;
    // Byte offset of the header field to overwrite.
    int offset;
    int32_t value;
    bool wide;  // 4-byte field, else 2-byte
    int code;
    // The expected message tail after "page <root> ".
    const char* text;
};

TEST_F(BTreePageIndexTest, ImpossibleHeadersAreRefusedWithTheIndexAndPage) {
    // Each row breaks one header field of a root leaf that holds five entries.
    const HeaderFault faults[] = {
        {"huge entry count", kBTreeEntryCountOffset, 1000000, true, kErrCorruptEntryCount,
         "has entry count 1000000, at most 11 fit"},
        {"negative entry count", kBTreeEntryCountOffset, -3, true, kErrCorruptEntryCount,
         "has entry count -3"},
        {"one entry too many", kBTreeEntryCountOffset, 12, true, kErrCorruptEntryCount, "has entry count 12"},
        {"wrong key size", kBTreeKeySizeOffset, 9, false, kErrCorruptKeySize, "has key size 9, expected 4"},
        // The extension size is the high half of the count.
        {"extension size", kBTreeExtensionOffset, 2, false, kErrCorruptEntryCount, "has entry count 131077"},
    };
    for (const HeaderFault& f : faults) {
        SCOPED_TRACE(f.name);
        TQDBBTreeRecordPageIndex index(pm());
        // A fresh index for each fault, so each one starts from an intact page.
        index.CreateRoot(kSession);
        for (int32_t p = 1; p <= 5; ++p) index.AddValue(kSession, p, 1);
        const int32_t root = index.RootPage();
        if (f.wide) {
            patch<int32_t>(root, f.offset, f.value);
        } else {
            // Two-byte fields are written as uint16_t. Extension size 2 with the five entries
            // reads as the combined count 2 * 65536 + 5 = 131077.
            patch<uint16_t>(root, f.offset, uint16_t(f.value));
        }
        // Messages name the index kind and the page. First must match the whole text, while
        // AddValue and CheckIntegrity are checked only for this prefix.
        const std::string where = "Record page index is corrupted: page " + std::to_string(root) + " ";
        int32_t p = 0;
        uint16_t v = 0;
        ExpectQDBError([&] { index.First(kSession, p, v); }, f.code, where + f.text);
        ExpectQDBError([&] { index.AddValue(kSession, 3, 1); }, f.code, where);
        ExpectQDBError([&] { index.CheckIntegrity(kSession); }, f.code, where);
    }
}

TEST_F(BTreePageIndexTest, LinksIntoTheRouteAreRefusedNotFollowed) {
    TQDBBTreeRecordPageIndex index(pm());
    index.CreateRoot(kSession);
    // Three hundred entries give at least three levels, so the root's first child is itself a
    // node.
    for (int32_t p = 1; p <= 300; ++p) index.AddValue(kSession, p, 1);
    const int32_t root = index.RootPage();
    ASSERT_GE(depth(root), 3);
    const int32_t level1 = raw(root).children[0];
    // The first child of a level-1 node leads back to the root.
    patch<int32_t>(level1, kBTreeHeaderSize + 4, root);
    int32_t p = 0;
    uint16_t v = 0;
    // A route from the root that meets a page a second time is refused on the way down instead of
    // looping.
    ExpectQDBError([&] { index.First(kSession, p, v); }, kErrCorruptRouteRepeat,
                   "page " + std::to_string(root) + " appears twice on the route");
    // The integrity check reports the same damage as a circular link at entry 0 of the level-1
    // node.
    ExpectQDBError(
        [&] { index.CheckIntegrity(kSession); }, kErrIntegrityCircular,
        "Index integrity violated. Circular links. PageNo=" + std::to_string(level1) + " EntryNo=0");
    // A node entry leading to the node itself.
    patch<int32_t>(level1, kBTreeHeaderSize + 4, level1);
    // A page whose entry points at itself is reported as a bad link naming the target page.
    ExpectQDBError([&] { index.First(kSession, p, v); }, kErrCorruptLink,
                   "leads to page " + std::to_string(level1));
}

TEST_F(BTreePageIndexTest, AWalkOverEntriesOutOfOrderEndsWithAnError) {
    TQDBBTreeRecordPageIndex index(pm());
    index.CreateRoot(kSession);
    for (int32_t p = 1; p <= 12; ++p) index.AddValue(kSession, p, 1);
    const int32_t root = index.RootPage();
    // Twelve ascending entries give the same root as in the split test: separators 0 and 7.
    ASSERT_EQ(raw(root).keys, (std::vector<int32_t>{0, 7}));
    // The separator of the right leaf claims it starts at 100: a walk from
    // 8 would be sent back to 7 for ever.
    patch<int32_t>(root, kBTreeHeaderSize + 8, 100);
    int32_t p = 8;
    uint16_t v = 0;
    // Next from 8 meets page 7 in the right leaf after 8 and stops with an order error naming that
    // leaf.
    ExpectQDBError([&] { index.Next(kSession, p, v); }, kErrCorruptOrder,
                   "Record page index is corrupted: page " + std::to_string(raw(root).children[1]) +
                       " holds page number 7 out of order (after 8)");
    // The integrity check blames the separator itself, entry 1 of the root.
    ExpectQDBError([&] { index.CheckIntegrity(kSession); }, kErrIntegrity,
                   "Index integrity violated. PageNo=" + std::to_string(root) + " EntryNo=1");
}

TEST_F(BTreePageIndexTest, IntegrityCheckFindsBrokenOrderAndLinks) {
    TQDBBTreeRecordPageIndex index(pm());
    index.CreateRoot(kSession);
    // Even page numbers 2 to 240 leave the odd numbers unused, so a key lowered by one still
    // differs from every stored key.
    for (int32_t p = 1; p <= 120; ++p) index.AddValue(kSession, p * 2, 1);
    index.CheckIntegrity(kSession);
    const std::vector<RawPage> chain = leaves(index.RootPage());
    ASSERT_GE(chain.size(), 4u);
    // The second leaf has neighbours on both sides, so both of its links can be broken and
    // checked.
    const int32_t leafNo = chain[1].pageNo;

    struct Fault {
        const char* name;
        int offset;
        int32_t value;
        int code;
        std::string text;
    };
    const RawPage leaf = raw(leafNo);
    // Each fault overwrites one 4-byte field of that leaf. The order faults touch only the page
    // number of entry 2, not its value.
    const Fault faults[] = {
        // Entry 2's key drops below entry 1's.
        {"leaf order", kBTreeHeaderSize + 2 * 6, leaf.keys[1] - 1, kErrIntegrity,
         "Index integrity violated. PageNo=" + std::to_string(leafNo) + " EntryNo=2"},
        // A duplicate page number.
        {"duplicate key", kBTreeHeaderSize + 2 * 6, leaf.keys[1], kErrIntegrity,
         "Index integrity violated. PageNo=" + std::to_string(leafNo) + " EntryNo=2"},
        // The next link skips a page.
        {"next link", kBTreeNextPageOffset, chain[3].pageNo, kErrIntegrityLeafLink,
         "Index integrity violated. Invlaid leaf link. PageNo="},
        {"previous link", kBTreePrevPageOffset, -1, kErrIntegrityLeafLink,
         "Index integrity violated. Invlaid leaf link. PageNo="},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        // The original bytes are saved so the page can be restored and checked clean before the
        // next fault, which keeps the faults independent.
        const int32_t saved = LoadLE<int32_t>(pm().GetPage(kSession, leafNo)->Data() + f.offset);
        patch<int32_t>(leafNo, f.offset, f.value);
        ExpectQDBError([&] { index.CheckIntegrity(kSession); }, f.code, f.text);
        patch<int32_t>(leafNo, f.offset, saved);
        index.CheckIntegrity(kSession);
    }

    // A separator above its subtree's smallest key.
    const int32_t root = index.RootPage();
    RawPage r = raw(root);
    // Offset of node entry 1. With at least four leaves the root is a node, so the 0 branch is not
    // expected to be taken.
    const int nodeEntry = r.leaf ? 0 : 8;
    ASSERT_GT(r.count, 1);
    // One above the stored separator puts it above the smallest key in the subtree it leads to.
    patch<int32_t>(root, kBTreeHeaderSize + nodeEntry, r.keys[1] + 1);
    ExpectQDBError([&] { index.CheckIntegrity(kSession); }, kErrIntegrity,
                   "Index integrity violated. PageNo=" + std::to_string(root) + " EntryNo=1");
}

}  // namespace
