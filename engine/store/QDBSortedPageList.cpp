// Page list: an open-addressing table by page number and a least-recently-
// used list threaded through the pages.
#include "store/QDBSortedPageList.h"

#include <algorithm>

#include "store/QDBExcept.h"
#include "store/QDBProbeTable.h"

namespace qdb {

// Deletes only the pages still held in slots; pages already handed out by Remove or TakeAll have
// had their slots cleared, so they are not deleted here.
TQDBSortedPageList::~TQDBSortedPageList() {
    for (Slot& slot : m_slots) delete slot.page;
}

// Linear probing from the home slot, wrapping with the mask because the size is a power of two. It
// ends at the first empty slot or the matching page number, and it always ends because Insert
// keeps the table at most half full. The table must not be empty; Find and Insert make sure of
// that.
size_t TQDBSortedPageList::Probe(int32_t pageNo) const {
    const size_t mask = m_slots.size() - 1;
    size_t at = Home(pageNo);
    while (m_slots[at].page && m_slots[at].pageNo != pageNo) at = (at + 1) & mask;
    return at;
}

// Sizes go 0 to 16, then double. m_shift becomes 32 minus log2 of the size: for 16 the loop runs
// at s = 16, 8, 4, 2, which gives 28. It must be set before the re-probing, since Home uses it.
// The LRU links live in the pages, so rehashing leaves them alone.
void TQDBSortedPageList::Grow() {
    const size_t size = m_slots.empty() ? 16 : m_slots.size() * 2;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(size, Slot{});
    m_shift = 32;
    for (size_t s = size; s > 1; s >>= 1) --m_shift;
    for (const Slot& slot : old) {
        if (slot.page) m_slots[Probe(slot.pageNo)] = slot;
    }
}

// A page without a predecessor was the oldest, so m_oldest moves to its successor; the newest end
// is handled the same way. The page must be in this list's chain.
void TQDBSortedPageList::Unlink(TQDBPage* page) {
    (page->LruPrev ? page->LruPrev->LruNext : m_oldest) = page->LruNext;
    (page->LruNext ? page->LruNext->LruPrev : m_newest) = page->LruPrev;
    page->LruPrev = page->LruNext = nullptr;
}

// On an empty list the page also becomes the oldest.
void TQDBSortedPageList::Append(TQDBPage* page) {
    page->LruPrev = m_newest;
    page->LruNext = nullptr;
    (m_newest ? m_newest->LruNext : m_oldest) = page;
    m_newest = page;
}

// The count check also covers the vector before the first Grow, where Probe would index an empty
// table.
TQDBPage* TQDBSortedPageList::Find(int32_t pageNo) const {
    if (m_count == 0) return nullptr;
    return m_slots[Probe(pageNo)].page;
}

void TQDBSortedPageList::Insert(std::unique_ptr<TQDBPage> page) {
    // Grows when one more page would pass half: the first insert goes from 0 to 16 slots, and the
    // ninth gives (8+1)*2 = 18 > 16, so the table grows to 32.
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    const int32_t pageNo = page->PageNo();
    // The number must not be held yet, so Probe lands on an empty slot.
    Slot& slot = m_slots[Probe(pageNo)];
    page->List = this;
    slot.pageNo = pageNo;
    slot.page = page.release();
    ++m_count;
    Append(slot.page);
}

std::unique_ptr<TQDBPage> TQDBSortedPageList::Remove(int32_t pageNo) {
    if (m_count == 0) RaiseError(20165, "TSortedPageList.Delete - no elements in array!");
    const size_t hole = Probe(pageNo);
    if (!m_slots[hole].page) {
        RaiseError(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", pageNo,
                   static_cast<int64_t>(m_count));
    }
    // Ownership is taken before the probe run is shifted back, because that shift may overwrite or
    // clear the hole slot.
    std::unique_ptr<TQDBPage> page(m_slots[hole].page);
    RemoveFromProbeRun(
        m_slots, hole, [](const Slot& slot) { return slot.page != nullptr; },
        [this](const Slot& slot) { return Home(slot.pageNo); });
    --m_count;
    Unlink(page.get());
    page->List = nullptr;
    return page;
}

void TQDBSortedPageList::Touch(int32_t pageNo) {
    TQDBPage* page = Find(pageNo);
    // A page that is not held, or is already the newest, is left as it is.
    if (!page || page == m_newest) return;
    Unlink(page);
    Append(page);
}

std::vector<TQDBPage*> TQDBSortedPageList::Sorted() const {
    std::vector<TQDBPage*> pages;
    pages.reserve(m_count);
    ForEach([&](TQDBPage* p) { pages.push_back(p); });
    // The list keeps ownership; the pointers stay valid only while the pages stay in it.
    std::sort(pages.begin(), pages.end(), [](TQDBPage* a, TQDBPage* b) { return a->PageNo() < b->PageNo(); });
    return pages;
}

std::vector<std::unique_ptr<TQDBPage>> TQDBSortedPageList::TakeAll() {
    std::vector<std::unique_ptr<TQDBPage>> pages;
    pages.reserve(m_count);
    for (Slot& slot : m_slots) {
        if (!slot.page) continue;
        // Clearing List, the links and the slot makes the list forget the page, so its destructor
        // will not delete a page that the returned unique_ptr now owns. The slot vector keeps its
        // size.
        slot.page->List = nullptr;
        slot.page->LruPrev = slot.page->LruNext = nullptr;
        pages.emplace_back(slot.page);
        slot = Slot{};
    }
    m_count = 0;
    m_oldest = m_newest = nullptr;
    std::sort(pages.begin(), pages.end(),
              [](const auto& a, const auto& b) { return a->PageNo() < b->PageNo(); });
    return pages;
}

}  // namespace qdb
