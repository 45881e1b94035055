// Fuzz target: the expression parser and evaluator. The text is parsed as a
// value and as a condition over constants and evaluated; then it is set as
// the filter of a cursor on a small table (text, number, money, date, flag
// and memo fields, NULLs among the values) and the table is walked under it,
// forwards and backwards. Only engine errors (EQDBException) may come out.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "query/QDBExpression.h"
#include "query/QDBLexer.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/QDBExcept.h"

using namespace qdb;

namespace {

// The table every input filters, made once per process.
struct Table {
    // Database file of this process, kept in /dev/shm when that folder exists and in the temporary
    // folder otherwise.
    std::string path;
    TQDBLocalSession session;
    TQDBLocalCursor cursor;
    uint8_t* buffer = nullptr;

    Table() {
        std::filesystem::path dir = std::filesystem::exists("/dev/shm")
                                        ? std::filesystem::path("/dev/shm")
                                        : std::filesystem::temp_directory_path();
        path = (dir / ("qdb-fuzz-expression-" + std::to_string(::getpid()) + ".qdb")).string();
        // Removes a file left by an earlier process with the same id, before CreateDatabase makes
        // a new one.
        std::filesystem::remove(path);
        session.DatabaseName = "Fuzz";
        session.DatabaseFileName = path;
        session.Password = TQDBPassword{"", 0};
        session.OpenOptions.Exclusive = true;
        session.CreateDatabase();
        session.SetConnected(true);
        TQDBFieldDefs fields;
        fields.AddField("ID", TQDBDeclaredType::AutoInc);
        fields.AddField("Name", TQDBDeclaredType::String, 30);
        fields.AddField("Folder", TQDBDeclaredType::Integer);
        fields.AddField("Amount", TQDBDeclaredType::Currency);
        fields.AddField("Day", TQDBDeclaredType::Date);
        fields.AddField("Flag", TQDBDeclaredType::Logical);
        fields.AddField("Notes", TQDBDeclaredType::Memo);
        TQDBIndexDefs indexes;
        TQDBIndexDef& byName = indexes.AddIndex();
        byName.SetName("ByName");
        byName.Columns.push_back({"Name"});
        cursor.Session = &session;
        cursor.TableName = "Records";
        cursor.CreateTable(fields, indexes, TQDBConstraintDefs());
        cursor.OpenTable();
        buffer = cursor.AllocRecordBuffer();
        cursor.CurrentBuffer = buffer;
        const char* names[] = {"Bank", "bank account", "Mail", "", "Zoe's"};
        // Six records but five names: record 5 keeps Name NULL, and each field below is left NULL
        // in some records.
        for (int i = 0; i < 6; ++i) {
            cursor.InitRecordBuffer(buffer, true);
            cursor.InsertRecord();
            // Field numbers follow the order of AddField above: 0 ID, 1 Name, 2 Folder, 3 Amount,
            // 4 Day, 5 Flag, 6 Notes.
            if (i < 5) Set(1, Text(names[i]));
            // Folder is set only for even i: i=0 gives -5, i=2 gives 9, i=4 gives 23.
            if (i % 2 == 0) Set(2, Number(i * 7 - 5));
            // Amount is NULL only for record 3; i=0 gives -20 and i=5 gives 42.5.
            if (i != 3) Set(3, Money(i * 12.5 - 20));
            // The date goes in as text: odd records get the leap day, even ones the last day of
            // 1999, and record 4 none.
            if (i != 4) Set(4, Text(i % 2 ? "2024-02-29" : "1999-12-31"));
            if (i != 1) Set(5, Flag(i % 2 == 0));
            // Notes is written through a BLOB stream for records 0 and 3 only.
            if (i % 3 == 0) {
                TQDBLocalBLOBStream* s = cursor.OpenBlob(6, TQDBBlobOpenMode::Write);
                std::string notes = "notes of record " + std::to_string(i);
                s->Write(notes.data(), static_cast<int64_t>(notes.size()));
                cursor.CloseBlob(6);
            }
            cursor.PostRecord(true);
        }
    }
    ~Table() {
        cursor.CloseTable();
        cursor.FreeRecordBuffer(buffer);
        session.SetConnected(false);
        std::filesystem::remove(path);
    }
    // Writes one field of the current record buffer, between InsertRecord and PostRecord.
    void Set(int32_t field, const TQDBVariant& value) { cursor.SetFieldValue(field, true, value); }
    static TQDBVariant Text(const char* s) {
        TQDBVariant v(TQDBStorageType::String);
        v.SetAnsiString(s);
        return v;
    }
    static TQDBVariant Number(int32_t n) {
        TQDBVariant v(TQDBStorageType::Integer);
        v.SetInteger(n);
        return v;
    }
    static TQDBVariant Money(double d) {
        TQDBVariant v(TQDBStorageType::Float);
        v.SetDouble(d);
        return v;
    }
    static TQDBVariant Flag(bool b) {
        TQDBVariant v(TQDBStorageType::Logical);
        v.SetLogical(b);
        return v;
    }
};

Table& TheTable() {
    // Never deleted, so the destructor does not run at exit and one database and cursor serve
    // every input.
    static Table* table = new Table();  // lives for the whole fuzzing run
    return *table;
}

void OverConstants(const std::string& text) {
    // The same text is parsed first as a value and then as a condition, each time with a fresh
    // lexer.
    for (bool condition : {false, true}) {
        try {
            TQDBLexer lexer(text);
            TQDBExpression e;
            if (condition) {
                e.ParseCondition(lexer);
            } else {
                e.ParseValue(lexer);
            }
            (void)e.Evaluate();
        } catch (const EQDBException&) {
        }
    }
}

void AsFilter(const std::string& text, uint8_t switches) {
    TQDBLocalCursor& c = TheTable().cursor;
    try {
        // Bits 0 and 1 of the switch byte become SetFilter's two flags, and bit 2 picks the ByName
        // order over storage order; 0x05 sets the first flag and ByName.
        c.SetFilter(text, switches & 1, switches & 2);
        c.SetIndexName(switches & 4 ? "ByName" : "");
        c.First();
        // At most 20 steps in each direction bound the time of one input; the table holds six
        // records.
        for (int i = 0; i < 20 && c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK; ++i) {
        }
        c.Last();
        for (int i = 0; i < 20 && c.GetRecord(TQDBGetRecordMode::grmPrior) == TQDBGetResult::grOK; ++i) {
        }
        (void)c.GetRecordCount();
    } catch (const EQDBException&) {
    }
    // In its own try, so the filter is cleared even when the walk above threw, and the shared
    // cursor starts the next input without it.
    try {
        c.ClearFilter();
    } catch (const EQDBException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the switch byte and the rest is the text: the input "\x04a>1" filters by
    // "a>1" in ByName order.
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    OverConstants(text);
    AsFilter(text, data[0]);
    return 0;
}
