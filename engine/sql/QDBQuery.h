// TQDBQuery: the dataset that runs SQL text. It shares everything of
// TQDBDataSet (binding to its database by name, the record buffers,
// navigation, filters, bookmarks, fields) and adds the statement: the SQL
// lines and their parameters, preparation through the statement processor,
// opening the result cursor the processor produces, running statements that
// give no result, the rows they affected, and a master data source whose
// fields supply parameters the application left unset. SQL layer; calls the
// dataset layer and below.
//
// States: closed and unprepared -> (Open or RunStatement) -> prepared ->
// (Open) -> open with the result cursor -> (Close) -> closed and
// unprepared. A change of SQL in any state returns to closed and
// unprepared. The query is its own statement host: the database
// component's session, transactions and DisableTempFiles setting, the
// query's InMemory and RequestLive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/QDBDataSet.h"
#include "dataset/QDBDataSetObserver.h"
#include "sql/QDBSQLHost.h"

namespace qdb {

class TQDBSQLProcessor;

// A named parameter of a query's statement. An unassigned value (the
// monostate) means the application did not set it.
struct TQDBParam {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    TQDBHostVariant Value;

    bool IsNull() const {
        return std::holds_alternative<std::monostate>(Value) || std::holds_alternative<TQDBHostNull>(Value);
    }
    bool Bound() const { return !std::holds_alternative<std::monostate>(Value); }
    // Sets the value, and the data type when the parameter has none yet.
    void SetValue(const TQDBHostVariant& value);
    void SetAsInteger(int32_t value) { SetValue(value); }
    void SetAsString(const std::string& value) { SetValue(value); }
    void SetAsFloat(double value) { SetValue(value); }
    void Clear() { Value = TQDBHostNull{}; }
};

class TQDBParams {
public:
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    TQDBParam& operator[](int32_t i) { return m_items.at(static_cast<size_t>(i)); }
    const TQDBParam& operator[](int32_t i) const { return m_items.at(static_cast<size_t>(i)); }
    // Letter case ignored; null when absent.
    TQDBParam* FindParam(const std::string& name);
    // "Parameter '%s' not found" when absent.
    TQDBParam& ParamByName(const std::string& name);
    TQDBParam& Add(const std::string& name);
    void Clear() { m_items.clear(); }

private:
    std::vector<TQDBParam> m_items;
};

// The parameter names of an SQL text in their order: ":name", ":"name"",
// ":'name'" and ":[name]", and "?" as "Param" followed by its position.
// Text inside quotes, brackets and comments names no parameter.
std::vector<std::string> ParseParamNames(const std::string& sql);

class TQDBQuery : public TQDBDataSet {
public:
    explicit TQDBQuery(TQDBComponentOwner* owner = nullptr);
    ~TQDBQuery() override;

    // ---- the statement -------------------------------------------------------------

    const std::vector<std::string>& SQL() const { return m_sql; }
    // Any change closes the query and drops its preparation; with ParamCheck
    // the parameters are parsed again from the text (values of parameters
    // that keep their name stay).
    void SetSQL(const std::vector<std::string>& lines);
    void AddSQL(const std::string& line);
    void ClearSQL();
    std::string SQLText() const;

    TQDBParams Params;
    // Rebuild Params from the text whenever it changes.
    bool ParamCheck = true;
    // Ask for an updatable result (a single table's rows seen through its cursor).
    bool RequestLive = false;
    TQDBParam& ParamByName(const std::string& name) { return Params.ParamByName(name); }

    // The master dataset whose fields give the parameters left unset; "Circular
    // datalinks are not allowed" when it would link the query to itself.
    TQDBBaseDataSet* DataSource() const { return m_master; }
    void SetDataSource(TQDBBaseDataSet* master);

    // Refused while open ("Cannot perform this operation on an open dataset",
    // 30141); a text under 2 characters raises "No SQL statement available"
    // (30142). The processor's errors pass on.
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return m_processor != nullptr; }
    // Runs a statement without a result; the query must be closed.
    void RunStatement();
    void ExecSQL() { RunStatement(); }
    // The rows the last statement without a result changed; -1 otherwise.
    int64_t RowsAffected() const;

protected:
    std::unique_ptr<TQDBCursor> CreateCursor() override;
    void InternalClose() override;

private:
    class MasterLink;

    // Prepares and runs the statement (with a result when asked); the
    // result cursor, if any.
    std::unique_ptr<TQDBCursor> Execute(bool wantResult);
    void FillParameters();
    void SQLChanged();

    // The statements' host: this query and its database component.
    class Host : public IQDBSQLHost {
    public:
        explicit Host(TQDBQuery& query) : m_query(query) {}
        TQDBLocalSession& Session() override { return m_query.EngineSession(); }
        std::string DatabaseName() const override { return m_query.DatabaseName(); }
        bool InMemory() const override { return m_query.InMemory(); }
        bool DisableTempFiles() const override;
        bool RequestLive() const override { return m_query.RequestLive; }
        bool InTransaction() override;
        void StartTransaction() override;
        void Commit(bool flush) override;
        void Rollback() override;

    private:
        TQDBQuery& m_query;
    };

    std::vector<std::string> m_sql;
    Host m_host{*this};
    std::unique_ptr<TQDBSQLProcessor> m_processor;
    int64_t m_rowsAffected = -1;
    bool m_noResult = true;
    TQDBBaseDataSet* m_master = nullptr;
    std::unique_ptr<MasterLink> m_masterLink;
};

}  // namespace qdb
