// The services expressions offer the SQL engine's planning, over stand-in
// operators: binding fields to operator columns, the join split, equi-join
// extraction and select-list names; and the merge of key bounds that the
// condition search runs on what expressions give it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "query/QDBExprErrors.h"
#include "query/QDBExprOperator.h"
#include "query/QDBExpression.h"
#include "query/QDBLexer.h"
#include "query/search/QDBConditionalSearch.h"
#include "store/StoreFixtures.h"
#include "tables/QDBMetaObjectDef.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Integer columns of one table (its name is the qualifier), one row.
class FakeOperator : public IQDBExprOperator {
public:
    // Keeps the table name, which acts as the qualifier, and the column name and value pairs; a
    // column's index is its position in this vector.
    FakeOperator(std::string table, std::vector<std::pair<std::string, int32_t>> columns)
        : m_table(std::move(table)), m_columns(std::move(columns)) {}
    // Returns every column index whose name matches. An empty qualifier matches this table, and a
    // qualifier naming another table returns nothing. On a, ("", "K") gives {2} and ("B", "X")
    // gives {}. The error cases below show how binding treats the results: a name found on both
    // operators is ambiguous, and one found on neither is not found.
    std::vector<int32_t> FindColumns(std::string_view qualifier, std::string_view name) const override {
        std::vector<int32_t> out;
        if (!qualifier.empty() && !SameName(qualifier, m_table)) return out;
        for (size_t i = 0; i < m_columns.size(); ++i)
            if (SameName(m_columns[i].first, name)) out.push_back(static_cast<int32_t>(i));
        return out;
    }
    // Every column reports INTEGER and size 0, whatever its index.
    TQDBDeclaredType ColumnType(int32_t) const override { return TQDBDeclaredType::Integer; }
    int32_t ColumnSize(int32_t) const override { return 0; }
    // Wraps the stored value in an integer variant. The column should be an index that FindColumns
    // returned.
    TQDBVariant ColumnValue(int32_t column) const override {
        TQDBVariant v(TQDBStorageType::Integer);
        v.SetInteger(m_columns[static_cast<size_t>(column)].second);
        return v;
    }

private:
    std::string m_table;
    std::vector<std::pair<std::string, int32_t>> m_columns;
};

// Both operators have a column K, so an unqualified K fits either side; X and W fit only a, and Y
// fits only b.
class ExpressionPlanningTest : public ::testing::Test {
protected:
    // A: X = 2, W = 7, K = 1; B: Y = 3, K = 1.
    FakeOperator a{"A", {{"X", 2}, {"W", 7}, {"K", 1}}};
    FakeOperator b{"B", {{"Y", 3}, {"K", 1}}};

    // Pushes each lexer into m_lexers before parsing, so every lexer stays alive until the fixture
    // ends.
    std::unique_ptr<TQDBExpression> condition(const std::string& text) {
        m_lexers.push_back(std::make_unique<TQDBLexer>(text));
        auto e = std::make_unique<TQDBExpression>();
        e->ParseCondition(*m_lexers.back());
        return e;
    }
    std::vector<std::unique_ptr<TQDBLexer>> m_lexers;
};

TEST_F(ExpressionPlanningTest, FieldsBindToTheColumnsOfTwoOperators) {
    // Traced on the one row: A.X + Y is 2 + 3 = 5, and W > X is 7 > 2, so both conjuncts hold. The
    // sum's type comes from the operators' INTEGER columns.
    auto e = condition("A.X + Y = 5 AND W > X");
    e->BindToOperator(&a, &b);
    EXPECT_TRUE(e->EvaluateAsBoolean());
    EXPECT_EQ(e->Root()->Child(0).Child(0).GetResultType(), TQDBDeclaredType::Integer);
    struct ErrorCase {
        const char* text;
        int code;
        const char* message;
    } errors[] = {
        {"K = 1", kErrExprAmbiguousField, "Ambiguous field reference to 'K'"},
        {"Z = 1", kErrExprOperatorFieldNotFound, "Field '.Z' not found"},
        {"C.X = 1", kErrExprOperatorFieldNotFound, "Field 'C.X' not found"},
    };
    // K is on both operators, so it is ambiguous. Z is on neither and shows its empty qualifier as
    // '.Z'. The qualifier C names neither table.
    for (const ErrorCase& k : errors) {
        SCOPED_TRACE(k.text);
        auto bad = condition(k.text);
        ExpectQDBError([&] { bad->BindToOperator(&a, &b); }, k.code, k.message);
    }
}

