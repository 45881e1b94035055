// The query component: SQL text, parameters, preparation, opening and
// running, and the master link.
#include "sql/QDBQuery.h"

#include <algorithm>
#include <cctype>

#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLProcessor.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

constexpr int kErrNoStatementLines = 20034;
constexpr int kErrNoStatement = 30142;
constexpr int kErrPrepareOpen = 30141;

// The engine value a parameter hands the statement.
TQDBVariant EngineValue(const TQDBParam& p) {
    // A parameter the application never set, or one holding a host NULL, becomes a NULL typed from
    // its DataType; a field type with no declared counterpart gives an Integer NULL.
    TQDBVariant value;
    if (!p.Bound() || std::holds_alternative<TQDBHostNull>(p.Value)) {
        const TQDBDeclaredType declared = FieldTypeToDeclared(p.DataType);
        value.Clear(declared == TQDBDeclaredType::None ? TQDBStorageType::Integer
                                                       : DeclaredToStorage(declared));
        return value;
    }
    // A time parameter that holds a date-time is stored as a DateTime value instead of going
    // through SetHostVariant.
    if (p.DataType == TFieldType::ftTime && std::holds_alternative<TQDBHostDateTime>(p.Value)) {
        value.Clear(TQDBStorageType::DateTime);
        value.SetDateTime(std::get<TQDBHostDateTime>(p.Value).Value);
        return value;
    }
    // Blob and graphic parameters holding a string are copied as raw bytes, with the length taken
    // from the string's size.
    if ((p.DataType == TFieldType::ftBlob || p.DataType == TFieldType::ftGraphic) &&
        std::holds_alternative<std::string>(p.Value)) {
        const std::string& bytes = std::get<std::string>(p.Value);
        value.SetBuffer(TQDBStorageType::Blob, bytes.data(), static_cast<int32_t>(bytes.size()));
        return value;
    }
    value.SetHostVariant(p.Value);
    return value;
}

}  // namespace

// ---- parameters -------------------------------------------------------------------------------

void TQDBParam::SetValue(const TQDBHostVariant& value) {
    // The value is always stored, but the type is inferred only while it is still ftUnknown, so
    // the first type sticks: SetAsInteger(5) then SetAsString("x") leaves ftInteger.
    Value = value;
    if (DataType != TFieldType::ftUnknown) return;
    // A bool and an int32_t share this branch and are told apart here; a monostate or host NULL
    // value leaves the type unknown.
    if (std::holds_alternative<int32_t>(value) || std::holds_alternative<bool>(value)) {
        DataType = std::holds_alternative<bool>(value) ? TFieldType::ftBoolean : TFieldType::ftInteger;
    } else if (std::holds_alternative<int64_t>(value)) {
        DataType = TFieldType::ftLargeint;
    } else if (std::holds_alternative<double>(value)) {
        DataType = TFieldType::ftFloat;
    } else if (std::holds_alternative<TQDBHostDateTime>(value)) {
        DataType = TFieldType::ftDateTime;
    } else if (std::holds_alternative<std::string>(value)) {
        DataType = TFieldType::ftString;
    } else if (std::holds_alternative<std::u16string>(value)) {
        DataType = TFieldType::ftWideString;
    }
}

TQDBParam* TQDBParams::FindParam(const std::string& name) {
    // Linear search where SameName decides the match and the first entry found wins.
    for (TQDBParam& p : m_items) {
        if (SameName(p.Name, name)) return &p;
    }
    return nullptr;
}

TQDBParam& TQDBParams::ParamByName(const std::string& name) {
    if (TQDBParam* p = FindParam(name)) return *p;
    RaiseDatabaseError("Parameter '" + name + "' not found");
}

// Add does not check for duplicate names, and the returned reference is invalidated by a later Add
// if the vector reallocates.
TQDBParam& TQDBParams::Add(const std::string& name) {
    TQDBParam param;
    param.Name = name;
    m_items.push_back(std::move(param));
    return m_items.back();
}

