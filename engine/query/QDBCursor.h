// TQDBCursor: the engine cursor, the one door through which everything above
// the table layer reaches a table. A cursor is bound to one table of one
// database and to one engine session; it owns the record buffers' layout, the
// current position with its beginning and end flags, the conditions that
// decide which records are visible (key range, filter, SQL search
// condition, record callback, distinct mode) and the open BLOB streams. This
// header is the abstract interface with the public state the dataset layer
// and the SQL operators read and set; TQDBLocalCursor implements it against
// the local engine. Query layer; calls the tables and store layers.
//
// Record buffer layout (every buffer a cursor reads into or writes from):
//   0                   null flags, ceil(field count / 8) bytes, bit n of
//                       byte n div 8 (least significant first) set = NULL
//   field offsets       the fields (offsets and sizes from TableFieldDefs)
//   RecordDataSize      bookmark: the record ID (int32 page, uint16 slot)
//   RecordDataSize + 6  bookmark flag (TQDBBookmarkFlag)
//   RecordDataSize + 7  the dataset's calculated-field area (BufferSize -
//                       CalcFieldsOffset bytes, set by the dataset)
//
// Record-level results: InsertRecord, EditRecord, PostRecord, CancelRecord
// and DeleteRecord never raise for the conditions of the status table below;
// they answer the status and leave it in LastStatus (and, for -8, the caught
// message in LastErrorText). They raise only for internal faults. Every other
// failure is an EQDBException.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/QDBRecordCondition.h"
#include "store/QDBMemory.h"
#include "store/QDBTableLockList.h"
#include "tables/QDBConstraintDef.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordID.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBLocalSession;
class TQDBLocalBLOBStream;
enum class TQDBBlobOpenMode : uint8_t;

// What GetRecord answers.
enum class TQDBGetResult : int { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

// Record-level status codes (LastStatus).
inline constexpr int32_t kCursorStatusOK = 0;
inline constexpr int32_t kCursorAddFailed = -1;
inline constexpr int32_t kCursorUpdateFailed = -2;
inline constexpr int32_t kCursorDeleteFailed = -3;
inline constexpr int32_t kCursorUpdateModifiedByOther = -4;
inline constexpr int32_t kCursorDeleteModifiedByOther = -5;
inline constexpr int32_t kCursorUpdateDeletedByOther = -6;
inline constexpr int32_t kCursorDeleteDeletedByOther = -7;
inline constexpr int32_t kCursorPostException = -8;
inline constexpr int32_t kCursorUpdateInTemporaryMode = -9;
inline constexpr int32_t kCursorDeleteInTemporaryMode = -10;
inline constexpr int32_t kCursorCancelInTemporaryMode = -11;
inline constexpr int32_t kCursorRecordLocked = -12;
inline constexpr int32_t kCursorTableLocked = -13;

// The fixed text of a status code; empty for 0, for -8 (whose text is the
// caught message) and for codes outside the table.
std::string_view CursorStatusText(int32_t status);

// The bookmark flag behind a buffer's bookmark.
enum class TQDBBookmarkFlag : uint8_t { Current = 0, BeforeFirst = 1, AfterLast = 2, Inserted = 3 };

// Comparison of a key search (GotoKey) between a record's key and the
// searched key.
enum class TQDBKeySearchKind : uint8_t {
    Equal = 1,
    Less = 2,
    Greater = 3,
    LessOrEqual = 4,
    GreaterOrEqual = 5
};

// The dataset's per-record filter: true keeps the record. owner is the
// cursor's Owner; record the candidate buffer (also the cursor's
// CurrentBuffer while the callback runs).
using TQDBFilterCallback = std::function<bool(void* owner, uint8_t* record)>;

// The three sizes of a cursor's buffers for a record layout.
struct TQDBRecordBufferSizes {
    int32_t RecordDataSize = 0;    // offset of the last field plus its size; 0 without fields
    int32_t BufferSize = 7;        // RecordDataSize + 7
    int32_t CalcFieldsOffset = 7;  // RecordDataSize + 7
};
// Error 30800 "Integer overflow" when a size would not fit a 32-bit integer.
TQDBRecordBufferSizes RecordBufferSizes(const TQDBRecordLayout& layout);

// Stores a value into field fieldNo of a record buffer of the layout: NULL
// sets the field's NULL flag; any other value is converted to the field's
// type (a value that does not convert stores NULL), text is cut to the
// field's size at a character boundary (never inside a UTF-8 sequence or a
// surrogate pair) and the NULL flag is cleared. "Unsupported data type '%s'"
// for a BLOB field; "Buffer size exceeded" for a value larger than its field.
void StoreFieldValue(const TQDBRecordLayout& layout, uint8_t* record, int32_t fieldNo,
                     const TQDBVariant& value);

class TQDBCursor {
public:
    TQDBCursor() = default;
    virtual ~TQDBCursor() = default;
    TQDBCursor(const TQDBCursor&) = delete;
    TQDBCursor& operator=(const TQDBCursor&) = delete;

