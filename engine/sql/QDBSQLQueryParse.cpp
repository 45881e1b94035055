// Parsing of queries: the set-operation tree, SELECT with its clauses, FROM
// items and joins, sort specifications, and the sub-SELECT operands the
// expression parser asks for.
#include <algorithm>

#include "query/QDBExpression.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLSubquery.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// A reader of tokens for the free parsing functions below, with the
// command's message helpers.
class TQDBQueryReader : public TQDBSQLCommand {
public:
    // The reader shares the given lexer, whose read position it moves, so tokens read here are
    // consumed for the free functions and the SELECT constructor alike.
    explicit TQDBQueryReader(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {}
    // Does nothing: the reader is used only for its token and message helpers.
    void Execute(IQDBSQLHost&) override {}
    using TQDBSQLCommand::AtEnd;
    using TQDBSQLCommand::Cur;
    using TQDBSQLCommand::Expect;
    using TQDBSQLCommand::ExpectOpen;
    using TQDBSQLCommand::Found;
    using TQDBSQLCommand::Is;
    using TQDBSQLCommand::Kw;
    using TQDBSQLCommand::Next;
    using TQDBSQLCommand::ReadName;
    using TQDBSQLCommand::TokenExpected;
};

// Declared ahead because ParsePrimary recurses into it for a parenthesised query.
std::unique_ptr<TQDBQueryExprNode> ParseQueryTree(TQDBLexer& lexer, TQDBSQLParseContext& context);

// "(" any number of times, then SELECT.
bool SelectAhead(TQDBLexer& lexer) {
    // Looks ahead without consuming: the read position is restored whatever was found. For
    // example, "((SELECT" gives true and "(a JOIN b)" gives false, which is how a derived table is
    // told from a parenthesised FROM item.
    const int32_t start = lexer.ReadPosition();
    while (lexer.CurrentToken().kind == TQDBTokenKind::OpenParen) lexer.NextToken();
    const bool select = lexer.CurrentToken().IsKeyword(TQDBKeyword::Select);
    lexer.SetReadPosition(start);
    return select;
}

// CORRESPONDING [BY ( col {, col} )] after a set operator.
void ParseCorresponding(TQDBQueryReader& r, TQDBQueryExprNode& node) {
    // Without CORRESPONDING the node is left untouched; without BY after it, Corresponding is true
    // with an empty column list.
    if (!r.Kw(TQDBKeyword::Corresponding)) return;
    r.Next();
    node.Corresponding = true;
    if (!r.Kw(TQDBKeyword::By)) return;
    r.Next();
    // Both parentheses of the column list report the same error code; at least one column name is
    // required.
    if (!r.Is(TQDBTokenKind::OpenParen)) r.TokenExpected(kErrSqlCorrespondingParen, "(");
    r.Next();
    node.CorrespondingColumns.push_back(r.ReadName(kErrSqlSortField, "Field name expected"));
    while (r.Is(TQDBTokenKind::Comma)) {
        r.Next();
        node.CorrespondingColumns.push_back(r.ReadName(kErrSqlSortField, "Field name expected"));
    }
    if (!r.Is(TQDBTokenKind::CloseParen)) r.TokenExpected(kErrSqlCorrespondingParen, ")");
    r.Next();
}

// A parenthesised query counts one nesting level for as long as its inner tree is being read; the
// Level destructor drops it on return or on an exception.
std::unique_ptr<TQDBQueryExprNode> ParsePrimary(TQDBLexer& lexer, TQDBSQLParseContext& context) {
    TQDBQueryReader r(lexer);
    if (r.Is(TQDBTokenKind::OpenParen)) {
        TQDBSQLParseContext::Level level(context, r.Cur());
        r.Next();
        auto inner = ParseQueryTree(lexer, context);
        if (!r.Is(TQDBTokenKind::CloseParen)) {
            RaiseError(kErrSqlMissingParen, "Missing symbol ')' at line %d, column %d", r.Cur().line,
                       r.Cur().column);
        }
        r.Next();
        return inner;
    }
    // Anything other than "(" or SELECT is an error here.
    if (!r.Kw(TQDBKeyword::Select)) r.TokenExpected(kErrSqlSelectExpected, "SELECT");
    auto node = std::make_unique<TQDBQueryExprNode>();
    // The SELECT constructor reads the whole SELECT, including any ORDER BY right after it.
    node->Leaf = std::make_unique<TQDBSQLSelect>(lexer, context);
    return node;
}

// Builds one operator node over two subtrees; callers chain the result as the new left operand, so
// operators of the same level group to the left.
std::unique_ptr<TQDBQueryExprNode> Combine(TQDBQueryExprNode::Op op, std::unique_ptr<TQDBQueryExprNode> left,
                                           std::unique_ptr<TQDBQueryExprNode> right, bool all) {
    auto node = std::make_unique<TQDBQueryExprNode>();
    node->Operator = op;
    node->Left = std::move(left);
    node->Right = std::move(right);
    node->All = all;
    return node;
}

// Terms are built before UNION and EXCEPT see them, so INTERSECT binds tighter: "A UNION B
// INTERSECT C" becomes Union(A, Intersect(B, C)), and "A INTERSECT B INTERSECT C" becomes
// Intersect(Intersect(A, B), C).
std::unique_ptr<TQDBQueryExprNode> ParseTerm(TQDBLexer& lexer, TQDBSQLParseContext& context) {
    TQDBQueryReader r(lexer);
    auto left = ParsePrimary(lexer, context);
    while (r.Kw(TQDBKeyword::Intersect)) {
        r.Next();
        bool all = false;
        if (r.Kw(TQDBKeyword::All)) {
            all = true;
            r.Next();
        }
        // CORRESPONDING has to be read before the right operand, but the operator node exists only
        // after it, so a scratch node holds the flags until they are copied over.
        auto pending = std::make_unique<TQDBQueryExprNode>();
        ParseCorresponding(r, *pending);
        auto right = ParsePrimary(lexer, context);
        auto node = Combine(TQDBQueryExprNode::Op::Intersect, std::move(left), std::move(right), all);
        node->Corresponding = pending->Corresponding;
        node->CorrespondingColumns = std::move(pending->CorrespondingColumns);
        left = std::move(node);
    }
    return left;
}

// The loop ends at the first token that is not UNION, EXCEPT or MINUS, leaving any ORDER BY for
// ParseQuery.
std::unique_ptr<TQDBQueryExprNode> ParseQueryTree(TQDBLexer& lexer, TQDBSQLParseContext& context) {
    TQDBQueryReader r(lexer);
    auto left = ParseTerm(lexer, context);
    for (;;) {
        TQDBQueryExprNode::Op op;
        if (r.Kw(TQDBKeyword::Union)) {
            op = TQDBQueryExprNode::Op::Union;
        } else if (r.Kw(TQDBKeyword::Except) || r.Kw(TQDBKeyword::Minus)) {
            op = TQDBQueryExprNode::Op::Except;
        } else {
            return left;
        }
        r.Next();
        bool all = false;
        if (r.Kw(TQDBKeyword::All)) {
            all = true;
            r.Next();
        }
        auto pending = std::make_unique<TQDBQueryExprNode>();
        ParseCorresponding(r, *pending);
        auto right = ParseTerm(lexer, context);
        auto node = Combine(op, std::move(left), std::move(right), all);
        node->Corresponding = pending->Corresponding;
        node->CorrespondingColumns = std::move(pending->CorrespondingColumns);
        left = std::move(node);
    }
}

// The leaves of a tree, left to right.
void Leaves(TQDBQueryExprNode& node, std::vector<TQDBSQLCursorCommand*>& out) {
    // Every operator node built by Combine has both children, so the recursion needs no null
    // checks; the order is left to right.
    if (node.Operator == TQDBQueryExprNode::Op::Leaf) {
        out.push_back(node.Leaf.get());
        return;
    }
    Leaves(*node.Left, out);
    Leaves(*node.Right, out);
}

}  // namespace