// Names come back in the order they appear, with duplicates included; SQLChanged removes the
// duplicates.
std::vector<std::string> ParseParamNames(const std::string& sql) {
    std::vector<std::string> names;
    int positional = 0;
    const size_t n = sql.size();
    for (size_t i = 0; i < n;) {
        const char c = sql[i];
        // For example, in 'it''s :x' the doubled quote is skipped and scanning resumes after the
        // last quote, so :x is not a parameter.
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            // Quoted text and names name no parameter (a doubled closing
            // character stands for itself).
            const char close = c == '[' ? ']' : c;
            for (++i; i < n; ++i) {
                if (sql[i] != close) continue;
                if (i + 1 < n && sql[i + 1] == close) {
                    ++i;
                    continue;
                }
                break;
            }
            // Steps past the closing character; in an unterminated quote, i ends beyond n and the
            // outer loop stops.
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // An unterminated block comment takes up the rest of the text.
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == '?') {
            // Each ? is numbered by how many have been seen so far: "a = ? AND b = ?" gives Param1
            // and Param2.
            names.push_back("Param" + std::to_string(++positional));
            ++i;
        } else if (c == ':' && i + 1 < n) {
            const char q = sql[i + 1];
            if (q == '"' || q == '\'' || q == '[') {
                const char close = q == '[' ? ']' : q;
                const size_t end = sql.find(close, i + 2);
                // An unterminated quoted name stops the scan, and the names found up to that point
                // are returned.
                if (end == std::string::npos) break;
                // The quoted name is taken as written, with no handling of doubled quotes: :"Order
                // No" gives Order No.
                names.push_back(sql.substr(i + 2, end - i - 2));
                i = end + 1;
            } else {
                size_t j = i + 1;
                // Name characters are letters, digits, underscores and bytes of 0x80 or above; a
                // colon followed by none of these adds no name, and scanning resumes at the next
                // character.
                while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                 static_cast<unsigned char>(sql[j]) >= 0x80)) {
                    ++j;
                }
                if (j > i + 1) names.push_back(sql.substr(i + 1, j - i - 1));
                i = j;
            }
        } else {
            ++i;
        }
    }
    return names;
}

// ---- the master link -------------------------------------------------------------------------

class TQDBQuery::MasterLink : public IQDBDataSetObserver {
public:
    explicit MasterLink(TQDBQuery& query) : m_query(query) {}
    // Reacts only while the query is open: an update-state event counts only when the master is
    // active, the scroll, change and record-change events always count, and everything else is
    // ignored.
    void DataSetNotify(TQDBBaseDataSet& master, TQDBDataEvent event, TQDBField*) override {
        if (!m_query.Active()) return;
        if (event == TQDBDataEvent::deUpdateState) {
            if (!master.Active()) return;
        } else if (event != TQDBDataEvent::deDataSetScroll && event != TQDBDataEvent::deDataSetChange &&
                   event != TQDBDataEvent::deRecordChange) {
            return;
        }
        if (master.State() == TDataSetState::dsSetKey) return;
        // The parameters follow the master: the query runs again.
        m_query.DisableControls();
        try {
            m_query.Close();
            m_query.Open();
        } catch (...) {
            m_query.EnableControls();
            throw;
        }
        m_query.EnableControls();
    }

private:
    TQDBQuery& m_query;
};

// ---- the component -----------------------------------------------------------------------------

TQDBQuery::TQDBQuery(TQDBComponentOwner* owner) : TQDBDataSet(owner) {}

// Detaching from the master first removes the observer that holds a reference to this query;
// exceptions are swallowed so the destructor never throws.
TQDBQuery::~TQDBQuery() {
    try {
        SetDataSource(nullptr);
        Close();
        UnPrepare();
    } catch (...) {
    }
}