    // ---- public state ------------------------------------------------------

    // A field projection is in force: FieldDefs is not rebuilt from the table.
    bool ProjectionSet = false;
    // Case-insensitive everywhere.
    std::string TableName;
    // The current index (empty: storage order) and its object ID (-1 when
    // none); SetIndexName keeps the two in step, opening resolves the name.
    std::string IndexName;
    int32_t IndexID = -1;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool InMemory = false;
    // An engine-internal work table: no defaults on new buffers, no unique
    // constraints for new indexes.
    bool Internal = false;
    // Borrowed; must be connected before the cursor touches a table.
    TQDBLocalSession* Session = nullptr;
    bool IsOpen = false;
    // Borrowed buffers, set by the caller before nearly every call.
    uint8_t* CurrentBuffer = nullptr;
    // The record as it was when editing began (set before posting an update).
    uint8_t* OldBuffer = nullptr;
    // The cursor's scratch copy of the record left by a distinct-mode step
    // (owned by the cursor while open).
    uint8_t* DistinctBuffer = nullptr;
    TQDBConstraintDefs ConstraintDefs;
    // The table's fields, with their offsets in the record buffer.
    TQDBFieldDefs TableFieldDefs;
    // The fields the cursor shows (see PhysicalFieldNo for their mapping).
    TQDBFieldDefs FieldDefs;
    TQDBIndexDefs IndexDefs;
    bool InBatch = false;
    int32_t LastStatus = kCursorStatusOK;
    std::string LastErrorText;
    int32_t RecordDataSize = 0;
    int32_t BufferSize = 7;
    int32_t CalcFieldsOffset = 7;
    TQDBRecordID Position;
    bool AtBOF = false;
    bool AtEOF = false;
    // The owning dataset, handed back to the filter callback.
    void* Owner = nullptr;

    // Conditions; read here, changed through the setters below so that the
    // visible-record bitmap follows every change.
    IQDBRecordCondition* FilterExpression() const { return m_filterExpression.get(); }
    IQDBRecordCondition* ConditionExpression() const { return m_conditionExpression.get(); }
    const TQDBFilterCallback& FilterCallback() const { return m_filterCallback; }
    const uint8_t* RangeStart() const { return m_rangeStart.data(); }
    const uint8_t* RangeEnd() const { return m_rangeEnd.data(); }
    bool RangeStartExclusive() const { return m_rangeStartExclusive; }
    bool RangeEndExclusive() const { return m_rangeEndExclusive; }
    int32_t RangeStartFieldCount() const { return m_rangeStartFieldCount; }
    int32_t RangeEndFieldCount() const { return m_rangeEndFieldCount; }
    int32_t DistinctFieldCount() const { return m_distinctFieldCount; }

    // ---- operations ----------------------------------------------------------