// ---- parse context and sub-SELECTs -----------------------------------------------------------

TQDBSQLParseContext::Level::Level(TQDBSQLParseContext& context, const TQDBToken& at) : m_context(context) {
    // The depth is raised before the check and lowered again before raising, because a constructor
    // that throws never runs its destructor; this keeps Depth balanced. The first level past
    // kMaxStatementNesting is the one that fails.
    if (++m_context.Depth > kMaxStatementNesting) {
        --m_context.Depth;
        RaiseError(kErrSqlNestingTooDeep, "SQL statement is nested too deeply at line %d, column %d", at.line,
                   at.column);
    }
}

// The Level lives until the sub-SELECT is fully read and wrapped.
std::unique_ptr<IQDBSubquery> TQDBSQLParseContext::ParseSubquery(TQDBLexer& lexer) {
    Level level(*this, lexer.CurrentToken());
    // The sub-SELECT's own expressions collect their sub-SELECTs separately.
    std::vector<TQDBSQLSubquery*> outer = std::move(Parsed);
    Parsed.clear();
    std::unique_ptr<TQDBSQLCursorCommand> query;
    // The start position marks where the sub-SELECT's own tokens begin.
    const int32_t start = lexer.ReadPosition();
    try {
        query = ParseQuery(lexer, *this);
    } catch (...) {
        Parsed = std::move(outer);
        throw;
    }
    Parsed = std::move(outer);
    std::span<const TQDBToken> all = lexer.Tokens();
    // Copies every token from the start to the read position after ParseQuery, so a trailing ORDER
    // BY of the sub-SELECT is included.
    std::vector<TQDBToken> tokens(all.begin() + start, all.begin() + lexer.ReadPosition());
    return std::make_unique<TQDBSQLSubquery>(std::move(query), std::move(tokens), *this);
}

