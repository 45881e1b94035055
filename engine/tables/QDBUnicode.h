// Conversions between the engine's two string forms: ANSI strings (UTF-8 byte
// strings) and wide strings (UTF-16). Part of the tables layer; calls ICU.
// Ill-formed input converts with U+FFFD in place of the bad sequence.
#pragma once

#include <string>
#include <string_view>

namespace qdb {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace qdb
