// TQDBSortedPageList: the page objects of one list (the shared cache or one
// session's changed pages), kept by page number, in the order of their last use for
// least-recently-used eviction. The list owns its pages. Store layer.
//
// Pages are kept in an open-addressing hash table by page number (lookups
// are the hot path of every page access: a multiplicative hash over a
// power-of-two table, linear probing, deletion by shifting the probe run
// back, at most half full) and in a doubly linked list through the pages
// themselves from least to most recently used, in which a touch moves a page
// to the end without a search or an allocation; the page-number order a
// commit needs is made when it is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "store/QDBPage.h"

namespace qdb {

class TQDBSortedPageList {
public:
    TQDBSortedPageList() = default;
    ~TQDBSortedPageList();
    TQDBSortedPageList(const TQDBSortedPageList&) = delete;
    TQDBSortedPageList& operator=(const TQDBSortedPageList&) = delete;

    size_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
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
        for (const Slot& slot : m_slots) {
            if (slot.page) fn(slot.page);
        }
    }
    // The pages in ascending page-number order.
    std::vector<TQDBPage*> Sorted() const;
    // Calls fn(page) for pages in order of their last use (least
    // recently used first) until fn returns false. fn may not change the list.
    template <typename Fn>
    void ForEachLeastRecent(Fn&& fn) const {
        for (TQDBPage* page = m_oldest; page; page = page->LruNext) {
            if (!fn(page)) break;
        }
    }

    // Removes and returns every page, in ascending page-number order.
    std::vector<std::unique_ptr<TQDBPage>> TakeAll();

private:
    // One place of the table; the list owns the page (deleted with it).
    struct Slot {
        int32_t pageNo = 0;
        TQDBPage* page = nullptr;  // nullptr: empty
    };

    size_t Home(int32_t pageNo) const {
        return static_cast<size_t>((uint32_t(pageNo) * 0x9E3779B1u) >> m_shift) & (m_slots.size() - 1);
    }
    // The slot holding the page number, or the empty slot where it would go.
    size_t Probe(int32_t pageNo) const;
    void Grow();
    void Unlink(TQDBPage* page);
    void Append(TQDBPage* page);

    std::vector<Slot> m_slots;  // a power of two in size, or empty
    unsigned m_shift = 32;
    size_t m_count = 0;
    TQDBPage* m_oldest = nullptr;  // least recently used
    TQDBPage* m_newest = nullptr;
};

}  // namespace qdb
