// The shared part of the record managers and the writing side of the disk
// record manager: initialise, insert, update, delete, empty, the consistency
// check, the repair of the record page index and the table header and
// metadata parts. Navigation and record numbers are in
// QDBRecordManagerNavigation.cpp.
//
// Pages are judged in two ways. A page named by a cursor's identifier may
// have been freed or reused since the identifier was taken: navigation then
// answers as if the record were gone, and writes answer false. A page the
// record page index names must be the table's: anything else means the
// index is damaged and raises kErrRecordPageCorrupted before anything is
// written.
#include "tables/QDBRecordManager.h"

#include <cstring>
#include <vector>

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBPageFormat.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBTableMetadata.h"

namespace qdb {

namespace {
// The type code that marks a record page: new pages in TryInsert are created with it, and Belongs
// and the repair scan compare against it.
constexpr uint16_t kRecordPageType = PageTypeCode(TQDBPageType::TableRecord);
}

// ---- TQDBBaseRecordManager ----

int TQDBBaseRecordManager::Compare(const TQDBRecordID& a, const TQDBRecordID& b) {
    // The page number decides first and the slot only breaks ties. For example, (3, 9) sorts
    // before (4, 0) and gives -1.
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    if (a.Slot != b.Slot) return a.Slot < b.Slot ? -1 : 1;
    return 0;
}

// GetRecord runs in mode current with First and Last left false, so the answer comes from
// CurrentRecord. It is false for a slot out of range, a page that is not the table's, or an unused
// slot.
bool TQDBBaseRecordManager::ReadRecord(int32_t session, const TQDBRecordID& id, uint8_t* memoryRecord) {
    TQDBGetRecordRequest request;
    request.Mode = TQDBGetRecordMode::grmCurrent;
    request.RecordID = id;
    request.Buffer = memoryRecord;
    return GetRecord(session, request) == TQDBGetRecordResult::Found;
}

int64_t TQDBBaseRecordManager::RecordIDToPosition(const TQDBRecordID& id) const {
    // The page number is widened to int64 before the multiply so large page numbers do not
    // overflow. With 20 records per page, page 3 slot 5 gives 65.
    return int64_t(id.PageNo) * m_recordsPerPage + id.Slot;
}

TQDBRecordID TQDBBaseRecordManager::PositionToRecordID(int64_t position) const {
    // Before Initialise there are no records per page, so the default identifier is returned
    // instead of dividing by zero.
    if (m_recordsPerPage <= 0) return TQDBRecordID{};
    // This reverses RecordIDToPosition: 65 / 20 = 3 and 65 % 20 = 5 give (3, 5), for any slot
    // below the records per page.
    return TQDBRecordID{static_cast<int32_t>(position / m_recordsPerPage),
                        static_cast<uint16_t>(position % m_recordsPerPage)};
}

void TQDBBaseRecordManager::WriteTableHeader(TQDBStream& stream) const {
    // ReadTableHeader reads these two int32 values back in the same order.
    WriteInt32(stream, m_changeCounter);
    WriteInt32(stream, static_cast<int32_t>(m_recordCount));
}

void TQDBBaseRecordManager::ReadTableHeader(TQDBStream& stream) {
    int32_t changeCounter = ReadInt32(stream);
    int32_t recordCount = ReadInt32(stream);
    // Both values are read before either field is assigned, so a read that raises partway leaves
    // both fields as they were.
    m_changeCounter = changeCounter;
    m_recordCount = recordCount;
}

// ---- TQDBDiskRecordManager: set-up ----

TQDBDiskRecordManager::TQDBDiskRecordManager(TQDBDiskPageManager& pageManager, int32_t tableID,
                                             std::string tableName)
    : m_pm(pageManager), m_tableID(tableID), m_tableName(std::move(tableName)), m_index(pageManager) {}

void TQDBDiskRecordManager::Initialise(const TQDBRecordLayout& layout) {
    int32_t storedSize = layout.StoredRecordSize();
    // A layout of zero or negative stored size is refused before any state changes. RecordsPerPage
    // would answer 0 for it anyway.
    if (storedSize <= 0) RaiseError(kErrInvalidRecordSize, "Invalid record size = %d", storedSize);
    int32_t perPage = qdb::RecordsPerPage(m_pm.DataSize(), storedSize);
    if (perPage <= 0) {
        RaiseError(
            kErrRecordTooLarge,
            "Cannot create table. Record is too large to fit in current database page. Please increase page "
            "size of database file or decrease record size");
    }
    // Nothing is assigned until both checks pass, so a failed Initialise keeps the previous
    // layout. The block holds one stored image: Insert and Update convert into it before copying
    // onto the page.
    m_conversion = TQDBMemBlock(storedSize);
    m_layout = layout;
    m_recordsPerPage = perPage;
    m_recordCount = 0;
    m_changeCounter = 0;
}

void TQDBDiskRecordManager::CreatePageIndex(int32_t session) {
    m_index.CreateRoot(session);
}

void TQDBDiskRecordManager::WritePageIndexRoot(TQDBStream& stream) const {
    WriteInt32(stream, m_index.RootPage());
}

void TQDBDiskRecordManager::ReadPageIndexRoot(TQDBStream& stream) {
    m_index.SetRootPage(ReadInt32(stream));
}

void TQDBDiskRecordManager::SaveToMetadata(TQDBTableMetadata& metadata) const {
    metadata.RecordPageIndexRoot = m_index.RootPage();
}

void TQDBDiskRecordManager::LoadFromMetadata(const TQDBTableMetadata& metadata) {
    m_index.SetRootPage(metadata.RecordPageIndexRoot);
}

// ---- page checks ----

bool TQDBDiskRecordManager::Belongs(TQDBPage& page, PageUse use) {
    // Whether the owner test runs depends on the file's format version and a free-space manager
    // flag.
    bool ownerCheck = PageOwnerCheckEnabled(m_pm);
    // Navigate with the owner test off accepts any page, even one of another kind. With the test
    // on, version, type and owner must all match.
    if (use == PageUse::Navigate) return !ownerCheck || PageBelongsToTable(page, kRecordPageType, m_tableID);
    // Write always rejects a page with another type or a version past kPageVersionWrap, whatever
    // the owner test setting.
    if (page.PageVersion() > kPageVersionWrap || page.PageType() != kRecordPageType) return false;
    return !ownerCheck || page.OwnerTableID() == m_tableID;
}

TQDBPageHandle TQDBDiskRecordManager::FetchOwnPage(int32_t session, int32_t pageNo, PageUse use) {
    // The page is fetched with kAnyPageType, so judging it is left to Belongs. A page that fails
    // is reported as table corruption, naming the table and the page.
    TQDBPageHandle page = m_pm.GetPage(session, pageNo, true, kAnyPageType);
    if (!Belongs(*page, use)) {
        RaiseTableCorrupted(kErrRecordPageCorrupted, m_tableName, pageNo,
                            "is not a record page of the table");
    }
    return page;
}

TQDBSmallRecordPage TQDBDiskRecordManager::View(TQDBPage& page) const {
    // A new view is built over the page's data on every call. Its constructor raises
    // kErrInvalidRecordsOnPage when the bitmap and the images would not fit the data area.
    return TQDBSmallRecordPage(page.Data(), page.DataSize(), m_recordsPerPage, m_layout.StoredRecordSize());
}

// ---- writes ----

bool TQDBDiskRecordManager::Insert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) {
    // Cleared first, so after a successful insert the stored error is empty.
    m_lastInsertError = nullptr;
    // Every exception from TryInsert becomes false plus the stored error, including a corrupted
    // index page and a full page.
    try {
        return TryInsert(session, memoryRecord, id);
    } catch (...) {
        m_lastInsertError = std::current_exception();
        return false;
    }
}

