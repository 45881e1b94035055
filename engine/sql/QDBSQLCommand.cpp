// Token reading and messages shared by the statement parsers, and the
// plain statement host over one engine session.
#include "sql/QDBSQLCommand.h"

#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "store/QDBExcept.h"

namespace qdb {

// ---- hosts ---------------------------------------------------------------------------------

std::unique_ptr<TQDBLocalSession> IQDBSQLHost::OpenExternal(const std::string& fileName,
                                                            const std::string& password) {
    // The caller owns the returned session. It uses the file name as both its database name and
    // its file name, copies the open options of the host's own session and is marked connected
    // here rather than through a separate connect step.
    auto session = std::make_unique<TQDBLocalSession>();
    session->DatabaseName = fileName;
    session->DatabaseFileName = fileName;
    session->Password = TQDBPassword{password, 0};
    session->OpenOptions = Session().OpenOptions;
    session->SetConnected(true);
    return session;
}

void TQDBSQLSessionHost::StartTransaction() {
    // A second start is refused with kErrSqlInTransaction before the session is asked, so the
    // transaction already running stays as it is.
    if (m_session.InTransaction()) RaiseError(kErrSqlInTransaction, "Database already in transaction");
    m_session.StartTransaction();
}

// ---- tokens --------------------------------------------------------------------------------

bool TQDBSQLCommand::AtName() const {
    const TQDBToken& t = Cur();
    // The cast to unsigned char keeps isalpha defined for bytes above 0x7F. Those bytes may also
    // start a name, so "_id" and a non-ASCII word pass while "+" or "<=" do not. A back-quoted
    // word always passes.
    switch (t.kind) {
        case TQDBTokenKind::Word:
            // Operator symbols are words too, but never names.
            return t.backQuoted ||
                   (!t.text.empty() && (std::isalpha(static_cast<unsigned char>(t.text[0])) ||
                                        t.text[0] == '_' || static_cast<unsigned char>(t.text[0]) >= 0x80));
        case TQDBTokenKind::String:
        case TQDBTokenKind::BracketedName:
        case TQDBTokenKind::Keyword:
            return true;
        case TQDBTokenKind::Parameter:
            // A parameter is a name only when it is bound to a non-null value; NameText then reads
            // that value.
            return t.value && !t.value->IsNull();
        default:
            return false;
    }
}

bool TQDBSQLCommand::AtPlainName(bool withKeywords) const {
    const TQDBToken& t = Cur();
    // Strings and parameters are names for AtName but not here: only words, bracketed names and,
    // where the caller allows, keywords.
    if (t.kind == TQDBTokenKind::Keyword) return withKeywords;
    if (t.kind == TQDBTokenKind::BracketedName) return true;
    return t.kind == TQDBTokenKind::Word && AtName();
}

std::string TQDBSQLCommand::NameText() const {
    const TQDBToken& t = Cur();
    // A parameter gives the text of its bound value, so one statement can name different tables
    // from run to run.
    if (t.kind == TQDBTokenKind::Parameter && t.value) return t.value->AsAnsiString();
    return t.text;
}

std::string TQDBSQLCommand::ReadName(int code, std::string_view what) {
    // Found never returns, so the name is read only when the current token is one, and Next
    // consumes it.
    if (!AtName()) Found(code, what);
    std::string name = NameText();
    Next();
    return name;
}

void TQDBSQLCommand::Found(int code, std::string_view text) const {
    RaiseError(code, std::string(text) + ", but '%s' found at line %d, column %d", Cur().text, Cur().line,
               Cur().column);
}

void TQDBSQLCommand::TokenExpected(int code, std::string_view expected) const {
    RaiseError(code, "Token '%s' expected, but '%s' found at line %d, column %d", std::string(expected),
               Cur().text, Cur().line, Cur().column);
}

void TQDBSQLCommand::UnexpectedToken(int code) const {
    RaiseError(code, "Unexpected token '%s' found at line %d, column %d", Cur().text, Cur().line,
               Cur().column);
}

void TQDBSQLCommand::UnexpectedEnd(int code) const {
    RaiseError(code, "Unexpected end of SQL command found at line %d, column %d", Cur().line, Cur().column);
}

void TQDBSQLCommand::Expect(TQDBKeyword keyword, int code) {
    // TokenExpected throws, so the keyword is consumed only when it matched.
    if (!Kw(keyword)) TokenExpected(code, KeywordName(keyword));
    Next();
}

void TQDBSQLCommand::ExpectOpen(int code, std::string_view what) {
    if (!Is(TQDBTokenKind::OpenParen)) Found(code, what);
    Next();
}

void TQDBSQLCommand::ExpectClose(int code, std::string_view what) {
    if (!Is(TQDBTokenKind::CloseParen)) Found(code, what);
    Next();
}

}  // namespace qdb
