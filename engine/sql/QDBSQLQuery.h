// The query statements: TQDBSQLSelect (one SELECT) and TQDBSQLUnion (a tree
// of SELECTs joined by UNION, INTERSECT and EXCEPT), both
// TQDBSQLCursorCommand, the commands that return rows; the parsed parts of
// a SELECT (select-list items, FROM items, sort specifications); and the
// parse context that carries sub-SELECTs and the nesting depth through the
// expression parser. SQL layer; calls the query layer (lexer, expressions,
// cursor) and below.
//
// Grammar (names may be words, quoted strings, bracketed names, keywords or
// string parameters; MEMORY before a table name means the in-memory
// database, a two-part name database . table another database file):
//   query   := term { (UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (col {, col})]] term }
//              [ORDER BY sort {, sort}]
//   term    := primary { INTERSECT [ALL] [CORRESPONDING [BY (...)]] primary }
//   primary := "(" query ")" | select
//   select  := SELECT [ALL | DISTINCT] [TOP n [, m]] ("*" | item {, item})
//              [INTO [MEMORY [IMMEDIATE]] name [. name]] FROM from {, from}
//              [WHERE condition] [GROUP BY field {, field}] [HAVING condition]
//              [ORDER BY sort {, sort}]
//   item    := value [[AS] alias] | qualifier . "*"
//   from    := ( [MEMORY] name [. name] [[AS] alias] [PASSWORD 'password']
//              | "(" query ")" [[AS] alias] | "(" from ")" [[AS] alias] ) { join }
//   join    := (CROSS | [NATURAL] [INNER | LEFT | RIGHT | FULL] [OUTER]) JOIN from-primary
//              [ON condition | USING (col {, col})]
//   sort    := (name | integer | qualifier . name) [ASC | DESC]
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/QDBExprNode.h"
#include "sql/QDBSQLCommand.h"
#include "sql/QDBSQLTable.h"

namespace qdb {

class TQDBExpression;
class TQDBSQLSubquery;
class TQDBSQLTable;
class TQDBSQLCursorCommand;
class TQDBSQLSelect;
struct TQDBSQLPlanScope;

// What parsing a statement carries down into its sub-SELECTs: the nesting
// depth and the reader the expression parser calls for a sub-SELECT.
class TQDBSQLParseContext : public IQDBSubqueryParser {
public:
    TQDBSQLParseContext() = default;
    int Depth = 0;
    std::string DatabaseName;
    // The sub-SELECTs parsed for the statement part being read, in order;
    // the SELECT that owns the expressions takes them over.
    std::vector<TQDBSQLSubquery*> Parsed;

    std::unique_ptr<IQDBSubquery> ParseSubquery(TQDBLexer& lexer) override;
    // Counts one level for as long as it lives; raises 31001 past
    // kMaxStatementNesting at the token given.
    class Level {
    public:
        Level(TQDBSQLParseContext& context, const TQDBToken& at);
        ~Level() { --m_context.Depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        TQDBSQLParseContext& m_context;
    };
};

struct TQDBSortSpec {
    std::string Qualifier;
    std::string Name;
    int32_t Position = 0;  // 1-based select-list position; 0 for a name
    bool Descending = false;
};

struct TQDBSelectItem {
    // The value; null for "*" and qualifier.*.
    std::unique_ptr<TQDBExpression> Expr;
    bool AllFields = false;
    std::string Qualifier;  // of qualifier.*
    std::string Alias;      // empty without one
    // The output column name: the alias, the field name, or a made-up one.
    std::string Name;
};

enum class TQDBJoinType : uint8_t { Cross, Inner, Left, Right, Full };

struct TQDBTableReference {
    enum class Kind : uint8_t { Table, Join, Derived };
    Kind RefKind = Kind::Table;
    // Table: another database file (empty: the query's), the table, its
    // alias (empty: none), the PASSWORD clause, the MEMORY word.
    std::string DatabaseName;
    std::string TableName;
    std::string Alias;
    std::string Password;
    bool InMemory = false;
    // Join.
    std::unique_ptr<TQDBTableReference> Left;
    std::unique_ptr<TQDBTableReference> Right;
    TQDBJoinType JoinType = TQDBJoinType::Inner;
    bool Natural = false;
    std::unique_ptr<TQDBExpression> On;
    std::vector<std::string> Using;
    // Derived table.
    std::unique_ptr<TQDBSQLCursorCommand> Derived;
    std::vector<TQDBSQLSubquery*> OnSubqueries;

