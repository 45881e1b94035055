// Sorted page list: two parallel arrays (page numbers for the binary search,
// entries with the page object and its use stamp) plus an ordered set of
// (stamp, page number) pairs that gives the eviction order without a scan.
#include "store/QDBSortedPageList.h"

#include "store/QDBExcept.h"

#include <algorithm>

namespace qdb {

ptrdiff_t TQDBSortedPageList::IndexOf(int32_t pageNo) const {
    auto it = std::lower_bound(m_pageNos.begin(), m_pageNos.end(), pageNo);
    if (it == m_pageNos.end() || *it != pageNo) return -1;
    return it - m_pageNos.begin();
}

TQDBPage* TQDBSortedPageList::Find(int32_t pageNo) const {
    ptrdiff_t i = IndexOf(pageNo);
    return i < 0 ? nullptr : m_entries[static_cast<size_t>(i)].page.get();
}

void TQDBSortedPageList::Insert(std::unique_ptr<TQDBPage> page) {
    int32_t pageNo = page->PageNo();
    auto it = std::lower_bound(m_pageNos.begin(), m_pageNos.end(), pageNo);
    auto pos = it - m_pageNos.begin();
    uint64_t stamp = ++m_counter;
    page->List = this;
    m_pageNos.insert(it, pageNo);
    m_entries.insert(m_entries.begin() + pos, Entry{std::move(page), stamp});
    m_lru.emplace(stamp, pageNo);
}

std::unique_ptr<TQDBPage> TQDBSortedPageList::Remove(int32_t pageNo) {
    if (m_pageNos.empty()) RaiseError(20165, "TSortedPageList.Delete - no elements in array!");
    ptrdiff_t i = IndexOf(pageNo);
    if (i < 0) {
        RaiseError(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", pageNo,
                   static_cast<int64_t>(m_pageNos.size()));
    }
    Entry entry = std::move(m_entries[static_cast<size_t>(i)]);
    m_entries.erase(m_entries.begin() + i);
    m_pageNos.erase(m_pageNos.begin() + i);
    m_lru.erase({entry.stamp, pageNo});
    entry.page->List = nullptr;
    return std::move(entry.page);
}

void TQDBSortedPageList::Touch(int32_t pageNo) {
    ptrdiff_t i = IndexOf(pageNo);
    if (i < 0) return;
    Entry& entry = m_entries[static_cast<size_t>(i)];
    m_lru.erase({entry.stamp, pageNo});
    entry.stamp = ++m_counter;
    m_lru.emplace(entry.stamp, pageNo);
}

std::vector<std::unique_ptr<TQDBPage>> TQDBSortedPageList::TakeAll() {
    std::vector<std::unique_ptr<TQDBPage>> pages;
    pages.reserve(m_entries.size());
    for (auto& e : m_entries) {
        e.page->List = nullptr;
        pages.push_back(std::move(e.page));
    }
    m_entries.clear();
    m_pageNos.clear();
    m_lru.clear();
    return pages;
}

}  // namespace qdb