// ---- queries ---------------------------------------------------------------------------------

std::unique_ptr<TQDBSQLCursorCommand> ParseQuery(TQDBLexer& lexer, TQDBSQLParseContext& context) {
    TQDBQueryReader r(lexer);
    // The SELECT check runs past any opening parentheses before anything is consumed, so the error
    // points at the query's first token.
    if (!SelectAhead(lexer)) r.TokenExpected(kErrSqlSelectExpected, "SELECT");
    auto tree = ParseQueryTree(lexer, context);
    if (tree->Operator == TQDBQueryExprNode::Op::Leaf) {
        // "(SELECT ...) ORDER BY ..." orders the parenthesised SELECT.
        std::unique_ptr<TQDBSQLCursorCommand> single = std::move(tree->Leaf);
        // A SELECT reads its own trailing ORDER BY, so this reads only one that follows a closing
        // parenthesis, as in "(SELECT a FROM t) ORDER BY a"; when the SELECT already has one,
        // nothing more is read here.
        if (single->OrderBy.empty()) single->ParseOrderBy();
        return single;
    }
    std::vector<TQDBSQLCursorCommand*> leaves;
    Leaves(*tree, leaves);
    // Every leaf is checked, so an INTO anywhere in the tree raises 20272 before the TQDBSQLUnion
    // is built.
    for (TQDBSQLCursorCommand* leaf : leaves) {
        if (leaf->Into.Given) {
            RaiseError(kErrSqlUnionInto,
                       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
                       "union select ...) instead");
        }
    }
    auto query = std::make_unique<TQDBSQLUnion>(lexer, std::move(tree));
    // The ORDER BY read by the last SELECT belongs to the whole tree.
    TQDBSQLCursorCommand* last = leaves.back();
    if (!last->OrderBy.empty()) query->OrderBy = std::move(last->OrderBy);
    // Clearing after the move leaves the leaf with a known empty list.
    last->OrderBy.clear();
    // Reads an ORDER BY the last leaf could not take, such as one after a closing parenthesis.
    if (query->OrderBy.empty()) query->ParseOrderBy();
    return query;
}

