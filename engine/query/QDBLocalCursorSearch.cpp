// The local cursor's searches and condition settings: Locate,
// FindByComparison and GotoKey (a search from the start of the current order
// together with the cursor's own conditions), the filter, the SQL search
// condition, the callback, the range and distinct mode.
//
// Filter texts are parsed by the expression engine, which the engine does
// not have yet; until it does SetFilter refuses, while an SQL search
// condition can already be handed over as a ready record condition.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBFieldComparison.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "store/QDBSystemDirectory.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

std::string Trimmed(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = names.find(';', start);
        out.push_back(Trimmed(names.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

// ---- searches ------------------------------------------------------------------------------

bool TQDBLocalCursor::Locate(const std::string& fieldNames, const std::vector<TQDBVariant>& values, bool partialKey,
                             bool caseInsensitive) {
    EngineGuard guard = Engine();
    Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    const std::vector<std::string> names = SplitFieldNames(fieldNames);
    if (names.size() != values.size()) {
        RaiseError(kErrLocateCountMismatch, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                   static_cast<int64_t>(names.size()), static_cast<int64_t>(values.size()));
    }
    TQDBFieldComparison condition(TableFieldDefs.Layout());
    for (size_t i = 0; i < names.size(); ++i) {
        const int32_t visible = FieldDefs.IndexOf(names[i]);
        if (visible < 0) RaiseError(kErrCursorFieldNotFound, "Field '%s' not found", UpperName(names[i]));
        condition.Add(PhysicalFieldNo(visible), TQDBComparisonOp::Equal, values[i], caseInsensitive, partialKey);
    }
    SearchSpec spec;
    spec.Extra = &condition;
    spec.FromEnd = true;
    return SearchAndMove(spec, buffer);
}

bool TQDBLocalCursor::FindByComparison(const std::string& fieldName, int comparisonCode, const TQDBVariant& value) {
    EngineGuard guard = Engine();
    Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    const TQDBComparisonOp op = ComparisonOpFromCode(comparisonCode);
    const std::string name = Trimmed(fieldName);
    const int32_t visible = FieldDefs.IndexOf(name);
    if (visible < 0) RaiseError(kErrCursorFieldNotFound, "Field '%s' not found", UpperName(name));
    TQDBFieldComparison condition(TableFieldDefs.Layout());
    condition.Add(PhysicalFieldNo(visible), op, value, false, false);
    SearchSpec spec;
    spec.Extra = &condition;
    spec.FromEnd = true;
    return SearchAndMove(spec, buffer);
}

bool TQDBLocalCursor::GotoKey(TQDBKeySearchKind kind, const uint8_t* key, int32_t keyFieldCount) {
    EngineGuard guard = Engine();
    Table();
    if (IndexID < 0) {
        RaiseError(kErrCursorNoActiveIndex,
                   "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
    if (!key) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    KeyBound bound;
    bound.Key = key;
    bound.FieldCount = keyFieldCount;
    bound.Kind = kind;
    SearchSpec spec;
    spec.Key = &bound;
    spec.FromEnd = true;
    return SearchAndMove(spec, nullptr);
}

// ---- conditions -------------------------------------------------------------------------------

void TQDBLocalCursor::SetFilter(const std::string& text, bool, bool) {
    RaiseError(kErrFilterNotAvailable, "Cannot set filter '%s': filter expressions are not available yet", text);
}

void TQDBLocalCursor::ClearFilter() {
    m_filterExpression.reset();
    ConditionsChanged();
}

void TQDBLocalCursor::SetSearchCondition(std::unique_ptr<IQDBRecordCondition> condition) {
    m_conditionExpression = std::move(condition);
    ConditionsChanged();
}

void TQDBLocalCursor::SetFilterCallback(TQDBFilterCallback callback) {
    m_filterCallback = std::move(callback);
    ConditionsChanged();
}

void TQDBLocalCursor::SetRange(const uint8_t* start, const uint8_t* end, bool startExclusive, bool endExclusive,
                               int32_t startFieldCount, int32_t endFieldCount) {
    Table();
    if (IndexID < 0) {
        RaiseError(kErrCursorNoActiveIndex,
                   "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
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
    m_rangeStartFieldCount = startFieldCount;
    m_rangeEndFieldCount = endFieldCount;
    ConditionsChanged();
}

void TQDBLocalCursor::ClearRange() {
    m_rangeStart.reset();
    m_rangeEnd.reset();
    ConditionsChanged();
}

void TQDBLocalCursor::SetDistinct(const std::vector<std::string>& names, const std::vector<std::string>& directions,
                                  const std::vector<std::string>& cases) {
    if (names.empty()) {
        ClearDistinct();
        return;
    }
    EngineGuard guard = Engine();
    std::string indexName;
    AddIndexOnFields(names, directions, cases, indexName);
    SetIndexName(indexName);
    m_distinctFieldCount = static_cast<int32_t>(names.size());
    ConditionsChanged();
}

void TQDBLocalCursor::ClearDistinct() {
    m_distinctFieldCount = 0;
    ConditionsChanged();
}

}  // namespace qdb
