// Sorted page list over an ordered map and a stamp-ordered set.
#include "store/QDBSortedPageList.h"

#include "store/QDBExcept.h"

#include <algorithm>

namespace qdb {

TQDBPage* TQDBSortedPageList::Find(int32_t pageNo) const {
    auto it = m_pages.find(pageNo);
    return it == m_pages.end() ? nullptr : it->second.page.get();
}

void TQDBSortedPageList::Insert(std::unique_ptr<TQDBPage> page) {
    int32_t pageNo = page->PageNo();
    uint64_t stamp = ++m_counter;
    page->List = this;
    m_pages.emplace(pageNo, Entry{std::move(page), stamp});
    m_lru.emplace(stamp, pageNo);
}

std::unique_ptr<TQDBPage> TQDBSortedPageList::Remove(int32_t pageNo) {
    if (m_pages.empty()) RaiseError(20165, "TSortedPageList.Delete - no elements in array!");
    auto it = m_pages.find(pageNo);
    if (it == m_pages.end()) {
        RaiseError(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", pageNo,
                   static_cast<int64_t>(m_pages.size()));
    }
    std::unique_ptr<TQDBPage> page = std::move(it->second.page);
    m_lru.erase({it->second.stamp, pageNo});
    m_pages.erase(it);
    page->List = nullptr;
    return page;
}

void TQDBSortedPageList::Touch(int32_t pageNo) {
    auto it = m_pages.find(pageNo);
    if (it == m_pages.end()) return;
    m_lru.erase({it->second.stamp, pageNo});
    it->second.stamp = ++m_counter;
    m_lru.emplace(it->second.stamp, pageNo);
}

std::vector<TQDBPage*> TQDBSortedPageList::Sorted() const {
    std::vector<TQDBPage*> pages;
    pages.reserve(m_pages.size());
    for (const auto& [pageNo, entry] : m_pages) pages.push_back(entry.page.get());
    std::sort(pages.begin(), pages.end(), [](TQDBPage* a, TQDBPage* b) { return a->PageNo() < b->PageNo(); });
    return pages;
}

std::vector<std::unique_ptr<TQDBPage>> TQDBSortedPageList::TakeAll() {
    std::vector<std::unique_ptr<TQDBPage>> pages;
    pages.reserve(m_pages.size());
    for (auto& [pageNo, entry] : m_pages) {
        entry.page->List = nullptr;
        pages.push_back(std::move(entry.page));
    }
    m_pages.clear();
    m_lru.clear();
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a->PageNo() < b->PageNo(); });
    return pages;
}

}  // namespace qdb
