// Searched-item comparison for record indexes (see the header for the rules).
// The 2 spare bytes behind a truncated prefix are always zero, so the prefix
// reads as a terminated string. Whether the searched value ended inside the
// prefix is read off its key directly (a terminator among the prefix bytes):
// marking the spare byte and comparing again would not do, because the
// collation ignores control characters and a marked prefix compares equal
// to the unmarked one.
#include "tables/QDBRecordKeySearch.h"

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBRecordKeyRef.h"

namespace qdb {

TQDBRecordKeySearch::TQDBRecordKeySearch(const TQDBRecordKeyRef& keyRef, const uint8_t* record,
                                         int32_t columnCount, std::vector<int32_t> compareLengths,
                                         std::optional<TQDBRecordID> id, IQDBRecordSource* source,
                                         int32_t session)
    : m_ref(keyRef),
      m_record(record),
      m_columns(columnCount <= 0 || columnCount > keyRef.ColumnCount() ? keyRef.ColumnCount() : columnCount),
      m_lengths(std::move(compareLengths)),
      m_id(id),
      m_source(source),
      m_session(session),
      m_key(keyRef.BuildKey(record)) {}

int32_t TQDBRecordKeySearch::LengthOf(int32_t column) const {
    return size_t(column) < m_lengths.size() ? m_lengths[size_t(column)] : -1;
}

bool TQDBRecordKeySearch::EndsInPrefix(int32_t column) const {
    const TQDBKeyColumn& col = m_ref.Column(column);
    const uint8_t* value = m_key.data() + col.KeyOffset + 1;
    const int32_t length = LengthOf(column);
    if (IsWideStorage(col.StorageType)) {
        const int32_t units = col.MaxIndexedSize / 2;
        for (int32_t u = 0; u < units; ++u) {
            if (LoadLE<uint16_t>(value + 2 * u) == 0) return true;
        }
        return length >= 0 && length <= units;
    }
    if (IsStringStorage(col.StorageType)) {
        for (int32_t b = 0; b < col.MaxIndexedSize; ++b) {
            if (value[b] == 0) return true;
        }
        return length >= 0 && length <= col.MaxIndexedSize;
    }
    return false;
}

int TQDBRecordKeySearch::CompareIds(const uint8_t* entry) const {
    const TQDBRecordID other = LoadRecordID(entry + m_ref.KeySize());
    return *m_id < other ? -1 : (other < *m_id ? 1 : 0);
}

int TQDBRecordKeySearch::Compare(const uint8_t* entry, bool leaf) const {
    for (int32_t i = 0; i < m_columns; ++i) {
        const int r = m_ref.CompareKeyColumn(i, m_key.data(), entry, LengthOf(i));
        if (r != 0) return r;
        const TQDBKeyColumn& col = m_ref.Column(i);
        if (!col.Truncated || m_key[size_t(col.KeyOffset)] != 0) continue;  // not truncated, or both NULL
        if (!leaf) return kUndecided;
        if (!EndsInPrefix(i)) return CompareFull(entry, i);
    }
    if (!m_id) return 0;
    return leaf ? CompareIds(entry) : kUndecided;
}

int TQDBRecordKeySearch::CompareFull(const uint8_t* entry, int32_t fromColumn) const {
    const TQDBRecordID id = LoadRecordID(entry + m_ref.KeySize());
    m_entryRecord.assign(size_t(m_ref.MemoryRecordSize()), 0);
    if (!m_source || !m_source->ReadRecord(m_session, id, m_entryRecord.data()))
        RaiseError(kErrRecordForIndex, "Cannot retreive record for index");
    std::vector<int32_t> lengths(size_t(m_ref.ColumnCount()), -1);
    for (int32_t i = 0; i < m_ref.ColumnCount(); ++i) lengths[size_t(i)] = LengthOf(i);
    const int r = m_ref.CompareRecords(m_record, m_entryRecord.data(), fromColumn, m_columns, lengths.data());
    if (r != 0 || !m_id) return r;
    return CompareIds(entry);
}

}  // namespace qdb
