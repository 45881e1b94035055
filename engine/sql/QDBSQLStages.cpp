// Projection, grouping, DISTINCT, ordering, TOP, set operations and INTO.
#include "sql/QDBSQLStages.h"

#include <algorithm>
#include <cstring>

#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "store/QDBExcept.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// Output columns in item order, used to create the work table that receives the rows.
TQDBSQLColumns ColumnsOf(const std::vector<TQDBOutputItem>& items) {
    TQDBSQLColumns columns;
    for (const TQDBOutputItem& item : items) columns.push_back(item.Column);
    return columns;
}

// Output column i comes from item i. It is either copied from the source's current row or the
// value of the item's bound expression, which reads that same row.
void WriteItems(TQDBSQLTable& out, TQDBSQLTable& source, const std::vector<TQDBOutputItem>& items) {
    out.BeginRow();
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t column = static_cast<int32_t>(i);
        if (items[i].SourceColumn >= 0) {
            out.CopyValue(column, source, items[i].SourceColumn);
        } else {
            out.SetValue(column, items[i].Value->Evaluate());
        }
    }
    out.PostRow();
}

std::vector<TQDBVariant> RowValues(TQDBSQLTable& table) {
    std::vector<TQDBVariant> values;
    const int32_t count = static_cast<int32_t>(table.Columns().size());
    values.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) values.push_back(table.Value(i));
    return values;
}

// Rows compare column by column; NULL equals NULL and sorts first.
int CompareRows(const std::vector<TQDBVariant>& a, const std::vector<TQDBVariant>& b) {
    // Only positions present in both rows are compared, so rows that differ only in length compare
    // equal.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int c = a[i].Compare(b[i]);
        if (c != 0) return c;
    }
    return 0;
}

void CopyRow(TQDBSQLTable& out, TQDBSQLTable& in) {
    out.BeginRow();
    const int32_t count = static_cast<int32_t>(in.Columns().size());
    for (int32_t i = 0; i < count; ++i) out.CopyValue(i, in, i);
    out.PostRow();
}

// A type both sides of a set operation fit in.
TQDBSQLColumn WidenedColumn(TQDBSQLColumn left, const TQDBSQLColumn& right) {
    // Same types keep the type with the larger size, and a side with type None takes the other
    // side's column. Two integer types give LargeInt, two numeric types give Double, and anything
    // else gives a string of at least 255. Example: Integer size 4 and String size 10 give String
    // size 255.
    if (left.Type == right.Type) {
        left.Size = std::max(left.Size, right.Size);
        return left;
    }
    const TQDBStorageType a = DeclaredToStorage(left.Type);
    const TQDBStorageType b = DeclaredToStorage(right.Type);
    if (left.Type == TQDBDeclaredType::None) return right;
    if (right.Type == TQDBDeclaredType::None) return left;
    if (IsIntegerStorage(a) && IsIntegerStorage(b)) {
        left.Type = TQDBDeclaredType::LargeInt;
    } else if (IsNumericStorage(a) && IsNumericStorage(b)) {
        left.Type = TQDBDeclaredType::Double;
    } else {
        left.Type = TQDBDeclaredType::String;
        left.Size = std::max({left.Size, right.Size, 255});
    }
    return left;
}

}  // namespace

// ---- projection --------------------------------------------------------------------------------

std::unique_ptr<TQDBSQLTable> TQDBAOTableExpr::Run(const TQDBStageInput& input,
                                                   const std::vector<TQDBOutputItem>& items) {
    // Rows failing the filter are skipped before counting, so First and Count apply to matching
    // rows only. Example: First 3 with Count 2 writes the third and fourth matching rows, then
    // stops reading.
    std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(*input.Host, ColumnsOf(items));
    TQDBSQLTable& source = *input.Source;
    int64_t number = 0;
    int64_t produced = 0;
    source.Rewind();
    while (source.Next()) {
        if (input.Filter && !input.Filter->EvaluateAsBoolean()) continue;
        if (++number < input.First) continue;
        if (input.Count && produced >= *input.Count) break;
        WriteItems(*out, source, items);
        ++produced;
    }
    out->Rewind();
    return out;
}

