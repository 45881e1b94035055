// The index position cache: one remembered path, handed out while index,
// record and change counter still match.
#include "query/search/QDBIndexPositionCache.h"

#include "tables/QDBIndexDef.h"
#include "tables/QDBTableData.h"

namespace qdb {

// Fields return to values that Find rejects: index ID -1 and an empty path each fail its first
// test, so a cleared cache never answers.
void TQDBIndexPositionCache::Clear() {
    m_indexID = -1;
    m_recordID = TQDBRecordID{};
    m_changeStamp = UINT64_MAX;
    m_path.Clear();
}

bool TQDBIndexPositionCache::Find(const TQDBBTreeRecordIndex& index, int32_t, const TQDBRecordID& id,
                                  TQDBKeyPath& path) {
    // Without a table there is no change stamp to compare, so nothing is handed out.
    if (!m_table || m_indexID < 0 || m_path.Empty()) return false;
    // All three must equal what Store saved; any change to the table moves its stamp and turns the
    // entry into a miss.
    if (index.Definition().ObjectID() != m_indexID || id != m_recordID ||
        m_table->ChangeStamp() != m_changeStamp) {
        return false;
    }
    path = m_path;
    return true;
}

void TQDBIndexPositionCache::Store(const TQDBBTreeRecordIndex& index, int32_t, const TQDBRecordID& id,
                                   const TQDBKeyPath& path) {
    // With no table, Store returns at once and leaves the previous entry as it was.
    if (!m_table) return;
    m_indexID = index.Definition().ObjectID();
    m_recordID = id;
    m_changeStamp = m_table->ChangeStamp();
    m_path = path;
}

}  // namespace qdb
