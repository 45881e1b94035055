// The local cursor's searches and condition settings: Locate,
// FindByComparison and GotoKey (a search from the start of the current order
// together with the cursor's own conditions), the filter, the SQL search
// condition, the callback, the range and distinct mode, and the reading of
// memo values for expressions.
//
// Filters, Locate and FindByComparison are expressions (QDBExpression.h)
// bound to this cursor; a search holds its expression for the one search.
#include <algorithm>
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "store/QDBSystemDirectory.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

// ---- searches ------------------------------------------------------------------------------

bool TQDBLocalCursor::Locate(const std::string& fieldNames, const std::vector<TQDBVariant>& values,
                             bool partialKey, bool caseInsensitive) {
    EngineGuard guard = Engine();
    Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    TQDBExpression condition;
    // The condition lives on the stack and is used for this one search only.
    condition.BuildForLocate(*this, fieldNames, values, partialKey, caseInsensitive);
    TQDBSearchRequest request;
    request.Extra = &condition;
    // The search starts at an end of the order rather than at the current record. If nothing
    // matches, SearchAndMove returns false and the position is unchanged.
    request.FromEnd = true;
    return SearchAndMove(request, buffer);
}

bool TQDBLocalCursor::FindByComparison(const std::string& fieldName, int comparisonCode,
                                       const TQDBVariant& value) {
    EngineGuard guard = Engine();
    Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    TQDBExpression condition;
    condition.BuildForKeySearch(*this, fieldName, comparisonCode, value);
    TQDBSearchRequest request;
    request.Extra = &condition;
    request.FromEnd = true;
    return SearchAndMove(request, buffer);
}

