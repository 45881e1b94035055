// Fuzz target: the SQL statement parsers over any text. A script is split
// into statements and every statement is parsed into its command, with and
// without parameters; nothing runs. Only engine errors (EQDBException) may
// come out.
#include <cstdint>
#include <string>

#include "sql/QDBSQLProcessor.h"
#include "store/QDBExcept.h"

using namespace qdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool withParams : {false, true}) {
        TQDBSQLProcessor processor;
        if (withParams) {
            TQDBVariant number(TQDBStorageType::Integer);
            number.SetInteger(7);
            processor.Params.Add("ID", number);
            processor.Params.Add("Empty");
        }
        try {
            processor.SetScript(text);
            processor.Prepare();
        } catch (const EQDBException&) {
        }
    }
    return 0;
}
