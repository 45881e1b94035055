// The record indexes of a table as one unit.
#include "tables/QDBTableIndexes.h"

#include <vector>

#include "store/QDBExcept.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBTableMetadata.h"

namespace qdb {

// The three references are kept, not copied, so the page manager, metadata and record source must
// outlive this object; the session starts at the system value -2 until SetSession is called.
TQDBTableIndexes::TQDBTableIndexes(TQDBPageManager& pageManager, TQDBTableMetadata& metadata,
                                   IQDBRecordSource& records, std::string tableName)
    : m_pm(pageManager), m_meta(metadata), m_records(records), m_tableName(std::move(tableName)) {}

TQDBTableIndexes::~TQDBTableIndexes() = default;

std::unique_ptr<TQDBBTreeRecordIndex> TQDBTableIndexes::Bind(TQDBIndexDef& def) {
    // A temporary definition goes to the temporary store only when one was set; without one, and
    // for every other definition, the table's own page manager holds the tree.
    TQDBPageManager& pm = def.Temporary && m_temporaryStore ? *m_temporaryStore : m_pm;
    return std::make_unique<TQDBBTreeRecordIndex>(pm, def, m_meta.Fields, &m_records, m_tableName);
}

void TQDBTableIndexes::OpenAll() {
    // Clearing first makes a second call rebuild the map from the metadata alone; if an Open
    // throws, only the indexes bound before it remain.
    m_indexes.clear();
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        TQDBIndexDef& def = m_meta.Indexes.Index(i);
        auto index = Bind(def);
        index->Open();
        // The map is keyed by ObjectID, so a later definition with the same ID replaces the
        // earlier tree, and iteration runs in ascending ID order.
        m_indexes[def.ObjectID()] = std::move(index);
    }
}

void TQDBTableIndexes::Create(int32_t session, TQDBIndexDef& def,
                              const std::function<bool(TQDBRecordID&, const uint8_t*&)>* feed) {
    auto index = Bind(def);
    index->Create(session, feed);
    // The index enters the map only after Create returns, so a failed build leaves no entry; an
    // existing entry with the same ID is replaced.
    m_indexes[def.ObjectID()] = std::move(index);
}

void TQDBTableIndexes::Drop(int32_t session, int32_t indexID) {
    auto it = m_indexes.find(indexID);
    // An ID with no open tree is ignored; if the tree's Drop throws, the entry stays in the map.
    if (it == m_indexes.end()) return;
    it->second->Drop(session);
    m_indexes.erase(it);
}

void TQDBTableIndexes::EmptyAll(int32_t session) {
    // Trees are emptied but stay open and in the map, unlike DropAll, which erases every entry.
    for (auto& [id, index] : m_indexes) index->Empty(session);
}

void TQDBTableIndexes::DropAll(int32_t session) {
    for (auto& [id, index] : m_indexes) index->Drop(session);
    m_indexes.clear();
}

void TQDBTableIndexes::InsertKeys(int32_t session, const uint8_t* record, const TQDBRecordID& id) {
    for (auto& [indexID, index] : m_indexes) {
        index->InsertKey(session, record, id);
        // Definition() hands out a const reference, so the stamp is raised through a cast; it
        // counts once per index per insert, and a throw partway leaves the earlier indexes already
        // changed.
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
        // No stamp is raised here; AddChangedKeys raises it for every index, including those whose
        // keys did not differ, so one update counts exactly once per index.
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

void TQDBTableIndexes::RefuseDuplicateKeys(int32_t session, const TQDBIndexDef& def) {
    TQDBBTreeRecordIndex* index = Find(def.ObjectID());
    if (!index) return;
    // Equal keys are neighbours in the index: compare each record with the one before.
    const size_t size = static_cast<size_t>(m_meta.Fields.Layout().MemoryRecordSize());
    std::vector<uint8_t> previous(size), current(size);
    TQDBKeyPath path;
    bool havePrevious = false;
    for (bool more = index->First(session, path); more; more = index->Next(session, path)) {
        // A record that cannot be read is skipped without becoming previous, so the next record is
        // compared with the last one that was read.
        if (!m_records.ReadRecord(session, index->RecordAt(session, path), current.data())) continue;
        if (havePrevious &&
            index->CompareRecordKeys(previous.data(), current.data(), static_cast<int32_t>(def.Columns.size())) == 0) {
            RaiseError(def.Primary ? 30531 : 30532,
                       def.Primary ? "Primary Key constraint '%s' violated. Duplicate found."
                                   : "Constraint unique '%s' violated. Duplicate found.",
                       def.Name());
        }
        // Swapping reuses the older buffer for the next read instead of copying the record.
        previous.swap(current);
        havePrevious = true;
    }
}

bool TQDBTableIndexes::KeyIsFree(const TQDBIndexDef& def, const uint8_t* record, const uint8_t* oldRecord) {
    TQDBBTreeRecordIndex* index = Find(def.ObjectID());
    // With no open tree for the definition, there is nothing to collide with, so the key counts as
    // free.
    if (!index) return true;
    // On an update that leaves this index's key unchanged, the only match would be the record's
    // own entry, so the key is free.
    if (oldRecord && !index->KeysDiffer(oldRecord, record)) return true;
    // The session comes from SetSession, not from a parameter, so the caller sets it before a
    // constraint check asks.
    return index->KeyIsFree(m_session, record);
}

}  // namespace qdb