// ---- grouping ------------------------------------------------------------------------------------

std::unique_ptr<TQDBSQLTable> TQDBAOGroupBy::Run(const TQDBStageInput& input,
                                                 const std::vector<int32_t>& groupColumns,
                                                 const std::vector<TQDBOutputItem>& items,
                                                 TQDBExpression* having) {
    // Sorting by the group columns puts equal keys next to each other. Without group columns,
    // every row falls into one group.
    TQDBSQLTable& source = *input.Source;
    if (!groupColumns.empty()) source.OrderBy(groupColumns, {});
    std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(*input.Host, ColumnsOf(items));
    // HAVING's root is accumulated together with the items, so aggregates used only in HAVING are
    // kept up to date for each group.
    std::vector<TQDBExprNode*> roots;
    for (const TQDBOutputItem& item : items) {
        if (item.Value && item.Value->Root()) roots.push_back(item.Value->Root());
    }
    if (having && having->Root()) roots.push_back(having->Root());
    // Both buffers hold one whole record of the source cursor and are copied raw.
    const size_t rowSize = static_cast<size_t>(source.Cursor().BufferSize);
    std::vector<uint8_t> groupRow(rowSize), lookahead(rowSize);
    std::vector<TQDBVariant> groupKeys;
    int64_t groups = 0;
    int64_t produced = 0;
    auto keysOfRow = [&] {
        std::vector<TQDBVariant> keys;
        for (int32_t c : groupColumns) keys.push_back(source.Value(c));
        return keys;
    };
    auto startGroup = [&] {
        for (TQDBExprNode* root : roots) root->ResetAggregate();
        std::memcpy(groupRow.data(), source.Buffer(), rowSize);
        groupKeys = keysOfRow();
    };
    // Writes the finished group's row: its first record stands in the
    // source buffer while the values are taken.
    auto finishGroup = [&] {
        // When a key change is seen, the buffer already holds the next group's first row. It is
        // saved and put back after the finished group is written from its own first record.
        std::memcpy(lookahead.data(), source.Buffer(), rowSize);
        std::memcpy(source.Buffer(), groupRow.data(), rowSize);
        const bool keep = !having || having->EvaluateAsBoolean();
        // The group counter only advances for groups kept by HAVING. TOP therefore counts kept
        // groups, and later groups are still read but not written.
        if (keep && ++groups >= input.First && (!input.Count || produced < *input.Count)) {
            WriteItems(*out, source, items);
            ++produced;
        }
        std::memcpy(source.Buffer(), lookahead.data(), rowSize);
    };
    bool inGroup = false;
    source.Rewind();
    while (source.Next()) {
        if (input.Filter && !input.Filter->EvaluateAsBoolean()) continue;
        // The first matching row opens a group. A row whose key differs from the current group's
        // closes the current group and opens a new one, and every row, including the opening one,
        // is accumulated.
        if (!inGroup) {
            startGroup();
            inGroup = true;
        } else if (CompareRows(keysOfRow(), groupKeys) != 0) {
            finishGroup();
            startGroup();
        }
        for (TQDBExprNode* root : roots) root->Accumulate();
    }
    // An ungrouped aggregate over no matching rows writes one row from a blank record with reset
    // aggregates. A grouped query with no rows writes none.
    if (inGroup) {
        finishGroup();
    } else if (groupColumns.empty()) {
        // An aggregate over no rows still gives its one row.
        source.Cursor().InitRecordBuffer(source.Buffer(), false);
        for (TQDBExprNode* root : roots) root->ResetAggregate();
        std::memcpy(groupRow.data(), source.Buffer(), rowSize);
        finishGroup();
    }
    out->Rewind();
    return out;
}

// ---- TOP, DISTINCT, ordering -----------------------------------------------------------------------

std::unique_ptr<TQDBSQLTable> TQDBAOSQLTopRowCount::Run(IQDBSQLHost& host, TQDBSQLTable& in, int64_t first,
                                                        std::optional<int64_t> count) {
    // Rows before position first are skipped. A missing count copies everything after them, e.g.
    // first 3 and count 2 copy rows 3 and 4.
    std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(host, in.Columns());
    int64_t number = 0;
    int64_t produced = 0;
    in.Rewind();
    while (in.Next()) {
        if (++number < first) continue;
        if (count && produced >= *count) break;
        CopyRow(*out, in);
        ++produced;
    }
    out->Rewind();
    return out;
}

