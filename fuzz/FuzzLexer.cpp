// Fuzz target: the SQL lexer over any text, with and without parameters:
// every statement and every token is visited, and the read position is
// moved back and forth. Only engine errors (EQDBException) may come out.
#include <cstdint>
#include <string_view>

#include "query/QDBLexer.h"
#include "query/QDBSQLParams.h"
#include "store/QDBExcept.h"

using namespace qdb;

namespace {

const TQDBSQLParams& Params() {
    static const TQDBSQLParams params = [] {
        TQDBSQLParams p;
        TQDBVariant number(TQDBStorageType::Integer);
        number.SetInteger(42);
        p.Add("ID", number);
        TQDBVariant text(TQDBStorageType::String);
        text.SetAnsiString("Bank's");
        p.Add("Name", text);
        p.Add("Empty");
        return p;
    }();
    return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const TQDBSQLParams* params : {static_cast<const TQDBSQLParams*>(nullptr), &Params()}) {
        try {
            TQDBLexer lexer(text, params);
            do {
                int32_t count = 0;
                while (lexer.NextToken()) ++count;
                (void)lexer.CurrentToken();
                lexer.SetReadPosition(count / 2);
                (void)lexer.Tokens();
            } while (lexer.NextStatement());
        } catch (const EQDBException&) {
        }
    }
    return 0;
}