std::string TQDBQuery::SQLText() const {
    std::string text;
    // Lines are joined with newlines and no trailing one: {"SELECT *", "FROM t"} gives "SELECT
    // *\nFROM t".
    for (size_t i = 0; i < m_sql.size(); ++i) text += (i ? "\n" : "") + m_sql[i];
    return text;
}

void TQDBQuery::SQLChanged() {
    Close();
    UnPrepare();
    if (!ParamCheck) return;
    // Params is rebuilt in text order, one entry per distinct name; names that have left the text
    // are dropped, and without ParamCheck Params is left unchanged.
    TQDBParams fresh;
    for (const std::string& name : ParseParamNames(SQLText())) {
        if (fresh.FindParam(name)) continue;
        TQDBParam& p = fresh.Add(name);
        // The whole old entry is copied, so the type, the value and the stored spelling of the
        // name are kept.
        if (const TQDBParam* old = Params.FindParam(name)) p = *old;
    }
    Params = std::move(fresh);
}

void TQDBQuery::SetSQL(const std::vector<std::string>& lines) {
    m_sql = lines;
    SQLChanged();
}

void TQDBQuery::AddSQL(const std::string& line) {
    // Each line added reparses the whole text.
    m_sql.push_back(line);
    SQLChanged();
}

void TQDBQuery::ClearSQL() {
    m_sql.clear();
    SQLChanged();
}

void TQDBQuery::SetDataSource(TQDBBaseDataSet* master) {
    if (master == m_master) return;
    if (master == this) RaiseDatabaseError(kTextCircularLink);
    // The walk starts at the master's own source, because the master itself was checked just
    // above. If this query's new master A has B as its source, and B has this query as its source,
    // the walk meets this query and raises.
    for (TQDBBaseDataSet* m = master; m;) {
        auto* query = dynamic_cast<TQDBQuery*>(m);
        m = query ? query->DataSource() : nullptr;
        if (m == this) RaiseDatabaseError(kTextCircularLink);
    }
    // One MasterLink object is kept and moved from master to master; the old master stops
    // notifying before the new one starts.
    if (m_master && m_masterLink) m_master->RemoveObserver(m_masterLink.get());
    m_master = master;
    if (m_master) {
        if (!m_masterLink) m_masterLink = std::make_unique<MasterLink>(*this);
        m_master->AddObserver(m_masterLink.get());
    }
}

void TQDBQuery::Prepare() {
    if (Active()) RaiseError(kErrPrepareOpen, "Cannot perform this operation on an open dataset");
    // RowsAffected falls back to -1 and no result is assumed until Execute learns otherwise.
    m_rowsAffected = -1;
    m_noResult = true;
    const std::string text = SQLText();
    if (text.size() < 2) RaiseError(kErrNoStatement, "No SQL statement available");
    auto processor = std::make_unique<TQDBSQLProcessor>();
    processor->SetScript(text);
    // The processor is installed before FillParameters because that method writes into its Params;
    // on failure it is dropped so that Prepared() is false.
    m_processor = std::move(processor);
    try {
        FillParameters();
        m_processor->Prepare(DatabaseName());
    } catch (...) {
        m_processor.reset();
        throw;
    }
}

void TQDBQuery::UnPrepare() {
    if (!m_processor) return;
    // A statement without a result keeps its count here, so RowsAffected still answers after Close
    // or UnPrepare.
    if (m_noResult) m_rowsAffected = m_processor->RowsAffected();
    m_processor.reset();
}

int64_t TQDBQuery::RowsAffected() const {
    if (m_processor && m_noResult) return m_processor->RowsAffected();
    return m_rowsAffected;
}

