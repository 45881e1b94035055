// The SQL lexer: one left-to-right pass over the text, no recursion, every
// read checked against the end of the text.
//
// The pass keeps one word under construction. A word grows until something
// ends it: a blank, ";", a quote or bracket, a comment, or one of the symbol
// characters ( ) , / * : ? | < > = + - and "." -- except that a number goes
// on over "." and over a sign right after its exponent letter. When a word
// ends it becomes a parameter (":name"), a number (it began with a digit, or
// with a "." followed by a digit), a keyword or a plain word. The symbol
// characters themselves become tokens at once, except ":", which begins a
// parameter word. Quoted forms are read whole by ReadQuoted.
#include "query/QDBLexer.h"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Both start at 1. Column counts characters, not bytes.
struct TextPosition {
    int32_t line = 1;
    int32_t column = 1;
};

// Only these four separate words; other control characters become part of a word.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsExponent(char c) {
    return c == 'E' || c == 'e';
}

// Characters that end a word and stand for themselves ("." continues a
// number, which the caller checks first).
bool EndsWord(char c) {
    // Any byte not listed here, and not handled earlier in Run (blanks, ";", quotes, comment
    // starts), keeps a word growing.
    constexpr std::string_view kSymbols = "><=(),/*:?|+-.";
    return c != '\0' && kSymbols.find(c) != std::string_view::npos;
}

bool OpensQuote(char c) {
    return c == '\'' || c == '"' || c == '[' || c == '`';
}

