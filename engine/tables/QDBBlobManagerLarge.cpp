// Large BLOB values: a chain of BLOB pages of their own, found through the
// page list that follows the stream's last byte.
//
// Reading or freeing a large value first reads and checks its whole layout
// (ReadLargeLayout): the stored size must need exactly the number of pages
// the locator counts, the locator must lie inside its page, the page list
// must start at the value's first page and name no page twice nor a shared
// page, its chain may run over no more pages than its bytes need, and every
// page met must be a live BLOB page of this table. Only then is a byte copied or a page
// freed, so a damaged value raises without changing anything.
#include <algorithm>
#include <cstring>
#include <set>

#include "store/QDBByteIO.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBPage.h"
#include "store/QDBPageFormat.h"
#include "tables/QDBBlobManager.h"

namespace qdb {

namespace {
constexpr uint16_t kBlobPageType = PageTypeCode(TQDBPageType::TableBlob);
}

TQDBDiskBlobManager::LargeValue TQDBDiskBlobManager::ReadLargeLayout(int32_t session, int32_t firstPage) {
    LargeValue value;
    TQDBBlobLocator locator;
    int32_t dataSize = 0;
    {
        TQDBPageHandle first = FetchBlobPage(session, firstPage);
        dataSize = first->DataSize();
        value.Header = TQDBBlobHeader::Load(first->Data());
        locator = TQDBBlobLocator::Load(first->Data() + TQDBBlobLocator::kOffset);
    }
    if (value.Header.StoredSize < 0 || locator.Count < 1 ||
        LargeBlobPageCount(value.Header.StoredSize, dataSize) != locator.Count ||
        locator.Count > m_pm.GetPageCount()) {
        RaiseCorrupted(firstPage, "holds a BLOB whose size does not match its page list");
    }
    if (locator.Position > dataSize)
        RaiseCorrupted(firstPage, "holds a BLOB page list locator outside the page");

    const int64_t listBytes = int64_t(locator.Count) * 4;
    std::vector<uint8_t> list(static_cast<size_t>(listBytes));
    const int64_t maxListPages = listBytes / dataSize + 2;
    int64_t got = 0;
    int32_t pageNo = locator.PageNo;
    int32_t at = locator.Position;
    while (true) {
        if (static_cast<int64_t>(value.ListPages.size()) >= maxListPages) {
            RaiseCorrupted(pageNo, "continues a BLOB page list past its length");
        }
        TQDBPageHandle page = FetchBlobPage(session, pageNo);
        value.ListPages.push_back(pageNo);
        int64_t n = std::min<int64_t>(listBytes - got, dataSize - at);
        std::memcpy(list.data() + got, page->Data() + at, static_cast<size_t>(n));
        got += n;
        if (got == listBytes) break;
        pageNo = page->NextPage();
        at = 0;
    }

    value.DataPages.resize(static_cast<size_t>(locator.Count));
    for (size_t i = 0; i < value.DataPages.size(); ++i)
        value.DataPages[i] = LoadLE<int32_t>(list.data() + 4 * i);
    if (value.DataPages.front() != firstPage) {
        RaiseCorrupted(firstPage, "holds a BLOB page list that does not start at the value's first page");
    }
    // Shared pages are the ones the BLOB page index lists; none of them is
    // part of a large value.
    if (m_index.RootPage() >= 0) {
        uint16_t used = 0;
        for (const std::vector<int32_t>* pages : {&value.DataPages, &value.ListPages}) {
            for (int32_t p : *pages) {
                if (m_index.Find(session, p, used)) {
                    RaiseCorrupted(firstPage, "holds a BLOB page list that names a shared BLOB page");
                }
            }
        }
    }
    std::vector<int32_t> sorted = value.DataPages;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        RaiseCorrupted(firstPage, "holds a BLOB page list that names a page twice");
    }
    return value;
}

