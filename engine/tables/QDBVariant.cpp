// Value keeping, typed access, buffer and stream exchange of TQDBVariant.
// Arithmetic lives in QDBVariantMath.cpp, comparison in QDBValueCompare.cpp.
//
// m_data points either into m_owned (an owning variant) or at someone else's
// bytes (a borrowed one); every change of value goes through SetOwned or
// Clear, which keep the two in step.
#include "tables/QDBVariant.h"

#include <cstring>
#include <limits>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBExtended.h"
#include "tables/QDBLocale.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBUnicode.h"
#include "tables/QDBValueConvert.h"

namespace qdb {

namespace {

using S = TQDBStorageType;

// Returns the little-endian bytes of v, exactly sizeof(T) long, so an int32 gives the 4 bytes that
// a fixed-size Integer value needs and that SetBuffer's size check accepts.
template <typename T>
std::vector<uint8_t> BytesOf(T v) {
    std::vector<uint8_t> out(sizeof(T));
    StoreLE<T>(out.data(), v);
    return out;
}

// Builds the 8-byte DateTime value with the int32 day part first and the int32 millisecond part
// after it; AsTimeStamp and the arithmetic read them back in the same order.
std::vector<uint8_t> TimeStampBytes(TQDBTimeStamp ts) {
    std::vector<uint8_t> out(8);
    StoreLE<int32_t>(out.data(), ts.Date);
    StoreLE<int32_t>(out.data() + 4, ts.Time);
    return out;
}

// Returns an owned copy of the type name, used as an argument to RaiseError's format.
std::string TypeName(S t) {
    return std::string(StorageTypeName(t));
}

}  // namespace

TQDBVariant::TQDBVariant(TQDBStorageType type) : m_type(type) {}

// Goes through Assign without share, so even a copy of a borrowed variant owns its bytes.
TQDBVariant::TQDBVariant(const TQDBVariant& other) {
    Assign(other, false);
}

TQDBVariant& TQDBVariant::operator=(const TQDBVariant& other) {
    if (this != &other) Assign(other, false);
    return *this;
}

// The moved vector takes its heap buffer along, so m_data, which pointed into other.m_owned, still
// points at valid bytes now held in this m_owned; a borrowed pointer is taken over unchanged.
TQDBVariant::TQDBVariant(TQDBVariant&& other) noexcept
    : m_type(other.m_type),
      m_nullMarker(other.m_nullMarker),
      m_borrowed(other.m_borrowed),
      m_size(other.m_size),
      m_data(other.m_data),
      m_owned(std::move(other.m_owned)) {
    // Leaves other as an empty NULL variant that keeps its type.
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_nullMarker = kNullMarker;
    other.m_borrowed = false;
}

TQDBVariant& TQDBVariant::operator=(TQDBVariant&& other) noexcept {
    if (this != &other) {
        m_type = other.m_type;
        m_nullMarker = other.m_nullMarker;
        m_borrowed = other.m_borrowed;
        m_size = other.m_size;
        m_data = other.m_data;
        m_owned = std::move(other.m_owned);
        // As in the move constructor, other is left NULL with its type kept.
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_nullMarker = kNullMarker;
        other.m_borrowed = false;
    }
    return *this;
}

void TQDBVariant::Clear(TQDBStorageType type) {
    m_owned.clear();
    // shrink_to_fit releases the owned buffer; clear alone would keep its capacity allocated.
    m_owned.shrink_to_fit();
    m_data = nullptr;
    m_size = 0;
    m_borrowed = false;
    m_nullMarker = kNullMarker;
    m_type = type;
}

// The type is kept, so a later typed setter still converts into it.
void TQDBVariant::SetNull() {
    Clear(m_type);
}

// The size must fit m_size's int32; a larger vector raises before any member is changed.
void TQDBVariant::SetOwned(TQDBStorageType type, std::vector<uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        RaiseError(kErrInvalidValueSize, "Invalid value size %d for data type '%s'",
                   static_cast<int64_t>(bytes.size()), TypeName(type));
    m_owned = std::move(bytes);
    m_size = static_cast<int32_t>(m_owned.size());
    // An empty vector gives a null pointer and size 0, which IsNull treats as NULL even though the
    // marker is 0.
    m_data = m_owned.empty() ? nullptr : m_owned.data();
    m_borrowed = false;
    // Marker 0 means the value is not marked NULL; each owning set path resets it here.
    m_nullMarker = 0;
    m_type = type;
}

void TQDBVariant::ChangeType(TQDBStorageType type) {
    ChangeType(type, TQDBLocale::Default());
}

void TQDBVariant::ChangeType(TQDBStorageType type, const TQDBLocale& locale) {
    // A NULL variant has no bytes to convert, so it only takes the new type.
    if (IsNull()) {
        m_type = type;
        return;
    }
    // The same type returns early, so a borrowed value stays borrowed.
    if (type == m_type) return;
    std::vector<uint8_t> out;
    // Bytes() still views the old value while ConvertValue writes into the separate out vector;
    // only SetOwned then replaces m_owned, so the source is fully read before it is dropped.
    if (ConvertValue(m_type, Bytes(), type, out, locale))
        SetOwned(type, std::move(out));
    else
        Clear(type);
}

void TQDBVariant::Assign(const TQDBVariant& other, bool share) {
    if (this == &other) return;
    // In share mode this variant points at other's bytes, including bytes that other owns, so
    // other must not change or be destroyed while this variant uses them.
    if (share) {
        m_owned.clear();
        m_type = other.m_type;
        m_nullMarker = other.m_nullMarker;
        m_size = other.m_size;
        m_data = other.m_data;
        // A source without bytes leaves this variant not marked borrowed.
        m_borrowed = other.m_data != nullptr;
        return;
    }
    // The copy takes other's current bytes whether other owns or borrows them; for a NULL other
    // without bytes the range is empty.
    std::vector<uint8_t> copy(other.m_data, other.m_data + other.m_size);
    const uint8_t marker = other.m_nullMarker;
    SetOwned(other.m_type, std::move(copy));
    // SetOwned resets the marker to 0, so other's marker is restored afterwards and a source
    // marked NULL stays NULL in the copy.
    m_nullMarker = marker;
}

void TQDBVariant::SetBuffer(TQDBStorageType type, const void* data, int32_t size, bool borrow) {
    const int32_t fixed = FixedValueSize(type);
    // For example, Integer has fixed size 4, so size 2 raises, while String has fixed size 0, so
    // any non-negative size passes; a null data pointer is accepted only with size 0.
    if (size < 0 || (fixed > 0 && size != fixed) || (size > 0 && data == nullptr))
        RaiseError(kErrInvalidValueSize, "Invalid value size %d for data type '%s'", size, TypeName(type));
    const auto* p = static_cast<const uint8_t*>(data);
    if (!borrow) {
        SetOwned(type, std::vector<uint8_t>(p, p + size));
        return;
    }
    // On the borrowed path m_owned is emptied because m_data no longer points into it; size 0
    // gives a NULL variant that is not marked borrowed.
    m_owned.clear();
    m_type = type;
    m_data = size > 0 ? p : nullptr;
    m_size = size;
    m_borrowed = size > 0;
    m_nullMarker = 0;
}

void TQDBVariant::SetTyped(TQDBStorageType natural, std::vector<uint8_t> bytes) {
    // A variant of type None takes the value's own type; any other type is kept and the value is
    // converted into it.
    const S target = m_type == S::None ? natural : m_type;
    // An empty text is no value for the string types.
    if (IsStringStorage(target) && (IsAnsiTextStorage(natural) || IsWideTextStorage(natural))) {
        // The text is measured up to its first terminator, so bytes holding only the zero byte or
        // zero unit count as empty.
        const bool empty =
            IsWideTextStorage(natural) ? WideValueText(bytes).empty() : AnsiValueText(bytes).empty();
        if (empty) {
            Clear(target);
            return;
        }
    }
    // No conversion is needed, so the bytes are taken unchanged.
    if (target == natural) {
        SetOwned(target, std::move(bytes));
        return;
    }
    std::vector<uint8_t> out;
    // The conversion uses the default locale, and a failure leaves the variant NULL in the target
    // type instead of raising.
    if (ConvertValue(natural, bytes, target, out, TQDBLocale::Default()))
        SetOwned(target, std::move(out));
    else
        Clear(target);
}

void TQDBVariant::SetInteger(int32_t v) {
    SetTyped(S::Integer, BytesOf<int32_t>(v));
}
void TQDBVariant::SetLargeInt(int64_t v) {
    SetTyped(S::LargeInt, BytesOf<int64_t>(v));
}
void TQDBVariant::SetSingle(float v) {
    SetTyped(S::Single, BytesOf<float>(v));
}
void TQDBVariant::SetDouble(double v) {
    SetTyped(S::Float, BytesOf<double>(v));
}
void TQDBVariant::SetCurrency(double v) {
    SetTyped(S::Currency, BytesOf<double>(v));
}
void TQDBVariant::SetLogical(bool v) {
    // True is stored as the 16-bit value -1 and false as 0; AsLogical reads any non-zero value as
    // true.
    SetTyped(S::Logical, BytesOf<int16_t>(static_cast<int16_t>(v ? -1 : 0)));
}

void TQDBVariant::SetExtended(long double v) {
    // kExtendedSize bytes hold the extended float in its stored format, written by StoreExtended.
    std::vector<uint8_t> bytes(kExtendedSize);
    StoreExtended(bytes.data(), v);
    SetTyped(S::Extended, std::move(bytes));
}

void TQDBVariant::SetDate(double dateTime) {
    // When DateTimeToDayNumber yields no day number, the variant becomes NULL, with type Date if
    // it had no type yet.
    const auto day = DateTimeToDayNumber(dateTime);
    if (!day) {
        Clear(m_type == S::None ? S::Date : m_type);
        return;
    }
    SetTyped(S::Date, BytesOf<int32_t>(*day));
}

void TQDBVariant::SetTime(double dateTime) {
    SetTyped(S::Time, BytesOf<int32_t>(DateTimeToMSecs(dateTime)));
}

void TQDBVariant::SetDateTime(double dateTime) {
    const auto ts = DateTimeToTimeStamp(dateTime);
    if (!ts) {
        Clear(m_type == S::None ? S::DateTime : m_type);
        return;
    }
    SetTyped(S::DateTime, TimeStampBytes(*ts));
}

void TQDBVariant::SetTimeStamp(TQDBTimeStamp ts) {
    SetTyped(S::DateTime, TimeStampBytes(ts));
}
void TQDBVariant::SetAnsiString(std::string_view v) {
    SetTyped(S::String, AnsiValueBytes(v));
}
void TQDBVariant::SetWideString(std::u16string_view v) {
    SetTyped(S::WideString, WideValueBytes(v));
}

// Each alternative goes to the matching typed setter, so the value is converted into this
// variant's type when it has one.
void TQDBVariant::SetHostVariant(const TQDBHostVariant& v) {
    struct Visitor {
        TQDBVariant& self;
        void operator()(std::monostate) const { self.SetNull(); }
        void operator()(TQDBHostNull) const { self.SetNull(); }
        void operator()(bool b) const { self.SetLogical(b); }
        void operator()(int32_t i) const { self.SetInteger(i); }
        void operator()(int64_t i) const { self.SetLargeInt(i); }
        void operator()(double d) const { self.SetDouble(d); }
        void operator()(TQDBHostCurrency c) const { self.SetCurrency(c.Value); }
        void operator()(TQDBHostDateTime d) const { self.SetDateTime(d.Value); }
        void operator()(const std::string& s) const { self.SetAnsiString(s); }
        void operator()(const std::u16string& s) const { self.SetWideString(s); }
        // An empty byte vector counts as NULL; a non-empty one enters as a BLOB value.
        void operator()(const std::vector<uint8_t>& b) const {
            if (b.empty())
                self.SetNull();
            else
                self.SetTyped(S::Blob, b);
        }
    };
    std::visit(Visitor{*this}, v);
}

// Every numeric, date and time getter ends here, and a failed conversion raises the same "Value is
// Null" error as a NULL value.
std::vector<uint8_t> TQDBVariant::ValueAs(TQDBStorageType target) const {
    if (IsNull()) RaiseError(kErrValueIsNull, "Value is Null");
    std::vector<uint8_t> out;
    if (!ConvertValue(m_type, Bytes(), target, out, TQDBLocale::Default()))
        RaiseError(kErrValueIsNull, "Value is Null");
    return out;
}

int32_t TQDBVariant::AsInteger() const {
    return LoadLE<int32_t>(ValueAs(S::Integer).data());
}
int64_t TQDBVariant::AsLargeInt() const {
    return LoadLE<int64_t>(ValueAs(S::LargeInt).data());
}
float TQDBVariant::AsSingle() const {
    return LoadLE<float>(ValueAs(S::Single).data());
}
double TQDBVariant::AsDouble() const {
    return LoadLE<double>(ValueAs(S::Float).data());
}
long double TQDBVariant::AsExtended() const {
    return LoadExtended(ValueAs(S::Extended).data());
}
double TQDBVariant::AsCurrency() const {
    return LoadLE<double>(ValueAs(S::Currency).data());
}
bool TQDBVariant::AsLogical() const {
    return LoadLE<int16_t>(ValueAs(S::Logical).data()) != 0;
}
// The stored day number is turned back into a date-time day count.
double TQDBVariant::AsDate() const {
    return DayNumberToDateTime(LoadLE<int32_t>(ValueAs(S::Date).data()));
}
double TQDBVariant::AsTime() const {
    return MSecsToDateTime(LoadLE<int32_t>(ValueAs(S::Time).data()));
}

TQDBTimeStamp TQDBVariant::AsTimeStamp() const {
    const std::vector<uint8_t> v = ValueAs(S::DateTime);
    return TQDBTimeStamp{LoadLE<int32_t>(v.data()), LoadLE<int32_t>(v.data() + 4)};
}

double TQDBVariant::AsDateTime() const {
    const TQDBTimeStamp ts = AsTimeStamp();
    // A time without a date is just the time of day.
    if (ts.Date == kNoDate) return MSecsToDateTime(ts.Time);
    return TimeStampToDateTime(ts);
}

std::string TQDBVariant::AsAnsiString() const {
    if (IsNull()) return std::string();
    // ANSI-typed values are read straight from the variant's own bytes without conversion, up to
    // the first zero byte.
    if (IsAnsiTextStorage(m_type)) return std::string(AnsiValueText(Bytes()));
    // Other types are converted to String first; numbers then come out with the locale's decimal
    // separator.
    return std::string(AnsiValueText(ValueAs(S::String)));
}

std::u16string TQDBVariant::AsWideString() const {
    if (IsNull()) return std::u16string();
    // Wide-typed values are read directly in the same way, up to the first zero code unit.
    if (IsWideTextStorage(m_type)) return WideValueText(Bytes());
    return WideValueText(ValueAs(S::WideString));
}

TQDBHostVariant TQDBVariant::AsHostVariant() const {
    // The None check must come first, because a fresh variant is NULL too and would otherwise give
    // TQDBHostNull.
    if (m_type == S::None) return std::monostate();
    if (IsNull()) return TQDBHostNull();
    switch (m_type) {
        case S::Char:
        case S::String:
        case S::Memo:
            return AsAnsiString();
        case S::WideChar:
        case S::WideString:
        case S::WideMemo:
            return AsWideString();
        case S::ShortInt:
        case S::SmallInt:
        case S::Integer:
        case S::Byte:
        case S::Word:
            return AsInteger();
        case S::LargeInt:
        case S::Cardinal:
            return AsLargeInt();
        case S::Single:
        case S::Float:
        case S::Extended:
            // Extended values are handed over as double, the widest float the host variant holds.
            return AsDouble();
        case S::Currency:
            return TQDBHostCurrency{AsCurrency()};
        case S::Date:
            return TQDBHostDateTime{AsDate()};
        case S::Time:
            return TQDBHostDateTime{AsTime()};
        case S::DateTime:
            return TQDBHostDateTime{AsDateTime()};
        case S::Logical:
            return AsLogical();
        case S::Blob:
        case S::Bytes:
        case S::VarBytes:
            // BLOB and byte values are copied raw, without conversion.
            return std::vector<uint8_t>(m_data, m_data + m_size);
        case S::None:
            break;
    }
    // Reached only for type codes that the switch does not list.
    RaiseError(kErrUnsupportedVariantType, "Unsupported Variant Type %s", TypeName(m_type));
}

bool TQDBVariant::WriteToBuffer(void* buffer, int32_t capacity) const {
    if (IsNull()) return false;
    // For example, a 4-byte Integer with capacity 2 raises; with capacity -1 nothing is checked,
    // so the buffer must hold at least DataSize() bytes.
    if (capacity != -1 && capacity < m_size) RaiseError(kErrBufferSizeExceeded, "Buffer size exceeded");
    std::memcpy(buffer, m_data, static_cast<size_t>(m_size));
    return true;
}

void TQDBVariant::SaveToStream(TQDBStream& stream) const {
    WriteUInt8(stream, static_cast<uint8_t>(m_type));
    WriteUInt8(stream, m_nullMarker);
    // A marked NULL writes only the two header bytes; an unmarked variant without bytes writes
    // size 0 and no data.
    if (m_nullMarker == 0) {
        WriteInt32(stream, m_size);
        WriteBytes(stream, m_data, m_size);
    }
}

void TQDBVariant::LoadFromStream(TQDBStream& stream) {
    const uint8_t typeCode = ReadUInt8(stream);
    const auto type = static_cast<S>(typeCode);
    // The code is checked against kMaxStorageType before the type is used anywhere.
    if (typeCode > kMaxStorageType)
        RaiseError(kErrUnknownDataType, "Unknown DataType: '%s'", std::to_string(typeCode));
    const uint8_t marker = ReadUInt8(stream);
    // A NULL is restored with its own marker value, so a save and load round trip keeps the
    // marker.
    if (marker != 0) {
        Clear(type);
        m_nullMarker = marker;
        return;
    }
    const int32_t size = ReadInt32(stream);
    if (size < 0)
        RaiseError(kErrInvalidValueSize, "Invalid value size %d for data type '%s'", size, TypeName(type));
    // The bytes are read before the fixed-size check, so when that check raises, the stream has
    // already moved past them.
    std::vector<uint8_t> bytes = ReadByteVector(stream, size);
    const int32_t fixed = FixedValueSize(type);
    if (fixed > 0 && size != fixed)
        RaiseError(kErrInvalidValueSize, "Invalid value size %d for data type '%s'", size, TypeName(type));
    // An unmarked size 0 yields an owning NULL with marker 0, matching what was saved.
    SetOwned(type, std::move(bytes));
}

}  // namespace qdb
