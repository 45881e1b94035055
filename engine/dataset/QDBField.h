// TQDBField: one field object of a dataset — a column of the active record
// with its name, dataset type, size, required flag, display and edit texts,
// typed getters and setters and null handling. Data fields read and write the
// dataset's record buffer (through the dataset); calculated and lookup fields
// live in the buffer's calculated-field area. TQDBFields is the ordered list a
// dataset owns. Dataset layer; calls the tables layer (values, types).
//
// Ownership: the dataset owns its field objects; a pointer or reference to a
// field stays valid until the dataset's fields are rebuilt (a dataset with
// default fields rebuilds them at every open) or the dataset is destroyed.
//
// Values: reading the field of a dataset without an active record gives NULL.
// Setting a value needs the dataset in edit or insert state (or set-key,
// calculated-fields, filter or new-value state); see TQDBBaseDataSet. An
// empty string stored into a string field stores NULL. Conversions follow the
// engine's value rules (QDBVariant.h): AsString of a number or date gives its
// text in the default locale, AsInteger of a text parses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBBaseDataSet;

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TQDBField {
public:
    using TFieldNotifyEvent = std::function<void(TQDBField&)>;
    // text: the value's text, to be replaced; displayText: true for the
    // display text, false for the edit text.
    using TFieldGetTextEvent = std::function<void(TQDBField&, std::string& text, bool displayText)>;
    using TFieldSetTextEvent = std::function<void(TQDBField&, const std::string& text)>;

    // Made by TQDBBaseDataSet::CreateField, which owns it. Data fields are
    // bound to the table field of the same name when the dataset opens.
    TQDBField(TQDBBaseDataSet& dataset, std::string fieldName, TFieldType dataType, int32_t size = 0,
              TFieldKind kind = TFieldKind::fkData);
    ~TQDBField();
    TQDBField(const TQDBField&) = delete;
    TQDBField& operator=(const TQDBField&) = delete;

    TQDBBaseDataSet& DataSet() const { return m_dataset; }
    const std::string& FieldName() const { return m_name; }
    TFieldType DataType() const { return m_dataType; }
    TFieldKind FieldKind() const { return m_kind; }
    int32_t Size() const { return m_size; }
    // 1-based number of the bound data field (visible field number + 1), 0
    // for calculated and lookup fields and while unbound.
    int32_t FieldNo() const { return m_fieldNo; }
    // Position in the dataset's field list.
    int32_t Index() const;
    bool IsBlob() const;
    bool Calculated() const { return m_kind != TFieldKind::fkData; }

    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    std::string DisplayLabel;  // empty: the field name
    int32_t DisplayWidth = 0;
    // Lookup fields: the key fields of this dataset (";"-separated), the
    // dataset looked in, its key fields and the field whose value is shown.
    std::string KeyFields;
    TQDBBaseDataSet* LookupDataSet = nullptr;
    std::string LookupKeyFields;
    std::string LookupResultField;

    // Events: after a value was set; to check a value before it is stored
    // (raise to refuse it); to give the display or edit text; to take a text.
    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // ---- values --------------------------------------------------------------------

    bool IsNull() const;
    // The value as the engine holds it (its storage type), NULL when there is
    // no active record.
    TQDBVariant AsVariant() const;
    // The value as the host program's dynamic value (TQDBHostNull for NULL).
    TQDBHostVariant Value() const;
    // Getters raise "Value is Null" for a NULL field except AsString (empty
    // text) and the numeric ones, which give 0 / false as the platform does.
    std::string AsString() const;
    std::u16string AsWideString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    double AsCurrency() const;
    bool AsBoolean() const;
    // Date-time day count (day 0 = 30 December 1899).
    double AsDateTime() const;
    // BLOB, BYTES and VARBYTES values as raw bytes; other types as their text.
    std::vector<uint8_t> AsBytes() const;

    void SetAsString(const std::string& value);
    void SetAsWideString(const std::u16string& value);
    void SetAsInteger(int32_t value);
    void SetAsLargeInt(int64_t value);
    void SetAsFloat(double value);
    void SetAsCurrency(double value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(double value);
    void SetAsBytes(const std::vector<uint8_t>& value);
    void SetValue(const TQDBHostVariant& value);
    void SetAsVariant(const TQDBVariant& value);
    // Stores NULL.
    void Clear();

    // The text shown for the value (OnGetText may replace it) and the text
    // an editor starts from; BLOB fields show "(BLOB)" / "(MEMO)" unless
    // OnGetText answers, memo fields edit as their text.
    std::string DisplayText() const;
    std::string Text() const;
    // Takes an edited text: OnSetText when assigned, else SetAsString.
    void SetText(const std::string& text);

    // Binding to the dataset's record layout (used by the dataset).
    void Bind(int32_t fieldNo, int32_t calcOffset);
    int32_t CalcOffset() const { return m_calcOffset; }
    // Bytes this field takes in the calculated-field area (presence byte and
    // value) and the storage type its value is kept in there.
    int32_t CalcSize() const;
    TQDBStorageType CalcStorageType() const;

private:
    // The dataset's value of this field in its current state's buffer.
    TQDBVariant Read() const;
    void Write(const TQDBVariant& value);
    // A variant of this field's storage type.
    TQDBVariant Typed() const;

    TQDBBaseDataSet& m_dataset;
    std::string m_name;
    TFieldType m_dataType;
    int32_t m_size;
    TFieldKind m_kind;
    int32_t m_fieldNo = 0;
    int32_t m_calcOffset = -1;
};

// The field objects of a dataset, in order.
class TQDBFields {
public:
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    TQDBField& operator[](int32_t i) const { return *m_items.at(static_cast<size_t>(i)); }
    // Null when absent; names compare without letter case.
    TQDBField* FindField(const std::string& name) const;
    // Raises "Field '%s' not found".
    TQDBField& FieldByName(const std::string& name) const;
    int32_t IndexOf(const TQDBField& field) const;

    void Add(std::unique_ptr<TQDBField> field);
    void Clear() { m_items.clear(); }
    // Removes the fields of one kind.
    void RemoveData();

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<TQDBField>> m_items;
};

// The dataset field type's storage type in the engine (through the type
// table): the type a field's value travels in.
TQDBStorageType FieldTypeStorage(TFieldType type);

}  // namespace qdb