bool TQDBDiskRecordManager::TryInsert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) {
    const int32_t perPage = m_recordsPerPage;
    // A page has room when its indexed count is below the records per page. The predicate does not
    // use the page number.
    int32_t pageNo =
        m_index.FindPageWithRoom(session, [perPage](int32_t, uint16_t count) { return count < perPage; });
    TQDBPageHandle page;
    if (pageNo >= 0) {
        // A page offered by the index must pass the Write check. Otherwise this raises, and the
        // insert answers false with nothing written.
        page = FetchOwnPage(session, pageNo, PageUse::Write);
    } else {
        // A new page gets the table as owner and a zeroed bitmap, so every slot is free. The image
        // area is not cleared, because only slots marked used are read.
        page = m_pm.AddPage(session, kRecordPageType);
        page->SetOwnerTableID(m_tableID);
        pageNo = page->PageNo();
        std::memset(page->Data(), 0, static_cast<size_t>(View(*page).BitmapSize()));
    }
    // The record is converted before a slot is chosen. The stored image is the same wherever it
    // lands.
    m_layout.MemoryToStored(memoryRecord, m_conversion.data());
    TQDBSmallRecordPage view = View(*page);
    int32_t slot = view.FirstFree();
    // This happens only when the index's count says there is room but the bitmap has no free slot,
    // meaning the two disagree.
    if (slot < 0) RaiseError(kErrRecordPageFull, "Cannot add record to page. Page is full");
    std::memcpy(view.Image(slot), m_conversion.data(), static_cast<size_t>(m_layout.StoredRecordSize()));
    view.SetUsed(slot, true);
    page.MarkDirty();
    // This adds 1 to the page's index entry. For a new page, that is the entry's first count.
    m_index.AddValue(session, pageNo, 1);
    page.reset();
    // The counters move only after every step has succeeded, so a failed insert leaves them
    // untouched, as the base class promises.
    ++m_recordCount;
    ++m_changeCounter;
    id = TQDBRecordID{pageNo, static_cast<uint16_t>(slot)};
    return true;
}