TQDBSQLUnion::TQDBSQLUnion(TQDBLexer& lexer, std::unique_ptr<TQDBQueryExprNode> root)
    : TQDBSQLCursorCommand(lexer), Root(std::move(root)) {}

TQDBSQLUnion::~TQDBSQLUnion() = default;

// The names come from the leftmost leaf; the result is empty when the root operator uses
// CORRESPONDING, or when that leaf's own ColumnNames is empty.
std::vector<std::string> TQDBSQLUnion::ColumnNames() const {
    const TQDBQueryExprNode* node = Root.get();
    while (node->Operator != TQDBQueryExprNode::Op::Leaf) node = node->Left.get();
    if (node->Corresponding || Root->Corresponding) return {};
    return node->Leaf->ColumnNames();
}

// Without ORDER nothing is consumed; each sort specification is a 1-based position, a name or
// qualifier.name, with an optional ASC or DESC.
void TQDBSQLCursorCommand::ParseOrderBy() {
    if (!Kw(TQDBKeyword::Order)) return;
    Next();
    if (!Kw(TQDBKeyword::By)) TokenExpected(kErrSqlOrderBy, "BY");
    Next();
    do {
        // The loop ends on a comma without consuming it, so each later pass starts by skipping
        // that comma.
        if (Is(TQDBTokenKind::Comma)) Next();
        TQDBSortSpec spec;
        if (Is(TQDBTokenKind::Integer)) {
            // The text is clamped into 0..INT32_MAX: "3" gives position 3, "99999999999" gives
            // INT32_MAX, and 0 is rejected just after.
            spec.Position = static_cast<int32_t>(std::clamp<int64_t>(std::stoll(Cur().text), 0, INT32_MAX));
            if (spec.Position == 0) Found(kErrSqlSortSpec, "Sort specification expected");
            Next();
        } else if (AtName()) {
            spec.Name = NameText();
            Next();
            if (Is(TQDBTokenKind::Dot)) {
                Next();
                // In "t.a" the first name becomes the qualifier "t" and the second the name "a".
                spec.Qualifier = std::move(spec.Name);
                spec.Name = ReadName(kErrSqlSortField, "Field name expected");
            }
        } else {
            Found(kErrSqlSortSpec, "Sort specification expected");
        }
        // ASC is the default, so it only needs to be skipped.
        if (Kw(TQDBKeyword::Asc)) {
            Next();
        } else if (Kw(TQDBKeyword::Desc)) {
            spec.Descending = true;
            Next();
        }
        OrderBy.push_back(std::move(spec));
    } while (Is(TQDBTokenKind::Comma));
}

// ---- SELECT ----------------------------------------------------------------------------------

