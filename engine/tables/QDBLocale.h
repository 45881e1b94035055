// The locale the engine formats values in, with the collation it compares
// them by. The text formats follow the locale; the collation is the engine's
// fixed one (TQDBCollation::Stored()) whatever the locale, because what is
// compared ends up in stored index order and constraint decisions. Part of
// the tables layer; calls ICU through TQDBCollation and TQDBLocaleFormats.
//
// Default() is the process's default locale (the ICU default, which follows
// the environment unless the program sets it). It is made once, on first use,
// and lives until the process ends; making it is thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "tables/QDBCollation.h"
#include "tables/QDBLocaleFormats.h"

namespace qdb {

class TQDBLocale {
public:
    // localeName: an ICU locale identifier; empty for the process's default.
    explicit TQDBLocale(std::string_view localeName);
    TQDBLocale(const TQDBLocale&) = delete;
    TQDBLocale& operator=(const TQDBLocale&) = delete;

    static const TQDBLocale& Default();

    const TQDBCollation& Collation() const { return TQDBCollation::Stored(); }
    const TQDBLocaleFormats& Formats() const { return m_formats; }

private:
    TQDBLocaleFormats m_formats;
};

}  // namespace qdb
