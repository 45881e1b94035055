// The dataset layer's exception classes and message helpers.
#include "dataset/QDBDataSetErrors.h"

#include "query/QDBCursor.h"

namespace qdb {

// Never returns.
void RaiseDatabaseError(std::string text) {
    throw EQDBDatabaseError(std::move(text));
}

// The message carries a fixed engine prefix and the status number; m_text keeps the bare text.
EQDBEngineError::EQDBEngineError(int32_t status, std::string text)
    : EQDBException(status, "Tamarack Engine Error # " + std::to_string(status) + " " + text),
      m_text(std::move(text)) {}

// A status's fixed text wins; caughtText is used only when there is none.
void CheckCursorStatus(int32_t status, const std::string& caughtText) {
    if (status == kCursorStatusOK) return;
    std::string_view fixed = CursorStatusText(status);
    throw EQDBEngineError(status, fixed.empty() ? caughtText : std::string(fixed));
}

std::string FormatMessageArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    // Without arguments the format comes back unchanged. Failed formatting appends " Arguments are
    // invalid!" instead of throwing.
    if (args.empty()) return std::string(format);
    if (!FormatText(format, args, out)) out = std::string(format) + " Arguments are invalid!";
    return out;
}

}  // namespace qdb
