// The stages that finish a query over the rows of its FROM plan: the
// projection (TQDBAOTableExpr: select-list values into a work table, the
// WHERE leftovers tested on the way), grouping with aggregates and HAVING
// (TQDBAOGroupBy), DISTINCT, ordering through a temporary index, TOP
// (TQDBAOSQLTopRowCount) and the set operations (TQDBAOUnion). Each stage
// writes a new work table; ordering sets an index on the table it is given.
// SQL layer; calls the query layer and below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/QDBSQLBinding.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLTable.h"

namespace qdb {

class IQDBSQLHost;
class TQDBExpression;
class TQDBAO;

// One column of a projection: a copy of a source column, or a value.
struct TQDBOutputItem {
    int32_t SourceColumn = -1;        // copy of this column of the source
    TQDBExpression* Value = nullptr;  // else this expression (bound to the source)
    TQDBSQLColumn Column;             // name, qualifier, type and size of the output
};

// What a projection or grouping stage reads and writes.
struct TQDBStageInput {
    IQDBSQLHost* Host = nullptr;
    TQDBSQLTable* Source = nullptr;
    const TQDBSQLPlanScope* Scope = nullptr;
    // WHERE conjuncts left for the rows of the source (null: none), bound.
    TQDBExpression* Filter = nullptr;
    // Rows from the first on (1-based) and at most Count of them.
    int64_t First = 1;
    std::optional<int64_t> Count;
};

class TQDBAOTableExpr {
public:
    static std::unique_ptr<TQDBSQLTable> Run(const TQDBStageInput& input,
                                             const std::vector<TQDBOutputItem>& items);
};

class TQDBAOGroupBy {
public:
    // groupColumns: columns of the source; items and having bound to the
    // source. Without group columns the whole input is one group, which
    // gives one row also when the input is empty.
    static std::unique_ptr<TQDBSQLTable> Run(const TQDBStageInput& input,
                                             const std::vector<int32_t>& groupColumns,
                                             const std::vector<TQDBOutputItem>& items,
                                             TQDBExpression* having);
};

class TQDBAOSQLTopRowCount {
public:
    // Rows first .. first + count - 1 of the table in its order.
    static std::unique_ptr<TQDBSQLTable> Run(IQDBSQLHost& host, TQDBSQLTable& in, int64_t first,
                                             std::optional<int64_t> count);
};

// Each distinct row once, in the order of all columns.
std::unique_ptr<TQDBSQLTable> DistinctRows(IQDBSQLHost& host, TQDBSQLTable& in);
// Orders a table by ORDER BY items resolved against its columns: names
// (SourceName, with their qualifier) or 1-based positions. Errors: 30195
// "Column '%s' from ORDER BY clause not found"; 10339 "Invalid field number
// in ORDER BY clause: %d".
void OrderRows(TQDBSQLTable& table, const std::vector<TQDBSortSpec>& order);
// The columns ORDER BY names, by the same rules.
std::vector<int32_t> OrderColumns(const TQDBSQLColumns& columns, const std::vector<TQDBSortSpec>& order);

class TQDBAOUnion {
public:
    // Combines two results of equal column count (checked by the caller).
    static std::unique_ptr<TQDBSQLTable> Run(IQDBSQLHost& host, TQDBQueryExprNode::Op op, bool all,
                                             TQDBSQLTable& left, TQDBSQLTable& right);
};

// Copies every row of a result into a table (INTO), creating it with the
// result's columns when it does not exist. Error 10403 "Error importing
// table. Cannot copy data due to error: %s\r\n".
void CopyIntoTable(IQDBSQLHost& host, TQDBSQLTable& result, const TQDBIntoTarget& target);

}  // namespace qdb
