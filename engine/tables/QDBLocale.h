// The locale the engine compares and formats values in: its string collation
// and its text formats together. Part of the tables layer; calls ICU through
// TQDBCollation and TQDBLocaleFormats.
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

    const TQDBCollation& Collation() const { return m_collation; }
    const TQDBLocaleFormats& Formats() const { return m_formats; }

private:
    TQDBCollation m_collation;
    TQDBLocaleFormats m_formats;
};

}  // namespace qdb
