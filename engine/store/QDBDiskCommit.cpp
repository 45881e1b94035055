// The disk page manager's commit through the rollback journal, the broken
// state after a failed write, and the recovery of interrupted commits (at
// open, and in multi-user mode whenever another process's interrupted commit
// shows). The order of the writes is described in QDBDiskPageManager.h.
#include <algorithm>
#include <cstring>
#include <set>

#include "store/QDBCrc32.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBMemory.h"

namespace qdb {

namespace {

// Pages prepared and written per round: their encrypted images take this
// many pages of scratch memory.
constexpr size_t kWriteWindow = 64;

// An error's text without its native-error suffix, to quote it in another.
std::string CauseText(const EQDBException& e) {
    const std::string& m = e.Message();
    size_t at = m.rfind(" - Native error:");
    return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace

void TQDBDiskPageManager::WritePages(TQDBPage* const* pages, size_t count) {
    const size_t pageSize = PageSize();
    std::vector<struct iovec> run;
    std::vector<const uint8_t*> plain;
    std::vector<uint8_t*> encrypted;
    for (size_t first = 0; first < count; first += kWriteWindow) {
        const size_t n = std::min(kWriteWindow, count - first);
        // Each page gets its new version and, when it is stored encrypted, its
        // algorithm and the CRC of its plain data area; an encrypted page is
        // written from an encrypted copy, so the cached image stays plain.
        std::vector<const uint8_t*> images(n);
        plain.clear();
        encrypted.clear();
        for (size_t i = 0; i < n; ++i) {
            TQDBPage& page = *pages[first + i];
            const int32_t version = page.PageVersion();
            page.SetPageVersion(version < 0 || version >= kMaxPageVersion ? 0 : version + 1);
            if (!EncryptsPage(page)) {
                images[i] = page.Buffer();
                continue;
            }
            page.SetPageCryptoAlgorithm(m_password.CryptoAlgorithm);
            page.SetDataCRC(EngineCrc32(page.Data(), DataSize()));
            if (m_writeScratch.size() < int64_t(kWriteWindow * pageSize)) {
                m_writeScratch = TQDBMemBlock(int64_t(kWriteWindow * pageSize), false);
            }
            uint8_t* copy = m_writeScratch.data() + i * pageSize;
            std::memcpy(copy, page.Buffer(), kPageHeaderSize);
            plain.push_back(page.Data());
            encrypted.push_back(copy + kPageHeaderSize);
            images[i] = copy;
        }
        if (!encrypted.empty()) {
            const TQDBPageCipher* cipher = PageCipher(m_password.CryptoAlgorithm);
            if (!cipher ||
                !cipher->EncryptPages(plain.data(), encrypted.data(), encrypted.size(), DataSize())) {
                RaiseError(10469, "Cannot encrypt the pages of the database '%s' with algorithm %d",
                           m_file.FileName(), m_password.CryptoAlgorithm);
            }
        }
        // Pages with adjacent numbers lie side by side in the file.
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && pages[first + j]->PageNo() == pages[first + j - 1]->PageNo() + 1) ++j;
            run.clear();
            for (size_t k = i; k < j; ++k) run.push_back({const_cast<uint8_t*>(images[k]), pageSize});
            m_file.WriteBuffers(run.data(), static_cast<int>(run.size()),
                                PagePosition(pages[first + i]->PageNo()), 10469);
            i = j;
        }
    }
}

void TQDBDiskPageManager::CheckWritable() {
    if (m_readOnly) {
        RaiseError(30906, "Cannot write changes: the database '%s' is read-only (%s)", m_file.FileName(),
                   m_readOnlyReason.empty() ? std::string("opened read-only") : m_readOnlyReason);
    }
    if (m_broken) {
        RaiseError(
            30905,
            "Cannot write changes: an earlier commit to the database '%s' failed (%s). Close the database "
            "and open it again; the open restores the last completed commit",
            m_file.FileName(), m_brokenReason);
    }
}

TQDBJournalIdentity TQDBDiskPageManager::JournalIdentity() const {
    TQDBJournalIdentity id;
    id.BasePosition = m_basePosition;
    id.PageSize = PageSize();
    id.CheckBlockCrc = EngineCrc32(m_checkBlock.data(), m_checkBlock.size());
    id.Header = m_storedHeader;
    return id;
}

bool TQDBDiskPageManager::RecoverUnderLock(bool readOnly) {
    TQDBJournalContents journal = TQDBJournal::Read(*m_io, m_journal.Path(), JournalIdentity());
    if (journal.State == TQDBJournalState::Waiting) {
        if (readOnly) {
            RaiseError(
                30901,
                "The database '%s' holds an interrupted commit that its journal '%s' has to undo first; open "
                "the database for writing to recover it",
                m_file.FileName(), m_journal.Path());
        }
        ApplyJournal(journal);
        return true;
    }
    // Interrupted with nothing to undo it (no journal, or one that cannot
    // be trusted): the file needs repair, and says so until it gets it.
    if (m_header.State != kStateConsistent) m_damaged = true;
    return false;
}

void TQDBDiskPageManager::ApplyJournal(const TQDBJournalContents& journal) {
    try {
        for (const auto& [pageNo, image] : journal.Pages) {
            m_file.WriteBuffer(image.data(), PagePosition(pageNo), PageSize(), 10469);
        }
        m_file.WriteBuffer(journal.SavedHeader.data(), m_basePosition, kFileHeaderSize, 10462);
        // The restored pages reach the disk before the journal goes: a power
        // loss now finds the journal again and rolls back once more.
        m_file.FlushFileBuffers();
    } catch (const EQDBException& e) {
        RaiseError(30907, "Cannot roll back the interrupted commit of '%s' from its journal: %s",
                   m_file.FileName(), CauseText(e));
    }
    m_journal.Discard();
    ReadHeader();
}

void TQDBDiskPageManager::RefreshHeader() {
    ReadHeader();
    if (!m_multiUser || m_header.State == kStateConsistent || m_damaged || m_broken) return;
    // Another process died (or failed) in the middle of a commit.
    if (RecoverUnderLock(m_readOnly)) {
        DropSharedCache();
        if (m_freeSpace) m_freeSpace->Forget();
    }
}

void TQDBDiskPageManager::RecoverInterruptedCommit() {
    if (!m_multiUser || m_damaged || m_broken || !m_file.IsOpened()) return;
    uint8_t state = kStateConsistent;
    int64_t got = 0;
    if (!m_file.ReadBuffer(&state, m_basePosition + kHeaderStateOffset, 1, &got) || got != 1 ||
        state == kStateConsistent) {
        return;
    }
    // A process that is still committing holds the database lock: once it
    // is had, State 1 means the commit was abandoned.
    RefreshHeaderLocked(20236);
}

void TQDBDiskPageManager::RefreshHeaderLocked(int nativeError) {
    LockDatabaseOrRaise(nativeError);
    try {
        RefreshHeader();
    } catch (...) {
        UnlockDatabase();
        throw;
    }
    UnlockDatabase();
}

TQDBFileInspection TQDBDiskPageManager::InspectFile(const std::string& fileName) {
    TQDBDiskPageManager pm;
    pm.m_file.OpenFile(fileName, 0, 1);
    TQDBFileInspection out;
    pm.FindBasePosition();
    pm.ReadHeader();
    if (!pm.m_header.HasSignature()) {
        RaiseError(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                   pm.m_header.SignatureText(), std::string(kFileSignature));
    }
    out.BasePosition = pm.m_basePosition;
    out.FileSize = pm.m_file.GetSize();
    out.Header = pm.m_header;
    out.JournalPath = TQDBJournal::PathFor(fileName);
    if (pm.m_header.HeaderSize == kFileHeaderSize && pm.m_header.PageSize >= kMinPageSize) {
        pm.ApplyGeometry(pm.m_header.PageSize);
        pm.m_checkBlockPosition = pm.m_basePosition + kFileHeaderSize;
        pm.ReadCheckBlock();
        out.Journal = TQDBJournal::Read(*pm.m_io, out.JournalPath, pm.JournalIdentity());
    }
    pm.m_file.CloseFile();
    return out;
}

void TQDBDiskPageManager::EnterBrokenState(const std::string& reason, bool keepSavedImages) {
    m_broken = true;
    m_brokenReason = reason;
    if (keepSavedImages) {
        for (int32_t pageNo : m_journal.PageNumbers()) {
            const uint8_t* image = m_journal.Image(pageNo);
            m_savedImages[pageNo].assign(image, image + PageSize());
        }
        m_savedHeader = m_storedHeader;
        m_haveSavedHeader = true;
    }
    if (!SoleWriter()) m_journal.Close();
    DropSharedCache();
    if (m_freeSpace) m_freeSpace->Forget();
}

void TQDBDiskPageManager::Commit(int32_t session) {
    CommitAndFlush(session, false);
}

void TQDBDiskPageManager::CommitAndFlush(int32_t session, bool flush) {
    TQDBMemoryManager::Instance().RaisePendingError();
    CheckSessionPagesReleased(session);
    if (!HasPendingChanges(session)) return;
    CheckWritable();
    LockDatabaseOrRaise(20236);
    try {
        WriteCommit(session, flush || m_flushedCommits);
    } catch (...) {
        UnlockDatabase();
        throw;
    }
    UnlockDatabase();
}

void TQDBDiskPageManager::WriteCommit(int32_t session, bool flush) {
    if (!SoleWriter()) RefreshHeader();
    TQDBSessionChanges changes = PendingChanges(session);
    // A page added and freed by the same transaction was never committed:
    // its reservation simply ends.
    const std::set<int32_t> added(changes.Added.begin(), changes.Added.end());
    const std::set<int32_t> freed(changes.Freed.begin(), changes.Freed.end());
    std::vector<int32_t> allocated, released, freedCommitted;
    for (int32_t p : changes.Added) (freed.count(p) ? released : allocated).push_back(p);
    for (int32_t p : changes.Freed) {
        if (!added.count(p)) freedCommitted.push_back(p);
    }
    TQDBMapChanges maps = FreeSpace().PrepareCommit(allocated, freedCommitted);

    struct PlannedWrite {
        int32_t pageNo;
        TQDBPage* page;  // nullptr: the freed mark
    };
    std::vector<PlannedWrite> plan;
    for (TQDBPage* p : changes.Pages) {
        if (!freed.count(p->PageNo())) plan.push_back({p->PageNo(), p});
    }
    for (int32_t p : freedCommitted) plan.push_back({p, nullptr});
    for (auto& [pageNo, page] : maps.Pages) plan.push_back({pageNo, page.get()});
    std::sort(plan.begin(), plan.end(),
              [](const PlannedWrite& a, const PlannedWrite& b) { return a.pageNo < b.pageNo; });

    const TQDBFileHeader before = m_header;
    const std::array<uint8_t, kFileHeaderSize> beforeBytes = m_storedHeader;

    if (m_journalEnabled) {
        // Pages that hold committed data keep their stored image; pages past
        // the committed end and pages that were free hold nothing to keep.
        // The plan is in ascending page order, so pages with adjacent
        // numbers are read in one call, straight into the journal.
        const std::set<int32_t> fresh(allocated.begin(), allocated.end());
        std::vector<int32_t> keep;
        for (const PlannedWrite& w : plan) {
            if (w.pageNo >= before.PageCount || fresh.count(w.pageNo)) continue;
            if (keep.empty() || keep.back() != w.pageNo) keep.push_back(w.pageNo);
        }
        m_journal.Start(JournalIdentity());
        m_journal.Reserve(keep.size());
        std::vector<uint8_t*> slots;
        try {
            for (size_t i = 0; i < keep.size();) {
                size_t j = i + 1;
                while (j < keep.size() && keep[j] == keep[j - 1] + 1) ++j;
                slots.clear();
                for (size_t k = i; k < j; ++k) slots.push_back(m_journal.AddSlot(keep[k]));
                if (const int32_t failed = ReadStoredPages(keep[i], slots.data(), slots.size());
                    failed >= 0) {
                    RaiseError(
                        30902,
                        "Cannot write the journal '%s': page %d of the database cannot be read. The commit "
                        "was not written; the database is unchanged",
                        m_journal.Path(), failed);
                }
                i = j;
            }
            m_journal.Write(flush);
        } catch (...) {
            // Nothing of the file changed; a journal that got written whole
            // would only put back what the file still holds.
            m_journal.Invalidate();
            if (!SoleWriter()) m_journal.Close();
            throw;
        }
    }

    try {
        m_header.State = kStateCommitting;
        WriteHeader();
        // In ascending order: the pages between two freed marks go out
        // together.
        std::vector<TQDBPage*> pages;
        for (const PlannedWrite& w : plan) {
            if (w.page) {
                pages.push_back(w.page);
                continue;
            }
            WritePages(pages.data(), pages.size());
            pages.clear();
            WritePageVersion(w.pageNo, kFreedPageVersion);
        }
        WritePages(pages.data(), pages.size());
        if (flush) m_file.FlushFileBuffers();
        m_header.PageCount = maps.PageCount;
        m_header.LastUsedPage = maps.LastUsedPage;
        m_header.CommitCounter = static_cast<int32_t>(static_cast<uint32_t>(before.CommitCounter) + 1u);
        m_header.State = m_damaged ? kStateCommitting : kStateConsistent;
        WriteHeader();
    } catch (const EQDBException& e) {
        m_header = before;
        m_storedHeader = beforeBytes;
        EnterBrokenState(CauseText(e), true);
        RaiseError(
            30903,
            "Cannot write changes to the database '%s': %s. The commit did not happen; the database refuses "
            "further changes until it is closed and opened again, which restores the last completed commit",
            m_file.FileName(), CauseText(e));
    }

    bool synced = true;
    std::string syncError;
    if (flush) {
        try {
            m_file.FlushFileBuffers();
        } catch (const EQDBException& e) {
            synced = false;
            syncError = CauseText(e);
        }
    }
    // The commit is complete as far as this process can tell.
    if (m_journalEnabled && synced) {
        // A journal that outlives its commit is never applied, since the
        // header it saved is gone; one that cannot be cleared goes instead.
        if (!m_journal.Invalidate()) m_journal.Discard();
        if (!SoleWriter()) m_journal.Close();
    }
    FreeSpace().CommitDone(maps, allocated);
    for (int32_t p : released) FreeSpace().Release(p);
    CompleteCommit(session);
    if (!synced) {
        // The journal stays: a power loss may still undo the commit, which
        // then rolls back at the next open; nothing is undone now.
        EnterBrokenState(syncError, false);
        RaiseError(
            30904,
            "Cannot flush the commit to the database '%s' to disk: %s. The commit may or may not be durable; "
            "the database refuses further changes until it is closed and opened again",
            m_file.FileName(), syncError);
    }
    if (maps.TrimTo >= 0) {
        try {
            m_file.SetSize(PagePosition(0) + int64_t(maps.TrimTo) * PageSize());
        } catch (const EQDBException&) {
            // A file longer than its pages is sound; the next shrink tries again.
        }
    }
    SetPageCount(m_header.PageCount);
}

}  // namespace qdb
