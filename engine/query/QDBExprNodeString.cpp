// String nodes: concatenation, case mapping through the locale, trimming,
// LENGTH, POS and SUBSTRING counted in characters (code points of ANSI
// strings, code units of wide strings), and the Base64 decoding of
// MIMETOBIN.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

bool IsContinuation(char c) {
    // UTF-8 continuation bytes have the top bits 10.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts code points as the bytes that are not continuation bytes; e.g. "añb" is 4 bytes and 3
// characters.
int64_t CharCount(std::string_view s) {
    int64_t n = 0;
    for (char c : s)
        if (!IsContinuation(c)) ++n;
    return n;
}

// Byte offset of character index (0-based) of a UTF-8 text; the size when
// the text has fewer characters.
size_t ByteOffset(std::string_view s, int64_t index) {
    // e.g. index 1 of "ñx" returns 2, the byte after the two bytes of "ñ".
    int64_t seen = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!IsContinuation(s[i]) && ++seen == index) return i;
    }
    return s.size();
}

template <typename Char>
std::basic_string<Char> Trimmed(std::basic_string<Char> s, bool left, bool right) {
    // Any code unit up to 0x20 counts as blank, so control characters are trimmed as well as
    // spaces.
    auto blank = [](Char c) { return static_cast<uint32_t>(c) <= 0x20; };
    size_t begin = 0;
    size_t end = s.size();
    if (left)
        while (begin < end && blank(s[begin])) ++begin;
    if (right)
        while (end > begin && blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Wide values are copied as UTF-16 code units; ANSI values are read as UTF-8.
icu::UnicodeString ToIcu(const TQDBVariant& v, bool wide) {
    if (wide) {
        const std::u16string w = v.AsWideString();
        return icu::UnicodeString(w.data(), static_cast<int32_t>(w.size()));
    }
    const std::string a = v.AsAnsiString();
    return icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
}

// The reverse of ToIcu: wide values take ICU's UTF-16 buffer as it is, ANSI values are converted
// back to UTF-8.
void SetText(TQDBVariant& out, const icu::UnicodeString& u, bool wide) {
    if (wide) {
        out.SetWideString(std::u16string_view(reinterpret_cast<const char16_t*>(u.getBuffer()),
                                              static_cast<size_t>(u.length())));
    } else {
        std::string s;
        u.toUTF8String(s);
        out.SetAnsiString(s);
    }
}

// The string type a string function gives for an argument type.
TQDBStorageType StringResult(TQDBStorageType arg) {
    // Wide text gives WideString, Char stays Char, and every other type gives String.
    if (IsWideTextStorage(arg)) return TQDBStorageType::WideString;
    if (arg == TQDBStorageType::Char) return TQDBStorageType::Char;
    return TQDBStorageType::String;
}

// The value 0 to 63 of a standard Base64 digit; -1 for any other character, which the decoder
// skips.
int8_t Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void TQDBExprNodeStringFunction::Prepare() {
    TQDBExprNode::Prepare();
    // Only nodes given an Argument token are checked.
    if (!Argument || ChildCount() == 0) return;
    TQDBExprNode& arg = Child(0);
    // A constant's Value is its result, so a NULL literal is accepted without evaluating it.
    if (arg.IsConstant() && arg.Value.IsNull()) return;
    const TQDBDeclaredType type = arg.GetResultType();
    const TQDBStorageType storage = DeclaredToStorage(type);
    if (IsStringDeclared(type) || IsStringStorage(storage) || storage == TQDBStorageType::Memo ||
        storage == TQDBStorageType::WideMemo) {
        return;
    }
    // Any other argument type is rejected with the position recorded in the token.
    RaiseError(kErrFnStringArgument,
               "String argument expected for function '%s', but '%s' found at line %d, column %d",
               Argument->function, Argument->text, Argument->line, Argument->column);
}

const TQDBVariant& TQDBExprNodeStringFunction::Evaluate() {
    switch (Op) {
        case TQDBExprOp::Concat: {
            // The first operand fixes the text type: a non-string becomes String and a NULL
            // becomes a String-typed NULL; each later operand is then added in order.
            Value.Assign(Child(0).Evaluate());
            if (!IsStringStorage(Value.Type())) {
                if (Value.IsNull()) {
                    Value.Clear(TQDBStorageType::String);
                } else {
                    Value.ChangeType(TQDBStorageType::String);
                }
            }
            for (size_t i = 1; i < ChildCount(); ++i) Value.Add(Child(i).Evaluate());
            return Value;
        }
        case TQDBExprOp::Length: {
            const TQDBVariant& arg = Child(0).Evaluate();
            int64_t n = 0;
            if (!arg.IsNull()) {
                // Wide text is counted in UTF-16 code units and ANSI text in UTF-8 code points; a
                // NULL argument gives 0, not NULL.
                n = IsWideTextStorage(arg.Type()) ? static_cast<int64_t>(arg.AsWideString().size())
                                                  : CharCount(arg.AsAnsiString());
            }
            Value.Clear(TQDBStorageType::Integer);
            Value.SetInteger(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
            return Value;
        }
        case TQDBExprOp::Pos: {
            const TQDBVariant& needle = Child(0).Evaluate();
            const TQDBVariant& haystack = Child(1).Evaluate();
            Value.Clear(TQDBStorageType::Integer);
            // A NULL needle or haystack gives a NULL Integer.
            if (needle.IsNull() || haystack.IsNull()) return Value;
            int64_t position = 0;
            // If either side is wide, both are compared as wide text and the 1-based code unit
            // index is returned; 0 means not found.
            if (IsWideTextStorage(needle.Type()) || IsWideTextStorage(haystack.Type())) {
                const size_t at = haystack.AsWideString().find(needle.AsWideString());
                position = at == std::u16string::npos ? 0 : static_cast<int64_t>(at) + 1;
            } else {
                const std::string h = haystack.AsAnsiString();
                const size_t at = h.find(needle.AsAnsiString());
                // The byte offset of the match is turned into characters; e.g. "b" in "añb" is at
                // byte 3, after 2 characters, so POS gives 3; an empty needle gives 1.
                position = at == std::string::npos ? 0 : CharCount(std::string_view(h).substr(0, at)) + 1;
            }
            Value.SetInteger(static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX)));
            return Value;
        }
        case TQDBExprOp::Substring: {
            const TQDBVariant& s = Child(0).Evaluate();
            const bool wide = IsWideTextStorage(s.Type());
            // The result type is set before the NULL checks, so a NULL result is typed too.
            Value.Clear(StringResult(s.Type()));
            const TQDBVariant& startValue = Child(1).Evaluate();
            if (s.IsNull() || startValue.IsNull()) return Value;
            // start is 1-based and values below 1 count as 1, e.g. 0 or -5 start at the first
            // character.
            const int64_t start = std::max<int64_t>(startValue.AsLargeInt(), 1) - 1;
            std::optional<int64_t> length;
            if (ChildCount() > 2) {
                const TQDBVariant& lengthValue = Child(2).Evaluate();
                // A NULL length gives NULL; a negative length counts as 0 and gives empty text.
                if (lengthValue.IsNull()) return Value;
                length = std::max<int64_t>(lengthValue.AsLargeInt(), 0);
            }
            if (wide) {
                const std::u16string w = s.AsWideString();
                // A start past the end leaves the result NULL, e.g. "abc" from 5.
                if (start < static_cast<int64_t>(w.size())) {
                    Value.SetWideString(
                        w.substr(static_cast<size_t>(start),
                                 length ? static_cast<size_t>(*length) : std::u16string::npos));
                }
            } else {
                const std::string a = s.AsAnsiString();
                const size_t from = ByteOffset(a, start);
                const size_t to =
                    length ? ByteOffset(a, start + std::min<int64_t>(*length, static_cast<int64_t>(a.size())))
                           : a.size();
                if (from < a.size()) Value.SetAnsiString(std::string_view(a).substr(from, to - from));
            }
            return Value;
        }
        case TQDBExprOp::Upper:
        case TQDBExprOp::Lower:
        case TQDBExprOp::Trim:
        case TQDBExprOp::LTrim:
        case TQDBExprOp::RTrim:
            break;
        default:
            RaiseError(kErrExprUnknownStringOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    const TQDBVariant& arg = Child(0).Evaluate();
    const bool wide = IsWideTextStorage(arg.Type());
    // The five functions below keep their argument's text type, set before the NULL check.
    Value.Clear(StringResult(arg.Type()));
    if (arg.IsNull()) return Value;
    // Case mapping goes through ICU with the process's default locale, so results follow that
    // locale; ANSI text is mapped through UTF-16 and back.
    if (Op == TQDBExprOp::Upper || Op == TQDBExprOp::Lower) {
        icu::UnicodeString u = ToIcu(arg, wide);
        if (Op == TQDBExprOp::Upper) {
            u.toUpper(icu::Locale::getDefault());
        } else {
            u.toLower(icu::Locale::getDefault());
        }
        SetText(Value, u, wide);
        return Value;
    }
    // TRIM cuts both sides, LTRIM only the left and RTRIM only the right.
    const bool left = Op != TQDBExprOp::RTrim;
    const bool right = Op != TQDBExprOp::LTrim;
    if (wide) {
        Value.SetWideString(Trimmed(arg.AsWideString(), left, right));
    } else {
        Value.SetAnsiString(Trimmed(arg.AsAnsiString(), left, right));
    }
    return Value;
}

TQDBDeclaredType TQDBExprNodeStringFunction::GetResultType() {
    switch (Op) {
        case TQDBExprOp::Length:
        case TQDBExprOp::Pos:
            return TQDBDeclaredType::Integer;
        case TQDBExprOp::Concat: {
            bool wide = false;
            // WideString if any operand is declared wide or WideMemo, else String.
            for (auto& child : Children)
                wide = wide || IsWideDeclared(child->GetResultType()) ||
                       child->GetResultType() == TQDBDeclaredType::WideMemo;
            return wide ? TQDBDeclaredType::WideString : TQDBDeclaredType::String;
        }
        default: {
            const TQDBStorageType arg = DeclaredToStorage(Child(0).GetResultType());
            // Text and BLOB arguments map through StringResult; any other argument type gives
            // String.
            return StorageToDeclared(IsStringStorage(arg) || IsBlobStorage(arg) ? StringResult(arg)
                                                                                : TQDBStorageType::String);
        }
    }
}

int32_t TQDBExprNodeStringFunction::GetResultSize() {
    switch (Op) {
        case TQDBExprOp::Length:
        case TQDBExprOp::Pos:
            return 0;
        case TQDBExprOp::Concat: {
            // Operands that are not text are appended as their text.
            int64_t size = 0;
            // The sum of each operand's text width, e.g. String(10) and Integer give 10 + 11 = 21,
            // clamped to INT32_MAX.
            for (auto& child : Children) size += TextResultSize(*child);
            return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
        }
        default:
            // The other string functions report their argument's size.
            return Child(0).GetResultSize();
    }
}

// ---- MIMETOBIN ---------------------------------------------------------------------------------

TQDBExprNodeBlob::TQDBExprNodeBlob(std::string_view text) : TQDBExprNode(TQDBExprOp::MimeToBin) {
    // Each digit adds 6 bits; whenever 8 or more bits are pending, the top 8 of them form the next
    // byte; e.g. digits 19 and 16 make bits 1232 with count 12, giving byte (1232 >> 4) & 0xFF =
    // 77 and leaving 4 bits.
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding ends decoding; nothing after the first '=' is read.
        if (c == '=') break;
        const int8_t digit = Base64Digit(c);
        if (digit < 0) continue;  // line breaks and other separators
        bits = (bits << 6) | static_cast<uint32_t>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    // Fewer than 8 bits left at the end are dropped; text that yields no bytes leaves a NULL Blob.
    Value.Clear(TQDBStorageType::Blob);
    if (!bytes.empty())
        Value.SetBuffer(TQDBStorageType::Blob, bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace qdb
