// The local cursor's BLOB streams: opening a field of the current record,
// storing what was written when a stream closes, and dropping streams; and
// whole values read and written without a stream where the table allows.
//
// A stream works on a private copy of the value; the table's BLOB cache
// entry named in the record buffer is what a written value is stored into
// (and what the next post writes out), so an unmodified stream lets the
// table drop the entry again when it closes.
#include <algorithm>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

constexpr int kBlobLockAttempts = 2250;
constexpr int kBlobLockPauseMs = 40;

}  // namespace

bool TQDBLocalCursor::ReadBlobValue(int32_t fieldNo, std::string& out) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    // A shared database takes the way with its lock and re-read.
    if (!Shared() && fieldNo >= 0 && fieldNo < FieldDefs.Count()) {
        if (table.ReadBlobValue(*this, CheckedCurrentBuffer(), PhysicalFieldNo(fieldNo), out)) return true;
    }
    TQDBLocalBLOBStream* stream = OpenBlob(fieldNo, TQDBBlobOpenMode::Read);
    if (!stream) return false;
    struct Close {
        TQDBLocalCursor& cursor;
        int32_t fieldNo;
        ~Close() {
            try {
                cursor.CloseBlob(fieldNo);
            } catch (...) {
            }
        }
    } close{*this, fieldNo};
    out.resize(static_cast<size_t>(std::max<int64_t>(stream->GetSize(), 0)));
    stream->ReadExact(out.data(), static_cast<int64_t>(out.size()), kErrStreamRead);
    return true;
}

void TQDBLocalCursor::WriteBlobValue(int32_t fieldNo, const void* data, int64_t size) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                   FieldDefs.Count());
    }
    const int32_t physical = PhysicalFieldNo(fieldNo);
    for (const auto& stream : BlobStreams) {
        if (stream->FieldNo() == physical && stream->Writable()) {
            RaiseError(kErrBlobFieldAlreadyOpened, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                       fieldNo, FieldDefs.Field(fieldNo).Name());
        }
    }
    if (table.WriteBlobValue(CheckedCurrentBuffer(), physical, static_cast<const uint8_t*>(data), size))
        return;
    TQDBLocalBLOBStream* stream = OpenBlob(fieldNo, TQDBBlobOpenMode::Write);
    stream->WriteExact(data, size, kErrStreamWrite);
    CloseBlob(fieldNo);
}

TQDBLocalBLOBStream* TQDBLocalCursor::OpenBlob(int32_t fieldNo, TQDBBlobOpenMode mode) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    bool readLocked = false;
    if (DiskTable() && Shared()) {
        readLocked = TakeTableLock(guard, TQDBLockType::Read, kBlobLockAttempts, kBlobLockPauseMs, false);
    }
    struct ReadUnlock {
        TQDBTableData& table;
        TQDBLocalCursor& cursor;
        bool locked;
        ~ReadUnlock() {
            if (!locked) return;
            try {
                table.UnlockTable(cursor, TQDBLockType::Read);
            } catch (...) {
            }
        }
    } unlock{table, *this, readLocked};
    if (readLocked && mode == TQDBBlobOpenMode::Read && BlobStreams.empty()) {
        // Another process may have changed the record since it was read.
        if (GetRecord(TQDBGetRecordMode::grmCurrent) != TQDBGetResult::grOK) return nullptr;
    }
    if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                   FieldDefs.Count());
    }
    const int32_t physical = PhysicalFieldNo(fieldNo);
    if (mode != TQDBBlobOpenMode::Read) {
        for (const auto& stream : BlobStreams) {
            if (stream->FieldNo() == physical && stream->Writable()) {
                RaiseError(kErrBlobFieldAlreadyOpened,
                           "BLOB field already opened. FieldNo = %d, FieldName = %s", fieldNo,
                           FieldDefs.Field(fieldNo).Name());
            }
        }
    }
    uint8_t* record = CheckedCurrentBuffer();
    std::unique_ptr<TQDBBlobFieldStream> fieldStream =
        table.OpenBlobStream(*this, record, physical, mode == TQDBBlobOpenMode::Write);
    BlobStreams.push_back(
        std::make_unique<TQDBLocalBLOBStream>(*this, std::move(fieldStream), mode, physical, record));
    return BlobStreams.back().get();
}

void TQDBLocalCursor::CloseBlob(int32_t fieldNo) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    const int32_t physical = PhysicalFieldNo(fieldNo);
    for (auto it = BlobStreams.begin(); it != BlobStreams.end();) {
        TQDBLocalBLOBStream& stream = **it;
        if (stream.FieldNo() != physical) {
            ++it;
            continue;
        }
        if (stream.Writable()) {
            table.SaveBlobStream(stream.Record(), stream.FieldStream());
        } else if (DiskTable() && !stream.Modified()) {
            // A value written into the entry (modified) stays for the post.
            table.ReleaseBlobs(stream.Record(), false);
        }
        it = BlobStreams.erase(it);
    }
}

void TQDBLocalCursor::FreeBlobStreams(bool writeStreamsOnly) {
    std::erase_if(BlobStreams, [&](const std::unique_ptr<TQDBLocalBLOBStream>& stream) {
        return !writeStreamsOnly || stream->Writable();
    });
}

}  // namespace qdb
