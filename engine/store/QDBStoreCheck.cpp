// Page-store consistency check. Nothing here writes: map pages are read raw
// from the file, other pages through the cache under the checker's session.
#include "store/QDBStoreCheck.h"

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"

#include <algorithm>
#include <vector>

namespace qdb {

TQDBStoreChecker::TQDBStoreChecker(TQDBDatabaseStorage& storage, int32_t session)
    : m_storage(storage), m_session(session) {}

void TQDBStoreChecker::AddDefect(int32_t pageNo, std::string text) {
    m_defects.push_back(TQDBDefect{pageNo, std::move(text)});
}

void TQDBStoreChecker::Claim(int32_t pageNo, const std::string& owner) {
    // Only the second and later owners are named; the first claim records no owner.
    if (!m_claimed.insert(pageNo).second) AddDefect(pageNo, "page claimed twice (again by " + owner + ")");
}

// The order matters: CheckHeader rereads the header the later steps use, CheckFreeSpaceMaps fills
// m_used, and CheckUsedPages fills m_unreadable and m_types, which the chain walks and
// CheckUnclaimed read.
std::vector<TQDBDefect> TQDBStoreChecker::Run() {
    CheckHeader();
    CheckFreeSpaceMaps();
    CheckUsedPages();
    CheckInternalFiles();
    return m_defects;
}

void TQDBStoreChecker::CheckHeader() {
    TQDBDiskPageManager& pm = m_storage.PageManager();
    pm.ReadHeader();
    const TQDBFileHeader& h = pm.Header();
    if (h.State != kStateConsistent) AddDefect(kNoPage, "header state " + std::to_string(h.State) + ": a commit was interrupted");
    // Expected size is the position of page 0 plus PageCount whole pages. Only a file that is too
    // short is reported; extra bytes are not.
    int64_t expected = pm.PagePosition(0) + int64_t(h.PageCount) * pm.PageSize();
    int64_t size = pm.File().GetSize();
    if (size < expected) {
        AddDefect(kNoPage, "file holds " + std::to_string(size) + " bytes, the header's " + std::to_string(h.PageCount) +
                               " pages need " + std::to_string(expected));
    }
}

void TQDBStoreChecker::CheckFreeSpaceMaps() {
    TQDBDiskPageManager& pm = m_storage.PageManager();
    TQDBDatabaseFreeSpaceManager& fs = pm.FreeSpace();
    const TQDBFileHeader& h = pm.Header();
    // A header that counts more pages than the file holds was reported
    // already; the maps are walked only over the pages that are there.
    const int32_t pageCount = std::max(0, std::min(h.PageCount, pm.PagesInFile()));
    const int32_t perPFS = fs.PagesPerPFSPage();
    const int dataSize = pm.DataSize();
    // Keeps every extent at least one page long even when the header holds 0.
    const int32_t extent = std::max<int32_t>(1, h.PagesPerExtent);

    // Raw map pages: type checked, data area as stored (never encrypted).
    auto readMap = [&](int32_t pageNo, uint16_t type, std::vector<uint8_t>& data) {
        std::vector<uint8_t> page(pm.PageSize());
        try {
            pm.ReadPageBytes(page.data(), pageNo, pm.PageSize(), 0);
        } catch (const EQDBException& e) {
            AddDefect(pageNo, "map page cannot be read: " + e.Message());
            return false;
        }
        uint16_t found = LoadLE<uint16_t>(&page[kPageTypeOffset]);
        if (found != type) {
            AddDefect(pageNo, "map page has type " + std::to_string(found) + ", expected " + std::to_string(type));
            return false;
        }
        data.assign(page.begin() + kPageHeaderSize, page.end());
        return true;
    };

    std::vector<bool> usedBits(static_cast<size_t>(std::max(pageCount, 0)), false);
    int32_t highestUsed = -1;
    // The counter is 64-bit so that adding perPFS near the int32 limit cannot overflow. Bit i of
    // each PFS page covers page pfs + i, and bit 0 is the PFS page itself.
    for (int64_t pfs64 = 0; pfs64 < pageCount; pfs64 += perPFS) {
        const int32_t pfs = static_cast<int32_t>(pfs64);
        std::vector<uint8_t> bits;
        if (!readMap(pfs, PageTypeCode(TQDBPageType::PFS), bits)) continue;
        if (!(bits[0] & 1)) AddDefect(pfs, "PFS page does not mark itself used");
        for (int32_t i = 0; i < perPFS; ++i) {
            int64_t pageNo = int64_t(pfs) + i;
            // Bits run from the low end of each byte: i = 10 is byte 1, bit 2.
            bool used = (bits[i / 8] >> (i % 8)) & 1;
            if (pageNo >= pageCount) {
                // Past the page count, only the first used bit is reported, and the scan of that
                // map page stops there.
                if (used) {
                    AddDefect(static_cast<int32_t>(pageNo), "page beyond the end of the file is marked used");
                    break;
                }
                continue;
            }
            // usedBits also records the map pages, so the extent counts below treat them as used.
            usedBits[static_cast<size_t>(pageNo)] = used;
            if (!used) {
                if (fs.IsFreeSpacePage(static_cast<int32_t>(pageNo))) {
                    AddDefect(static_cast<int32_t>(pageNo), "map page is marked free");
                }
                continue;
            }
            // Map pages are kept out of m_used. Pages come in ascending order, so highestUsed ends
            // as the highest non-map used page.
            if (!fs.IsFreeSpacePage(static_cast<int32_t>(pageNo))) {
                m_used.insert(static_cast<int32_t>(pageNo));
                highestUsed = static_cast<int32_t>(pageNo);
            }
        }
    }
    // Compared only when every page the header counts was walked; a walk cut short at the file's
    // end would give a lower value.
    if (highestUsed != h.LastUsedPage && pageCount == h.PageCount) {
        AddDefect(kNoPage, "header says the last used page is " + std::to_string(h.LastUsedPage) + ", the maps say " +
                               std::to_string(highestUsed));
    }
    for (int32_t k = 0; fs.EAMPageNo(k) < pageCount; ++k) {
        int32_t eamNo = fs.EAMPageNo(k);
        std::vector<uint8_t> codes;
        if (!readMap(eamNo, PageTypeCode(TQDBPageType::EAM), codes)) continue;
        // Four 2-bit codes per byte, low bits first. With 8-page extents, k = 0 and j = 5, the
        // code is bits 2 and 3 of byte 1 and covers pages 40 to 47.
        for (int32_t j = 0; j < dataSize * 4; ++j) {
            int64_t x = int64_t(k) * fs.ExtentsPerEAMPage() + j;
            int64_t first = x * extent;
            if (first >= pageCount) break;
            int used = 0, free = 0;
            for (int64_t p = first; p < first + extent; ++p) {
                (p < pageCount && usedBits[static_cast<size_t>(p)] ? used : free)++;
            }
            uint8_t code = (codes[j / 4] >> (2 * (j % 4))) & 3;
            bool full = code == 3;
            // Code 3 must mean no free page, and code 0 must mean no used page. For an 8-page
            // extent with 3 used pages, codes 1 and 2 pass, while 0 and 3 are defects.
            if (full != (free == 0) || (used > 0 && code == 0)) {
                AddDefect(eamNo, "extent " + std::to_string(x) + " has map code " + std::to_string(code) + " with " +
                                     std::to_string(used) + " used and " + std::to_string(free) + " free pages");
            }
        }
    }
}

void TQDBStoreChecker::CheckUsedPages() {
    TQDBDiskPageManager& pm = m_storage.PageManager();
    for (int32_t pageNo : m_used) {
        try {
            // Reads go through the cache under m_session. A freed version marks pages that are
            // freed or could not be read, and they go to m_unreadable so the chain walks stop on
            // them without a second defect.
            TQDBPageHandle page = pm.GetPage(m_session, pageNo, true, kAnyPageType);
            if (page->PageVersion() == kFreedPageVersion) {
                AddDefect(pageNo, "page is in use but stored as freed or could not be read");
                m_unreadable.insert(pageNo);
                continue;
            }
            uint16_t type = page->PageType();
            // A type outside the range is reported but still recorded, so CheckUnclaimed sees it.
            if (type < PageTypeCode(TQDBPageType::FileSystemDirectory) || type > PageTypeCode(TQDBPageType::TableIndex)) {
                AddDefect(pageNo, "page in use has type " + std::to_string(type));
            }
            m_types.emplace_back(pageNo, type);
        } catch (const EQDBException& e) {
            AddDefect(pageNo, e.Message());
            m_unreadable.insert(pageNo);
        }
    }
}

// Each walk stops at its first problem with a single defect. A negative start walks nothing and
// reports nothing.
void TQDBStoreChecker::CheckTransactedChain(int32_t start, uint16_t type, const std::string& owner) {
    TQDBDiskPageManager& pm = m_storage.PageManager();
    int32_t pageNo = start;
    int64_t bytesLeft = -1;
    std::set<int32_t> seen;
    int steps = 0;
    while (pageNo >= 0) {
        if (!m_used.count(pageNo)) {
            AddDefect(pageNo, owner + ": chain page is not marked used");
            return;
        }
        if (m_unreadable.count(pageNo)) return;
        if (!seen.insert(pageNo).second) {
            AddDefect(pageNo, owner + ": chain runs in a circle");
            return;
        }
        // Claimed before its type is read, so a page with the wrong type still counts as owned.
        Claim(pageNo, owner);
        int32_t next;
        try {
            TQDBPageHandle page = pm.GetPage(m_session, pageNo, true, kAnyPageType);
            if (page->PageType() != type) {
                AddDefect(pageNo, owner + ": chain page has type " + std::to_string(page->PageType()) + ", expected " +
                                      std::to_string(type));
                return;
            }
            if (steps == 0) {
                int32_t stored = LoadLE<int32_t>(page->Data() + 1);
                if (page->Data()[0] != kInternalFileHeaderSize || stored < 0) {
                    AddDefect(pageNo, owner + ": bad internal file header");
                    return;
                }
                // Needs bytesLeft to reach zero: a chain of n pages covers n times DataSize bytes,
                // and a stored size plus header larger than that is too short. A longer chain, or
                // a walk that ended early on a defect, is not reported here.
                bytesLeft = int64_t(stored) + kInternalFileHeaderSize;
            }
            next = page->NextPage();
        } catch (const EQDBException& e) {
            AddDefect(pageNo, owner + ": " + e.Message());
            return;
        }
        bytesLeft -= pm.DataSize();
        ++steps;
        pageNo = next;
    }
    if (bytesLeft > 0) AddDefect(start, owner + ": chain is shorter than the file's size");
}

// Headers are read raw from the file, not through the cache, and no size is checked.
void TQDBStoreChecker::CheckDirectChain(int32_t start, uint16_t type, const std::string& owner) {
    TQDBDiskPageManager& pm = m_storage.PageManager();
    int32_t pageNo = start;
    std::set<int32_t> seen;
    while (pageNo >= 0) {
        if (!m_used.count(pageNo)) {
            AddDefect(pageNo, owner + ": chain page is not marked used");
            return;
        }
        if (!seen.insert(pageNo).second) {
            AddDefect(pageNo, owner + ": chain runs in a circle");
            return;
        }
        Claim(pageNo, owner);
        uint8_t head[kPageHeaderSize];
        try {
            pm.ReadPageBytes(head, pageNo, kPageHeaderSize, 0);
        } catch (const EQDBException& e) {
            AddDefect(pageNo, owner + ": " + e.Message());
            return;
        }
        uint16_t found = LoadLE<uint16_t>(head + kPageTypeOffset);
        if (found != type) {
            AddDefect(pageNo, owner + ": chain page has type " + std::to_string(found) + ", expected " +
                                  std::to_string(type));
            return;
        }
        // The next link comes from the raw header; a negative value ends the walk.
        pageNo = LoadLE<int32_t>(head + kPageNextPageOffset);
    }
}

void TQDBStoreChecker::CheckInternalFiles() {
    TQDBSystemDirectory& dir = m_storage.Directory();
    CheckTransactedChain(kSystemDirectoryPage, PageTypeCode(TQDBPageType::FileSystemDirectory), "system directory");
    int32_t sessions = dir.Find(TQDBDirectoryEntryKind::ActiveSessions);
    int32_t tableList = dir.Find(TQDBDirectoryEntryKind::TableList);
    if (sessions < 0) AddDefect(kSystemDirectoryPage, "system directory names no active sessions file");
    else CheckDirectChain(sessions, PageTypeCode(TQDBPageType::ActiveSessionList), "active sessions file");
    if (tableList < 0) {
        AddDefect(kSystemDirectoryPage, "system directory names no table list");
        // A missing table list, or one that cannot be loaded below, returns before the table
        // checks and CheckUnclaimed.
        return;
    }
    CheckTransactedChain(tableList, PageTypeCode(TQDBPageType::TableList), "table list");
    std::vector<TQDBTableListEntry> tables;
    try {
        tables = m_storage.TableList().Load();
    } catch (const EQDBException& e) {
        AddDefect(tableList, "table list cannot be read: " + e.Message());
        return;
    }
    for (const auto& t : tables) {
        CheckTransactedChain(t.MetadataStart, PageTypeCode(TQDBPageType::TableMetaData), "table '" + t.Name + "' metadata");
        CheckTransactedChain(t.HeaderStart, PageTypeCode(TQDBPageType::TableMostUpdated), "table '" + t.Name + "' header");
        CheckDirectChain(t.LocksStart, PageTypeCode(TQDBPageType::TableLocks), "table '" + t.Name + "' locks");
    }
    // Only internal-file types are checked here; the table layer claims the pages of its tables.
    CheckUnclaimed({PageTypeCode(TQDBPageType::FileSystemDirectory), PageTypeCode(TQDBPageType::ActiveSessionList),
                    PageTypeCode(TQDBPageType::TableList), PageTypeCode(TQDBPageType::TableLocks),
                    PageTypeCode(TQDBPageType::TableMetaData), PageTypeCode(TQDBPageType::TableMostUpdated)});
}

void TQDBStoreChecker::CheckUnclaimed(const std::set<uint16_t>& types) {
    // m_types holds only readable used pages, so unreadable ones are never reported as unclaimed.
    for (const auto& [pageNo, type] : m_types) {
        if (types.count(type) && !m_claimed.count(pageNo)) {
            AddDefect(pageNo, "page of type " + std::to_string(type) + " belongs to no internal file");
        }
    }
}

}  // namespace qdb
