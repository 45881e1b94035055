// Filters on a cursor: texts parsed into the cursor's filter expression and
// evaluated against its records, with the NULL rules of field-constant
// comparisons, the case-insensitive and partial-compare switches, memo
// fields, the errors of a filter text, and searches under a filter.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "query/CursorFixture.h"
#include "query/QDBCursorErrors.h"
#include "query/QDBExprErrors.h"
#include "query/QDBExpression.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Names = std::vector<std::string>;

TQDBDeclaredType ResultTypeOf(const char* text, TQDBLocalCursor& c) {
    TQDBLexer lexer(text);
    TQDBExpression e;
    e.ParseValue(lexer);
    e.BindToCursor(&c);
    return e.ResultType();
}

class ExpressionFilterTest : public CursorFixture {
protected:
    // Six records in storage order; "Gym" has no folder, the last no name.
    // Mail and Bank carry notes.
    TQDBLocalCursor& filled() {
        TQDBLocalCursor& c = buffered();
        struct Row {
            std::optional<std::string> name;
            std::optional<int32_t> folder;
            const char* notes;
        } rows[] = {{"Mail", 2, "top secret"}, {"Bank", 1, "nothing"},         {"Shop", 3, nullptr},
                    {"club", 2, nullptr},      {"Gym", std::nullopt, nullptr}, {std::nullopt, 5, nullptr}};
        for (const Row& r : rows) {
            c.InitRecordBuffer(c.CurrentBuffer, true);
            if (r.name) c.SetFieldValue(kName, false, text(*r.name));
            if (r.folder) c.SetFieldValue(kFolder, false, number(*r.folder));
            if (r.notes) {
                TQDBLocalBLOBStream* stream = c.OpenBlob(kNotes, TQDBBlobOpenMode::Write);
                stream->WriteExact(r.notes, static_cast<int64_t>(std::strlen(r.notes)), 10147);
                c.CloseBlob(kNotes);
            }
            c.InsertRecord();
            EXPECT_EQ(c.PostRecord(true), 0);
        }
        return c;
    }
    // The names a filter lets through, walking forward; the record count
    // must agree.
    static Names filtered(TQDBLocalCursor& c, const std::string& filter, bool caseInsensitive = false,
                          bool partial = false) {
        c.SetFilter(filter, caseInsensitive, partial);
        Names names = walk(c);
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(names.size()));
        return names;
    }
};

