// TQDBTableLocksFile: one table's locks file, a direct internal file of type 7
// ("TableLocks Page") of 12 x N bytes, N being the number of connection slots.
// Its bytes are lock targets shared by every process that opens the database;
// only the record IDs are ever written. Store layer: calls the direct internal
// file and, through it, the disk page manager.
//
// Layout by session slot s (0 <= s < N):
//
//   stream offset      size  use
//   t * N + s          1     table-lock byte of type t (0..4) held by slot s
//   5 * N + s          1     record-lock byte of slot s
//   6 * N + 6 * s      6     the record ID slot s has locked (int32 page, uint16 slot)
//
// The first byte of the file's first page (outside the stream) is the
// whole-file lock, which serialises changes of the table's lock state; held
// for good it is the table's exclusive lock (type 6, which has no byte).
//
// The lock manager identifies a table by the start page of this file.
#pragma once

#include "store/QDBInternalFile.h"
#include "store/QDBRecordID.h"
#include "store/QDBTableLockList.h"

#include <cstdint>
#include <vector>

namespace qdb {

class TQDBDiskPageManager;

constexpr int32_t kTableLocksBytesPerSlot = 12;

class TQDBTableLocksFile {
public:
    explicit TQDBTableLocksFile(TQDBDiskPageManager& pageManager);
    TQDBTableLocksFile(const TQDBTableLocksFile&) = delete;
    TQDBTableLocksFile& operator=(const TQDBTableLocksFile&) = delete;

    // Creates the 12 x slots-byte file under the system session; its pages
    // reach the file with that session's next commit, which must come before
    // any lock is taken through it. Error 20157 when already open.
    void Create(int32_t slots);
    // Opens the file at its start page; N := stored size div 12, lowered to
    // what the chain really holds. Errors: those of the direct file's open.
    void Open(int32_t startPage);
    void Close();
    // Frees every page of the chain under the system session; the file closes.
    void Delete();

    bool IsOpen() const { return m_file.IsOpen(); }
    int32_t StartPage() const { return m_file.StartPage(); }
    int32_t SlotCount() const { return m_slots; }
    TQDBInternalDBDirectAccessFile& File() { return m_file; }

    // The operations below raise "Nil pointer occured" when the file is not
    // open: 10492 the byte locks, 10493 reading record IDs, 10494 writing one. A slot outside 0..N-1 raises
    // the "Cannot set table lock. Try to repair database or to increase number of allowed connections"
    // (20200).

    // The whole-file lock. False when it is held elsewhere.
    bool LockFile();
    bool UnlockFile();
    // The byte of type t (0..5; 5 is the record-lock byte) of a slot.
    bool LockTypeByte(TQDBLockType type, int32_t slot);
    bool UnlockTypeByte(TQDBLockType type, int32_t slot);
    // True when any slot other than slot holds its byte of the type (locks of
    // other sessions of this process count, as do those of other processes).
    bool IsLockedByOthers(TQDBLockType type, int32_t slot);
    bool IsTypeByteLocked(TQDBLockType type, int32_t slot);

    // The record ID stored for a slot; all N of them in slot order.
    TQDBRecordID ReadRecordID(int32_t slot);
    std::vector<TQDBRecordID> ReadRecordIDs();
    void WriteRecordID(int32_t slot, const TQDBRecordID& record);

private:
    void CheckOpen(int nativeError) const;
    void CheckSlot(int32_t slot) const;
    int32_t TypeBytePosition(TQDBLockType type, int32_t slot) const;

    TQDBInternalDBDirectAccessFile m_file;
    int32_t m_slots = 0;
};

}  // namespace qdb
