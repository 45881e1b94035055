// The operators of a query plan ("AO"): each runs its inputs and leaves its
// rows in a table (TQDBSQLTable) with the columns the statement sees. A
// table operator is a FROM item: a base table read through its cursor, with
// the search condition pushed down to it (so the cursor's condition search
// can use an index), or the copied result of a derived table. A join
// operator writes the joined rows into a work table: by a sort-merge over
// temporary indexes when equality conditions pair columns of its two sides,
// by a nested loop otherwise. The stages that finish a SELECT (projection,
// grouping, DISTINCT, ordering, TOP) are in QDBSQLStages.h. SQL layer;
// calls the query layer and below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/QDBSQLBinding.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLTable.h"

namespace qdb {

class IQDBSQLHost;
class TQDBExpression;
class TQDBAOTable;

class TQDBAO {
public:
    virtual ~TQDBAO() = default;
    TQDBAO(const TQDBAO&) = delete;
    TQDBAO& operator=(const TQDBAO&) = delete;

    // Runs the operator (its inputs first); afterwards Table() holds the rows.
    virtual void Execute(IQDBSQLHost& host) = 0;
    TQDBSQLTable& Table() const { return *m_table; }
    // The columns of the output; known from construction on.
    virtual const TQDBSQLColumns& Columns() const = 0;
    // The FROM tables below, left to right.
    virtual void Leaves(std::vector<TQDBAOTable*>& out) = 0;
    // Hands the output table over.
    std::unique_ptr<TQDBSQLTable> TakeTable() { return std::move(m_table); }
    // The scope of the output rows, for binding expressions over them.
    const TQDBSQLPlanScope& Scope() const { return m_scope; }

protected:
    TQDBAO() = default;
    void SetTable(std::unique_ptr<TQDBSQLTable> table, const TQDBSQLPlanScope* outer,
                  TQDBSQLCursorCommand* owner);

    std::unique_ptr<TQDBSQLTable> m_table;
    TQDBSQLPlanScope m_scope;
};

// A FROM item: a base table, or a derived table's result.
class TQDBAOTable : public TQDBAO {
public:
    // Opens the table at once (its columns are needed to plan). A derived
    // table runs its query here under outer.
    TQDBAOTable(IQDBSQLHost& host, TQDBTableReference& ref, const TQDBSQLPlanScope* outer,
                TQDBSQLCursorCommand* owner, bool live);
    ~TQDBAOTable() override;

    void Execute(IQDBSQLHost& host) override;
    const TQDBSQLColumns& Columns() const override { return m_table->Columns(); }
    void Leaves(std::vector<TQDBAOTable*>& out) override { out.push_back(this); }

    // The conjuncts of the WHERE that refer to this table only; they become
    // the cursor's search condition.
    void AddCondition(std::unique_ptr<TQDBExprNode> conjunct);
    std::vector<TQDBSQLSubquery*> ConditionSubqueries;
    // Leaves on the NULL side of an outer join take no pushed condition.
    bool NullSupplying = false;
    bool HasCondition() const { return m_condition != nullptr; }

private:
    std::unique_ptr<TQDBLocalSession> m_external;  // a table of another database file
    std::unique_ptr<TQDBExpression> m_condition;
    const TQDBSQLPlanScope* m_outer;
};

class TQDBAOJoin : public TQDBAO {
public:
    TQDBAOJoin(std::unique_ptr<TQDBAO> left, std::unique_ptr<TQDBAO> right, TQDBJoinType type,
               const TQDBSQLPlanScope* outer, TQDBSQLCursorCommand* owner);
    ~TQDBAOJoin() override;

    void Execute(IQDBSQLHost& host) override;
    const TQDBSQLColumns& Columns() const override { return m_columns; }
    void Leaves(std::vector<TQDBAOTable*>& out) override;
    TQDBAO& Left() const { return *m_left; }
    TQDBAO& Right() const { return *m_right; }
    TQDBJoinType Type() const { return m_type; }

    // A pair of equal columns (one of each side).
    void AddEquiPair(int32_t leftColumn, int32_t rightColumn) {
        m_pairs.push_back({leftColumn, rightColumn});
    }
    size_t EquiPairCount() const { return m_pairs.size(); }
    // What else a joined row must satisfy (ON leftovers, WHERE conjuncts
    // that need both sides).
    void AddCondition(std::unique_ptr<TQDBExprNode> conjunct, std::vector<TQDBSQLSubquery*> subqueries);

private:
    struct Pair {
        int32_t Left;
        int32_t Right;
    };
    // Builds one output row from the current left row and right row (null:
    // NULLs), tests the condition and posts it; true when it passed.
    bool Emit(const uint8_t* leftRow, const uint8_t* rightRow);
    void NestedLoop();
    void SortMerge();
    // The equality pairs a nested loop tests itself.
    bool PairsHold();
    // The rows each side is read from: its table, or a copy of it.
    TQDBSQLTable& LeftRows() const { return *m_leftRows; }
    TQDBSQLTable& RightRows() const { return *m_rightRows; }
    std::unique_ptr<TQDBSQLTable> CopyRows(TQDBSQLTable& source);
    // Rows of the right side no left row matched (RIGHT and FULL joins).
    void EmitUnmatchedRight(const std::vector<bool>& matched);
    int CompareKeys(const std::vector<TQDBVariant>& left, const std::vector<TQDBVariant>& right) const;

    std::unique_ptr<TQDBAO> m_left;
    std::unique_ptr<TQDBAO> m_right;
    TQDBJoinType m_type;
    const TQDBSQLPlanScope* m_outer;
    TQDBSQLCursorCommand* m_owner;
    TQDBSQLColumns m_columns;
    std::vector<Pair> m_pairs;
    std::vector<Pair> m_loopPairs;
    TQDBSQLTable* m_leftRows = nullptr;
    TQDBSQLTable* m_rightRows = nullptr;
    std::unique_ptr<TQDBSQLTable> m_leftCopy;
    std::unique_ptr<TQDBSQLTable> m_rightCopy;
    std::unique_ptr<TQDBExpression> m_condition;
    std::vector<TQDBSQLSubquery*> m_conditionSubqueries;
    IQDBSQLHost* m_host = nullptr;
};

}  // namespace qdb