TEST_F(ExpressionFilterTest, FiltersKeepTheRecordsTheirConditionHoldsFor) {
    TQDBLocalCursor& c = filled();
    struct Case {
        const char* filter;
        Names names;
    } cases[] = {
        // A string constant meets an integer field as text.
        {"Folder = '2'", {"Mail", "club"}},
        {"Folder = '02'", {}},
        {"Folder = 2", {"Mail", "club"}},
        // NULLs as values against NULL and text constants, strict otherwise.
        {"Folder = NULL", {"Gym"}},
        {"Folder IS NULL", {"Gym"}},
        {"Name = NULL", {"<null>"}},
        {"Name IS NULL", {"<null>"}},
        {"Name = ''", {"<null>"}},
        {"Name <> ''", {"Mail", "Bank", "Shop", "club", "Gym"}},
        {"Folder > NULL", {"Mail", "Bank", "Shop", "club", "<null>"}},
        {"Folder <> 2", {"Bank", "Shop", "<null>"}},
        {"Name <> 'Mail'", {"Bank", "Shop", "club", "Gym", "<null>"}},
        {"Name < 'C'", {"Bank", "<null>"}},
        {"NOT (Folder IN (1, 2))", {"Shop", "<null>"}},
        {"Folder = 2 AND (Name = 'Mail' OR Name = 'club')", {"Mail", "club"}},
        {"Folder = 5 OR Folder = 1", {"Bank", "<null>"}},
        {"Name LIKE 'c%'", {"club"}},
        {"Name LIKE 'C%'", {}},
        {"[Name] = 'Shop'", {"Shop"}},
        {"Records.Name = 'Shop'", {"Shop"}},
        {"`Folder` = 3", {"Shop"}},
        {"UPPER(Name) = 'CLUB'", {"club"}},
        {"Folder + 1 = 3", {"Mail", "club"}},
        {"Folder BETWEEN 2 AND 3", {"Mail", "Shop", "club"}},
        {"Notes LIKE '%secret%'", {"Mail"}},
        {"LENGTH(Notes) > 0", {"Mail", "Bank"}},
        {"Name = 'Sh*'", {}},
        // A pattern that changes from record to record (a NULL name leaves
        // the pattern '%').
        {"'Club' LIKE UPPER(SUBSTRING(Name, 1, 1)) || '%'", {"club", "<null>"}},
        // Memo values of different lengths, one after the other.
        {"Notes = 'nothing' OR Notes LIKE 'top%'", {"Mail", "Bank"}},
        // The session's last auto-increment value: the sixth record.
        {"ID = LASTAUTOINC(Records, ID)", {"<null>"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        EXPECT_EQ(filtered(c, k.filter), k.names);
    }
    // The two switches.
    EXPECT_EQ(filtered(c, "Name = 'CLUB'", true), (Names{"club"}));
    EXPECT_EQ(filtered(c, "Name LIKE 'C%'", true), (Names{"club"}));
    EXPECT_EQ(filtered(c, "Name = 'Sh*'", false, true), (Names{"Shop"}));
    EXPECT_EQ(filtered(c, "Name = 'Gymnasium*'", false, true), (Names{"Gym"}));
    EXPECT_EQ(filtered(c, "Name = 'cl*'", true, true), (Names{"club"}));
    EXPECT_EQ(filtered(c, "UPPER(Name) = 'SH*'", false, true), (Names{"Shop"}));
    c.ClearFilter();
    EXPECT_EQ(c.GetRecordCount(), 6);
}

TEST_F(ExpressionFilterTest, AFilterTextWithAFaultIsRefusedAndTheOldFilterStays) {
    TQDBLocalCursor& c = filled();
    c.SetFilter("Folder = 2", false, false);
    struct Case {
        const char* filter;
        int code;
        const char* message;
    } cases[] = {
        {"", kErrExprBlankCommand, "Blank SQL command"},
        {"  -- nothing but a comment", kErrExprBlankCommand, "Blank SQL command"},
        // The text ends where the comparison needs its right side.
        {"Folder = ", kErrExprUnexpectedEnd, "Unexpected end of SQL command found at line 1, column 10"},
        {"NOT", kErrExprUnexpectedEnd, "Unexpected end of SQL command found at line 1, column 4"},
        // A concatenation admits only || and +: the "-" is left unread.
        {"Name = '5' - 3", kErrExprUnexpectedToken, "Unexpected token '-' found at line 1, column 12"},
        {"Name = 5 - 1 || 'x'", kErrExprUnexpectedToken, "Unexpected token '-' found at line 1, column 10"},
        {"Folder = 2 Name", kErrExprUnexpectedToken, "Unexpected token 'Name' found at line 1, column 12"},
        {"Folder = 2 AND\n  Name", kErrExprFactorAfterAnd,
         "Boolean expression expected, but 'Name' found at line 2, column 3"},
        {"Folder = 2 OR", kErrExprFactorAfterOr, "Boolean expression expected, but '' found at line 1"},
        {"(Folder = 2", kErrLexMissingCloseParen, "Missing symbol ')' at line 1, column 1"},
        {"Sizes = 1", kErrCursorFieldNotFound, "Field 'Sizes' not found"},
        {"Size = 1", kErrExprBooleanExpected, "but 'Size' found"},  // SIZE is a keyword
        {"Other.Name = 'x'", kErrCursorFieldNotFound, "Field 'Other.Name' not found"},
        {"Folder = NOSUCH(1)", kErrExprBooleanExpected, "but 'Folder' found"},
        {"Folder = 1; Name = 'x'", kErrExprUnexpectedToken,
         "Unexpected token ';' found at line 1, column 11"},
        {"Folder IN (SELECT ID FROM Records)", kErrExprSubqueryNotAllowed, "line 1, column 12"},
        {"Folder = 2 IS MAYBE", kErrExprTruthWordExpected, "'MAYBE' found at line 1, column 15"},
        // Types that never meet are refused before a record is read.
        {"Folder > Notes", 30505, "Cannot compare Incompatible DataTypes: 'INTEGER' and 'MEMO'"},
        // Text functions take text: a field's type is known once bound.
        {"UPPER(Folder) = 'X'", kErrFnStringArgument,
         "String argument expected for function 'UPPER', but 'Folder' found at line 1, column 7"},
        {"Name = DATE 'x'", kErrExprDateLiteralForm,
         "Token 'YYYY-MM-DD' expected, but 'x' found at line 1, column 13"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        ExpectQDBError([&] { c.SetFilter(k.filter, false, false); }, k.code, k.message);
        EXPECT_EQ(walk(c), (Names{"Mail", "club"}));
    }
    // A fault met while a record is tested stops the walk with the error;
    // the filter is then ready for the next record.
    c.SetFilter("10 / (Folder - 1) > 1", false, false);
    c.First();
    ExpectQDBError([&] { walk(c); }, kErrDivision);
    c.SetFilter("Folder > 1", false, false);
    EXPECT_EQ(walk(c), (Names{"Mail", "Shop", "club", "<null>"}));
}

// Under a projection a filter names the fields as the cursor shows them.
TEST_F(ExpressionFilterTest, FiltersNameTheVisibleFieldsOfAProjection) {
    TQDBLocalCursor& c = filled();
    c.SetProjection({"Folder", "Name"}, {"Name", "Title"});
    // Visible "Name" is the folder; the walk shows visible field 1, "Title".
    EXPECT_EQ(filtered(c, "Name = 2"), (Names{"Mail", "club"}));
    EXPECT_EQ(filtered(c, "Title LIKE 'S%' OR Name = 1"), (Names{"Bank", "Shop"}));
    ExpectQDBError([&] { c.SetFilter("Folder = 2", false, false); }, kErrCursorFieldNotFound,
                   "Field 'Folder' not found");
}

// Locate and FindByComparison search under the cursor's filter; their own
// comparisons treat NULLs as values.
TEST_F(ExpressionFilterTest, SearchesHoldTogetherWithTheFilter) {
    TQDBLocalCursor& c = filled();
    c.SetIndexName("ByName");
    c.SetFilter("Folder <> 3", false, false);
    EXPECT_FALSE(c.Locate("Name", {text("Shop")}, false, false));
    EXPECT_TRUE(c.Locate("Name", {text("MAIL")}, false, true));
    EXPECT_EQ(field(c, kName), "Mail");
    c.ClearFilter();
    c.First();
    EXPECT_TRUE(c.FindByComparison("Folder", 1, TQDBVariant(TQDBStorageType::Integer)));
    EXPECT_EQ(field(c, kName), "Gym");
    // In name order the NULL name comes first and is below 'B'.
    c.First();
    EXPECT_TRUE(c.FindByComparison("Name", 4, text("B")));
    EXPECT_EQ(field(c, kName), "<null>");
    ExpectQDBError([&] { c.FindByComparison("Size", 1, number(1)); }, kErrCursorFieldNotFound,
                   "Field 'SIZE' not found");
}

// An expression bound to a cursor reads its current record; planning
// services see the conjuncts.
TEST_F(ExpressionFilterTest, ExpressionsBoundToACursorReadItsRecordAndSplitIntoConjuncts) {
    TQDBLocalCursor& c = filled();
    go(c, "Shop");
    TQDBExpression e;
    e.ParseFilter("Folder = 3 AND (Name LIKE 'S%' AND Folder > 1) AND Name IS NOT NULL", c, false, false);
    EXPECT_TRUE(e.EvaluateAsBoolean());
    // The root AND took the operands of the inner one.
    ASSERT_EQ(e.Conjuncts().size(), 4u);
    TQDBExprNodePtr like = e.DetachConjunct(e.Conjuncts()[1]);
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->Op, TQDBExprOp::Like);
    EXPECT_EQ(e.Conjuncts().size(), 3u);
    e.AttachConjunct(std::move(like));
    EXPECT_EQ(e.Conjuncts().size(), 4u);
    go(c, "club");
    EXPECT_FALSE(e.EvaluateAsBoolean());

    TQDBExpression other;
    other.ParseFilter("Name = 'club'", c, false, false);
    TQDBExpression merged;
    merged.Merge(other);
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_TRUE(merged.EvaluateAsBoolean());

    TQDBExpression single;
    TQDBLexer lexer("Name");
    single.ParseValue(lexer);
    std::string name;
    std::string qualifier;
    single.GetFieldName(name, qualifier);
    EXPECT_EQ(name, "Name");
    single.BindToCursor(&c);
    EXPECT_EQ(single.ResultType(), TQDBDeclaredType::String);
    EXPECT_EQ(single.ResultSize(), 50);
    EXPECT_EQ(single.Evaluate().AsAnsiString(), "club");
}

// Aggregates collect the records they are shown, one group at a time.
TEST_F(ExpressionFilterTest, AggregatesAccumulateTheRecordsOfAGroup) {
    TQDBLocalCursor& c = filled();
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"SUM(Folder)", "13"},           {"AVG(Folder)", "2.6"},    {"MIN(Name)", "Bank"},
        {"MAX(Name)", "Shop"},           {"COUNT(Folder)", "5"},    {"COUNT(*)", "6"},
        {"COUNT(DISTINCT Folder)", "4"}, {"SUM(Folder) * 2", "26"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TQDBLexer lexer(k.text);
        TQDBExpression e;
        e.ParseValue(lexer);
        e.BindToCursor(&c);
        ASSERT_TRUE(e.Root()->HasAggregate());
        for (int group = 0; group < 2; ++group) {  // a second group starts afresh
            e.Root()->ResetAggregate();
            c.First();
            while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) e.Root()->Accumulate();
            EXPECT_EQ(e.Evaluate().AsAnsiString(), k.value);
        }
    }
    EXPECT_EQ(ResultTypeOf("SUM(Folder)", c), TQDBDeclaredType::LargeInt);
    TQDBLexer lexer("SUM(Name)");
    TQDBExpression e;
    e.ParseValue(lexer);
    e.BindToCursor(&c);
    e.Root()->ResetAggregate();
    go(c, "Mail");
    ExpectQDBError([&] { e.Root()->Accumulate(); }, kErrExprSumNotNumeric,
                   "Not numeric argument in numeric operator 'SUM'");
}

}  // namespace
