// Consistency check of a disk table's storage (read only): record pages
// against the record page index and the header, the B-trees, the BLOB page
// index and every BLOB reference.
#include <cstring>
#include <string>

#include "store/QDBExcept.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableIndexes.h"

namespace qdb {

// Each problem is passed to add with a page number and a message. Nothing is repaired, and check
// errors are turned into reports instead of leaving the method.
void TQDBDiskTableData::CheckStorage(int32_t session, const std::function<void(int32_t, const std::string&)>& add) {
    // The table must be open first, since every step below uses its record, index and BLOB
    // managers.
    CheckOpen();
    const std::string who = "table '" + m_name + "'";
    TQDBDiskPageManager& pm = PageManager();
    // Runs one check and turns an EQDBException into a report for the given page, so one damaged
    // structure does not stop the remaining checks.
    auto guarded = [&](int32_t pageNo, const std::string& what, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const EQDBException& e) {
            add(pageNo, who + ": " + what + ": " + e.Message());
        }
    };

    // Record pages: each indexed page is a record page of the table holding
    // as many records as the index says; the counts add up to the header's.
    TQDBBTreeRecordPageIndex& pageIndex = m_diskRecords->PageIndex();
    // The structure check and the walk are guarded separately, so the walk still runs after the
    // structure check has reported.
    guarded(pageIndex.RootPage(), "record page index", [&] { pageIndex.CheckIntegrity(session); });
    int64_t indexed = 0;
    guarded(pageIndex.RootPage(), "record page index", [&] {
        int32_t pageNo = -1;
        uint16_t count = 0;
        for (bool more = pageIndex.First(session, pageNo, count); more; more = pageIndex.Next(session, pageNo, count)) {
            indexed += count;
            // A bad page is reported inside its own guard and the walk goes on. An error from
            // First or Next ends only this walk.
            guarded(pageNo, "record page", [&] {
                TQDBPageHandle page = pm.GetPage(session, pageNo, true, kAnyPageType);
                // A page of another type is not viewed as a record page; the return skips the
                // count comparison for it.
                if (page->PageType() != PageTypeCode(TQDBPageType::TableRecord)) {
                    add(pageNo, who + ": indexed page is not a record page (type " +
                                    std::to_string(page->PageType()) + ")");
                    return;
                }
                if (page->OwnerTableID() != m_tableID) {
                    add(pageNo, who + ": record page belongs to table ID " + std::to_string(page->OwnerTableID()));
                }
                TQDBSmallRecordPage view(page->Data(), page->DataSize(), m_diskRecords->RecordsPerPage(),
                                         m_diskRecords->StoredRecordSize());
                // The page's own used count must equal the count the index stores for that page.
                if (view.UsedCount() != count) {
                    add(pageNo, who + ": record page holds " + std::to_string(view.UsedCount()) +
                                    " records, the record page index says " + std::to_string(count));
                }
            });
        }
    });
    // The totals are compared even after a walk broke off, in which case the partial total shows
    // up as a mismatch.
    if (indexed != m_records->RecordCount()) {
        add(pageIndex.RootPage(), who + ": record page index counts " + std::to_string(indexed) +
                                      " records, the table header " + std::to_string(m_records->RecordCount()));
    }

    // Every B-tree of the table, and each record index holds every record.
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        const TQDBIndexDef& def = m_meta.Indexes.Index(i);
        // Index definitions that have no loaded index object are skipped.
        TQDBBTreeRecordIndex* index = m_indexes->Find(def.ObjectID());
        if (!index) continue;
        const std::string what = "index '" + def.Name() + "'";
        guarded(def.RootPage, what, [&] {
            index->CheckIntegrity(session);
            // Each index must hold one entry per record in the header's count.
            int64_t entries = index->RecordCount(session);
            if (entries != m_records->RecordCount()) {
                add(def.RootPage, who + ": " + what + " holds " + std::to_string(entries) + " entries for " +
                                      std::to_string(m_records->RecordCount()) + " records");
            }
        });
    }

    // A table without a BLOB manager ends the check here.
    if (!m_blobs) return;
    TQDBBTreeBlobPageIndex& blobIndex = m_blobs->PageIndex();
    guarded(blobIndex.RootPage(), "BLOB page index", [&] {
        blobIndex.CheckIntegrity(session);
        int32_t pageNo = -1;
        uint16_t used = 0;
        for (bool more = blobIndex.First(session, pageNo, used); more; more = blobIndex.Next(session, pageNo, used)) {
            TQDBPageHandle page = pm.GetPage(session, pageNo, true, kAnyPageType);
            // Type and owner are tested together and reported as a single problem.
            if (page->PageType() != PageTypeCode(TQDBPageType::TableBlob) || page->OwnerTableID() != m_tableID) {
                add(pageNo, who + ": BLOB page index names a page that is not a BLOB page of the table");
            }
        }
    });
    // Every stored BLOB value can be read back.
    std::vector<uint8_t> buffer(static_cast<size_t>(Layout().MemoryRecordSize()));
    // Every record is read in grmNext order into a buffer of the memory record size. First is set
    // for the first call only and cleared after it.
    TQDBGetRecordRequest request;
    request.Mode = TQDBGetRecordMode::grmNext;
    request.First = true;
    request.Buffer = buffer.data();
    guarded(-1, "records", [&] {
        while (m_records->GetRecord(session, request) == TQDBGetRecordResult::Found) {
            request.First = false;
            for (int32_t f = 0; f < m_meta.Fields.Count(); ++f) {
                // Only BLOB fields that are not null are read.
                if (!m_blobs->IsBlobField(f) || IsFieldNull(buffer.data(), f)) continue;
                guarded(request.RecordID.PageNo, "BLOB field '" + m_meta.Fields.Field(f).Name() + "'", [&] {
                    // Reading each value shows that it can be read back, and the value is released
                    // again before the next record is read into the same buffer.
                    m_blobs->ReadBlob(session, buffer.data(), f);
                    m_blobs->ReleaseBlob(buffer.data(), f, true);
                });
            }
        }
    });
}

}  // namespace qdb
