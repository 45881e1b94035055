// Fixtures shared by the page-store tests: databases in a private folder and
// an expectation helper for engine errors.
#pragma once

#include "common/TestSupport.h"
#include "store/QDBDatabaseStorage.h"
#include "store/QDBExcept.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qdbtest {

// Runs fn and expects an EQDBException with the native code (and, when given,
// a message that contains the text).
inline void ExpectQDBError(const std::function<void()>& fn, int code, const std::string& text = {}) {
    try {
        fn();
        ADD_FAILURE() << "expected native error " << code;
    } catch (const qdb::EQDBException& e) {
        EXPECT_EQ(e.NativeError(), code) << e.Message();
        if (!text.empty()) {
            EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
        }
    }
}

// len bytes of a fixed pseudo-random pattern chosen by seed.
inline std::vector<uint8_t> PatternBytes(size_t len, uint32_t seed) {
    std::vector<uint8_t> out(len);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return out;
}

inline qdb::TQDBPassword Password(const std::string& text, uint8_t algorithm = 0) {
    return qdb::TQDBPassword{text, algorithm};
}

// A database created whole and left open; tests close or reopen it.
class DatabaseFixture : public ::testing::Test {
protected:
    std::string path() const { return m_dir.file("test.qdb"); }
    qdb::TQDBDatabaseStorage& create(const std::string& password = "secret", uint8_t algorithm = 0,
                                     qdb::TQDBDatabaseSettings settings = {}) {
        m_storage.Create(path(), Password(password, algorithm), settings);
        return m_storage;
    }
    qdb::TQDBDatabaseStorage& reopen(const std::string& password = "secret") {
        m_storage.Close();
        qdb::TQDBPassword pw = Password(password);
        m_storage.Open(path(), pw);
        return m_storage;
    }

    TempDir m_dir;
    qdb::TQDBDatabaseStorage m_storage;
};

}  // namespace qdbtest