TQDBSQLSelect::TQDBSQLSelect(TQDBLexer& lexer, TQDBSQLParseContext& context) : TQDBSQLCursorCommand(lexer) {
    // Each SELECT counts one nesting level while it is being read.
    TQDBSQLParseContext::Level level(context, Cur());
    // The sub-SELECTs met from here on are this SELECT's; those of the
    // statement around it come back afterwards.
    struct Enclosing {
        TQDBSQLParseContext& context;
        std::vector<TQDBSQLSubquery*> saved;
        explicit Enclosing(TQDBSQLParseContext& c) : context(c), saved(std::move(c.Parsed)) {
            c.Parsed.clear();
        }
        ~Enclosing() {
            for (TQDBSQLSubquery* sub : context.Parsed) saved.push_back(sub);
            context.Parsed = std::move(saved);
        }
    } enclosing(context);
    Expect(TQDBKeyword::Select, kErrSqlSelectExpected);
    if (Kw(TQDBKeyword::All)) {
        Next();
    } else if (Kw(TQDBKeyword::Distinct)) {
        Distinct = true;
        Next();
    }
    // The clauses are read in fixed order: TOP, select list, INTO, then FROM.
    ParseTop();
    ParseSelectList(context);
    ParseInto();
    if (!Kw(TQDBKeyword::From)) TokenExpected(kErrSqlFromExpected, "FROM");
    Next();
    // At least one FROM item is required; further ones follow commas.
    From.push_back(ParseFromItem(context));
    while (Is(TQDBTokenKind::Comma)) {
        Next();
        From.push_back(ParseFromItem(context));
    }
    // Each condition gets the context as its sub-SELECT reader, so sub-SELECTs in WHERE and HAVING
    // are collected in context.Parsed along with those of the select list.
    auto condition = [&](std::unique_ptr<TQDBExpression>& target) {
        target = std::make_unique<TQDBExpression>();
        target->Subqueries = &context;
        target->DatabaseName = context.DatabaseName;
        target->ParseCondition(lexer);
    };
    if (Kw(TQDBKeyword::Where)) {
        Next();
        condition(Where);
    }
    if (Kw(TQDBKeyword::Group)) {
        Next();
        if (!Kw(TQDBKeyword::By)) TokenExpected(kErrSqlGroupBy, "BY");
        Next();
        ParseGroupBy();
    }
    if (Kw(TQDBKeyword::Having)) {
        Next();
        condition(Having);
    }
    // Adopts the sub-SELECTs of the select list, WHERE and HAVING; those of ON conditions were
    // already taken out by ParseFromItem.
    for (TQDBSQLSubquery* sub : context.Parsed) {
        sub->Adopt();
        Subqueries.push_back(sub);
    }
    // Cleared so that the Enclosing destructor restores only the enclosing statement's
    // sub-SELECTs.
    context.Parsed.clear();
    ParseOrderBy();
    // Naming comes last, after every item has been parsed.
    NameItems();
}

TQDBSQLSelect::~TQDBSQLSelect() = default;

// "TOP 10" sets TopCount to 10; "TOP 10, 5" also sets TopFirst to 5. A parameter counts only when
// it has a non-null value.
void TQDBSQLSelect::ParseTop() {
    if (!Kw(TQDBKeyword::Top)) return;
    Next();
    auto integer = [&](int code) -> int64_t {
        const TQDBToken& t = Cur();
        int64_t value = 0;
        if (t.kind == TQDBTokenKind::Integer) {
            value = std::stoll(t.text);
        } else if (t.kind == TQDBTokenKind::Parameter && t.value && !t.value->IsNull()) {
            value = t.value->AsLargeInt();
        } else {
            Found(code, "Integer expected");
        }
        Next();
        return value;
    };
    TopCount = integer(kErrSqlTopInteger);
    if (Is(TQDBTokenKind::Comma)) {
        Next();
        TopFirst = integer(kErrSqlTopSecondInteger);
    }
}

