// TQDBSortedPageList: the page objects of one list (the shared cache or one
// session's changed pages), ordered by page number, each with a use stamp for
// least-recently-used eviction. The list owns its pages. Store layer.
//
// Pages are kept in a hash map by page number (lookups are the hot path of
// every page access) and in an ordered set of (stamp, page number) pairs that
// gives the eviction order without a scan; the page-number order a commit
// needs is made when it is asked for.
#pragma once

#include "store/QDBPage.h"

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qdb {

class TQDBSortedPageList {
public:
    TQDBSortedPageList() = default;
    TQDBSortedPageList(const TQDBSortedPageList&) = delete;
    TQDBSortedPageList& operator=(const TQDBSortedPageList&) = delete;

    size_t Count() const { return m_pages.size(); }
    bool Empty() const { return m_pages.empty(); }
    // nullptr when the list does not hold the page number.
    TQDBPage* Find(int32_t pageNo) const;

    // Inserts a page whose number the list does not hold yet; it becomes the
    // most recently used. The page's List is set to this list.
    void Insert(std::unique_ptr<TQDBPage> page);
    // Takes the page out of the list and hands it back. Errors: 20165 empty
    // list, 20166 page number not held.
    std::unique_ptr<TQDBPage> Remove(int32_t pageNo);
    // Makes the page the most recently used.
    void Touch(int32_t pageNo);

    // Calls fn(page) for every page, in no particular order. fn may not
    // change the list.
    template <typename Fn>
    void ForEach(Fn&& fn) const {
        for (const auto& [pageNo, entry] : m_pages) fn(entry.page.get());
    }
    // The pages in ascending page-number order.
    std::vector<TQDBPage*> Sorted() const;
    // Calls fn(page) for pages in order of increasing use stamp (least
    // recently used first) until fn returns false. fn may not change the list.
    template <typename Fn>
    void ForEachLeastRecent(Fn&& fn) const {
        for (const auto& [stamp, pageNo] : m_lru) {
            if (!fn(Find(pageNo))) break;
        }
    }

    // Removes and returns every page, in ascending page-number order.
    std::vector<std::unique_ptr<TQDBPage>> TakeAll();

private:
    struct Entry {
        std::unique_ptr<TQDBPage> page;
        uint64_t stamp = 0;
    };

    std::unordered_map<int32_t, Entry> m_pages;
    std::set<std::pair<uint64_t, int32_t>> m_lru;
    uint64_t m_counter = 0;
};

}  // namespace qdb
