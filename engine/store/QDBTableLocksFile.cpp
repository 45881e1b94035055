// A table's locks file: positions of its lock bytes and record IDs inside the
// direct internal file, and the byte-lock calls on them.
#include "store/QDBTableLocksFile.h"

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"

#include <algorithm>

namespace qdb {

TQDBTableLocksFile::TQDBTableLocksFile(TQDBDiskPageManager& pageManager)
    : m_file(pageManager, PageTypeCode(TQDBPageType::TableLocks)) {}

void TQDBTableLocksFile::Create(int32_t slots) {
    if (slots < 0 || slots > INT32_MAX / kTableLocksBytesPerSlot) {
        RaiseError(
            20200,
            "Cannot set table lock. Try to repair database or to increase number of allowed connections");
    }
    m_file.Create(slots * kTableLocksBytesPerSlot);
    m_slots = slots;
}

void TQDBTableLocksFile::Open(int32_t startPage) {
    m_file.Open(startPage);
    // The stored size is untrusted: a single-page chain may claim more bytes
    // than its page holds. Slots beyond what the chain holds do not exist.
    int32_t bytes = std::min(m_file.GetSize(), m_file.Size());
    m_slots = std::max(0, bytes) / kTableLocksBytesPerSlot;
}

void TQDBTableLocksFile::Close() {
    m_file.Close();
    m_slots = 0;
}

void TQDBTableLocksFile::Delete() {
    m_file.Delete();
    m_slots = 0;
}

void TQDBTableLocksFile::CheckOpen(int nativeError) const {
    if (!m_file.IsOpen()) RaiseError(nativeError, "Nil pointer occured");
}

void TQDBTableLocksFile::CheckSlot(int32_t slot) const {
    if (slot < 0 || slot >= m_slots) {
        RaiseError(
            20200,
            "Cannot set table lock. Try to repair database or to increase number of allowed connections");
    }
}

int32_t TQDBTableLocksFile::TypeBytePosition(TQDBLockType type, int32_t slot) const {
    CheckSlot(slot);
    // Type 6 has no byte; the whole-file lock stands for it.
    int code = LockTypeCode(type);
    if (code > LockTypeCode(TQDBLockType::Record)) RaiseError(20203, "Cannot set table lock");
    return code * m_slots + slot;
}

bool TQDBTableLocksFile::LockFile() {
    CheckOpen(10492);
    return m_file.LockFile();
}

bool TQDBTableLocksFile::UnlockFile() {
    CheckOpen(10492);
    return m_file.UnlockFile();
}

bool TQDBTableLocksFile::LockTypeByte(TQDBLockType type, int32_t slot) {
    CheckOpen(10492);
    return m_file.LockByte(TypeBytePosition(type, slot));
}

bool TQDBTableLocksFile::UnlockTypeByte(TQDBLockType type, int32_t slot) {
    CheckOpen(10492);
    return m_file.UnlockByte(TypeBytePosition(type, slot));
}

bool TQDBTableLocksFile::IsTypeByteLocked(TQDBLockType type, int32_t slot) {
    CheckOpen(10492);
    return m_file.IsByteLocked(TypeBytePosition(type, slot));
}

bool TQDBTableLocksFile::IsLockedByOthers(TQDBLockType type, int32_t slot) {
    CheckOpen(10492);
    // The slot's own byte splits the type's row into the slots below and above it.
    int32_t own = TypeBytePosition(type, slot);
    int32_t row = own - slot;
    if (slot > 0 && m_file.IsRegionLocked(row, slot)) return true;
    return slot + 1 < m_slots && m_file.IsRegionLocked(own + 1, m_slots - slot - 1);
}

TQDBRecordID TQDBTableLocksFile::ReadRecordID(int32_t slot) {
    CheckOpen(10493);
    CheckSlot(slot);
    uint8_t buf[kRecordIDSize];
    m_file.DirectReadBuffer(buf, kRecordIDSize, 6 * m_slots + kRecordIDSize * slot);
    return LoadRecordID(buf);
}

std::vector<TQDBRecordID> TQDBTableLocksFile::ReadRecordIDs() {
    CheckOpen(10493);
    std::vector<uint8_t> bytes(static_cast<size_t>(m_slots) * kRecordIDSize);
    if (m_slots > 0) m_file.DirectReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 6 * m_slots);
    std::vector<TQDBRecordID> ids(static_cast<size_t>(m_slots));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = LoadRecordID(bytes.data() + i * kRecordIDSize);
    return ids;
}

void TQDBTableLocksFile::WriteRecordID(int32_t slot, const TQDBRecordID& record) {
    CheckOpen(10494);
    CheckSlot(slot);
    uint8_t buf[kRecordIDSize];
    StoreRecordID(buf, record);
    m_file.DirectWriteBuffer(buf, kRecordIDSize, 6 * m_slots + kRecordIDSize * slot);
}

}  // namespace qdb