// A lone "*" leaves Items empty, which is what SelectsAll tests.
void TQDBSQLSelect::ParseSelectList(TQDBSQLParseContext& context) {
    if (Sym("*")) {
        Next();
        return;
    }
    if (AtEnd() || Kw(TQDBKeyword::From) || Kw(TQDBKeyword::Into))
        Found(kErrSqlFieldListExpected, "Field list expected");
    bool first = true;
    do {
        if (!first) {
            // The loop condition stops on the comma without consuming it, so every item after the
            // first consumes it here.
            Next();  // the comma
            if (AtEnd() || Kw(TQDBKeyword::From)) Found(kErrSqlFieldAfterComma, "Field name expected");
        }
        first = false;
        TQDBSelectItem item;
        // qualifier . *
        const int32_t start = Lexer().ReadPosition();
        if (AtName() && !Is(TQDBTokenKind::Keyword)) {
            std::string qualifier = NameText();
            Next();
            if (Is(TQDBTokenKind::Dot)) {
                Next();
                if (Sym("*")) {
                    Next();
                    item.AllFields = true;
                    item.Qualifier = std::move(qualifier);
                    Items.push_back(std::move(item));
                    // Inside do-while, continue goes to the comma test, so more items may follow a
                    // qualified star.
                    continue;
                }
            }
            Lexer().SetReadPosition(start);
        }
        if (Is(TQDBTokenKind::Comma) || AtEnd() || Kw(TQDBKeyword::From)) {
            Found(kErrSqlExpressionExpected, "Expression expected");
        }
        item.Expr = std::make_unique<TQDBExpression>();
        item.Expr->Subqueries = &context;
        item.Expr->DatabaseName = context.DatabaseName;
        item.Expr->ParseValue(Lexer());
        // After AS an alias is required; without AS a string, bracketed name or plain name right
        // after the value is taken as the alias.
        if (Kw(TQDBKeyword::As)) {
            Next();
            if (!(Is(TQDBTokenKind::String) || Is(TQDBTokenKind::BracketedName) || AtPlainName(false))) {
                Found(kErrSqlPseudonymExpected, "Field pseudonym expected");
            }
            item.Alias = NameText();
            Next();
        } else if (Is(TQDBTokenKind::String) || Is(TQDBTokenKind::BracketedName) || AtPlainName(false)) {
            item.Alias = NameText();
            Next();
        }
        Items.push_back(std::move(item));
    } while (Is(TQDBTokenKind::Comma));
}

// "INTO MEMORY IMMEDIATE db.t" sets InMemory, Immediate, DatabaseName "db" and TableName "t";
// IMMEDIATE is read only after MEMORY.
void TQDBSQLSelect::ParseInto() {
    if (!Kw(TQDBKeyword::Into)) return;
    Next();
    Into.Given = true;
    if (Kw(TQDBKeyword::Memory)) {
        Into.InMemory = true;
        Next();
        if (Kw(TQDBKeyword::Immediate)) {
            Into.Immediate = true;
            Next();
        }
    }
    Into.TableName = ReadName(kErrSqlIntoTableName, "Table name expected");
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        Into.DatabaseName = std::move(Into.TableName);
        Into.TableName = ReadName(kErrSqlIntoSecondName, "Table name expected");
    }
}

// With AS a plain name, string or parameter is accepted; without AS a plain name, or a parameter
// for which AtName holds.
void TQDBSQLSelect::ParseAlias(TQDBTableReference& ref) {
    if (Kw(TQDBKeyword::As)) {
        Next();
        if (!(AtPlainName(false) || Is(TQDBTokenKind::String) || Is(TQDBTokenKind::Parameter))) {
            Found(kErrSqlFromPseudonym, "Field pseudonym expected");
        }
        ref.Alias = NameText();
        Next();
    } else if (AtPlainName(false) || (Is(TQDBTokenKind::Parameter) && AtName())) {
        ref.Alias = NameText();
        Next();
    }
}

