// The active sessions file: slot search under the whole-file lock, and the
// single-user claim over every slot byte.
#include "store/QDBActiveSessionsFile.h"

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"

#include <algorithm>

namespace qdb {

TQDBActiveSessionsFile::TQDBActiveSessionsFile(TQDBDiskPageManager& pageManager)
    : m_pm(pageManager), m_file(pageManager, PageTypeCode(TQDBPageType::ActiveSessionList)) {}

void TQDBActiveSessionsFile::Create(int32_t slots) {
    m_file.Create(slots);
    // A negative count is clamped to zero slots, which leaves ConnectSession in multi-user mode
    // nothing to take, so it raises 20094.
    m_slots = std::max(0, slots);
}

void TQDBActiveSessionsFile::Open(int32_t startPage) {
    m_file.Open(startPage);
    // N is the stored size capped by what the page chain holds, and never below zero; for example,
    // a stored 100 over a chain of 64 gives 64 slots.
    m_slots = std::max(0, std::min(m_file.GetSize(), m_file.Size()));
}

void TQDBActiveSessionsFile::Close() {
    m_file.Close();
    m_slots = 0;
}

void TQDBActiveSessionsFile::CheckOpen(const char* operation) const {
    if (!m_file.IsOpen())
        RaiseError(20156, "Cannot perform this operation (%s) on closed internal file", operation);
}

int32_t TQDBActiveSessionsFile::ConnectSession() {
    CheckOpen("ConnectSession");
    if (!m_pm.IsMultiUser()) return 0;
    // Connecting goes on without the whole-file lock when it cannot be had:
    // a slot byte is taken atomically, so two connecting sessions can never
    // end up with the same slot; the file lock only keeps the search orderly.
    bool fileLocked = m_pm.Retry([&] { return m_file.LockFile(); });
    int32_t slot = -1;
    // The loop stops at the first byte this process can lock; when every byte is held, slot stays
    // -1.
    for (int32_t i = 0; i < m_slots && slot < 0; ++i) {
        if (m_file.LockByte(i)) slot = i;
    }
    if (fileLocked && !m_file.UnlockFile()) {
        // The slot byte just taken is released before raising, so a failed unlock of the whole
        // file leaves no slot held.
        if (slot >= 0) m_file.UnlockByte(slot);
        RaiseError(20093, "Cannot unlock sessions file");
    }
    if (slot < 0) {
        RaiseError(20094,
                   "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                   "single-user mode");
    }
    return slot;
}

void TQDBActiveSessionsFile::DisconnectSession(int32_t slot) {
    CheckOpen("DisconnectSession");
    if (!m_pm.IsMultiUser()) return;
    if (slot < 0 || slot >= m_slots) RaiseError(20095, "Cannot disconnect session");
    bool fileLocked = m_pm.Retry([&] { return m_file.LockFile(); });
    bool released = m_file.UnlockByte(slot);
    // A failed file unlock is reported before a failed slot release, so 20096 wins over 20095.
    if (fileLocked && !m_file.UnlockFile()) RaiseError(20096, "Cannot unlock sessions file");
    if (!released) RaiseError(20095, "Cannot disconnect session");
}

bool TQDBActiveSessionsFile::UnlockSlots(int32_t count) {
    bool ok = true;
    // The unlock comes first in the expression so every byte is tried, even after an earlier
    // failure.
    for (int32_t i = 0; i < count; ++i) ok = m_file.UnlockByte(i) && ok;
    return ok;
}

bool TQDBActiveSessionsFile::ClaimSingleUser() {
    CheckOpen("ClaimSingleUser");
    if (!m_pm.Retry([&] { return m_file.LockFile(); })) return false;
    bool claimed = false;
    // With zero slots the claim succeeds at once, because locked == m_slots == 0.
    if (m_slots == 0 || !m_file.IsRegionLocked(0, m_slots)) {
        int32_t locked = 0;
        while (locked < m_slots && m_file.LockByte(locked)) ++locked;
        claimed = locked == m_slots;
        if (!claimed) UnlockSlots(locked);
    }
    if (!m_file.UnlockFile()) {
        // A successful claim is undone before raising; the error code shows whether the claim had
        // succeeded.
        if (claimed) UnlockSlots(m_slots);
        RaiseError(claimed ? 20240 : 20241, "Cannot unlock sessions file");
    }
    return claimed;
}

bool TQDBActiveSessionsFile::ReleaseSingleUser() {
    CheckOpen("ReleaseSingleUser");
    return UnlockSlots(m_slots);
}

bool TQDBActiveSessionsFile::IsSlotLocked(int32_t slot) {
    CheckOpen("IsSlotLocked");
    return m_file.IsByteLocked(slot);
}

}  // namespace qdb
