// Pins the process's default locale to en_US before any test of this binary
// runs, as the tables tests do, so that collation (case-insensitive searches
// among them) never depends on the machine the tests run on.
#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace {

class LocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
};

const auto* const kLocaleEnvironment = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

}  // namespace