void TQDBQuery::FillParameters() {
    m_processor->Params.Clear();
    for (int32_t i = 0; i < Params.Count(); ++i) {
        // Each entry is copied, so values taken from the master never write back into Params.
        TQDBParam p = Params[i];
        // A parameter the application left unset takes the master's field
        // of that name (a NULL field makes it an integer parameter).
        if (!p.Bound() && m_master && m_master->Active()) {
            if (TQDBField* field = m_master->Fields().FindField(p.Name)) {
                if (field->IsNull()) {
                    p.DataType = TFieldType::ftInteger;
                    p.Value = TQDBHostNull{};
                } else {
                    p.DataType = field->DataType();
                    p.Value = field->Value();
                }
            }
        }
        m_processor->Params.Add(p.Name, EngineValue(p));
    }
}

std::unique_ptr<TQDBCursor> TQDBQuery::Execute(bool wantResult) {
    // Checks the line list itself, unlike Prepare, which checks the length of the joined text.
    if (m_sql.empty()) RaiseError(kErrNoStatementLines, "No SQL statement available");
    if (!m_processor) Prepare();
    try {
        // Parameters are filled and the statement prepared again on every run, so values changed
        // since Prepare take effect; the first run after Prepare() does this twice.
        FillParameters();
        m_processor->Prepare(DatabaseName());
        m_processor->Execute(m_host);
        m_noResult = !m_processor->ReturnsRows();
        if (!wantResult || m_noResult) return nullptr;
        std::unique_ptr<TQDBLocalCursor> result = m_processor->TakeResult();
        if (result) {
            // The result is read-only if it already was, if the processor reports it is not live,
            // or if the database is read-only.
            result->ReadOnly = result->ReadOnly || !m_processor->ResultIsLive() || Database()->ReadOnly;
        }
        return result;
    } catch (...) {
        // Any failure drops the processor, so the next run prepares afresh.
        m_processor.reset();
        throw;
    }
}

std::unique_ptr<TQDBCursor> TQDBQuery::CreateCursor() {
    TQDBDatabase* db = Database();
    // Silent mode is forced on for the run and restored to its earlier value on both the success
    // and failure paths.
    const bool silent = db ? db->SilentMode : false;
    if (db) db->SilentMode = true;
    try {
        std::unique_ptr<TQDBCursor> cursor = Execute(true);
        if (db) db->SilentMode = silent;
        if (!cursor) RaiseError(kErrSqlNoResult, "The statement returns no rows");
        return cursor;
    } catch (...) {
        if (db) db->SilentMode = silent;
        throw;
    }
}

void TQDBQuery::InternalClose() {
    // The result cursor goes before the work tables it reads.
    TQDBDataSet::InternalClose();
    // Closing also unprepares, so each Open prepares the statement again.
    UnPrepare();
}

void TQDBQuery::RunStatement() {
    if (Active()) RaiseError(kErrPrepareOpen, "Cannot perform this operation on an open dataset");
    // The hrOperation hold reason covers only the run and is cleared whether the run succeeds or
    // fails; no cursor is requested.
    SetHoldReason(hrOperation);
    try {
        Execute(false);
    } catch (...) {
        ClearHoldReason(hrOperation);
        throw;
    }
    ClearHoldReason(hrOperation);
}

// ---- the statements' host ----------------------------------------------------------------------

bool TQDBQuery::Host::DisableTempFiles() const {
    // False when the query has no database component.
    return m_query.Database() && m_query.Database()->DisableTempFiles;
}

bool TQDBQuery::Host::InTransaction() {
    return m_query.Database() && m_query.Database()->InTransaction();
}

void TQDBQuery::Host::StartTransaction() {
    m_query.StartTransaction();
}

void TQDBQuery::Host::Commit(bool flush) {
    if (!m_query.Database()) RaiseDatabaseError(kTextDatabaseClosed);
    m_query.Database()->Commit(flush);
    // The hrTransaction hold reason is cleared only after the database's commit returns.
    m_query.ClearHoldReason(hrTransaction);
}

void TQDBQuery::Host::Rollback() {
    m_query.Rollback();
}

}  // namespace qdb
