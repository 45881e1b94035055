// TQDBVariant, the engine value: a storage type, the value bytes in their
// record-buffer representation, and a null marker. Expressions, index keys,
// defaults, check bounds and parameters all carry their values in it. Part of
// the tables layer; calls the store layer (exception, byte access).
//
// A variant either owns its bytes or borrows them from someone else (a record
// buffer); a borrowed variant never frees or changes the bytes and must not
// outlive them. Copying a variant always gives an owning copy.
//
// A variant is NULL when its null marker is non-zero or it holds no bytes. A
// new variant is NULL with the given type (0, "no type yet", by default).
//
// Value bytes (see QDBValueConvert.h): numbers, dates, times and logicals in
// their fixed size; text with its terminating zero (UTF-8 for the ANSI
// types, UTF-16 for the wide types); BLOB and byte values as raw bytes.
//
// Conversions, comparisons and text forms use TQDBLocale::Default() unless a
// locale is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tables/QDBDateTime.h"
#include "tables/QDBTypes.h"

namespace qdb {

class TQDBStream;
class TQDBLocale;

// The host program's own dynamic value, as the dataset layer exchanges it.
struct TQDBHostNull {
    bool operator==(const TQDBHostNull&) const = default;
};
struct TQDBHostCurrency {
    double Value = 0;
    bool operator==(const TQDBHostCurrency&) const = default;
};
struct TQDBHostDateTime {
    double Value = 0;  // day count, day 0 = 30 December 1899
    bool operator==(const TQDBHostDateTime&) const = default;
};
// monostate is "empty" (no value assigned); TQDBHostNull is an explicit NULL.
using TQDBHostVariant =
    std::variant<std::monostate, TQDBHostNull, bool, int32_t, int64_t, double, TQDBHostCurrency,
                 TQDBHostDateTime, std::string, std::u16string, std::vector<uint8_t>>;

inline constexpr uint8_t kNullMarker = 255;

class TQDBVariant {
public:
    explicit TQDBVariant(TQDBStorageType type = TQDBStorageType::None);
    TQDBVariant(const TQDBVariant& other);
    TQDBVariant& operator=(const TQDBVariant& other);
    TQDBVariant(TQDBVariant&& other) noexcept;
    TQDBVariant& operator=(TQDBVariant&& other) noexcept;
    ~TQDBVariant() = default;

    TQDBStorageType Type() const { return m_type; }
    int32_t DataSize() const { return m_size; }
    const uint8_t* Data() const { return m_data; }
    std::span<const uint8_t> Bytes() const { return {m_data, static_cast<size_t>(m_size)}; }
    bool IsBorrowed() const { return m_borrowed; }
    uint8_t NullMarker() const { return m_nullMarker; }
    bool IsNull() const { return m_nullMarker != 0 || m_size == 0; }

    // Drops the value (freeing owned bytes), takes the type, becomes NULL.
    void Clear(TQDBStorageType type = TQDBStorageType::None);
    // Becomes NULL, keeping the type.
    void SetNull();
    // A NULL variant just takes the new type; a non-NULL one is converted and
    // becomes NULL (with the new type) when the conversion fails.
    void ChangeType(TQDBStorageType type);
    void ChangeType(TQDBStorageType type, const TQDBLocale& locale);

    // Takes other's type, marker and bytes: copied (owned) or, with share,
    // borrowed from other (which must then outlive this variant's use of them).
    void Assign(const TQDBVariant& other, bool share = false);
    // Takes size bytes at data as a non-NULL value of the given type, copied
    // or borrowed. Raises "Invalid value size %d for data type '%s'" when a
    // type with fixed-size values gets another size, or size is negative.
    void SetBuffer(TQDBStorageType type, const void* data, int32_t size, bool borrow = false);

    // Typed setters. The value is converted to the variant's type when it has
    // one (the natural type of the value is taken otherwise); a failed
    // conversion leaves the variant NULL. An empty string sets NULL for the
    // string types. Dates and times are given as date-time day counts.
    void SetInteger(int32_t v);
    void SetLargeInt(int64_t v);
    void SetSingle(float v);
    void SetDouble(double v);
    void SetExtended(long double v);
    void SetCurrency(double v);
    void SetLogical(bool v);
    void SetDate(double dateTime);
    void SetTime(double dateTime);
    void SetDateTime(double dateTime);
    void SetTimeStamp(TQDBTimeStamp ts);
    void SetAnsiString(std::string_view v);
    void SetWideString(std::u16string_view v);
    void SetHostVariant(const TQDBHostVariant& v);

    // Typed getters: the value converted to the wanted type. Raise "Value is
    // Null" when the variant is NULL (except for the strings, which give an
    // empty string) and when the value has no form in the wanted type.
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    float AsSingle() const;
    double AsDouble() const;
    long double AsExtended() const;
    double AsCurrency() const;
    bool AsLogical() const;
    double AsDate() const;
    double AsTime() const;
    double AsDateTime() const;
    TQDBTimeStamp AsTimeStamp() const;
    std::string AsAnsiString() const;
    std::u16string AsWideString() const;
    // NULL gives TQDBHostNull; a variant without type gives monostate.
    TQDBHostVariant AsHostVariant() const;

    // Copies the value bytes to buffer. capacity -1 skips the size check;
    // otherwise a capacity below DataSize() raises "Buffer size exceeded".
    // Returns false, writing nothing, for NULL.
    bool WriteToBuffer(void* buffer, int32_t capacity) const;

    // Stored form: type (1), null marker (1), and when the marker is 0 the
    // data size (int32) and the bytes. Loading checks the type code, the size
    // against what remains and against the type; a short buffer raises the
    // stream read error.
    void SaveToStream(TQDBStream& stream) const;
    void LoadFromStream(TQDBStream& stream);

    // Arithmetic for expressions; this variant is the left operand and takes
    // the result. See QDBVariantMath.cpp for the rules.
    void Add(const TQDBVariant& right);
    void Multiply(const TQDBVariant& right);
    void Divide(const TQDBVariant& right);
    // Sign inversion (the expression layer subtracts by adding the inverse).
    void Invert();

    // Compares with other: -1, 0, 1. NULL sorts before every value, two NULLs
    // are equal; different types meet in their common type (date mode on).
    // charCount < 0 compares whole strings, otherwise their first charCount
    // code units.
    int Compare(const TQDBVariant& other, bool ignoreCase = false, int32_t charCount = -1) const;
    int Compare(const TQDBVariant& other, bool ignoreCase, int32_t charCount, const TQDBLocale& locale) const;

private:
    void SetOwned(TQDBStorageType type, std::vector<uint8_t> bytes);
    // Takes a value given in its natural type: converted to m_type when set.
    void SetTyped(TQDBStorageType natural, std::vector<uint8_t> bytes);
    // The value converted to target; raises "Value is Null" when NULL or not
    // convertible.
    std::vector<uint8_t> ValueAs(TQDBStorageType target) const;

    TQDBStorageType m_type = TQDBStorageType::None;
    uint8_t m_nullMarker = kNullMarker;
    bool m_borrowed = false;
    int32_t m_size = 0;
    const uint8_t* m_data = nullptr;
    std::vector<uint8_t> m_owned;
};

}  // namespace qdb
