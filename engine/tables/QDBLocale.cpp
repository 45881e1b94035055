// The default locale is a function-local static: built on first use, under the
// language's guarantee that only one thread builds it.
#include "tables/QDBLocale.h"

namespace qdb {

TQDBLocale::TQDBLocale(std::string_view localeName) : m_formats(localeName) {}

const TQDBLocale& TQDBLocale::Default() {
    static const TQDBLocale instance{std::string_view()};
    return instance;
}

}  // namespace qdb