TEST_F(ExpressionPlanningTest, JoinSplitAndEquiJoinsTakeTheirConjuncts) {
    // A.X = 1 refers only to a, B.Y = 2 only to b, and Y = X and W + Y > 0 refer to both.
    // SplitForJoin(a) moves only the first of these, which leaves three conjuncts with Y = X at
    // position 1.
    auto e = condition("A.X = 1 AND B.Y = 2 AND Y = X AND W + Y > 0");
    std::unique_ptr<TQDBExpression> left = e->SplitForJoin(a);
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(left->Conjuncts().size(), 1u);
    EXPECT_EQ(e->Conjuncts().size(), 3u);
    EXPECT_TRUE(e->Conjuncts()[1]->IsEquiJoin(a, b));
    EXPECT_FALSE(e->Conjuncts()[0]->IsEquiJoin(a, b));
    // The pair is ordered by operator rather than by text: X from a (column 0) is the left side
    // and Y from b (column 0) is the right side, even though the text reads Y = X. The conjunct is
    // taken out of e.
    std::vector<TQDBEquiJoinPair> pairs = e->ExtractEquiJoins(a, b);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].LeftName, "X");
    EXPECT_EQ(pairs[0].LeftColumn, 0);
    EXPECT_EQ(pairs[0].RightName, "Y");
    EXPECT_EQ(pairs[0].RightColumn, 0);
    ASSERT_NE(pairs[0].Conjunct, nullptr);
    // What refers to both sides stays; nothing moves to a side it does not fit.
    EXPECT_EQ(e->Conjuncts().size(), 2u);
    // An operator of table C with no columns fits no conjunct, so the result is nullptr rather
    // than an empty expression.
    EXPECT_EQ(e->SplitForJoin(FakeOperator("C", {})), nullptr);
    // A field of an equi-join conjunct found on both sides is ambiguous.
    auto first = condition("K = B.Y");
    // K is found on both sides as the first field of the conjunct, which gives the first ambiguity
    // code; the next case gives the second-field code.
    ExpectQDBError([&] { first->ExtractEquiJoins(a, b); }, kErrExprAmbiguousField, "'K'");
    auto second = condition("A.X = K");
    ExpectQDBError([&] { second->ExtractEquiJoins(a, b); }, kErrExprAmbiguousSecondField, "'K'");
}

TEST_F(ExpressionPlanningTest, SelectListNamesResolveToTheirItems) {
    auto e = condition("total > 1 AND twice = 14 AND X = 2");
    // The flags mark "total" as a plain item naming A.X and "twice" as a computed item. Both names
    // appear in the condition, and ResolveSelectList returns 2 for them; X stays an ordinary
    // field.
    const std::vector<TQDBSelectListItem> items = {{"A", "X", "total", false}, {"", "", "twice", true}};
    EXPECT_EQ(e->ResolveSelectList(items), 2);
    // "twice" is the computed item's output column, shown by that name.
    FakeOperator output("", {{"twice", 14}});
    FakeOperator source("A", {{"X", 2}});
    // After binding, total reads A.X = 2 > 1, twice reads output column 14 = 14, and X reads 2, so
    // the condition holds.
    e->BindToOperator(&source, &output);
    EXPECT_TRUE(e->EvaluateAsBoolean());
}