bool TQDBDiskRecordManager::Update(int32_t session, const uint8_t* memoryRecord, const TQDBRecordID& id) {
    // A slot at or past the records per page cannot hold a record, so it is refused before any
    // page is read.
    if (id.Slot >= m_recordsPerPage) return false;
    TQDBPageHandle page = m_pm.GetPage(session, id.PageNo, true, kAnyPageType);
    // A stale identifier answers false instead of raising, because its page may have been freed or
    // reused.
    if (!Belongs(*page, PageUse::Write)) return false;
    TQDBSmallRecordPage view = View(*page);
    if (!view.IsUsed(id.Slot)) return false;
    m_layout.MemoryToStored(memoryRecord, m_conversion.data());
    std::memcpy(view.Image(id.Slot), m_conversion.data(), static_cast<size_t>(m_layout.StoredRecordSize()));
    page.MarkDirty();
    // Only the change counter moves. The record count and the index are unchanged by a rewrite.
    ++m_changeCounter;
    return true;
}

bool TQDBDiskRecordManager::Delete(int32_t session, const TQDBRecordID& id) {
    if (id.Slot >= m_recordsPerPage) return false;
    TQDBPageHandle page = m_pm.GetPage(session, id.PageNo, true, kAnyPageType);
    if (!Belongs(*page, PageUse::Write)) return false;
    TQDBSmallRecordPage view = View(*page);
    if (!view.IsUsed(id.Slot)) return false;
    view.SetUsed(id.Slot, false);
    page.MarkDirty();
    int32_t left = view.UsedCount();
    // The handle is released before FreePage, so the page is not held while it is freed.
    page.reset();
    if (left == 0) m_pm.FreePage(session, id.PageNo);
    // The count written here keeps invariant 1. A freed page is written with 0, which takes it out
    // of the index.
    m_index.SetValue(session, id.PageNo, static_cast<uint16_t>(left));
    --m_recordCount;
    ++m_changeCounter;
    return true;
}

void TQDBDiskRecordManager::Empty(int32_t session) {
    std::vector<int32_t> pages;
    int32_t pageNo = 0;
    uint16_t count = 0;
    for (bool more = m_index.First(session, pageNo, count); more;
         more = m_index.Next(session, pageNo, count)) {
        // The whole list is gathered first, so that the check below can cover every page before
        // any is freed.
        pages.push_back(pageNo);
    }
    // Every page is checked before the first is freed: a damaged index must
    // not give away pages of other tables.
    for (int32_t p : pages) FetchOwnPage(session, p, PageUse::Write);
    for (int32_t p : pages) m_pm.FreePage(session, p);
    // A new root is made, so PageIndexRoot changes and the table must write its metadata again.
    m_index.Drop(session);
    m_index.CreateRoot(session);
    m_recordCount = 0;
    // The change counter moves even when the table was already empty.
    ++m_changeCounter;
}

// ---- open-time check and repair ----

void TQDBDiskRecordManager::CheckConsistency(int32_t session) {
    // The index counts are summed without reading any record page. For example, pages holding 5
    // and 3 records match a record count of 8, while 7 raises.
    int64_t indexed = m_index.SumValues(session);
    if (indexed != m_recordCount) {
        RaiseError(kErrRecordCountMismatch,
                   "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                   "MostUpdated.RecordCount=%d",
                   indexed, m_recordCount);
    }
}

void TQDBDiskRecordManager::RepairPageIndex(int32_t session) {
    if (m_layout.StoredRecordSize() >= m_pm.DataSize()) {
        RaiseError(kErrRepairLargeRecords,
                   "Cannot repair table pages index for larg records table. Table name: \"%s\"", m_tableName);
    }
    // The old tree may be the damaged part: what of it cannot be walked is
    // left behind rather than stopping the repair.
    try {
        m_index.Drop(session);
    } catch (const EQDBException&) {
        // A root of -1 lets CreateRoot start a fresh tree. Pages of the old tree that could not be
        // dropped stay allocated.
        m_index.SetRootPage(-1);
    }
    m_index.CreateRoot(session);
    // The header's record count is discarded; it is rebuilt from the pages found.
    m_recordCount = 0;
    TQDBDatabaseFreeSpaceManager& freeSpace = m_pm.FreeSpace();
    const int32_t pageCount = m_pm.GetPageCount();
    // Page 0 is never scanned. Free-space pages and pages the free-space manager marks unused are
    // skipped without being read.
    for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
        if (freeSpace.IsFreeSpacePage(pageNo) || !freeSpace.IsPageUsed(pageNo)) continue;
        TQDBPageHandle page;
        try {
            // A page that cannot be read is skipped instead of stopping the repair.
            page = m_pm.GetPage(session, pageNo, true, kAnyPageType);
        } catch (const EQDBException&) {
            continue;
        }
        // Pages of other kinds never count, even where the owner test is off.
        if (!Belongs(*page, PageUse::Write)) continue;
        int32_t used = View(*page).UsedCount();
        page.reset();
        // Empty record pages stay out of the index, which keeps invariant 3, but they are not
        // freed here.
        if (used == 0) continue;
        m_index.AddValue(session, pageNo, used);
        m_recordCount += used;
    }
}

}  // namespace qdb
