// What every table kind shares: record buffers, defaults, auto-increment
// values and constraint checks.
#include "tables/QDBTableData.h"

#include <cstring>

#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableDataErrors.h"
#include "tables/QDBTableIndexes.h"

namespace qdb {

namespace {

// This relies on the auto-increment declared types lying next to each other in the enum, from
// AutoInc through AutoIncCardinal.
bool IsAutoincType(TQDBDeclaredType t) {
    return t >= TQDBDeclaredType::AutoInc && t <= TQDBDeclaredType::AutoIncCardinal;
}

}  // namespace

// The lambda captures this, records and the request state, so the feed must not outlive this
// object or the record manager. Copying is deleted because a copy's feed would still point into
// the original.
TQDBStorageOrderFeed::TQDBStorageOrderFeed(TQDBBaseRecordManager& records, int32_t session)
    : m_buffer(static_cast<size_t>(records.MemoryRecordSize())) {
    m_request.Mode = TQDBGetRecordMode::grmNext;
    m_request.First = true;
    m_request.Buffer = m_buffer.data();
    // Each call reads the next record in storage order into m_buffer. The record pointer it hands
    // out stays valid only until the next call. First is cleared after the first hit, so later
    // calls continue from RecordID.
    m_feed = [this, &records, session](TQDBRecordID& id, const uint8_t*& record) {
        // Any answer other than Found ends the feed, including an error answer.
        if (records.GetRecord(session, m_request) != TQDBGetRecordResult::Found) return false;
        m_request.First = false;
        id = m_request.RecordID;
        record = m_buffer.data();
        return true;
    };
}

TQDBTableData::TQDBTableData(TQDBDatabaseData& database, std::string name)
    : m_database(database), m_name(std::move(name)) {}

TQDBTableData::~TQDBTableData() = default;

const TQDBRecordLayout& TQDBTableData::Layout() const { return m_meta.Fields.Layout(); }

void TQDBTableData::PrepareRecordBuffer(uint8_t* record, bool applyDefaults) const {
    const TQDBRecordLayout& layout = Layout();
    // The whole buffer is zeroed first. The null bitmap at its start is then set to all ones,
    // which marks every field null. Reversing the two memsets would clear the flags again.
    std::memset(record, 0, static_cast<size_t>(layout.MemoryRecordSize()));
    std::memset(record, 0xFF, static_cast<size_t>(layout.BitmapSize()));
    if (!applyDefaults) return;
    for (int32_t i = 0; i < m_meta.Fields.Count(); ++i) {
        const TQDBFieldDef& field = m_meta.Fields.Field(i);
        if (field.DefaultValue.IsNull()) continue;
        // Copied because ChangeType alters the value. A default that converts to null for the
        // storage type is skipped, and its field stays null.
        TQDBVariant value = field.DefaultValue;
        value.ChangeType(field.StorageType());
        if (value.IsNull()) continue;
        const TQDBFieldSlot& slot = layout.Slot(i);
        // The copy is cut to the slot's memory size, so a longer converted default cannot write
        // into the next field.
        int32_t n = std::min(value.DataSize(), slot.memorySize);
        std::memcpy(record + slot.memoryOffset, value.Data(), static_cast<size_t>(n));
        SetFieldNull(record, i, false);
    }
}

void TQDBTableData::ResetAutoincState() {
    // There is one entry per field. Fields that are not auto-increment stay 0, and auto-increment
    // fields start at InitialValue, so the first generated value is InitialValue plus the step.
    m_autoinc.assign(static_cast<size_t>(m_meta.Fields.Count()), 0);
    for (int32_t i = 0; i < m_meta.Fields.Count(); ++i) {
        const TQDBFieldDef& field = m_meta.Fields.Field(i);
        if (IsAutoincType(field.DeclaredType())) m_autoinc[static_cast<size_t>(i)] = field.InitialValue;
    }
}

int64_t TQDBTableData::NextAutoincValue(int32_t fieldNo) {
    // The state vector is checked apart from the field list because only ResetAutoincState sizes
    // it.
    if (fieldNo < 0 || fieldNo >= m_meta.Fields.Count() || static_cast<size_t>(fieldNo) >= m_autoinc.size()) {
        RaiseError(kErrFieldNoNotFound, "Field #%d not found", fieldNo);
    }
    const TQDBFieldDef& field = m_meta.Fields.Field(fieldNo);
    // An Increment of 0 counts as 1, and a MaxValue of 0 means there is no upper bound. Example:
    // last 99, step 1, MaxValue 100 gives 100. The next call computes 101, which gives MinValue
    // when Cycled and raises otherwise.
    int64_t step = field.Increment == 0 ? 1 : field.Increment;
    int64_t last = m_autoinc[static_cast<size_t>(fieldNo)];
    int64_t next;
    bool overflow = __builtin_add_overflow(last, step, &next);
    if (overflow || (field.MaxValue != 0 && next > field.MaxValue)) {
        if (!field.Cycled) RaiseError(kErrAutoincMaxExceeded, "Autoinc max value exceeded for field '%s'", field.Name());
        next = field.MinValue;
    }
    // The state is written only after the checks, so a raise leaves the last value as it was.
    m_autoinc[static_cast<size_t>(fieldNo)] = next;
    return next;
}

void TQDBTableData::FillAutoincFields(IQDBTableClient& cursor, uint8_t* record) {
    const TQDBRecordLayout& layout = Layout();
    for (int32_t i = 0; i < m_meta.Fields.Count(); ++i) {
        const TQDBFieldDef& field = m_meta.Fields.Field(i);
        if (!IsAutoincType(field.DeclaredType())) continue;
        const TQDBFieldSlot& slot = layout.Slot(i);
        uint8_t* at = record + slot.memoryOffset;
        if (IsFieldNull(record, i)) {
            int64_t value = NextAutoincValue(i);
            uint8_t bytes[8];
            // The value is stored as eight little-endian bytes and only the first min(memorySize,
            // 8) are copied, so a four-byte field receives the low four bytes.
            StoreLE<int64_t>(bytes, value);
            std::memcpy(at, bytes, static_cast<size_t>(std::min(slot.memorySize, 8)));
            SetFieldNull(record, i, false);
            cursor.ClientSequenceValue(field.ObjectID(), field.Name(), value);
            continue;
        }
        TQDBVariant given;
        ReadFieldValue(layout, record, i, given, true);
        // A value the caller gives can only raise the last value, never lower it. Example: last 5,
        // an insert with 20 sets the state to 20, and the next generated value is 21.
        int64_t value = given.AsLargeInt();
        if (value > m_autoinc[static_cast<size_t>(i)]) {
            m_autoinc[static_cast<size_t>(i)] = value;
            cursor.ClientSequenceValue(field.ObjectID(), field.Name(), value);
        }
    }
}

TQDBGetRecordResult TQDBTableData::GetRecordByIndex(TQDBBTreeRecordIndex& index, int32_t session,
                                                   TQDBGetRecordRequest& request, IQDBIndexPositionCache* cache) {
    TQDBIndexRecordRequest indexRequest;
    // Any mode other than prior or next is asked of the index as current.
    indexRequest.Mode = request.Mode == TQDBGetRecordMode::grmPrior   ? TQDBIndexRecordMode::grmPrior
                        : request.Mode == TQDBGetRecordMode::grmNext ? TQDBIndexRecordMode::grmNext
                                                                      : TQDBIndexRecordMode::grmCurrent;
    indexRequest.First = request.First;
    indexRequest.Last = request.Last;
    indexRequest.RecordID = request.RecordID;
    indexRequest.Buffer = request.Buffer;
    indexRequest.Cache = cache;
    int answer = index.GetRecord(session, indexRequest);
    // First, Last and RecordID are copied back so that the caller's next request continues where
    // the index stopped. The index's int answer is taken as a TQDBGetRecordResult value as is.
    request.First = indexRequest.First;
    request.Last = indexRequest.Last;
    request.RecordID = indexRequest.RecordID;
    return static_cast<TQDBGetRecordResult>(answer);
}

int64_t TQDBTableData::RecordNumberByIndex(TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
                                           const uint8_t* record) {
    TQDBKeyPath path;
    // The answer is -1 when the index has no entry for this record. Otherwise the record's path in
    // the index gives its number.
    if (!index.FindRecord(session, id, path, record)) return -1;
    return index.RecordNo(session, path);
}

TQDBRecordID TQDBTableData::RecordIDByIndex(TQDBBTreeRecordIndex& index, int32_t session, int64_t number) {
    TQDBKeyPath path;
    // The number is turned into a key path, and the record identifier is read at that path.
    index.PathOfRecordNo(session, number, path);
    return index.RecordAt(session, path);
}

void TQDBTableData::ReadAutoincState(TQDBStream& stream) {
    int32_t count = ReadInt32(stream);
    // The count is checked against the field count before the loop runs. An entry beyond the state
    // vector is still read, which keeps the stream in step with the rest of the header. When the
    // count is smaller than the field count, the remaining fields keep their current values.
    if (count < 0 || count > m_meta.Fields.Count()) {
        RaiseError(kErrInvalidTableHeader, "Invalid table header data");
    }
    for (int32_t i = 0; i < count; ++i) {
        int64_t v = ReadInt64(stream);
        if (static_cast<size_t>(i) < m_autoinc.size()) m_autoinc[static_cast<size_t>(i)] = v;
    }
}

}  // namespace qdb
