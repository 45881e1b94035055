// Message formatting for EQDBException.
#include "store/QDBExcept.h"

#include <cstdio>
#include <cstring>

namespace qdb {

// Keeps the native code apart from the text, so a handler can read it without parsing the message.
EQDBException::EQDBException(int nativeError, std::string message)
    : m_nativeError(nativeError), m_message(std::move(message)) {}

namespace {

// One placeholder's flags, width and precision, re-emitted for snprintf.
std::string PlaceholderSpec(std::string_view spec, char conversion, const char* lengthModifier) {
    // The spec still begins with '%', so "%-8" with "ll" and 'd' becomes "%-8lld".
    std::string s(spec);
    s += lengthModifier;
    s += conversion;
    return s;
}

}  // namespace

// Walks the format once, copying plain characters, turning "%%" into one '%' and taking one
// argument per placeholder in order; out is assigned only after every placeholder matched.
bool FormatText(std::string_view format, std::span<const FormatArg> args, std::string& out) {
    std::string result;
    size_t argIndex = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            result += c;
            continue;
        }
        // A '%' that ends the format is not "%%"; it goes on to the placeholder scan and fails at
        // the end-of-format check.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // %[flags][width][.precision]conversion
        size_t start = i;
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ 0#", format[j])) ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        }
        // The format ends inside a placeholder, e.g. "%-5", so there is no conversion letter.
        if (j >= format.size()) return false;
        char conv = format[j];
        std::string_view spec = format.substr(start, j - start);
        if (argIndex >= args.size()) return false;
        const FormatArg& arg = args[argIndex++];
        char buf[512];
        switch (conv) {
            case 'd':
            case 'u':
            case 'x':
            case 'X': {
                if (!std::holds_alternative<int64_t>(arg)) return false;
                // 'u' is re-emitted as 'd', and all four get "ll" so the int64_t is read as long
                // long; "%5u" with 42 prints "   42".
                std::string f = PlaceholderSpec(spec, conv == 'u' ? 'd' : conv, "ll");
                std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(std::get<int64_t>(arg)));
                result += buf;
                break;
            }
            case 'f':
            case 'g':
            case 'e':
            case 'n': {
                if (!std::holds_alternative<double>(arg)) return false;
                // 'n' is printed as 'f', so "%.2n" with 3.14159 gives "3.14".
                std::string f = PlaceholderSpec(spec, conv == 'n' ? 'f' : conv, "");
                std::snprintf(buf, sizeof buf, f.c_str(), std::get<double>(arg));
                result += buf;
                break;
            }
            case 's': {
                if (!std::holds_alternative<std::string>(arg)) return false;
                const std::string& s = std::get<std::string>(arg);
                // A bare "%s" is appended as is; a spec with flags, width or precision goes
                // through snprintf, sized first by a null-buffer call so the fixed buffer never
                // cuts it.
                if (spec.size() == 1) {
                    result += s;
                } else {
                    std::string f = PlaceholderSpec(spec, 's', "");
                    int n = std::snprintf(nullptr, 0, f.c_str(), s.c_str());
                    std::string tmp(static_cast<size_t>(n) + 1, '\0');
                    std::snprintf(tmp.data(), tmp.size(), f.c_str(), s.c_str());
                    tmp.resize(static_cast<size_t>(n));
                    result += tmp;
                }
                break;
            }
            default:
                return false;
        }
        i = j;
    }
    // Arguments left over fail just as missing ones do.
    if (argIndex != args.size()) return false;
    out = std::move(result);
    return true;
}

std::string BuildMessage(int nativeError, std::string_view format, std::span<const FormatArg> args,
                         bool hasArgs) {
    std::string text;
    // Without arguments the format is taken verbatim, so a '%' in plain text is never interpreted.
    if (!hasArgs) {
        text = std::string(format);
    } else if (!FormatText(format, args, text)) {
        text = std::string(format) + " Arguments are invalid!";
    }
    char code[32];
    // Five places: zero-padded for a plain text, space-padded for a formatted one.
    std::snprintf(code, sizeof code, hasArgs ? "%5d" : "%.5d", nativeError);
    // Code 42 ends "- Native error: 00042" for plain text and "- Native error:    42" for
    // formatted text.
    return text + " - Native error: " + code;
}

void RaiseError(int nativeError, std::string_view text) {
    throw EQDBException(nativeError, BuildMessage(nativeError, text, {}, false));
}

void RaiseErrorArgs(int nativeError, std::string_view format, std::span<const FormatArg> args) {
    throw EQDBException(nativeError, BuildMessage(nativeError, format, args, true));
}

std::string SystemErrorText(int errorCode) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    const char* msg = strerror_r(errorCode, buf, sizeof buf);
    // A null pointer falls back to a fixed text.
    return msg ? std::string(msg) : std::string("Unknown error");
}

}  // namespace qdb
