// TQDBIndexPositionCache: the key path of the record a cursor (or one scan)
// last reached through an index, so that the next step through that index
// starts from the path instead of searching the index for the record. Query
// layer; calls the tables layer (the index's definition, the table's change
// counter).
//
// The path is handed out only while the index, the record and the table's
// change stamp (TQDBTableData::ChangeStamp) are those it was stored with; the index checks a route
// against its pages before use, so a path that is stale all the same costs
// only a search.
#pragma once

#include <cstdint>

#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBRecordID.h"

namespace qdb {

class TQDBTableData;

class TQDBIndexPositionCache : public IQDBIndexPositionCache {
public:
    // table: whose change counter stamps the entry; may be set later (a
    // cache without a table never answers).
    explicit TQDBIndexPositionCache(const TQDBTableData* table = nullptr) : m_table(table) {}

    void SetTable(const TQDBTableData* table) {
        m_table = table;
        Clear();
    }
    void Clear();

    bool Find(const TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
              TQDBKeyPath& path) override;
    void Store(const TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
               const TQDBKeyPath& path) override;

    int32_t IndexID() const { return m_indexID; }
    const TQDBRecordID& RecordID() const { return m_recordID; }
    uint64_t ChangeStamp() const { return m_changeStamp; }
    // The path last stored (empty after Clear).
    const TQDBKeyPath& Path() const { return m_path; }

private:
    const TQDBTableData* m_table;
    int32_t m_indexID = -1;
    TQDBRecordID m_recordID;
    uint64_t m_changeStamp = UINT64_MAX;
    TQDBKeyPath m_path;
};

}  // namespace qdb
