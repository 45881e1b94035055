// Field objects: typed access to one field of a dataset's active record.
#include "dataset/QDBField.h"

#include <algorithm>

#include "dataset/QDBBaseDataSet.h"
#include "dataset/QDBDataSetErrors.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBUnicode.h"

namespace qdb {

namespace {

// Memo types are the BLOB types whose value is read and written as text.
bool IsMemoType(TFieldType t) {
    return t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo;
}

// Nine dataset types count as BLOBs; each is read and written through a BLOB stream when the field
// is a data field.
bool IsBlobType(TFieldType t) {
    switch (t) {
        case TFieldType::ftBlob:
        case TFieldType::ftMemo:
        case TFieldType::ftGraphic:
        case TFieldType::ftFmtMemo:
        case TFieldType::ftParadoxOle:
        case TFieldType::ftDBaseOle:
        case TFieldType::ftTypedBinary:
        case TFieldType::ftOraBlob:
        case TFieldType::ftOraClob:
            return true;
        default:
            return false;
    }
}

std::string ReadAll(TQDBStream& stream) {
    // Sized from the stream's size up front, a negative size counting as 0.
    std::string out(static_cast<size_t>(std::max<int64_t>(stream.GetSize(), 0)), '\0');
    stream.SetPosition(0);
    int64_t done = 0;
    while (done < static_cast<int64_t>(out.size())) {
        const int64_t n = stream.Read(out.data() + done, static_cast<int64_t>(out.size()) - done);
        // A short or failed read ends the loop, and the resize trims the unread tail, so the
        // result holds only bytes really read.
        if (n <= 0) break;
        done += n;
    }
    out.resize(static_cast<size_t>(done));
    return out;
}

}  // namespace

// TimeStamp and the BCD types are mapped here before the general type table is consulted.
TQDBStorageType FieldTypeStorage(TFieldType type) {
    switch (type) {
        case TFieldType::ftTimeStamp:
            return TQDBStorageType::DateTime;
        case TFieldType::ftBCD:
        case TFieldType::ftFMTBcd:
            return TQDBStorageType::Float;
        default:
            return DeclaredToStorage(FieldTypeToDeclared(type));
    }
}

// m_fieldNo stays 0 and m_calcOffset -1 until the dataset calls Bind.
TQDBField::TQDBField(TQDBBaseDataSet& dataset, std::string fieldName, TFieldType dataType, int32_t size,
                     TFieldKind kind)
    : m_dataset(dataset), m_name(std::move(fieldName)), m_dataType(dataType), m_size(size), m_kind(kind) {}

TQDBField::~TQDBField() = default;

// A linear search of the dataset's list; -1 when the field is not in it.
int32_t TQDBField::Index() const {
    return m_dataset.Fields().IndexOf(*this);
}

bool TQDBField::IsBlob() const {
    return IsBlobType(m_dataType);
}

void TQDBField::Bind(int32_t fieldNo, int32_t calcOffset) {
    m_fieldNo = fieldNo;
    m_calcOffset = calcOffset;
}

TQDBStorageType TQDBField::CalcStorageType() const {
    const TQDBStorageType s = FieldTypeStorage(m_dataType);
    // Types with no storage type are kept as strings in the calculated-field area.
    return s == TQDBStorageType::None ? TQDBStorageType::String : s;
}

int32_t TQDBField::CalcSize() const {
    const TQDBStorageType s = CalcStorageType();
    if (IsBlobStorage(s)) return 0;  // BLOB values cannot be calculated
    // One presence byte plus the value; only strings and the types ordered at or after Bytes pass
    // the field's size, the rest have fixed sizes. A string field of size 20 takes 1 +
    // StorageValueSize(String, 20).
    return 1 + static_cast<int32_t>(
                   StorageValueSize(s, IsStringStorage(s) || s >= TQDBStorageType::Bytes ? m_size : 0));
}

// ---- reading ----------------------------------------------------------------------

TQDBVariant TQDBField::Read() const {
    TQDBVariant v;
    // GetFieldValue answers false for a NULL value or no active record, and the result is then a
    // NULL variant.
    if (!m_dataset.GetFieldValue(*this, v)) v.SetNull();
    return v;
}

bool TQDBField::IsNull() const {
    TQDBVariant v;
    return !m_dataset.GetFieldValue(*this, v);
}

TQDBVariant TQDBField::AsVariant() const {
    // Only data BLOB fields go through a stream; calculated and lookup BLOB values come from the
    // calculated-field area through Read.
    if (IsBlob() && m_kind == TFieldKind::fkData) {
        // BLOB values come through their stream: memo text, binary bytes.
        TQDBVariant v(IsMemoType(m_dataType) ? TQDBStorageType::String : TQDBStorageType::Blob);
        // NULL returns the typed but empty variant.
        if (IsNull()) return v;
        std::unique_ptr<TQDBStream> stream =
            m_dataset.CreateBlobStream(const_cast<TQDBField&>(*this), TBlobStreamMode::bmRead);
        const std::string bytes = ReadAll(*stream);
        // An empty stream returns the same empty variant as NULL.
        if (bytes.empty()) return v;
        if (IsMemoType(m_dataType)) {
            v.SetAnsiString(bytes);
        } else {
            v.SetBuffer(TQDBStorageType::Blob, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        return v;
    }
    return Read();
}

TQDBHostVariant TQDBField::Value() const {
    return AsVariant().AsHostVariant();
}

std::string TQDBField::AsString() const {
    TQDBVariant v = AsVariant();
    if (v.IsNull()) return {};
    // BLOB bytes come back unchanged as the string's bytes, with no text conversion.
    if (v.Type() == TQDBStorageType::Blob)
        return std::string(reinterpret_cast<const char*>(v.Data()), v.DataSize());
    return v.AsAnsiString();
}

std::u16string TQDBField::AsWideString() const {
    return Utf8ToUtf16(AsString());
}

int32_t TQDBField::AsInteger() const {
    TQDBVariant v = AsVariant();
    // Like the other numeric getters, a NULL value gives 0 instead of raising.
    return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TQDBField::AsLargeInt() const {
    TQDBVariant v = AsVariant();
    return v.IsNull() ? 0 : v.AsLargeInt();
}

double TQDBField::AsFloat() const {
    TQDBVariant v = AsVariant();
    return v.IsNull() ? 0.0 : v.AsDouble();
}

double TQDBField::AsCurrency() const {
    TQDBVariant v = AsVariant();
    return v.IsNull() ? 0.0 : v.AsCurrency();
}

bool TQDBField::AsBoolean() const {
    TQDBVariant v = AsVariant();
    return v.IsNull() ? false : v.AsLogical();
}

double TQDBField::AsDateTime() const {
    TQDBVariant v = AsVariant();
    return v.IsNull() ? 0.0 : v.AsDateTime();
}

std::vector<uint8_t> TQDBField::AsBytes() const {
    TQDBVariant v = AsVariant();
    if (v.IsNull()) return {};
    // Relies on the storage type order: every type at or after Bytes holds raw bytes.
    if (v.Type() == TQDBStorageType::Blob || v.Type() >= TQDBStorageType::Bytes) {
        return std::vector<uint8_t>(v.Data(), v.Data() + v.DataSize());
    }
    // Other values give the bytes of their text.
    const std::string s = v.AsAnsiString();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// ---- writing ----------------------------------------------------------------------

TQDBVariant TQDBField::Typed() const {
    return TQDBVariant(CalcStorageType());
}

void TQDBField::Write(const TQDBVariant& value) {
    m_dataset.SetFieldValue(*this, value);
}

void TQDBField::SetAsVariant(const TQDBVariant& value) {
    // A data BLOB field takes its value through a write stream; a NULL value writes nothing,
    // leaving the value empty.
    if (IsBlob() && m_kind == TFieldKind::fkData) {
        // Written through a stream that replaces the whole value.
        std::unique_ptr<TQDBStream> stream = m_dataset.CreateBlobStream(*this, TBlobStreamMode::bmWrite);
        if (!value.IsNull()) {
            if (value.Type() == TQDBStorageType::Blob || value.Type() >= TQDBStorageType::Bytes) {
                stream->Write(value.Data(), value.DataSize());
            } else {
                const std::string text = value.AsAnsiString();
                stream->Write(text.data(), static_cast<int64_t>(text.size()));
            }
        }
        return;
    }
    Write(value);
}

void TQDBField::SetAsString(const std::string& value) {
    TQDBVariant v(TQDBStorageType::String);
    v.SetAnsiString(value);  // an empty string is NULL
    // Non-memo data BLOB fields take the string's bytes as they are; an empty string leaves the
    // variant empty, which stores NULL.
    if (IsBlob() && m_kind == TFieldKind::fkData && !IsMemoType(m_dataType)) {
        TQDBVariant bytes;
        if (!value.empty())
            bytes.SetBuffer(TQDBStorageType::Blob, value.data(), static_cast<int32_t>(value.size()));
        SetAsVariant(bytes);
        return;
    }
    SetAsVariant(v);
}

void TQDBField::SetAsWideString(const std::u16string& value) {
    SetAsString(Utf16ToUtf8(value));
}

void TQDBField::SetAsInteger(int32_t value) {
    TQDBVariant v(TQDBStorageType::Integer);
    v.SetInteger(value);
    SetAsVariant(v);
}

void TQDBField::SetAsLargeInt(int64_t value) {
    TQDBVariant v(TQDBStorageType::LargeInt);
    v.SetLargeInt(value);
    SetAsVariant(v);
}

void TQDBField::SetAsFloat(double value) {
    TQDBVariant v(TQDBStorageType::Float);
    v.SetDouble(value);
    SetAsVariant(v);
}

void TQDBField::SetAsCurrency(double value) {
    TQDBVariant v(TQDBStorageType::Currency);
    v.SetCurrency(value);
    SetAsVariant(v);
}

void TQDBField::SetAsBoolean(bool value) {
    TQDBVariant v(TQDBStorageType::Logical);
    v.SetLogical(value);
    SetAsVariant(v);
}

void TQDBField::SetAsDateTime(double value) {
    // Date and Time fields keep their storage type; any other field is stored as a DateTime.
    TQDBVariant v = Typed();
    switch (v.Type()) {
        case TQDBStorageType::Date:
            v.SetDate(value);
            break;
        case TQDBStorageType::Time:
            v.SetTime(value);
            break;
        default:
            // Clear changes the variant's type to DateTime before the value is set.
            v.Clear(TQDBStorageType::DateTime);
            v.SetDateTime(value);
            break;
    }
    SetAsVariant(v);
}

void TQDBField::SetAsBytes(const std::vector<uint8_t>& value) {
    TQDBVariant v;
    if (!value.empty()) {
        // Only BYTES and VARBYTES fields get their own storage type; every other field takes the
        // bytes as a BLOB.
        const TQDBStorageType type = m_dataType == TFieldType::ftBytes      ? TQDBStorageType::Bytes
                                     : m_dataType == TFieldType::ftVarBytes ? TQDBStorageType::VarBytes
                                                                            : TQDBStorageType::Blob;
        if (type == TQDBStorageType::Blob) {
            v.SetBuffer(type, value.data(), static_cast<int32_t>(value.size()));
        } else {
            // Fixed-size values: padded or cut to the field's size.
            std::vector<uint8_t> sized(value);
            // Padded with zero bytes or cut to the field's size: with size 4, six bytes keep the
            // first four and two bytes gain two zeros. A negative size counts as 0.
            sized.resize(static_cast<size_t>(std::max(m_size, 0)));
            v.SetBuffer(type, sized.data(), static_cast<int32_t>(sized.size()));
        }
    }
    SetAsVariant(v);
}

void TQDBField::SetValue(const TQDBHostVariant& value) {
    // An empty host value and the host NULL both store NULL.
    if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<TQDBHostNull>(value)) {
        Clear();
        return;
    }
    // Bytes and strings go through the setters that handle BLOB and fixed-size fields; other host
    // values convert directly.
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
        SetAsBytes(*bytes);
        return;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        SetAsString(*text);
        return;
    }
    TQDBVariant v;
    v.SetHostVariant(value);
    SetAsVariant(v);
}

void TQDBField::Clear() {
    // A default variant is NULL; for a data BLOB field it opens a write stream and writes nothing.
    SetAsVariant(TQDBVariant());
}

// ---- texts ---------------------------------------------------------------------------

std::string TQDBField::DisplayText() const {
    std::string text;
    // A non-memo BLOB shows a marker, lower-case when NULL and upper-case when it holds a value; a
    // calculated memo shows its text.
    if (IsBlob() && !IsMemoType(m_dataType)) {
        text = IsNull() ? "(blob)" : "(BLOB)";
    } else if (IsMemoType(m_dataType) && m_kind == TFieldKind::fkData) {
        text = IsNull() ? "(memo)" : "(MEMO)";
    } else {
        text = AsString();
    }
    if (OnGetText) OnGetText(const_cast<TQDBField&>(*this), text, true);
    return text;
}

std::string TQDBField::Text() const {
    // For a non-memo BLOB, DisplayText has already called OnGetText with true, and the handler
    // runs again below with false.
    std::string text = IsBlob() && !IsMemoType(m_dataType) ? DisplayText() : AsString();
    if (OnGetText) OnGetText(const_cast<TQDBField&>(*this), text, false);
    return text;
}

void TQDBField::SetText(const std::string& text) {
    if (OnSetText) {
        OnSetText(*this, text);
    } else {
        SetAsString(text);
    }
}

// ---- the list ---------------------------------------------------------------------------

TQDBField* TQDBFields::FindField(const std::string& name) const {
    for (const auto& f : m_items) {
        // SameName compares names without letter case.
        if (SameName(f->FieldName(), name)) return f.get();
    }
    return nullptr;
}

TQDBField& TQDBFields::FieldByName(const std::string& name) const {
    TQDBField* f = FindField(name);
    if (!f) RaiseDatabaseError(FormatMessage(kTextFieldNotFound, name));
    return *f;
}

int32_t TQDBFields::IndexOf(const TQDBField& field) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == &field) return static_cast<int32_t>(i);
    }
    return -1;
}

void TQDBFields::Add(std::unique_ptr<TQDBField> field) {
    // Duplicate names are refused without letter case; when this raises, the field is destroyed
    // with the unique_ptr that held it.
    if (FindField(field->FieldName())) {
        RaiseDatabaseError(FormatMessage(kTextDuplicateFieldName, field->FieldName()));
    }
    m_items.push_back(std::move(field));
}

void TQDBFields::RemoveData() {
    // Keeps calculated, lookup and internal fields; the data fields are destroyed, so pointers to
    // them dangle.
    std::erase_if(m_items,
                  [](const std::unique_ptr<TQDBField>& f) { return f->FieldKind() == TFieldKind::fkData; });
}

}  // namespace qdb