// The input itself is reordered by all its columns ascending. Only the first row of each run of
// equal rows is copied, so the output is sorted as well.
std::unique_ptr<TQDBSQLTable> DistinctRows(IQDBSQLHost& host, TQDBSQLTable& in) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < static_cast<int32_t>(in.Columns().size()); ++i) all.push_back(i);
    in.OrderBy(all, {});
    std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(host, in.Columns());
    std::vector<TQDBVariant> previous;
    bool first = true;
    in.Rewind();
    while (in.Next()) {
        std::vector<TQDBVariant> row = RowValues(in);
        if (!first && CompareRows(row, previous) == 0) continue;
        CopyRow(*out, in);
        previous = std::move(row);
        first = false;
    }
    out->Rewind();
    return out;
}

std::vector<int32_t> OrderColumns(const TQDBSQLColumns& columns, const std::vector<TQDBSortSpec>& order) {
    std::vector<int32_t> result;
    for (const TQDBSortSpec& spec : order) {
        // A position is 1-based, so ORDER BY 2 gives column index 1, and a position past the last
        // column raises. A position of zero or less means the entry is looked up by name.
        if (spec.Position > 0) {
            if (spec.Position > static_cast<int32_t>(columns.size())) {
                RaiseError(kErrSqlOrderNumber, "Invalid field number in ORDER BY clause: %d", spec.Position);
            }
            result.push_back(spec.Position - 1);
            continue;
        }
        int32_t column = FindColumn(columns, spec.Qualifier, spec.Name);
        // An unqualified name not found by FindColumn falls back to the first column whose Name
        // matches.
        if (column < 0 && spec.Qualifier.empty()) {
            for (int32_t i = 0; i < static_cast<int32_t>(columns.size()) && column < 0; ++i) {
                if (SameName(columns[static_cast<size_t>(i)].Name, spec.Name)) column = i;
            }
        }
        if (column < 0) {
            const std::string name = spec.Qualifier.empty() ? spec.Name : spec.Qualifier + "." + spec.Name;
            RaiseError(kErrSqlOrderColumn, "Column '%s' from ORDER BY clause not found", name);
        }
        result.push_back(column);
    }
    return result;
}

// Sorts the table in place and rewinds it. No ORDER BY leaves the table untouched.
void OrderRows(TQDBSQLTable& table, const std::vector<TQDBSortSpec>& order) {
    if (order.empty()) return;
    const std::vector<int32_t> columns = OrderColumns(table.Columns(), order);
    std::vector<bool> descending;
    for (const TQDBSortSpec& spec : order) descending.push_back(spec.Descending);
    table.OrderBy(columns, descending);
    table.Rewind();
}

// ---- set operations ------------------------------------------------------------------------------