void TQDBDiskBlobManager::LoadLarge(int32_t session, const TQDBBlobReference& ref,
                                    TQDBBlobCacheEntry& entry) {
    LargeValue value = ReadLargeLayout(session, ref.PageNo);
    const int64_t size = value.Header.StoredSize;
    TQDBMemBlock bytes;
    if (size > 0) bytes = TQDBMemBlock(size, false);
    int64_t done = 0;
    for (size_t i = 0; i < value.DataPages.size() && done < size; ++i) {
        TQDBPageHandle page = FetchBlobPage(session, value.DataPages[i]);
        const int32_t offset = i == 0 ? kLargeBlobDataOffset : 0;
        int64_t n = std::min<int64_t>(size - done, page->DataSize() - offset);
        std::memcpy(bytes.data() + done, page->Data() + offset, static_cast<size_t>(n));
        done += n;
    }
    entry.Bytes = std::move(bytes);
    entry.StoredSize = size;
    entry.BlockCount = value.Header.BlockCount;
    entry.UncompressedSize = value.Header.UncompressedSize;
}

void TQDBDiskBlobManager::FreeLarge(int32_t session, const TQDBBlobReference& ref) {
    LargeValue value = ReadLargeLayout(session, ref.PageNo);
    for (size_t i = 1; i < value.DataPages.size(); ++i) FetchBlobPage(session, value.DataPages[i]);
    // The last data page is often the first page of the list: freed once.
    std::set<int32_t> pages(value.DataPages.begin(), value.DataPages.end());
    pages.insert(value.ListPages.begin(), value.ListPages.end());
    for (int32_t pageNo : pages) m_pm.FreePage(session, pageNo);
}

TQDBBlobReference TQDBDiskBlobManager::StoreLarge(int32_t session, const TQDBBlobCacheEntry& entry) {
    const int32_t dataSize = m_pm.DataSize();
    auto newPage = [&] {
        TQDBPageHandle page = m_pm.AddPage(session, kBlobPageType);
        page->SetOwnerTableID(m_tableID);
        return page;
    };

    // The stream: from offset 32 of the first page, then whole data areas.
    TQDBPageHandle first = newPage();
    std::vector<int32_t> pages{first->PageNo()};
    TQDBBlobHeader header;
    header.BlockCount = entry.BlockCount;
    header.StoredSize = entry.StoredSize;
    header.UncompressedSize = entry.UncompressedSize;
    header.Store(first->Data());
    const uint8_t* src = entry.Data();
    int64_t left = entry.StoredSize;
    int32_t end = static_cast<int32_t>(std::min<int64_t>(left, dataSize - kLargeBlobDataOffset));
    std::memcpy(first->Data() + kLargeBlobDataOffset, src, static_cast<size_t>(end));
    src += end;
    left -= end;
    end += kLargeBlobDataOffset;
    TQDBPageHandle last;  // the page with the stream's last byte, when not the first
    while (left > 0) {
        TQDBPageHandle page = newPage();
        end = static_cast<int32_t>(std::min<int64_t>(left, dataSize));
        std::memcpy(page->Data(), src, static_cast<size_t>(end));
        src += end;
        left -= end;
        pages.push_back(page->PageNo());
        last = std::move(page);
    }

    // The page list: right after the last byte, or on a page of its own when
    // that page is full; continued over pages chained by NextPage.
    std::vector<uint8_t> list(pages.size() * 4);
    for (size_t i = 0; i < pages.size(); ++i) StoreLE<int32_t>(list.data() + 4 * i, pages[i]);
    TQDBPage* at = last ? last.get() : first.get();
    TQDBPageHandle listPage;
    if (end >= dataSize) {
        listPage = newPage();
        at = listPage.get();
        end = 0;
    }
    TQDBBlobLocator locator{at->PageNo(), static_cast<uint16_t>(end), static_cast<int32_t>(pages.size())};
    size_t written = 0;
    while (true) {
        size_t n = std::min(list.size() - written, static_cast<size_t>(dataSize - end));
        std::memcpy(at->Data() + end, list.data() + written, n);
        written += n;
        if (written == list.size()) break;
        TQDBPageHandle next = newPage();
        at->SetNextPage(next->PageNo());
        at = next.get();
        listPage = std::move(next);
        end = 0;
    }
    locator.Store(first->Data() + TQDBBlobLocator::kOffset);
    return TQDBBlobReference{pages.front(), TQDBBlobReference::kLargeID};
}

}  // namespace qdb
