/*
 * Prints a table's records by calling GetRecord in next-record mode into one buffer of the table's
 * in-memory record size. Each field becomes text before it is escaped and joined with tabs. A NULL
 * field stays empty, a field with BLOB storage goes through BlobText, and any other field is read
 * with ReadFieldValue. BlobText opens a stream on the BLOB, reads memo text in full or takes only
 * the size, and then releases the record's BLOBs before the next field is read.
 */
#include "ShellDump.h"

#include <ostream>
#include <vector>

#include "store/QDBExcept.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBTableData.h"
#include "tables/QDBVariant.h"

namespace qdbshell {

using namespace qdb;

namespace {

// Only these three memo types are printed as text; every other BLOB type is printed as its byte
// size.
bool IsTextBlob(TQDBDeclaredType t) {
    return t == TQDBDeclaredType::Memo || t == TQDBDeclaredType::FormattedMemo || t == TQDBDeclaredType::WideMemo;
}

// Tabs and line ends inside a value would break the line format.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The whole BLOB is read from position 0. A WideMemo is loaded as a wide string and converted to
// ANSI text, while the other memos are copied byte for byte. The stream is dropped before the
// record's BLOBs are released.
std::string BlobText(TQDBTableData& table, IQDBTableClient& client, uint8_t* record, int32_t field,
                     TQDBDeclaredType type) {
    auto stream = table.OpenBlobStream(client, record, field, false);
    TQDBCompressedBLOBStream& s = stream->Stream();
    int64_t size = s.GetSize();
    std::string value;
    if (IsTextBlob(type)) {
        std::vector<char> bytes(static_cast<size_t>(size));
        s.SetPosition(0);
        s.ReadExact(bytes.data(), size, 10146);
        if (type == TQDBDeclaredType::WideMemo) {
            TQDBVariant v;
            v.SetBuffer(TQDBStorageType::WideString, bytes.data(), static_cast<int32_t>(bytes.size()));
            value = v.AsAnsiString();
        } else {
            value.assign(bytes.begin(), bytes.end());
        }
    } else {
        value = std::to_string(size);
    }
    stream.reset();
    table.ReleaseBlobs(record, true);
    return value;
}

}  // namespace

// An unknown index name raises error 30527 before any line is written. indexID -1 selects storage
// order.
void DumpTable(TQDBTableData& table, IQDBTableClient& client, const std::string& indexName, std::ostream& out) {
    int32_t indexID = -1;
    if (!indexName.empty()) {
        const TQDBIndexDef* index = table.Metadata().Indexes.FindIndex(indexName);
        if (!index) RaiseError(30527, "Index '%s' not found", indexName);
        indexID = index->ObjectID();
    }
    const TQDBFieldDefs& fields = table.Metadata().Fields;
    std::vector<uint8_t> buffer(static_cast<size_t>(table.Layout().MemoryRecordSize()));
    TQDBGetRecordRequest request;
    request.Mode = TQDBGetRecordMode::grmNext;
    request.First = true;
    request.Buffer = buffer.data();
    while (table.GetRecord(client, indexID, request) == TQDBGetRecordResult::Found) {
        // First is cleared after the first fetch, so each later call continues from the current
        // record instead of starting over.
        request.First = false;
        std::string line;
        for (int32_t f = 0; f < fields.Count(); ++f) {
            // The tab is added before the NULL test so that NULL fields keep their column: three
            // fields with the middle one NULL give "a\t\tc".
            if (f) line += '\t';
            if (IsFieldNull(buffer.data(), f)) continue;
            const TQDBFieldDef& field = fields.Field(f);
            if (IsBlobStorage(field.StorageType())) {
                line += Escape(BlobText(table, client, buffer.data(), f, field.DeclaredType()));
            } else {
                TQDBVariant v;
                ReadFieldValue(table.Layout(), buffer.data(), f, v, true);
                line += Escape(v.AsAnsiString());
            }
        }
        out << line << '\n';
    }
}

}  // namespace qdbshell
