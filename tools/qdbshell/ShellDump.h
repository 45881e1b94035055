// qdbshell dump: a table's records as text lines.
#pragma once

#include <iosfwd>
#include <string>

namespace qdb {
class TQDBTableData;
class IQDBTableClient;
}  // namespace qdb

namespace qdbshell {

// One line per record, fields separated by tabs: NULL as an empty field, memo
// values as their text, binary BLOBs as their size in bytes, everything else
// in its text form. indexName empty: storage order; else that index's order
// (error "Index '%s' not found" when there is none).
void DumpTable(qdb::TQDBTableData& table, qdb::IQDBTableClient& client, const std::string& indexName,
               std::ostream& out);

}  // namespace qdbshell