    // The name the FROM item is known by in qualified names.
    const std::string& RangeName() const { return Alias.empty() ? TableName : Alias; }
};

struct TQDBIntoTarget {
    bool Given = false;
    bool InMemory = false;
    bool Immediate = false;
    std::string DatabaseName;
    std::string TableName;
};

// A command that returns rows: its ORDER BY list, its INTO target and its
// result.
class TQDBSQLCursorCommand : public TQDBSQLCommand {
public:
    using TQDBSQLCommand::TQDBSQLCommand;
    ~TQDBSQLCursorCommand() override;

    std::vector<TQDBSortSpec> OrderBy;
    TQDBIntoTarget Into;

    bool ReturnsRows() const override { return !Into.Given; }
    void Execute(IQDBSQLHost& host) override;
    std::unique_ptr<TQDBLocalCursor> TakeResult() override;
    bool ResultIsLive() const override { return m_live; }

    // The output column names of the query, in order (after parsing they are
    // known for select lists without "*").
    virtual std::vector<std::string> ColumnNames() const = 0;

    // Runs the query for a sub-SELECT or a derived table under an outer
    // scope (null at the top) and leaves its result open.
    void Run(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live);
    // The result after Run (owned by the command until TakeResult).
    TQDBLocalCursor* Result() const;
    TQDBSQLTable* ResultTable() const { return m_result.get(); }
    std::unique_ptr<TQDBSQLTable> TakeResultTable() { return std::move(m_result); }
    // A reference of this query (or of a sub-SELECT in it) reads a row of
    // an enclosing query.
    void MarkUsedOuterScope() { m_usedOuter = true; }
    // Whether the last Run read a field of the outer scope.
    bool UsedOuterScope() const { return m_usedOuter; }
    // Reads ORDER BY at the read position (nothing when there is none).
    void ParseOrderBy();

protected:
    // Builds and runs the plan; sets the result.
    virtual void RunPlan(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live) = 0;
    void SetResult(std::unique_ptr<TQDBSQLTable> result, bool live);

    std::unique_ptr<TQDBSQLTable> m_result;
    bool m_live = false;
    bool m_usedOuter = false;
};

class TQDBSQLSelect : public TQDBSQLCursorCommand {
public:
    // Parses from the SELECT keyword at the read position.
    TQDBSQLSelect(TQDBLexer& lexer, TQDBSQLParseContext& context);
    ~TQDBSQLSelect() override;

    bool Distinct = false;
    std::optional<int64_t> TopCount;    // TOP n
    std::optional<int64_t> TopFirst;    // TOP n, m
    std::vector<TQDBSelectItem> Items;  // empty for "*"
    std::vector<std::unique_ptr<TQDBTableReference>> From;
    std::unique_ptr<TQDBExpression> Where;
    std::vector<TQDBSortSpec> GroupBy;  // qualifier and name only
    std::unique_ptr<TQDBExpression> Having;
    // The sub-SELECTs of the select list, WHERE and HAVING.
    std::vector<TQDBSQLSubquery*> Subqueries;

    bool SelectsAll() const { return Items.empty(); }
    std::vector<std::string> ColumnNames() const override;

protected:
    void RunPlan(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live) override;

private:
    void ParseTop();
    void ParseSelectList(TQDBSQLParseContext& context);
    void ParseInto();
    std::unique_ptr<TQDBTableReference> ParseFromItem(TQDBSQLParseContext& context);
    std::unique_ptr<TQDBTableReference> ParseFromPrimary(TQDBSQLParseContext& context);
    void ParseAlias(TQDBTableReference& ref);
    void ParseGroupBy();
    void NameItems();
};

// One node of a set-operation tree: a leaf SELECT or an operator over two
// subtrees.
struct TQDBQueryExprNode {
    enum class Op : uint8_t { Leaf, Union, Intersect, Except };
    Op Operator = Op::Leaf;
    std::unique_ptr<TQDBSQLCursorCommand> Leaf;
    std::unique_ptr<TQDBQueryExprNode> Left;
    std::unique_ptr<TQDBQueryExprNode> Right;
    bool All = false;
    bool Corresponding = false;
    std::vector<std::string> CorrespondingColumns;
};

class TQDBSQLUnion : public TQDBSQLCursorCommand {
public:
    TQDBSQLUnion(TQDBLexer& lexer, std::unique_ptr<TQDBQueryExprNode> root);
    ~TQDBSQLUnion() override;
    std::unique_ptr<TQDBQueryExprNode> Root;
    std::vector<std::string> ColumnNames() const override;

protected:
    void RunPlan(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live) override;
};

// Parses a query (a SELECT or a set-operation tree, with its ORDER BY) at
// the read position: a single SELECT comes back as TQDBSQLSelect, anything
// else as TQDBSQLUnion. A SELECT with INTO inside a tree raises 20272.
std::unique_ptr<TQDBSQLCursorCommand> ParseQuery(TQDBLexer& lexer, TQDBSQLParseContext& context);

}  // namespace qdb