// Each FROM primary counts one nesting level, so parenthesised FROM items nest against the same
// limit as sub-SELECTs.
std::unique_ptr<TQDBTableReference> TQDBSQLSelect::ParseFromPrimary(TQDBSQLParseContext& context) {
    TQDBSQLParseContext::Level level(context, Cur());
    auto ref = std::make_unique<TQDBTableReference>();
    if (Is(TQDBTokenKind::OpenParen)) {
        // For a derived table ParseQuery reads the parentheses itself through ParsePrimary.
        if (SelectAhead(Lexer())) {
            ref->RefKind = TQDBTableReference::Kind::Derived;
            ref->Derived = ParseQuery(Lexer(), context);
            ParseAlias(*ref);
            return ref;
        }
        Next();
        std::unique_ptr<TQDBTableReference> inner;
        try {
            inner = ParseFromItem(context);
        } catch (const EQDBException&) {
            throw;
        }
        if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlFromItem, "Field name expected");
        Next();
        // The alias goes on the inner reference itself: "(a) x" is table a with alias x, and for
        // "(a JOIN b) x" it lands on the Join reference.
        ParseAlias(*inner);
        return inner;
    }
    if (AtEnd()) Found(kErrSqlTableName, "Table name expected");
    if (Kw(TQDBKeyword::Memory)) {
        ref->InMemory = true;
        Next();
    }
    // The first and second parts of a name report different error codes, offset from
    // kErrSqlTableName.
    ref->TableName = ReadName(kErrSqlTableName + 1, "Table name expected");
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        ref->DatabaseName = std::move(ref->TableName);
        ref->TableName = ReadName(kErrSqlTableName + 2, "Table name expected");
    }
    ParseAlias(*ref);
    // PASSWORD comes after the alias and must be a quoted string token.
    if (Kw(TQDBKeyword::Password)) {
        Next();
        if (!Is(TQDBTokenKind::String)) {
            Found(kErrSqlPasswordQuoted, "Quoted password expected (for PASSWORD \"passwordData\")");
        }
        ref->Password = Cur().text;
        Next();
    }
    return ref;
}

// Joins chain to the left: "a JOIN b LEFT JOIN c" becomes Join(Join(a, b), c) with type Left at
// the top.
std::unique_ptr<TQDBTableReference> TQDBSQLSelect::ParseFromItem(TQDBSQLParseContext& context) {
    auto left = ParseFromPrimary(context);
    for (;;) {
        // A bare JOIN keeps the defaults: an inner join that is not natural.
        TQDBJoinType type = TQDBJoinType::Inner;
        bool natural = false;
        bool joinWords = false;
        // Consumes one join word, notes that one was read, and requires the next token to be a
        // keyword, each word with its own error code.
        auto word = [&](int code) {
            Next();
            joinWords = true;
            if (!Is(TQDBTokenKind::Keyword)) UnexpectedToken(code);
        };
        if (Kw(TQDBKeyword::Cross)) {
            type = TQDBJoinType::Cross;
            word(kErrSqlJoinUnexpected);
        } else {
            if (Kw(TQDBKeyword::Natural)) {
                natural = true;
                word(kErrSqlJoinUnexpected + 1);
            }
            if (Kw(TQDBKeyword::Inner)) {
                word(kErrSqlJoinUnexpected + 2);
            } else if (Kw(TQDBKeyword::Left)) {
                type = TQDBJoinType::Left;
                word(kErrSqlJoinUnexpected + 3);
            } else if (Kw(TQDBKeyword::Right)) {
                type = TQDBJoinType::Right;
                word(kErrSqlJoinUnexpected + 4);
            } else if (Kw(TQDBKeyword::Full)) {
                type = TQDBJoinType::Full;
                word(kErrSqlJoinUnexpected + 5);
            }
            if (Kw(TQDBKeyword::Outer)) word(kErrSqlJoinUnexpected + 6);
        }
        // A FROM item ends at the first non-JOIN token, unless join words were already read: "a
        // LEFT OUTER WHERE" raises JOIN expected.
        if (!Kw(TQDBKeyword::Join)) {
            if (joinWords) TokenExpected(kErrSqlJoinExpected, "JOIN");
            return left;
        }
        Next();
        if (AtEnd()) Found(kErrSqlJoinTable, "Table name expected");
        auto join = std::make_unique<TQDBTableReference>();
        join->RefKind = TQDBTableReference::Kind::Join;
        join->JoinType = type;
        join->Natural = natural;
        join->Left = std::move(left);
        join->Right = ParseFromPrimary(context);
        if (Kw(TQDBKeyword::On)) {
            Next();
            // Sub-SELECTs of the ON condition are collected apart from the SELECT's own list and
            // kept in OnSubqueries; the enclosing list is restored afterwards.
            std::vector<TQDBSQLSubquery*> outer = std::move(context.Parsed);
            context.Parsed.clear();
            join->On = std::make_unique<TQDBExpression>();
            join->On->Subqueries = &context;
            join->On->DatabaseName = context.DatabaseName;
            join->On->ParseCondition(Lexer());
            for (TQDBSQLSubquery* sub : context.Parsed) {
                sub->Adopt();
                join->OnSubqueries.push_back(sub);
            }
            context.Parsed = std::move(outer);
        } else if (Kw(TQDBKeyword::Using)) {
            Next();
            if (!Is(TQDBTokenKind::OpenParen)) TokenExpected(kErrSqlUsingParen, "(");
            Next();
            join->Using.push_back(ReadName(kErrSqlSortField, "Field name expected"));
            while (Is(TQDBTokenKind::Comma)) {
                Next();
                join->Using.push_back(ReadName(kErrSqlSortField, "Field name expected"));
            }
            if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrSqlUsingParen, ")");
            Next();
        }
        // The finished join becomes the left operand of the next join.
        left = std::move(join);
    }
}

