// The page list of the cache: lookups, removals and the order of use held
// against a plain map and list through many random changes (removals shift
// the table's probe runs, growth rehashes it), and the page-number order a
// commit takes.
#include <algorithm>
#include <list>
#include <map>
#include <random>

#include "store/QDBDiskPageManager.h"
#include "store/QDBSortedPageList.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

class SortedPageListTest : public DatabaseFixture {
protected:
    void SetUp() override { create(""); }
    std::unique_ptr<TQDBPage> page(int32_t pageNo) {
        return std::make_unique<TQDBPage>(m_storage.PageManager(), pageNo, 1);
    }
};

TEST_F(SortedPageListTest, AgreesWithAMapAndAnOrderOfUseThroughRandomChanges) {
    TQDBSortedPageList list;
    std::map<int32_t, TQDBPage*> held;
    std::list<int32_t> used;  // least recently used first
    std::mt19937 rng(5);
    // Page numbers close together and far apart, so that probe runs collide.
    auto number = [&] {
        return std::uniform_int_distribution<int>(0, 3)(rng) == 0
                   ? std::uniform_int_distribution<int32_t>(0, 1 << 30)(rng)
                   : std::uniform_int_distribution<int32_t>(0, 600)(rng);
    };
    for (int step = 0; step < 20000; ++step) {
        const int32_t n = number();
        const int op = std::uniform_int_distribution<int>(0, 2)(rng);
        if (op == 0 && !held.count(n)) {
            auto p = page(n);
            held[n] = p.get();
            list.Insert(std::move(p));
            used.push_back(n);
        } else if (op == 1 && held.count(n)) {
            std::unique_ptr<TQDBPage> p = list.Remove(n);
            ASSERT_EQ(p.get(), held[n]);
            EXPECT_EQ(p->List, nullptr);
            held.erase(n);
            used.remove(n);
        } else if (held.count(n)) {
            list.Touch(n);
            used.remove(n);
            used.push_back(n);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(list.Count(), held.size());
            for (const auto& [k, p] : held) ASSERT_EQ(list.Find(k), p) << k;
            std::vector<int32_t> order;
            list.ForEachLeastRecent([&](TQDBPage* p) {
                order.push_back(p->PageNo());
                return true;
            });
            ASSERT_EQ(order, std::vector<int32_t>(used.begin(), used.end()));
        }
    }
    for (int32_t n : {-1, 601, 1 << 30}) {
        if (!held.count(n)) {
            EXPECT_EQ(list.Find(n), nullptr);
        }
    }
    std::vector<TQDBPage*> sorted = list.Sorted();
    ASSERT_EQ(sorted.size(), held.size());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](TQDBPage* a, TQDBPage* b) { return a->PageNo() < b->PageNo(); }));
    std::vector<std::unique_ptr<TQDBPage>> all = list.TakeAll();
    EXPECT_EQ(all.size(), held.size());
    EXPECT_TRUE(list.Empty());
    ExpectQDBError([&] { list.Remove(3); }, 20165, "no elements in array");
    list.Insert(page(3));
    ExpectQDBError([&] { list.Remove(4); }, 20166, "element not found, key = 4, itemCount = 1");
}

}  // namespace