std::unique_ptr<TQDBSQLTable> TQDBAOUnion::Run(IQDBSQLHost& host, TQDBQueryExprNode::Op op, bool all,
                                               TQDBSQLTable& left, TQDBSQLTable& right) {
    // Output column types are widened position by position. Left columns beyond the right's count
    // keep their own definition.
    TQDBSQLColumns columns = left.Columns();
    for (size_t i = 0; i < columns.size() && i < right.Columns().size(); ++i) {
        columns[i] = WidenedColumn(columns[i], right.Columns()[i]);
    }
    // UNION appends the left rows, then the right rows. Without ALL, duplicates are then removed
    // by sorting.
    if (op == TQDBQueryExprNode::Op::Union) {
        std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(host, columns);
        for (TQDBSQLTable* side : {&left, &right}) {
            side->Rewind();
            while (side->Next()) CopyRow(*out, *side);
        }
        out->Rewind();
        return all ? std::move(out) : DistinctRows(host, *out);
    }
    // Any operator other than UNION, INTERSECT or EXCEPT raises 10336.
    if (op != TQDBQueryExprNode::Op::Intersect && op != TQDBQueryExprNode::Op::Except) {
        RaiseError(10336, "Invalid union type = %d", static_cast<int>(op));
    }
    // INTERSECT and EXCEPT give each row once.
    std::vector<std::vector<TQDBVariant>> others;
    // The right side is held in memory and sorted for binary search. The left side is made
    // distinct. A left row is kept when found for INTERSECT and when not found for EXCEPT.
    right.Rewind();
    while (right.Next()) others.push_back(RowValues(right));
    auto less = [](const std::vector<TQDBVariant>& a, const std::vector<TQDBVariant>& b) {
        return CompareRows(a, b) < 0;
    };
    std::sort(others.begin(), others.end(), less);
    std::unique_ptr<TQDBSQLTable> distinct = DistinctRows(host, left);
    std::unique_ptr<TQDBSQLTable> out = TQDBSQLTable::CreateWork(host, columns);
    distinct->Rewind();
    while (distinct->Next()) {
        const bool found = std::binary_search(others.begin(), others.end(), RowValues(*distinct), less);
        if (found == (op == TQDBQueryExprNode::Op::Intersect)) CopyRow(*out, *distinct);
    }
    out->Rewind();
    return out;
}

// ---- INTO ------------------------------------------------------------------------------------------

void CopyIntoTable(IQDBSQLHost& host, TQDBSQLTable& result, const TQDBIntoTarget& target) {
    std::unique_ptr<TQDBLocalSession> external;
    TQDBLocalSession* session = &host.Session();
    // A named database is opened as a separate session for the copy, and that session is released
    // when the function returns.
    if (!target.DatabaseName.empty()) {
        external = host.OpenExternal(target.DatabaseName, "");
        session = external.get();
    }
    const bool inMemory = target.InMemory || host.InMemory();
    try {
        TQDBLocalCursor creator;
        creator.Session = session;
        creator.TableName = target.TableName;
        creator.InMemory = inMemory;
        bool exists;
        {
            // A probe cursor decides whether the target exists: any exception from opening it
            // counts as the table being absent.
            TQDBLocalCursor probe;
            probe.Session = session;
            probe.InMemory = inMemory;
            probe.TableName = target.TableName;
            try {
                probe.OpenTable();
                exists = true;
            } catch (const EQDBException&) {
                exists = false;
            }
        }
        if (!exists) {
            TQDBFieldDefs fields;
            TQDBSQLColumns columns = result.Columns();
            // A new table takes the result's columns with unique names. A column of type None
            // becomes Integer. Auto-increment types are turned into the declared type of their
            // storage type, so copied values are stored as given.
            MakeUniqueNames(columns);
            for (const TQDBSQLColumn& c : columns) {
                // Only types with code 1 to 4 and byte types get a size, at least 1. Every other
                // field is created with size 0.
                const bool sized = (Code(c.Type) >= 1 && Code(c.Type) <= 4) || IsBytesDeclared(c.Type);
                TQDBDeclaredType type = c.Type == TQDBDeclaredType::None ? TQDBDeclaredType::Integer : c.Type;
                if (IsAutoIncDeclared(type)) type = StorageToDeclared(DeclaredToStorage(type));
                fields.AddField(c.Name, type, sized ? std::max(c.Size, 1) : 0);
            }
            creator.CreateTable(fields, TQDBIndexDefs(), TQDBConstraintDefs());
        }
        std::unique_ptr<TQDBSQLTable> into =
            TQDBSQLTable::OpenBase(*session, target.TableName, inMemory, false, target.TableName);
        // Values are copied by position, up to the smaller column count. Extra columns of either
        // table are left out.
        const int32_t count = static_cast<int32_t>(std::min(into->Columns().size(), result.Columns().size()));
        result.Rewind();
        while (result.Next()) {
            into->BeginRow();
            for (int32_t i = 0; i < count; ++i) into->CopyValue(i, result, i);
            into->PostRow();
        }
    } catch (const EQDBException& e) {
        RaiseError(kErrSqlImport, "Error importing table. Cannot copy data due to error: %s\r\n",
                   e.Message());
    }
}

}  // namespace qdb