    // Creates TableName through the database object ("Cannot create table.
    // Table '%s' already exists", 30395, when the name is taken).
    virtual void CreateTable(const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                             const TQDBConstraintDefs& constraints) = 0;
    virtual void DeleteTable() = 0;
    virtual void EmptyTable() = 0;
    // On success TableName becomes newName.
    virtual void RenameTable(const std::string& newName) = 0;
    // Rebuilds TableFieldDefs, FieldDefs (unless ProjectionSet), the buffer
    // sizes and ConstraintDefs from the table.
    virtual void InitFieldDefs() = 0;
    // The definitions are used only where an in-memory table must be created.
    virtual void OpenTable(const TQDBFieldDefs* fields = nullptr, const TQDBIndexDefs* indexes = nullptr,
                           const TQDBConstraintDefs* constraints = nullptr) = 0;
    virtual void CloseTable() = 0;
    // The database's critical section (recursive).
    virtual void LockEngine() = 0;
    virtual void UnlockEngine() = 0;
    // A table lock, tried attempts times delayMs apart with the critical
    // section left during each pause; tables other than disk tables, and
    // databases that are not shared, always succeed.
    virtual bool LockTable(TQDBLockType mode, int attempts, bool ignoreEdit, int delayMs) = 0;
    virtual bool UnlockTable(TQDBLockType mode) = 0;
    virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;
    // Refreshed from the table.
    virtual const TQDBIndexDefs& GetIndexDefs() = 0;
    virtual void AddIndex(const TQDBIndexDef& index) = 0;
    virtual void DeleteIndex(const std::string& name) = 0;
    virtual void DeleteAllIndexes() = 0;
    // The first index that fits the lists (names, "ASC"/"DESC"/"" and
    // "CASE"/"NO_CASE"/""; empty word lists mean all ""), or a new temporary
    // index of the session over them; true when one was created.
    virtual bool AddIndexOnFields(const std::vector<std::string>& names,
                                  const std::vector<std::string>& directions,
                                  const std::vector<std::string>& cases, std::string& indexName) = 0;
    virtual bool IndexExistsOnFields(const std::vector<std::string>& names,
                                     const std::vector<std::string>& directions,
                                     const std::vector<std::string>& cases) = 0;
    // Copies a field of source's CurrentBuffer into this CurrentBuffer; both
    // field numbers are visible ones, or physical ones when physical is set.
    virtual void CopyFieldValue(int32_t fieldNo, bool physical, TQDBCursor& source,
                                int32_t sourceFieldNo) = 0;
    virtual void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) = 0;
    // Frees a buffer of AllocRecordBuffer and clears the pointer.
    virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
    virtual int64_t GetRecordCount() = 0;
    virtual TQDBGetResult GetRecord(TQDBGetRecordMode mode) = 0;
    virtual void SetRecNo(int64_t recNo) = 0;
    virtual int64_t GetRecNo() = 0;
    virtual void First() = 0;
    virtual void Last() = 0;
    virtual int32_t InsertRecord() = 0;
    virtual int32_t EditRecord() = 0;
    virtual int32_t CancelRecord(bool inserting) = 0;
    virtual int32_t PostRecord(bool inserting) = 0;
    virtual int32_t DeleteRecord() = 0;
    virtual void SetDistinct(const std::vector<std::string>& names,
                             const std::vector<std::string>& directions,
                             const std::vector<std::string>& cases) = 0;
    virtual void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) = 0;
    virtual void ClearFilter() = 0;
    virtual bool Locate(const std::string& fieldNames, const std::vector<TQDBVariant>& values,
                        bool partialKey, bool caseInsensitive) = 0;
    // key: a record buffer holding the searched values in the current
    // index's key fields; keyFieldCount leading index fields count (all when
    // 0 or less).
    virtual bool GotoKey(TQDBKeySearchKind kind, const uint8_t* key, int32_t keyFieldCount) = 0;
    virtual bool FindByComparison(const std::string& fieldName, int comparisonCode,
                                  const TQDBVariant& value) = 0;
    virtual TQDBLocalBLOBStream* OpenBlob(int32_t fieldNo, TQDBBlobOpenMode mode) = 0;
    virtual void CloseBlob(int32_t fieldNo) = 0;
    virtual void FreeBlobStreams(bool writeStreamsOnly) = 0;
    virtual int64_t GetLastAutoincValue(int32_t physicalFieldNo) = 0;
    virtual void BeginBatch() = 0;
    virtual void EndBatch() = 0;
    virtual void CancelBatch() = 0;
    virtual bool CheckConstraints(bool inserting) = 0;

    // ---- further services ------------------------------------------------------

    // IndexName := name; IndexID := its object ID, -1 when IndexDefs has none.
    virtual void SetIndexName(const std::string& name) = 0;
    // Bounds are copied (RecordDataSize bytes each); null leaves that end
    // open. A range needs a current index.
    virtual void SetRange(const uint8_t* start, const uint8_t* end, bool startExclusive, bool endExclusive,
                          int32_t startFieldCount, int32_t endFieldCount) = 0;
    virtual void ClearRange() = 0;
    virtual void ClearDistinct() = 0;
    // Takes the SQL search condition (null drops it).
    virtual void SetSearchCondition(std::unique_ptr<IQDBRecordCondition> condition) = 0;
    virtual void SetFilterCallback(TQDBFilterCallback callback) = 0;
    virtual void SetProjection(const std::vector<std::string>& sourceNames,
                               const std::vector<std::string>& newNames) = 0;
    // The physical field behind a visible one.
    virtual int32_t PhysicalFieldNo(int32_t visibleFieldNo) const = 0;
    // A field of CurrentBuffer as an engine value, by visible or physical
    // number; "Invalid field number - FieldNo = %d, FieldCount = %d" (10110).
    virtual TQDBVariant GetFieldValue(int32_t fieldNo, bool physical) const = 0;
    virtual void SetFieldValue(int32_t fieldNo, bool physical, const TQDBVariant& value) = 0;
    // Zeroes the bytes of NULL fields and the tails of fixed-length strings
    // behind their terminators, so that equal keys compare equal byte for byte.
    virtual void PadKeyBuffer(uint8_t* buffer) const = 0;
    // A zeroed buffer of BufferSize bytes from the engine memory manager.
    virtual uint8_t* AllocRecordBuffer() = 0;
    // The bookmark of a buffer and going to one.
    virtual TQDBRecordID GetBookmark(const uint8_t* buffer) const = 0;
    virtual void GotoBookmark(const TQDBRecordID& bookmark) = 0;

protected:
    std::unique_ptr<IQDBRecordCondition> m_filterExpression;
    std::unique_ptr<IQDBRecordCondition> m_conditionExpression;
    TQDBFilterCallback m_filterCallback;
    // Key buffers from the engine memory manager; empty when that end is open.
    TQDBMemBlock m_rangeStart;
    TQDBMemBlock m_rangeEnd;
    bool m_rangeStartExclusive = false;
    bool m_rangeEndExclusive = false;
    int32_t m_rangeStartFieldCount = 0;
    int32_t m_rangeEndFieldCount = 0;
    int32_t m_distinctFieldCount = 0;
};

}  // namespace qdb
