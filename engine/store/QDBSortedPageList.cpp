// Page list: a hash map by page number and a least-recently-used list.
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
    page->List = this;
    auto lru = m_lru.insert(m_lru.end(), page.get());
    m_pages.emplace(pageNo, Entry{std::move(page), lru});
}

std::unique_ptr<TQDBPage> TQDBSortedPageList::Remove(int32_t pageNo) {
    if (m_pages.empty()) RaiseError(20165, "TSortedPageList.Delete - no elements in array!");
    auto it = m_pages.find(pageNo);
    if (it == m_pages.end()) {
        RaiseError(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", pageNo,
                   static_cast<int64_t>(m_pages.size()));
    }
    std::unique_ptr<TQDBPage> page = std::move(it->second.page);
    m_lru.erase(it->second.lru);
    m_pages.erase(it);
    page->List = nullptr;
    return page;
}

void TQDBSortedPageList::Touch(int32_t pageNo) {
    auto it = m_pages.find(pageNo);
    if (it == m_pages.end()) return;
    m_lru.splice(m_lru.end(), m_lru, it->second.lru);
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
