// The engine's one exception class and the message formatting every engine
// layer uses to raise it. Part of the store layer; calls nothing else.
//
// A message is the text (a format filled with its arguments) followed by
// " - Native error: " and the five-place native code. When the arguments do
// not fit the format's placeholders, the unfilled text is kept and
// " Arguments are invalid!" is appended, so a bad call site never hides the
// error it was reporting.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qdb {

class EQDBException : public std::exception {
public:
    // message: the complete message, native-error suffix included.
    EQDBException(int nativeError, std::string message);

    int NativeError() const noexcept { return m_nativeError; }
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    int m_nativeError;
    std::string m_message;
};

// One argument of a message format: integers, floating-point numbers and strings.
using FormatArg = std::variant<int64_t, double, std::string>;

// Fills a printf-style format (%d %u %x %s %f %g %e %%, with flags, width and
// precision) with args. Returns false, leaving out untouched, when a
// placeholder has no argument, the wrong kind of argument, or arguments are
// left over.
bool FormatText(std::string_view format, std::span<const FormatArg> args, std::string& out);

// Builds the full message for a code: see the file comment.
std::string BuildMessage(int nativeError, std::string_view format, std::span<const FormatArg> args,
                         bool hasArgs);

[[noreturn]] void RaiseError(int nativeError, std::string_view text);
[[noreturn]] void RaiseErrorArgs(int nativeError, std::string_view format, std::span<const FormatArg> args);

namespace detail {
template <typename T>
FormatArg ToFormatArg(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return FormatArg(int64_t(value ? 1 : 0));
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
        return FormatArg(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return FormatArg(static_cast<double>(value));
    } else {
        return FormatArg(std::string(std::forward<T>(value)));
    }
}
}  // namespace detail

// RaiseError(30445, "Cannot open database because incorrect password");
// RaiseError(10471, "Invalid PageNo = %d", pageNo);
template <typename First, typename... Rest>
[[noreturn]] void RaiseError(int nativeError, std::string_view format, First&& first, Rest&&... rest) {
    const FormatArg args[] = {detail::ToFormatArg(std::forward<First>(first)),
                              detail::ToFormatArg(std::forward<Rest>(rest))...};
    RaiseErrorArgs(nativeError, format, args);
}

// The text of the operating system's error code, as used after "ErrorMessage:".
std::string SystemErrorText(int errorCode);

}  // namespace qdb