// A UTF-8 continuation byte: part of the character before it.
bool IsContinuationByte(char c) {
    // A byte of the form 10xxxxxx. Advance does not count these, so a multi-byte character moves
    // the column by one.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Saturates at the int32 maximum instead of wrapping, so positions in very long texts stay
// positive.
void Increment(int32_t& counter) {
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

}  // namespace

// Fills a lexer's statements from its text.
class TQDBTokenizer {
public:
    // m_text views the lexer's own text, and tokens go straight into the lexer's statement list.
    TQDBTokenizer(TQDBLexer& lexer, const TQDBSQLParams* params)
        : m_lexer(lexer), m_text(lexer.m_text), m_params(params) {}

    void Run();

private:
    // Peek gives '\0' past the end, so look-ahead tests such as Peek(1) == '*' need no separate
    // end check.
    bool AtEnd(size_t offset = 0) const { return m_pos + offset >= m_text.size(); }
    char Peek(size_t offset = 0) const { return AtEnd(offset) ? '\0' : m_text[m_pos + offset]; }
    // Consumes one byte, keeping the line and column of the next one.
    void Advance();

    void StartWord(bool isNumber);
    void FinishWord();
    void Emit(TQDBToken token);
    void EmitSymbol(TQDBTokenKind kind, size_t length);
    void EndStatement();

    void SkipLineComment();
    void SkipBlockComment();
    // Reads a quoted string, bracketed or back-quoted name, or a quoted
    // parameter name (when parameter is set, m_pos is on the ":").
    void ReadQuoted(bool parameter);
    void SetParameter(TQDBToken& token, const std::string& name, bool positional);
    [[noreturn]] void RaiseInvalidNumericSymbol();

    TQDBLexer& m_lexer;
    std::string_view m_text;
    const TQDBSQLParams* m_params;

    size_t m_pos = 0;
    TextPosition m_at;  // position of m_text[m_pos]

    bool m_inWord = false;
    bool m_wordIsNumber = false;
    std::string m_word;
    TextPosition m_wordStart;

    // Set once the current statement has a token and cleared by EndStatement, so an empty
    // statement such as ";;" adds no Statement entry.
    bool m_statementOpen = false;
    // Bracket depth. EndStatement raises unless it is zero, so every statement starts at depth
    // zero.
    int64_t m_depth = 0;
    // Positions of the latest "(" and ")", quoted in the unbalanced-bracket messages.
    TextPosition m_lastOpen;
    TextPosition m_lastClose;
    // Counts "?" over the whole text, so the second "?" is Param2 even when a ";" comes between
    // them.
    int32_t m_positionalCount = 0;
};

// '\r' moves neither line nor column, so CRLF counts as a single line break.
void TQDBTokenizer::Advance() {
    const char c = m_text[m_pos++];
    if (c == '\n') {
        Increment(m_at.line);
        m_at.column = 1;
    } else if (c != '\r' && !IsContinuationByte(c)) {
        Increment(m_at.column);
    }
}

void TQDBTokenizer::Run() {
    while (!AtEnd()) {
        const char c = Peek();
        if (c == ';') {
            FinishWord();
            EndStatement();
            Advance();
            continue;
        }
        if (IsBlank(c)) {
            FinishWord();
            Advance();
            continue;
        }
        if (c == '-' && Peek(1) == '-') {
            FinishWord();
            SkipLineComment();
            continue;
        }
        if (c == '/' && Peek(1) == '*') {
            FinishWord();
            SkipBlockComment();
            continue;
        }
        if (OpensQuote(c)) {
            FinishWord();
            ReadQuoted(false);
            continue;
        }
        // A ":" followed by a quote or "[" names a parameter whose name is quoted.
        if (c == ':' && (Peek(1) == '\'' || Peek(1) == '"' || Peek(1) == '[')) {
            FinishWord();
            ReadQuoted(true);
            continue;
        }
        if (m_inWord) {
            if (m_wordIsNumber) {
                // In a number, a sign continues it only right after an exponent letter. "1e-5"
                // stays one token, while "3-4" ends at "-" and gives 3, "-" and 4.
                const bool signAfterExponent = (c == '+' || c == '-') && IsExponent(m_word.back());
                if (IsDigit(c) || c == '.' || IsExponent(c) || signAfterExponent) {
                    m_word += c;
                    Advance();
                    continue;
                }
                // A number followed directly by a byte that neither continues it nor ends words is
                // an error, as in "12abc".
                if (!EndsWord(c)) RaiseInvalidNumericSymbol();
            } else if (!EndsWord(c)) {
                m_word += c;
                Advance();
                continue;
            }
            // Reached only when c ends the open word. The switch then handles c itself.
            FinishWord();
        }
        // No word is open here: c starts a token of its own or a new word.
        switch (c) {
            case '(':
                m_depth++;
                m_lastOpen = m_at;
                EmitSymbol(TQDBTokenKind::OpenParen, 1);
                break;
            case ')':
                m_depth--;
                m_lastClose = m_at;
                EmitSymbol(TQDBTokenKind::CloseParen, 1);
                break;
            case ',':
                EmitSymbol(TQDBTokenKind::Comma, 1);
                break;
            case '.':
                // ".5" starts a number; "t.col" gives a Dot between two words.
                if (IsDigit(Peek(1))) {
                    StartWord(true);
                } else {
                    EmitSymbol(TQDBTokenKind::Dot, 1);
                }
                break;
            case '<':
                // "<=" and "<>" become one two-character word token; ">=" and "||" are read the
                // same way below.
                EmitSymbol(TQDBTokenKind::Word, (Peek(1) == '=' || Peek(1) == '>') ? 2 : 1);
                break;
            case '>':
                EmitSymbol(TQDBTokenKind::Word, Peek(1) == '=' ? 2 : 1);
                break;
            case '|':
                EmitSymbol(TQDBTokenKind::Word, Peek(1) == '|' ? 2 : 1);
                break;
            // The position is taken before Advance moves past the "?", so the token points at it.
            case '?': {
                TQDBToken token;
                token.kind = TQDBTokenKind::Parameter;
                token.line = m_at.line;
                token.column = m_at.column;
                Advance();
                SetParameter(token, std::string(), true);
                Emit(std::move(token));
                break;
            }
            case ':':
                // The word keeps its ":" and runs to the next word end. FinishWord then turns it
                // into a named parameter.
                StartWord(false);
                break;
            case '=':
            case '/':
            case '*':
            case '+':
            case '-':
                EmitSymbol(TQDBTokenKind::Word, 1);
                break;
            default:
                StartWord(IsDigit(c));
                break;
        }
    }
    // The last word and statement have no ";" to close them, so they are closed here. The position
    // after the text becomes the end-of-text token.
    FinishWord();
    EndStatement();
    m_lexer.m_endOfText.line = m_at.line;
    m_lexer.m_endOfText.column = m_at.column;
}

// The caller has m_pos on the first character, which becomes the word's first character.
void TQDBTokenizer::StartWord(bool isNumber) {
    m_inWord = true;
    m_wordIsNumber = isNumber;
    m_wordStart = m_at;
    m_word.assign(1, Peek());
    Advance();
}

void TQDBTokenizer::FinishWord() {
    if (!m_inWord) return;
    m_inWord = false;
    TQDBToken token;
    token.line = m_wordStart.line;
    token.column = m_wordStart.column;
    // A word starting with ":" is a named parameter; its name is the rest of the word.
    if (m_word[0] == ':') {
        token.kind = TQDBTokenKind::Parameter;
        SetParameter(token, m_word.substr(1), false);
    } else if (m_wordIsNumber) {
        token.kind =
            m_word.find_first_of(".Ee") == std::string::npos ? TQDBTokenKind::Integer : TQDBTokenKind::Float;
        token.text = std::move(m_word);
    } else {
        token.keyword = FindKeyword(m_word);
        token.kind = token.keyword == TQDBKeyword::None ? TQDBTokenKind::Word : TQDBTokenKind::Keyword;
        token.text = std::move(m_word);
    }
    m_word.clear();
    Emit(std::move(token));
}

void TQDBTokenizer::Emit(TQDBToken token) {
    // The first token after a ";", or at the start of the text, opens a new statement.
    if (!m_statementOpen) {
        m_lexer.m_statements.emplace_back();
        m_statementOpen = true;
    }
    m_lexer.m_statements.back().tokens.push_back(std::move(token));
}

void TQDBTokenizer::EmitSymbol(TQDBTokenKind kind, size_t length) {
    TQDBToken token;
    token.kind = kind;
    // The text is copied from the source before Advance moves past it.
    token.text.assign(m_text.substr(m_pos, length));
    token.line = m_at.line;
    token.column = m_at.column;
    for (size_t i = 0; i < length; ++i) Advance();
    Emit(std::move(token));
}

// Called at each ";" (m_pos on it) and at the end of the text.
void TQDBTokenizer::EndStatement() {
    // Brackets must balance within each statement. "(a;" raises at the ";" quoting the last "(",
    // and a ")" with no "(" quotes the last ")".
    if (m_depth > 0) {
        RaiseError(kErrLexMissingCloseParen, "Missing symbol ')' at line %d, column %d", m_lastOpen.line,
                   m_lastOpen.column);
    }
    if (m_depth < 0) {
        RaiseError(kErrLexUnexpectedCloseParen, "Unexpected symbol ')' found at line %d, column %d",
                   m_lastClose.line, m_lastClose.column);
    }
    if (!m_statementOpen) return;
    // The end token sits at the ";" or at the end of the text, which gives a position to report
    // after the last token.
    TQDBToken& end = m_lexer.m_statements.back().end;
    end.line = m_at.line;
    end.column = m_at.column;
    m_statementOpen = false;
}

// The "\n" is left for Run, which counts the line.
void TQDBTokenizer::SkipLineComment() {
    while (!AtEnd() && Peek() != '\n') Advance();
}

void TQDBTokenizer::SkipBlockComment() {
    Advance();  // "/"
    Advance();  // "*"
    while (!AtEnd()) {
        if (Peek() == '*' && Peek(1) == '/') {
            Advance();
            Advance();
            return;
        }
        Advance();
    }
}

// A doubled closing character stands for one: 'it''s' reads as it's, and [a]]b] as a]b. Only
// back-quoted text also takes backslash escapes, which keep the next byte whatever it is.
void TQDBTokenizer::ReadQuoted(bool parameter) {
    const TextPosition start = m_at;
    if (parameter) Advance();  // ":"
    const char open = Peek();
    const char close = open == '[' ? ']' : open;
    const bool backslashEscapes = open == '`';
    Advance();

    std::string content;
    for (;;) {
        if (AtEnd()) {
            RaiseError(kErrLexUnterminatedString, "Unterminated string at line %d, column %d", start.line,
                       start.column);
        }
        const char c = Peek();
        if (c == close) {
            Advance();
            if (AtEnd() || Peek() != close) break;
            content += close;
            Advance();
        } else if (backslashEscapes && c == '\\') {
            Advance();
            // With the text used up, the next pass of the loop raises the unterminated-string
            // error.
            if (AtEnd()) continue;  // reported as unterminated above
            content += Peek();
            Advance();
        } else {
            content += c;
            Advance();
        }
    }

    TQDBToken token;
    token.line = start.line;
    token.column = start.column;
    if (parameter) {
        token.kind = TQDBTokenKind::Parameter;
        SetParameter(token, content, false);
    } else {
        // "[...]" gives a BracketedName, "`...`" gives a Word marked backQuoted, and single or
        // double quotes give a String.
        token.kind = open == '['   ? TQDBTokenKind::BracketedName
                     : open == '`' ? TQDBTokenKind::Word
                                   : TQDBTokenKind::String;
        token.backQuoted = open == '`';
        token.text = std::move(content);
    }
    Emit(std::move(token));
}

// Positional parameters are named Param1, Param2, and so on, and are matched by position; named
// parameters are looked up by name. Raises when there is no params list, when no entry is found,
// or when the entry's value has type None.
void TQDBTokenizer::SetParameter(TQDBToken& token, const std::string& name, bool positional) {
    const TQDBSQLParam* entry = nullptr;
    if (positional) {
        Increment(m_positionalCount);
        token.text = "Param" + std::to_string(m_positionalCount);
        if (m_params != nullptr && m_positionalCount <= m_params->Count()) {
            entry = &(*m_params)[m_positionalCount - 1];
        }
    } else {
        token.text = name;
        if (m_params != nullptr) entry = m_params->Find(name);
    }
    if (entry == nullptr) RaiseError(kErrLexParamNotFound, "Value for parameter '%s' not found", token.text);
    if (entry->value.Type() == TQDBStorageType::None) {
        RaiseError(kErrLexParamUnknownType, "Parameter \"%s\" is of an unknown data type", token.text);
    }
    token.value = entry->value;
}

void TQDBTokenizer::RaiseInvalidNumericSymbol() {
    // The whole UTF-8 character, so that the message never holds half of one.
    size_t length = 1;
    while (!AtEnd(length) && IsContinuationByte(Peek(length))) ++length;
    RaiseError(kErrLexInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
               std::string(m_text.substr(m_pos, length)), m_at.line, m_at.column);
}

// ---------------------------------------------------------------------------

TQDBLexer::TQDBLexer(std::string_view text, const TQDBSQLParams* params) : m_text(text) {
    // The whole text is tokenized at once. Reading starts at the first statement, if there is one.
    TQDBTokenizer(*this, params).Run();
    if (!m_statements.empty()) m_current = 0;
}

TQDBLexer::Statement* TQDBLexer::CurrentStatement() {
    return m_current < 0 ? nullptr : &m_statements[static_cast<size_t>(m_current)];
}

const TQDBLexer::Statement* TQDBLexer::CurrentStatement() const {
    return m_current < 0 ? nullptr : &m_statements[static_cast<size_t>(m_current)];
}

bool TQDBLexer::NextStatement() {
    // Stays on the last statement when there is no next one.
    if (m_current + 1 >= StatementCount()) return false;
    ++m_current;
    return true;
}

const TQDBToken& TQDBLexer::CurrentToken() const {
    const Statement* s = CurrentStatement();
    if (s == nullptr) return m_endOfText;
    const auto position = static_cast<size_t>(s->readPosition);
    // Past the last token the statement's end token is returned; with no statement, the
    // end-of-text token is returned.
    return position < s->tokens.size() ? s->tokens[position] : s->end;
}

bool TQDBLexer::NextToken() {
    Statement* s = CurrentStatement();
    if (s == nullptr) return false;
    const auto count = static_cast<int32_t>(s->tokens.size());
    // readPosition stops at the token count. The result tells whether a token is left at the new
    // position.
    if (s->readPosition < count) ++s->readPosition;
    return s->readPosition < count;
}

int32_t TQDBLexer::ReadPosition() const {
    const Statement* s = CurrentStatement();
    return s == nullptr ? 0 : s->readPosition;
}

void TQDBLexer::SetReadPosition(int32_t position) {
    Statement* s = CurrentStatement();
    const auto count = s == nullptr ? 0 : static_cast<int32_t>(s->tokens.size());
    // The token count itself is valid and means past the last token. With no current statement,
    // only 0 is accepted.
    if (position < 0 || position > count)
        RaiseError(kErrLexInvalidTokenPosition, "Invalid token position %d", position);
    if (s != nullptr) s->readPosition = position;
}

std::span<const TQDBToken> TQDBLexer::Tokens() const {
    const Statement* s = CurrentStatement();
    return s == nullptr ? std::span<const TQDBToken>() : std::span<const TQDBToken>(s->tokens);
}

void TQDBLexer::AppendToken(TQDBToken token) {
    // With no statement yet, appending creates one and makes it current.
    if (m_current < 0) StartNewStatement();
    Statement& s = *CurrentStatement();
    // The statement's end moves to each appended token's position.
    s.end.line = token.line;
    s.end.column = token.column;
    s.tokens.push_back(std::move(token));
}

void TQDBLexer::StartNewStatement() {
    m_statements.emplace_back();
    // The new statement becomes the current one.
    m_current = StatementCount() - 1;
}

}  // namespace qdb
