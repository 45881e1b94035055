// The reading side of the disk record manager: get record in its three
// modes with the first and last flags, and the conversions between record
// numbers and identifiers. Walks go slot by slot inside a page (bitmap
// scans) and page by page through the record page index, so a walk reads
// only the pages it stops on; record numbers add up the index's per-page
// counts and read only the page that holds the record.
#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBPageFormat.h"
#include "tables/QDBRecordManager.h"

namespace qdb {

TQDBGetRecordResult TQDBDiskRecordManager::GetRecord(int32_t session, TQDBGetRecordRequest& request) {
    using Mode = TQDBGetRecordMode;
    // A zero record count answers EndOfTable for every mode and flag before the index is read,
    // relying on invariant 2.
    if (m_recordCount == 0) return TQDBGetRecordResult::EndOfTable;
    if (request.First) {
        switch (request.Mode) {
            case Mode::grmNext: {
                int32_t pageNo = 0;
                uint16_t count = 0;
                if (!m_index.First(session, pageNo, count)) return TQDBGetRecordResult::EndOfTable;
                // This takes the lowest used slot of the first indexed page. The index count is
                // used only in the error message.
                return TakeFromIndexPage(session, pageNo, count, false, true, request);
            }
            case Mode::grmCurrent:
                return TQDBGetRecordResult::NotFound;
            case Mode::grmPrior:
                return TQDBGetRecordResult::BeginOfTable;
        }
    }
    // This is reached only when First is false, which is how First wins when both flags are set.
    if (request.Last) {
        switch (request.Mode) {
            case Mode::grmPrior:
                return LastRecord(session, request);
            case Mode::grmCurrent:
                return TQDBGetRecordResult::NotFound;
            case Mode::grmNext:
                return TQDBGetRecordResult::EndOfTable;
        }
    }
    // Without flags, the request's RecordID is the starting point of the step.
    switch (request.Mode) {
        case Mode::grmNext:
            return NextRecord(session, request);
        case Mode::grmPrior:
            return PriorRecord(session, request);
        case Mode::grmCurrent:
            break;
    }
    return CurrentRecord(session, request);
}

TQDBGetRecordResult TQDBDiskRecordManager::TakeFromIndexPage(int32_t session, int32_t pageNo,
                                                             uint16_t indexCount, bool last,
                                                             bool firstMessage,
                                                             TQDBGetRecordRequest& request) {
    // The page comes from the index, not from a cursor. A page that is not the table's therefore
    // raises, instead of answering as if the record were gone.
    TQDBPageHandle page = FetchOwnPage(session, pageNo, PageUse::Navigate);
    TQDBSmallRecordPage view = View(*page);
    int32_t slot = last ? view.LastUsed() : view.FirstUsed();
    // An indexed page with no used slot contradicts invariant 3. Only First with next asks for the
    // message that names the page and its indexed count.
    if (slot < 0) {
        if (firstMessage) {
            RaiseError(kErrRecordNotFoundOnPage, "Record not found. PageNo=%d, PageRecordCount=%d", pageNo,
                       indexCount);
        }
        RaiseError(kErrRecordNotFound, "Record not found");
    }
    // Buffer may be null, in which case only the identifier moves.
    if (request.Buffer) m_layout.StoredToMemory(view.Image(slot), request.Buffer);
    request.RecordID = TQDBRecordID{pageNo, static_cast<uint16_t>(slot)};
    return TQDBGetRecordResult::Found;
}

TQDBGetRecordResult TQDBDiskRecordManager::LastRecord(int32_t session, TQDBGetRecordRequest& request) {
    int32_t pageNo = 0;
    uint16_t count = 0;
    if (!m_index.Last(session, pageNo, count)) return TQDBGetRecordResult::EndOfTable;
    return TakeFromIndexPage(session, pageNo, count, true, false, request);
}

TQDBGetRecordResult TQDBDiskRecordManager::NextRecord(int32_t session, TQDBGetRecordRequest& request) {
    const TQDBRecordID from = request.RecordID;
    {
        TQDBPageHandle page = m_pm.GetPage(session, from.PageNo, true, kAnyPageType);
        // The cursor's page may be stale, so a page that is not the table's ends the walk with
        // EndOfTable instead of an error.
        if (!Belongs(*page, PageUse::Navigate)) return TQDBGetRecordResult::EndOfTable;
        TQDBSmallRecordPage view = View(*page);
        // The search starts strictly after the current slot. With slots 2 and 5 used, slot 2 gives
        // 5, and slot 5 gives -1, which moves on to the next indexed page.
        int32_t slot = view.NextUsed(from.Slot);
        if (slot >= 0) {
            if (request.Buffer) m_layout.StoredToMemory(view.Image(slot), request.Buffer);
            request.RecordID = TQDBRecordID{from.PageNo, static_cast<uint16_t>(slot)};
            return TQDBGetRecordResult::Found;
        }
    }
    // The page handle was released when the block above closed, before the index is walked.
    int32_t pageNo = from.PageNo;
    uint16_t count = 0;
    // The index steps from the current page to the indexed page with the next higher number, whose
    // lowest used slot is taken.
    if (!m_index.Next(session, pageNo, count)) return TQDBGetRecordResult::EndOfTable;
    return TakeFromIndexPage(session, pageNo, count, false, false, request);
}

TQDBGetRecordResult TQDBDiskRecordManager::PriorRecord(int32_t session, TQDBGetRecordRequest& request) {
    const TQDBRecordID from = request.RecordID;
    {
        TQDBPageHandle page = m_pm.GetPage(session, from.PageNo, true, kAnyPageType);
        // Unlike next, a stale page for prior restarts from the last record. The page is released
        // before LastRecord fetches another.
        if (!Belongs(*page, PageUse::Navigate)) {
            page.reset();
            return LastRecord(session, request);
        }
        TQDBSmallRecordPage view = View(*page);
        int32_t slot = view.PriorUsed(from.Slot);
        if (slot >= 0) {
            if (request.Buffer) m_layout.StoredToMemory(view.Image(slot), request.Buffer);
            request.RecordID = TQDBRecordID{from.PageNo, static_cast<uint16_t>(slot)};
            return TQDBGetRecordResult::Found;
        }
    }
    int32_t pageNo = from.PageNo;
    uint16_t count = 0;
    // When no indexed page lies before the current one, the answer is BeginOfTable.
    if (!m_index.Prior(session, pageNo, count)) return TQDBGetRecordResult::BeginOfTable;
    return TakeFromIndexPage(session, pageNo, count, true, false, request);
}

TQDBGetRecordResult TQDBDiskRecordManager::CurrentRecord(int32_t session, TQDBGetRecordRequest& request) {
    const TQDBRecordID id = request.RecordID;
    // A slot out of range answers NotFound without reading the page.
    if (id.Slot >= m_recordsPerPage) return TQDBGetRecordResult::NotFound;
    TQDBPageHandle page = m_pm.GetPage(session, id.PageNo, true, kAnyPageType);
    if (!Belongs(*page, PageUse::Navigate)) return TQDBGetRecordResult::NotFound;
    TQDBSmallRecordPage view = View(*page);
    if (!view.IsUsed(id.Slot)) return TQDBGetRecordResult::NotFound;
    if (request.Buffer) m_layout.StoredToMemory(view.Image(id.Slot), request.Buffer);
    // On Found the identifier is left as it was, and only the buffer is filled.
    return TQDBGetRecordResult::Found;
}

TQDBRecordID TQDBDiskRecordManager::RecNoToRecordID(int32_t session, int64_t recNo) {
    if (recNo < 1) RaiseError(kErrInvalidRecNo, "Invalid record number %d", recNo);
    if (recNo > m_recordCount)
        RaiseError(kErrRecordRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
    // For example, take indexed counts 4, 3, 5 and record number 6, so wanted is 5. Page one gives
    // 0 + 4 <= 5, so before becomes 4. Page two gives 4 + 3 > 5, so the walk stops there with
    // ordinal 1, the page's second used slot.
    const int64_t wanted = recNo - 1;  // records before the one sought
    int64_t before = 0;
    int32_t pageNo = 0;
    uint16_t count = 0;
    bool more = m_index.First(session, pageNo, count);
    while (more && before + count <= wanted) {
        before += count;
        more = m_index.Next(session, pageNo, count);
    }
    // Running out of pages means the index counts add up to less than the record count.
    if (!more) {
        RaiseError(kErrRecordCountMismatch,
                   "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                   "MostUpdated.RecordCount=%d",
                   before, m_recordCount);
    }
    TQDBPageHandle page = FetchOwnPage(session, pageNo, PageUse::Navigate);
    // The ordinal is 0-based. A page with fewer used slots than its index entry claims is treated
    // as corruption.
    int32_t slot = View(*page).NthUsed(static_cast<int32_t>(wanted - before));
    if (slot < 0) {
        RaiseTableCorrupted(kErrRecordPageCorrupted, m_tableName, pageNo,
                            "holds fewer records than its record page index entry");
    }
    return TQDBRecordID{pageNo, static_cast<uint16_t>(slot)};
}

int64_t TQDBDiskRecordManager::RecordIDToRecNo(int32_t session, const TQDBRecordID& id) {
    uint16_t count = 0;
    // Find only confirms that the page is indexed. Its count is overwritten by the walk below.
    if (!m_index.Find(session, id.PageNo, count)) RaiseError(kErrRecordPageNotIndexed, "Invalid page number");
    int64_t before = 0;
    int32_t pageNo = 0;
    // The walk adds the counts of indexed pages numbered below the record's page, since the index
    // yields pages in rising number.
    for (bool more = m_index.First(session, pageNo, count); more && pageNo < id.PageNo;
         more = m_index.Next(session, pageNo, count)) {
        before += count;
    }
    TQDBPageHandle page = FetchOwnPage(session, id.PageNo, PageUse::Navigate);
    // The record number is the records on earlier pages, plus the used slots below this one, plus
    // 1. With 4 earlier records and slots 0 and 3 used, slot 3 gives 4 + 1 + 1 = 6. The slot
    // itself does not have to be used.
    return before + View(*page).UsedBefore(id.Slot) + 1;
}

int64_t TQDBDiskRecordManager::ApproxRecNo(int32_t, const TQDBRecordID&) {
    // The identifier is ignored. Seven records give 3.
    return m_recordCount / 2;
}

}  // namespace qdb
