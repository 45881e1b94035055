/*
 * Tests the engine's error messages and its CRC-32 routine. RaiseError formats a printf-like
 * message from its arguments, appends " - Native error: " and the code, and throws EQDBException.
 * Malformed argument lists keep the raw format text and add a fixed notice instead. The CRC tests
 * compare against known answers, against a continued CRC over split input, and against the
 * table-driven reference at each folding width.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/QDBCrc32.h"
#include "store/QDBExcept.h"

using namespace qdb;

TEST(EQDBException, MessageCarriesNativeCode) {
    try {
        // RaiseError is expected to throw every time, so FAIL is reached only if it returns.
        RaiseError(30445, "Cannot open database because incorrect password");
        FAIL();
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), 30445);
        EXPECT_EQ(e.Message(), "Cannot open database because incorrect password - Native error: 30445");
    }
    try {
        RaiseError(10471, "Invalid PageNo = %d", -1);
        FAIL();
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.Message(), "Invalid PageNo = -1 - Native error: 10471");
    }
    try {
        // A C string and a std::string can both fill a %s.
        RaiseError(10470, "Invalid file format. Found signature: '%s', expected: '%s'", "ABC",
                   std::string("TAMARACKDATABASE"));
        FAIL();
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.Message(),
                  "Invalid file format. Found signature: 'ABC', expected: 'TAMARACKDATABASE' - Native error: "
                  "10470");
    }
}

// The padding of the code depends on whether arguments were given: 42 becomes "00042" without them
// and "   42" with them.
TEST(EQDBException, CodesBelowFivePlacesArePadded) {
    try {
        RaiseError(42, "plain");
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.Message(), "plain - Native error: 00042");
    }
    try {
        RaiseError(42, "with %d", 1);
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.Message(), "with 1 - Native error:    42");
    }
}

TEST(EQDBException, MismatchedArgumentsKeepTheText) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
    };
    // Every case is a mismatch between the format and its arguments: a string for %d, too few, too
    // many, or a number for %s.
    const Case cases[] = {
        {"Page: %d already used", {std::string("x")}},  // wrong kind
        {"Page: %d of %d", {int64_t(1)}},               // too few
        {"Page: %d", {int64_t(1), int64_t(2)}},         // too many
        {"Name '%s'", {int64_t(3)}},                    // number for a string
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        try {
            // RaiseErrorArgs takes the arguments as a vector of FormatArg, so the cases can vary
            // their count and kind.
            RaiseErrorArgs(20000, c.format, c.args);
            FAIL();
        } catch (const EQDBException& e) {
            EXPECT_EQ(e.Message(), std::string(c.format) + " Arguments are invalid! - Native error: 20000");
        }
    }
}

TEST(EngineCrc32, KnownAnswers) {
    EXPECT_EQ(EngineCrc32("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(EngineCrc32("123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(EngineCrc32("", 0), 0u);
    // Continuing a CRC over split input gives the same result as one pass,
    // across the 8-byte fast path and the byte tail.
    std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
    uint32_t whole = EngineCrc32(text.data(), text.size());
    // The cuts fall before, at and past an 8-byte boundary and just before the end; the CRC of the
    // head is passed as the seed for the rest.
    for (size_t cut : {size_t(1), size_t(7), size_t(8), size_t(13), text.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(EngineCrc32(text.data() + cut, text.size() - cut, EngineCrc32(text.data(), cut)), whole);
    }
}

TEST(EngineCrc32, FastPathAgreesWithTheTable) {
    std::vector<uint8_t> data(5000);
    uint32_t x = 12345;
    for (auto& b : data) {
        // A fixed recurrence fills the buffer, so every run checks the same bytes.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // Every folding width (a processor without the wider ones folds
    // narrower); lengths around the 64-, 128- and 256-byte steps and the
    // 16-byte tail blocks.
    for (int width : {128, 256, 512}) {
        // EngineCrc32LimitWidth returns the previous limit, which is restored at the end of each
        // pass so later tests run unrestricted.
        const int before = EngineCrc32LimitWidth(width);
        // Offsets 1 and 7 start the input off any 8-byte alignment.
        for (size_t offset : {size_t(0), size_t(1), size_t(7)}) {
            for (size_t len : {0,   15,  63,  64,  65,  80,  127, 128, 129,  143,  144,  255, 256,
                               257, 271, 272, 383, 384, 511, 512, 527, 1000, 4056, 4096, 4993}) {
                for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                    SCOPED_TRACE(testing::Message()
                                 << offset << "/" << len << "/" << seed << " width " << width);
                    EXPECT_EQ(EngineCrc32(data.data() + offset, len, seed),
                              EngineCrc32Table(data.data() + offset, len, seed));
                }
            }
        }
        EngineCrc32LimitWidth(before);
    }
}
