// ICU collators stand behind the comparison: a tertiary-strength collator for
// the normal string sort and a secondary-strength clone for ignore-case. Both
// are built once per TQDBCollation; ICU collators are safe for concurrent
// const use.
#include "tables/QDBCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

struct TQDBCollation::Impl {
    icu::Locale locale;
    bool root = false;  // the root locale: ASCII upper-cases as plain ASCII
    std::unique_ptr<icu::Collator> sort;
    std::unique_ptr<icu::Collator> noCase;
};

namespace {

int ToSign(UCollationResult r) {
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void CheckStatus(UErrorCode status) {
    if (U_FAILURE(status))
        RaiseError(kErrUnknownReturnCode, "Unknown return code: %d", static_cast<int>(status));
}

icu::Locale MakeLocale(std::string_view name) {
    if (name.empty()) return icu::Locale::getDefault();
    return icu::Locale(std::string(name).c_str());
}

}  // namespace

TQDBCollation::TQDBCollation(std::string_view localeName) : m_impl(std::make_unique<Impl>()) {
    m_impl->locale = MakeLocale(localeName);
    m_impl->root = localeName == "root";
    UErrorCode status = U_ZERO_ERROR;
    m_impl->sort.reset(icu::Collator::createInstance(m_impl->locale, status));
    CheckStatus(status);
    m_impl->sort->setStrength(icu::Collator::TERTIARY);
    m_impl->noCase.reset(m_impl->sort->clone());
    if (!m_impl->noCase) CheckStatus(U_MEMORY_ALLOCATION_ERROR);
    m_impl->noCase->setStrength(icu::Collator::SECONDARY);
}

TQDBCollation::~TQDBCollation() = default;

const TQDBCollation& TQDBCollation::Stored() {
    static const TQDBCollation instance{"root"};
    return instance;
}

int TQDBCollation::CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase,
                               int32_t charCount) const {
    if (charCount >= 0) {
        a = a.substr(0, static_cast<size_t>(charCount));
        b = b.substr(0, static_cast<size_t>(charCount));
    }
    const icu::Collator& c = ignoreCase ? *m_impl->noCase : *m_impl->sort;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        c.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    CheckStatus(status);
    return ToSign(r);
}

int TQDBCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase,
                               int32_t charCount) const {
    if (charCount >= 0) {
        a = a.substr(0, static_cast<size_t>(charCount));
        b = b.substr(0, static_cast<size_t>(charCount));
    }
    const icu::Collator& c = ignoreCase ? *m_impl->noCase : *m_impl->sort;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        c.compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
    CheckStatus(status);
    return ToSign(r);
}

std::string TQDBCollation::UpperCase(std::string_view text) const {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(m_impl->locale);
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool TQDBCollation::SameText(std::string_view a, std::string_view b) const {
    if (a == b) return true;
    // Plain ASCII texts (the usual names) upper-case letter by letter under
    // any locale but a few whose dotted and dotless i differ; the stored
    // collation's root locale is not one of them.
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (m_impl->root && ascii(a) && ascii(b)) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                  [&](char x, char y) { return upper(x) == upper(y); });
    }
    return UpperCase(a) == UpperCase(b);
}

}  // namespace qdb
