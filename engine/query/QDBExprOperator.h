// What the expression engine needs from the relational operators of the SQL
// engine (the layer above), which install themselves through this interface:
// an operator's output columns, found by qualifier and name, with their types
// and sizes, and the value of a column in the operator's current row. Also a
// select-list item as ORDER BY and HAVING references are resolved against
// it. Query layer; calls the tables layer (types, engine values).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class IQDBExprOperator {
public:
    virtual ~IQDBExprOperator() = default;
    // The output columns named name (case ignored); with a qualifier, only
    // those whose table name or alias is the qualifier (case ignored). Empty
    // when none; several when the name is ambiguous in this operator.
    virtual std::vector<int32_t> FindColumns(std::string_view qualifier, std::string_view name) const = 0;
    virtual TQDBDeclaredType ColumnType(int32_t column) const = 0;
    // Characters of a string column; 0 for other types.
    virtual int32_t ColumnSize(int32_t column) const = 0;
    // The column's value in the operator's current row.
    virtual TQDBVariant ColumnValue(int32_t column) const = 0;
};

// One item of a select list: a plain field (qualifier and field name) or a
// computed value, and the name it is shown under.
struct TQDBSelectListItem {
    std::string Qualifier;
    std::string FieldName;
    std::string DisplayName;
    bool Computed = false;
};

}  // namespace qdb
