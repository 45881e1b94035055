// The parameter list and its lookup by name.
#include "query/QDBSQLParams.h"

#include <utility>

namespace qdb {

namespace {

char FoldAscii(char c) {
    // Only ASCII a–z are folded. Other bytes, including UTF-8 multibyte sequences, must match
    // exactly.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    // Names of different lengths never match, so "P" and "P1" differ.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

TQDBSQLParam& TQDBSQLParams::Add(std::string name, TQDBVariant value) {
    m_items.push_back(TQDBSQLParam{std::move(name), std::move(value)});
    // The returned reference can be invalidated by a later push_back that reallocates.
    return m_items.back();
}

const TQDBSQLParam* TQDBSQLParams::Find(std::string_view name) const {
    for (const TQDBSQLParam& p : m_items) {
        if (SameName(p.name, name)) return &p;
    }
    return nullptr;
}

TQDBSQLParam* TQDBSQLParams::Find(std::string_view name) {
    // Casting away const is sound here because this overload is only reached through a non-const
    // object.
    return const_cast<TQDBSQLParam*>(std::as_const(*this).Find(name));
}

}  // namespace qdb