// Only names and qualifier.name are accepted; the three failure points use the codes code, code+1
// and code+2.
void TQDBSQLSelect::ParseGroupBy() {
    int code = kErrSqlGroupField;
    do {
        if (Is(TQDBTokenKind::Comma)) Next();
        if (!AtName()) {
            RaiseError(code, "Field name expected, but expression '%s...' found at line %d, column %d",
                       Cur().text, Cur().line, Cur().column);
        }
        TQDBSortSpec field;
        field.Name = NameText();
        Next();
        if (Is(TQDBTokenKind::Dot)) {
            Next();
            field.Qualifier = std::move(field.Name);
            if (!AtName()) {
                RaiseError(code + 1,
                           "Field name expected, but expression '%s...' found at line %d, column %d",
                           Cur().text, Cur().line, Cur().column);
            }
            field.Name = NameText();
            Next();
        }
        // A value after a name is rejected by its next token: "a + b" fails at "+", "f(x)" at "(".
        if (Is(TQDBTokenKind::OpenParen) || Sym("+") || Sym("-") || Sym("*") || Sym("/") || Sym("||")) {
            RaiseError(code + 2, "Field name expected, but expression '%s...' found at line %d, column %d",
                       field.Name, Cur().line, Cur().column);
        }
        GroupBy.push_back(std::move(field));
    } while (Is(TQDBTokenKind::Comma));
}

// An alias is used as given; a bare field takes the field's name, with _1, _2, ... added while
// SameName finds it among earlier names; other values are named EXPR1, EXPR2, ... For example
// "SELECT a, a, 1+2" gives "a", "a_1", "EXPR1".
void TQDBSQLSelect::NameItems() {
    std::vector<std::string> used;
    auto taken = [&](const std::string& name) {
        return std::any_of(used.begin(), used.end(), [&](const std::string& u) { return SameName(u, name); });
    };
    int unnamed = 0;
    for (TQDBSelectItem& item : Items) {
        // Qualified-star items get no name and are not added to the taken names.
        if (item.AllFields) continue;
        std::string name = item.Alias;
        if (name.empty()) {
            TQDBExprNode* root = item.Expr->Root();
            if (root && root->IsField()) {
                name = static_cast<TQDBExprNodeField*>(root)->Name();
                if (taken(name)) {
                    std::string base = name;
                    // If "a" and "a_1" are both taken, the next "a" becomes "a_2".
                    for (int n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
                }
            } else {
                // A computed value without alias is named after its place.
                do {
                    name = "EXPR" + std::to_string(++unnamed);
                } while (taken(name));
            }
        }
        item.Name = name;
        used.push_back(name);
    }
}

std::vector<std::string> TQDBSQLSelect::ColumnNames() const {
    std::vector<std::string> names;
    for (const TQDBSelectItem& item : Items) {
        // Any qualified star makes the whole list empty, as does a lone "*", which leaves Items
        // empty.
        if (item.AllFields) return {};
        names.push_back(item.Name);
    }
    return names;
}

}  // namespace qdb
