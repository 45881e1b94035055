// String comparison: one collation with string-sort ordering, and an
// ignore-case variant that compares at secondary strength (letters and
// accents count, letter case does not). Also the upper-case comparison used
// for object names. Part of the tables layer; calls the store layer
// (exception) and ICU.
//
// Stored() is the collation of everything the engine keeps or decides on:
// index order, unique checks, constraints and expression comparisons. It is
// the root collation, the same on every machine whatever the locale of the
// process, so that a database file written under one locale holds B-trees
// that are in order for a process under any other. A collation for a named
// locale serves lists shown to a person.
//
// Thread safety: a TQDBCollation is immutable after construction; every
// operation is const and may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qdb {

class TQDBCollation {
public:
    // localeName: an ICU locale identifier ("en_US", "de_DE"); empty for the
    // process's default locale. Raises "Unknown return code: %d" when no
    // collation can be opened for it.
    explicit TQDBCollation(std::string_view localeName);
    ~TQDBCollation();
    TQDBCollation(const TQDBCollation&) = delete;
    // The engine's fixed collation (root), made once; thread-safe.
    static const TQDBCollation& Stored();

    TQDBCollation& operator=(const TQDBCollation&) = delete;

    // Compare two UTF-8 strings; result -1, 0 or 1. charCount < 0 compares the
    // whole strings, otherwise at most charCount bytes of each. Ill-formed
    // UTF-8 compares as replacement characters.
    int CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase, int32_t charCount = -1) const;
    // The same over UTF-16; charCount counts code units.
    int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase,
                    int32_t charCount = -1) const;

    // Upper-case form of a UTF-8 text under this locale.
    std::string UpperCase(std::string_view text) const;
    // True when both texts are equal after upper-casing under this locale.
    bool SameText(std::string_view a, std::string_view b) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qdb
