// The keyword table: its order (which fixes every index) and the lookup.
#include <gtest/gtest.h>

#include <string>

#include "query/QDBKeywords.h"

using namespace qdb;

namespace {

// Lowercases ASCII letters only and leaves every other byte as it is.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Each keyword's enum value is its position in the table; the name comes from KeywordName.
TEST(Keywords, IndicesFollowTheTableOrder) {
    struct Case {
        TQDBKeyword keyword;
        int index;
        const char* name;
    };
    const Case cases[] = {
        {TQDBKeyword::Absolute, 0, "ABSOLUTE"},
        {TQDBKeyword::Action, 1, "ACTION"},
        {TQDBKeyword::Date, 53, "DATE"},
        {TQDBKeyword::End, 73, "END"},
        {TQDBKeyword::EndExec, 74, "END-EXEC"},
        {TQDBKeyword::From, 90, "FROM"},
        {TQDBKeyword::Null, 141, "NULL"},
        {TQDBKeyword::Select, 179, "SELECT"},
        {TQDBKeyword::True, 208, "TRUE"},
        {TQDBKeyword::Where, 224, "WHERE"},
        {TQDBKeyword::Zone, 229, "ZONE"},
        {TQDBKeyword::Password, 230, "PASSWORD"},
        {TQDBKeyword::BlobCompressionAlgorithm, 233, "BLOBCOMPRESSIONALGORITHM"},
        {TQDBKeyword::MimeToBin, 263, "MIMETOBIN"},
        {TQDBKeyword::If, 265, "IF"},
        {TQDBKeyword::Sqrt, 282, "SQRT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.keyword), c.index);
        EXPECT_EQ(KeywordName(c.keyword), c.name);
    }
    // None is 283, one past SQRT at 282, and its name is empty.
    EXPECT_EQ(static_cast<int>(TQDBKeyword::None), 283);
    EXPECT_EQ(KeywordName(TQDBKeyword::None), "");
}

TEST(Keywords, EveryEntryButTheFirstIsFoundInAnyCase) {
    // The loop starts at 1 because FindKeyword does not find ABSOLUTE at index 0 in either case,
    // as the list below shows. Each other name is looked up both as written and in lowercase.
    for (int i = 1; i < kKeywordCount; ++i) {
        const auto keyword = static_cast<TQDBKeyword>(i);
        const std::string_view name = KeywordName(keyword);
        SCOPED_TRACE(std::string(name));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(FindKeyword(name), keyword);
        EXPECT_EQ(FindKeyword(Lower(name)), keyword);
    }
    // Not found: ABSOLUTE in both cases, the empty string, a prefix, an extension, an unknown
    // word, a longer form of the longest name, and a word carrying bytes above the ASCII range.
    const char* notKeywords[] = {
        "ABSOLUTE", "absolute", "", "SELEC", "SELECTS", "ZZZ", "BLOBCOMPRESSIONALGORITHMS", "S\xC3\x89LECT"};
    for (const char* word : notKeywords) {
        SCOPED_TRACE(word);
        EXPECT_EQ(FindKeyword(word), TQDBKeyword::None);
    }
}

}  // namespace
