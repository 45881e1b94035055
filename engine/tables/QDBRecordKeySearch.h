// TQDBRecordKeySearch: one searched item of a record index — the key built
// from a memory record buffer, how many leading columns count, their
// comparison lengths and, when a specific record is positioned, its record
// identifier — ordered against index entries for the tree algorithms.
// Tables layer; calls the store layer (exception) and reads records through
// an IQDBRecordSource.
//
// Comparison, column by column (see QDBRecordKeyRef.h for one column):
//  - a truncated column whose stored prefixes tie
//    - in a node, cannot be placed by the separator: the result is
//      kUndecided and the tree looks at the child's first entry;
//    - in a leaf, when the searched value ended inside the prefix (its
//      terminator lies among the prefix bytes, or the comparison length
//      reaches no further than the prefix) both values are complete and
//      equal, and the next column decides; otherwise the values may differ
//      beyond the prefix, and the full values of the searched record and of
//      the entry's record (read by its identifier) decide, from this column
//      on;
//  - when all compared columns are equal and a record identifier is given,
//    identifiers decide (page, then slot) in leaves; in a node that is
//    kUndecided again.
// The object borrows the key description, the record buffer and the record
// source; all must outlive it. Not for use by two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tables/QDBBTreeComparer.h"
#include "tables/QDBRecordID.h"

namespace qdb {

class TQDBRecordKeyRef;

class TQDBRecordKeySearch : public IQDBBTreeComparer {
public:
    // record: the memory record buffer the key is built from. columnCount:
    // leading columns compared (all when <= 0 or larger than the index).
    // compareLengths: one per column or empty (whole values). id: positions
    // that record among equal keys. source/session: where entries' records
    // are read when a truncated prefix ties in a leaf (a missing source or an
    // unreadable record raises "Cannot retreive record for index").
    TQDBRecordKeySearch(const TQDBRecordKeyRef& keyRef, const uint8_t* record, int32_t columnCount,
                        std::vector<int32_t> compareLengths, std::optional<TQDBRecordID> id,
                        IQDBRecordSource* source, int32_t session);

    int Compare(const uint8_t* entry, bool leaf) const override;
    // With a record identifier the item names one entry.
    bool MatchesOneEntry() const override { return m_id.has_value(); }

    const std::vector<uint8_t>& Key() const { return m_key; }

private:
    int CompareFull(const uint8_t* entry, int32_t fromColumn) const;
    int CompareIds(const uint8_t* entry) const;
    // The searched value of a truncated column needs nothing beyond the
    // prefix to be compared.
    bool EndsInPrefix(int32_t column) const;
    int32_t LengthOf(int32_t column) const;

    const TQDBRecordKeyRef& m_ref;
    const uint8_t* m_record;
    int32_t m_columns;
    std::vector<int32_t> m_lengths;
    std::optional<TQDBRecordID> m_id;
    IQDBRecordSource* m_source;
    int32_t m_session;
    std::vector<uint8_t> m_key;
    // An entry's record, read when prefixes tie.
    mutable std::vector<uint8_t> m_entryRecord;
};

}  // namespace qdb
