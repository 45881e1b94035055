// UTF-8 <-> UTF-16 through ICU's UnicodeString, which substitutes U+FFFD for
// ill-formed sequences.
#include "tables/QDBUnicode.h"

#include <unicode/unistr.h>

namespace qdb {

std::u16string Utf8ToUtf16(std::string_view text) {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(u.getBuffer(), static_cast<size_t>(u.length()));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    const icu::UnicodeString u(text.data(), static_cast<int32_t>(text.size()));
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace qdb
