// Parameters of an SQL script: named engine values that the query component
// hands to the lexer, which copies a value into every parameter token. Part
// of the query layer; calls the tables layer (engine values).
//
// A parameter is found by name with letter case ignored (ASCII), or by its
// position in the list (the n-th "?" of a script takes entry n; such a
// parameter is called "Param" followed by n in messages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBVariant.h"

namespace qdb {

// An engine value with a name. A value of type None has no data type; the
// lexer refuses to use it. A NULL value of some type is a valid parameter.
struct TQDBSQLParam {
    std::string name;
    TQDBVariant value;
};

class TQDBSQLParams {
public:
    // Appends an entry (names need not be unique; lookup takes the first)
    // and returns it. The reference stays valid until the next Add or Clear.
    TQDBSQLParam& Add(std::string name, TQDBVariant value = TQDBVariant());
    void Clear() { m_items.clear(); }

    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    // Precondition: 0 <= index < Count().
    const TQDBSQLParam& operator[](int32_t index) const { return m_items[static_cast<size_t>(index)]; }
    TQDBSQLParam& operator[](int32_t index) { return m_items[static_cast<size_t>(index)]; }

    // The first entry whose name equals name without regard to ASCII letter
    // case; nullptr when there is none.
    const TQDBSQLParam* Find(std::string_view name) const;
    TQDBSQLParam* Find(std::string_view name);

private:
    std::vector<TQDBSQLParam> m_items;
};

}  // namespace qdb
