// The record indexes of a table as one unit.
#include "tables/QDBTableIndexes.h"

#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBTableMetadata.h"

namespace qdb {

TQDBTableIndexes::TQDBTableIndexes(TQDBPageManager& pageManager, TQDBTableMetadata& metadata,
                                   IQDBRecordSource& records, std::string tableName)
    : m_pm(pageManager), m_meta(metadata), m_records(records), m_tableName(std::move(tableName)) {}

TQDBTableIndexes::~TQDBTableIndexes() = default;

std::unique_ptr<TQDBBTreeRecordIndex> TQDBTableIndexes::Bind(TQDBIndexDef& def) {
    return std::make_unique<TQDBBTreeRecordIndex>(m_pm, def, m_meta.Fields, &m_records, m_tableName);
}

void TQDBTableIndexes::OpenAll() {
    m_indexes.clear();
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        TQDBIndexDef& def = m_meta.Indexes.Index(i);
        auto index = Bind(def);
        index->Open();
        m_indexes[def.ObjectID()] = std::move(index);
    }
}

void TQDBTableIndexes::Create(int32_t session, TQDBIndexDef& def,
                              const std::function<bool(TQDBRecordID&, const uint8_t*&)>* feed) {
    auto index = Bind(def);
    index->Create(session, feed);
    m_indexes[def.ObjectID()] = std::move(index);
}

void TQDBTableIndexes::Drop(int32_t session, int32_t indexID) {
    auto it = m_indexes.find(indexID);
    if (it == m_indexes.end()) return;
    it->second->Drop(session);
    m_indexes.erase(it);
}

void TQDBTableIndexes::EmptyAll(int32_t session) {
    for (auto& [id, index] : m_indexes) index->Empty(session);
}

void TQDBTableIndexes::DropAll(int32_t session) {
    for (auto& [id, index] : m_indexes) index->Drop(session);
    m_indexes.clear();
}

void TQDBTableIndexes::InsertKeys(int32_t session, const uint8_t* record, const TQDBRecordID& id) {
    for (auto& [indexID, index] : m_indexes) {
        index->InsertKey(session, record, id);
        ++const_cast<TQDBIndexDef&>(index->Definition()).ChangeStamp;
    }
}

void TQDBTableIndexes::DeleteKeys(int32_t session, const uint8_t* record, const TQDBRecordID& id) {
    for (auto& [indexID, index] : m_indexes) {
        index->DeleteKey(session, record, id);
        ++const_cast<TQDBIndexDef&>(index->Definition()).ChangeStamp;
    }
}

void TQDBTableIndexes::RemoveChangedKeys(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord,
                                         const TQDBRecordID& id) {
    for (auto& [indexID, index] : m_indexes) {
        if (index->KeysDiffer(oldRecord, newRecord)) index->DeleteKey(session, oldRecord, id);
    }
}

void TQDBTableIndexes::AddChangedKeys(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord,
                                      const TQDBRecordID& id) {
    for (auto& [indexID, index] : m_indexes) {
        if (index->KeysDiffer(oldRecord, newRecord)) index->InsertKey(session, newRecord, id);
        ++const_cast<TQDBIndexDef&>(index->Definition()).ChangeStamp;
    }
}

TQDBBTreeRecordIndex* TQDBTableIndexes::Find(int32_t indexID) {
    auto it = m_indexes.find(indexID);
    return it == m_indexes.end() ? nullptr : it->second.get();
}

bool TQDBTableIndexes::KeyIsFree(const TQDBIndexDef& def, const uint8_t* record, const uint8_t* oldRecord) {
    TQDBBTreeRecordIndex* index = Find(def.ObjectID());
    if (!index) return true;
    if (oldRecord && !index->KeysDiffer(oldRecord, record)) return true;
    return index->KeyIsFree(m_session, record);
}

}  // namespace qdb
