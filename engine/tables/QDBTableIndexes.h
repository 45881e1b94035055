// TQDBTableIndexes: a table's record indexes — one open B-tree per index
// definition — with the upkeep every record change needs: keys added,
// removed or moved for all indexes at once, change stamps counted and root
// pages copied back into the definitions. It also answers the duplicate-key
// questions of the unique and primary constraints. Tables layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tables/QDBConstraintDef.h"
#include "tables/QDBRecordID.h"

namespace qdb {

class TQDBPageManager;
class TQDBTableMetadata;
class TQDBBTreeRecordIndex;
class TQDBIndexDef;

class TQDBTableIndexes : public TQDBKeyProbe {
public:
    // records: reads full records when stored key prefixes tie; session: the
    // session of the operation that asks (set per operation).
    TQDBTableIndexes(TQDBPageManager& pageManager, TQDBTableMetadata& metadata, IQDBRecordSource& records,
                     std::string tableName);
    ~TQDBTableIndexes() override;
    TQDBTableIndexes(const TQDBTableIndexes&) = delete;
    TQDBTableIndexes& operator=(const TQDBTableIndexes&) = delete;

    void SetSession(int32_t session) { m_session = session; }
    // The page store of temporary indexes (null: they share the table's).
    void SetTemporaryStore(TQDBPageManager* store) { m_temporaryStore = store; }

    // Binds every definition to its stored root.
    void OpenAll();
    // Builds the tree of a definition (root into the definition); feed, when
    // given, hands over every record of the table in storage order.
    void Create(int32_t session, TQDBIndexDef& index, const std::function<bool(TQDBRecordID&, const uint8_t*&)>* feed);
    void Drop(int32_t session, int32_t indexID);
    // Lets go of an index's tree without touching its pages (after the
    // pages of a failed build were rolled back).
    void Forget(int32_t indexID) { m_indexes.erase(indexID); }
    void EmptyAll(int32_t session);
    void DropAll(int32_t session);

    void InsertKeys(int32_t session, const uint8_t* record, const TQDBRecordID& id);
    void DeleteKeys(int32_t session, const uint8_t* record, const TQDBRecordID& id);
    // An update in two steps around the record's rewrite (full values of
    // tied key prefixes are read from the record itself): the old keys of the
    // indexes whose full key differs between the two images go first, the new
    // ones are added after; every index's change stamp counts up.
    void RemoveChangedKeys(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord, const TQDBRecordID& id);
    void AddChangedKeys(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord, const TQDBRecordID& id);

    TQDBBTreeRecordIndex* Find(int32_t indexID);
    // For a unique or primary index built over existing records: two records
    // with one key raise the constraint's duplicate message (30531 primary,
    // 30532 unique).
    void RefuseDuplicateKeys(int32_t session, const TQDBIndexDef& def);

    bool KeyIsFree(const TQDBIndexDef& index, const uint8_t* record, const uint8_t* oldRecord) override;

private:
    std::unique_ptr<TQDBBTreeRecordIndex> Bind(TQDBIndexDef& def);

    TQDBPageManager& m_pm;
    TQDBPageManager* m_temporaryStore = nullptr;
    TQDBTableMetadata& m_meta;
    IQDBRecordSource& m_records;
    std::string m_tableName;
    int32_t m_session = kSystemSessionForIndexes;
    std::map<int32_t, std::unique_ptr<TQDBBTreeRecordIndex>> m_indexes;

    static constexpr int32_t kSystemSessionForIndexes = -2;
};

}  // namespace qdb
