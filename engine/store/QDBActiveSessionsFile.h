// TQDBActiveSessionsFile: the database's active sessions file, a direct
// internal file of type 5 ("ActiveSessionList Page") with one byte per
// connection slot, found through system directory entry 2. Byte i is the lock
// target of session slot i; the contents are never read. The first byte of the
// file's first page is the whole-file lock that serialises connecting.
// Store layer: calls the direct internal file and the disk page manager.
//
// Multi-user: every session of every process that has the database open holds
// the byte of its slot for as long as it is connected. Single-user: the first
// session of a process claims the whole database by locking every slot byte,
// which only succeeds while no other process has a session connected.
#pragma once

#include "store/QDBInternalFile.h"

#include <cstdint>

namespace qdb {

class TQDBDiskPageManager;

class TQDBActiveSessionsFile {
public:
    explicit TQDBActiveSessionsFile(TQDBDiskPageManager& pageManager);
    TQDBActiveSessionsFile(const TQDBActiveSessionsFile&) = delete;
    TQDBActiveSessionsFile& operator=(const TQDBActiveSessionsFile&) = delete;

    // Creates the slots-byte file under the system session (the pages reach
    // the file with that session's next commit). Error 20157 when already open.
    void Create(int32_t slots);
    // Opens the file; N := its stored size, lowered to what the chain holds.
    void Open(int32_t startPage);
    void Close();

    bool IsOpen() const { return m_file.IsOpen(); }
    int32_t StartPage() const { return m_file.StartPage(); }
    // N, the number of connection slots.
    int32_t SlotCount() const { return m_slots; }
    // The stored size, read from the file.
    int32_t GetSize() { return m_file.GetSize(); }
    TQDBInternalDBDirectAccessFile& File() { return m_file; }

    // Multi-user (the page manager's mode): takes the first slot whose byte
    // can be locked and keeps that lock; the slot number is the session's ID.
    // The whole-file lock is tried by the page manager's retry rule; when it
    // cannot be had the search goes on without it. Single-user: slot 0, no lock.
    // Errors: 20094 "Cannot connect session. Maximum connections quantity
    // exceeded or database is open in single-user mode" when no slot is free,
    // 20093 "Cannot unlock sessions file".
    int32_t ConnectSession();
    // Multi-user: releases the slot's byte. Single-user: nothing. Errors: 20095
    // "Cannot disconnect session" (a slot not held), 20096 "Cannot unlock
    // sessions file".
    void DisconnectSession(int32_t slot);
    // Under the whole-file lock: when no slot byte is locked by anyone, locks
    // all of them and answers true; otherwise, or when the whole-file lock
    // cannot be had within the retry rule, false and nothing is held.
    // Errors: 20240 / 20241 "Cannot unlock sessions file".
    bool ClaimSingleUser();
    // Unlocks every slot byte. False when some byte could not be unlocked.
    bool ReleaseSingleUser();
    // True when some process (this one included) holds the slot's byte.
    bool IsSlotLocked(int32_t slot);

private:
    void CheckOpen(const char* operation) const;
    // Releases the slot bytes 0..count-1; false when one could not be released.
    bool UnlockSlots(int32_t count);

    TQDBDiskPageManager& m_pm;
    TQDBInternalDBDirectAccessFile m_file;
    int32_t m_slots = 0;
};

}  // namespace qdb