// Moves to the first record in the current order that meets the key bound and the cursor's own
// conditions. An active index is required.
bool TQDBLocalCursor::GotoKey(TQDBKeySearchKind kind, const uint8_t* key, int32_t keyFieldCount) {
    EngineGuard guard = Engine();
    Table();
    if (IndexID < 0) {
        RaiseError(
            kErrCursorNoActiveIndex,
            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
    if (!key) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    TQDBScanSearchCondition bound;
    // TQDBKeySearchKind values are cast directly, so they must match TQDBScanKind.
    bound.Kind = static_cast<TQDBScanKind>(kind);
    bound.IndexID = IndexID;
    bound.FieldCount = keyFieldCount;
    // The key is handed over with RecordDataSize as its size, so it must be a buffer at least that
    // long in the record-data layout.
    bound.BorrowKey(key, RecordDataSize);
    TQDBSearchRequest request;
    request.ExtraBound = &bound;
    request.FromEnd = true;
    // No output buffer is passed, so only the position moves; the record is read by the next
    // GetRecord.
    return SearchAndMove(request, nullptr);
}

// ---- conditions -------------------------------------------------------------------------------

void TQDBLocalCursor::SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) {
    EngineGuard guard = Engine();
    auto filter = std::make_unique<TQDBExpression>();
    // The filter is parsed before it replaces the old one. If parsing throws, the previous filter
    // stays in force.
    filter->ParseFilter(text, *this, caseInsensitive, partialCompare);
    m_filterExpression = std::move(filter);
    // Every change of a condition goes through ConditionsChanged.
    ConditionsChanged();
}

void TQDBLocalCursor::ClearFilter() {
    m_filterExpression.reset();
    ConditionsChanged();
}

void TQDBLocalCursor::SetSearchCondition(std::unique_ptr<IQDBRecordCondition> condition) {
    // An expression is bound to this cursor before it is used here.
    if (auto* expression = dynamic_cast<TQDBExpression*>(condition.get());
        expression && expression->Cursor() != this) {
        EngineGuard guard = Engine();
        expression->BindToCursor(this);
    }
    m_conditionExpression = std::move(condition);
    ConditionsChanged();
}

void TQDBLocalCursor::SetFilterCallback(TQDBFilterCallback callback) {
    m_filterCallback = std::move(callback);
    ConditionsChanged();
}

void TQDBLocalCursor::SetRange(const uint8_t* start, const uint8_t* end, bool startExclusive,
                               bool endExclusive, int32_t startFieldCount, int32_t endFieldCount) {
    Table();
    if (IndexID < 0) {
        RaiseError(
            kErrCursorNoActiveIndex,
            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
    // Each bound is copied as RecordDataSize bytes. A null bound gives an empty block, which
    // RecordPasses treats as an open side. The max keeps the block non-empty when RecordDataSize
    // is 0.
    auto copy = [&](const uint8_t* source) {
        TQDBMemBlock block;
        if (source) {
            block = TQDBMemBlock(std::max(RecordDataSize, 1));
            std::memcpy(block.data(), source, static_cast<size_t>(RecordDataSize));
        }
        return block;
    };
    m_rangeStart = copy(start);
    m_rangeEnd = copy(end);
    m_rangeStartExclusive = startExclusive;
    m_rangeEndExclusive = endExclusive;
    // The field counts limit how many leading key fields RecordPasses compares.
    m_rangeStartFieldCount = startFieldCount;
    m_rangeEndFieldCount = endFieldCount;
    ConditionsChanged();
}

void TQDBLocalCursor::ClearRange() {
    // Only the blocks are cleared. The exclusive flags and field counts remain but are not read
    // while both blocks are empty.
    m_rangeStart.reset();
    m_rangeEnd.reset();
    ConditionsChanged();
}

void TQDBLocalCursor::SetDistinct(const std::vector<std::string>& names,
                                  const std::vector<std::string>& directions,
                                  const std::vector<std::string>& cases) {
    // An empty list of names turns distinct mode off instead of raising.
    if (names.empty()) {
        ClearDistinct();
        return;
    }
    EngineGuard guard = Engine();
    std::string indexName;
    // An index on the named fields is obtained and made the active order, and the number of names
    // becomes the distinct field count.
    AddIndexOnFields(names, directions, cases, indexName);
    SetIndexName(indexName);
    m_distinctFieldCount = static_cast<int32_t>(names.size());
    ConditionsChanged();
}

void TQDBLocalCursor::ClearDistinct() {
    m_distinctFieldCount = 0;
    ConditionsChanged();
}

// ---- memo values --------------------------------------------------------------------------------

TQDBVariant TQDBLocalCursor::ReadMemoValue(const uint8_t* record, int32_t physicalFieldNo,
                                           std::string* scratch) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    if (physicalFieldNo < 0 || physicalFieldNo >= TableFieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d",
                   physicalFieldNo, TableFieldDefs.Count());
    }
    const TQDBStorageType type = TableFieldDefs.Field(physicalFieldNo).StorageType();
    // Only Memo and WideMemo fields are read; any other type raises kErrUnsupportedDataType.
    if (type != TQDBStorageType::Memo && type != TQDBStorageType::WideMemo) {
        RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'", std::string(StorageTypeName(type)));
    }
    const bool wide = type == TQDBStorageType::WideMemo;
    TQDBVariant value(wide ? TQDBStorageType::WideString : TQDBStorageType::String);
    // A missing record or a null field gives an empty string variant of the matching width.
    if (!record || IsFieldNull(record, physicalFieldNo)) return value;
    // The value is read whole into a buffer of its own size (the caller's,
    // when given, so that its room serves the next value too).
    std::string own;
    std::string& bytes = scratch ? *scratch : own;
    // A shared table always reads through a stream, as does a value that cannot be read whole
    // directly.
    if (Shared() || !table.ReadBlobValue(*this, record, physicalFieldNo, bytes)) {
        // The table notes the value's cache entry in the buffer while it is
        // read; the entry goes again afterwards unless it holds an unposted
        // change.
        uint8_t* buffer = const_cast<uint8_t*>(record);
        struct Release {
            TQDBTableData& table;
            uint8_t* buffer;
            ~Release() {
                // Errors from the release are swallowed, so the destructor never throws while an
                // exception is unwinding.
                try {
                    table.ReleaseBlobs(buffer, false);
                } catch (...) {
                }
            }
        } release{table, buffer};
        std::unique_ptr<TQDBBlobFieldStream> stream =
            table.OpenBlobStream(*this, buffer, physicalFieldNo, false);
        TQDBCompressedBLOBStream& reader = stream->Stream();
        reader.SetPosition(0);
        const int64_t size = std::max<int64_t>(reader.GetSize(), 0);
        bytes.resize(static_cast<size_t>(size));
        int64_t got = 0;
        while (got < size) {
            const int64_t n = reader.Read(bytes.data() + got, size - got);
            // A short read ends the loop, and the value is cut to the bytes actually read.
            if (n <= 0) break;
            got += n;
        }
        bytes.resize(static_cast<size_t>(got));
    }
    if (wide) {
        // A trailing odd byte is dropped: 7 bytes give 3 UTF-16 units.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        value.SetWideString(text);
    } else {
        value.SetAnsiString(bytes);
    }
    return value;
}

}  // namespace qdb
