// TQDBSortedPageList: the page objects of one list (the shared cache or one
// session's changed pages), kept by page number, in the order of their last use for
// least-recently-used eviction. The list owns its pages. Store layer.
//
// Pages are kept in a hash map by page number (lookups are the hot path of
// every page access) and in a list from least to most recently used, in
// which a touch moves a page to the end without a search; the page-number
// order a commit needs is made when it is asked for.
#pragma once

#include "store/QDBPage.h"

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <list>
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
    // Calls fn(page) for pages in order of their last use (least
    // recently used first) until fn returns false. fn may not change the list.
    template <typename Fn>
    void ForEachLeastRecent(Fn&& fn) const {
        for (TQDBPage* page : m_lru) {
            if (!fn(page)) break;
        }
    }

    // Removes and returns every page, in ascending page-number order.
    std::vector<std::unique_ptr<TQDBPage>> TakeAll();

private:
    struct Entry {
        std::unique_ptr<TQDBPage> page;
        std::list<TQDBPage*>::iterator lru;
    };

    std::unordered_map<int32_t, Entry> m_pages;
    std::list<TQDBPage*> m_lru;  // least recently used first
};

}  // namespace qdb