// The merge table of key bounds, on keys that are single integers.
TEST(BoundMerge, BoundsOnOneIndexMergeOrExcludeEachOther) {
    using K = TQDBScanKind;
    // Count is the FieldCount the bound covers; the key is a single 4-byte integer.
    struct Bound {
        K kind;
        int32_t key;
        int32_t count;
    };
    // Merged lists the bounds expected after merging, in order, and is checked only when
    // consistent is true. For example, >= 4 with <= 4 becomes = 4, while > 5 with <= 5 is
    // inconsistent.
    struct Case {
        Bound p, q;
        bool consistent;
        std::vector<Bound> merged;
    } cases[] = {
        {{K::Equal, 5, 1}, {K::Equal, 6, 1}, false, {}},
        {{K::Equal, 5, 1}, {K::Equal, 5, 2}, true, {{K::Equal, 5, 2}}},
        {{K::Greater, 3, 1}, {K::Less, 7, 1}, true, {{K::Greater, 3, 1}, {K::Less, 7, 1}}},
        {{K::Greater, 7, 1}, {K::Less, 3, 1}, false, {}},
        {{K::GreaterOrEqual, 4, 1}, {K::LessOrEqual, 4, 1}, true, {{K::Equal, 4, 1}}},
        {{K::Greater, 5, 1}, {K::LessOrEqual, 5, 1}, false, {}},
        // (A, B) > (5, b) and A <= 5 leave A = 5, B > b; A > 5 and
        // (A, B) <= (5, b) leave nothing.
        {{K::Greater, 5, 2}, {K::LessOrEqual, 5, 1}, true, {{K::Greater, 5, 2}, {K::LessOrEqual, 5, 1}}},
        {{K::Greater, 5, 1}, {K::LessOrEqual, 5, 2}, false, {}},
        {{K::Equal, 5, 1}, {K::Greater, 3, 1}, true, {{K::Equal, 5, 1}}},
        {{K::Less, 9, 1}, {K::Equal, 5, 1}, true, {{K::Equal, 5, 1}}},
        {{K::Less, 5, 1}, {K::Less, 5, 2}, true, {{K::Less, 5, 1}}},
        {{K::GreaterOrEqual, 3, 1}, {K::Greater, 5, 1}, true, {{K::Greater, 5, 1}}},
        {{K::LessOrEqual, 5, 1}, {K::LessOrEqual, 5, 1}, true, {{K::LessOrEqual, 5, 1}}},
        // An equality over fewer columns than a strict bound does not merge.
        {{K::Equal, 5, 1}, {K::Less, 5, 2}, true, {{K::Equal, 5, 1}, {K::Less, 5, 2}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(k.p.kind) << " " << k.p.key << " / " << int(k.q.kind) << " " << k.q.key);
        TQDBScanSearchConditionArray conditions;
        // Both bounds go on index 7, each with a 4-byte key copied from the integer.
        for (const Bound& b : {k.p, k.q}) {
            auto bound = std::make_unique<TQDBScanSearchCondition>();
            bound->Kind = b.kind;
            bound->IndexID = 7;
            bound->FieldCount = b.count;
            TQDBMemBlock key(4);
            std::memcpy(key.data(), &b.key, 4);
            bound->TakeKey(std::move(key), 4);
            conditions.Add(std::move(bound));
        }
        // Adds the expression entry after the key bounds; the check at the end of the loop expects
        // it to remain last.
        conditions.AddExpression(nullptr, nullptr);
        // The comparator reads both 4-byte keys back as integers and returns -1, 0 or 1; it
        // ignores its index and length arguments.
        const bool consistent =
            MergeKeyBounds(conditions, [](int32_t, const uint8_t* a, const uint8_t* b, int32_t) {
                int32_t x = 0, y = 0;
                std::memcpy(&x, a, 4);
                std::memcpy(&y, b, 4);
                return x < y ? -1 : x > y ? 1 : 0;
            });
        EXPECT_EQ(consistent, k.consistent);
        // An inconsistent result has no merged bounds to check.
        if (!consistent) continue;
        // The count includes the expression entry, hence the + 1.
        ASSERT_EQ(conditions.Count(), static_cast<int32_t>(k.merged.size()) + 1);
        for (size_t i = 0; i < k.merged.size(); ++i) {
            const TQDBScanSearchCondition& c = conditions.Item(static_cast<int32_t>(i));
            int32_t key = 0;
            std::memcpy(&key, c.KeyBuffer(), 4);
            EXPECT_EQ(c.Kind, k.merged[i].kind);
            EXPECT_EQ(key, k.merged[i].key);
            EXPECT_EQ(c.FieldCount, k.merged[i].count);
        }
        EXPECT_FALSE(conditions.Item(conditions.Count() - 1).IsKeyBound());  // the expression entry last
    }
    // An empty array refuses Item(0), and AddCopy refuses a default condition with index -1 and
    // count 0.
    TQDBScanSearchConditionArray empty;
    ExpectQDBError([&] { empty.Item(0); }, 10413, "Invalid item number - ItemNo = 0, ItemCount = 0");
    ExpectQDBError([&] { empty.AddCopy(TQDBScanSearchCondition()); }, 10388,
                   "Invalid scan condition - indexID = -1, count = 0");
}

}  // namespace
