// The SQLite C interface, loaded at run time from one shared library, plus
// small owning wrappers for a connection and a prepared statement.
//
// Why run-time loading: SQLite and SQLCipher export the same sqlite3_*
// names, so one process cannot link both. Each library is opened with
// dlopen(RTLD_NOW | RTLD_LOCAL): its symbols stay out of the global scope, and
// the library's own internal calls to sqlite3_* bind inside its own scope
// (the library itself and its dependencies), never to the other library.
// That only holds while nothing global defines those names, so Load first
// checks that the program itself exports no sqlite3_* symbol (the benchmark
// must not link either library) and refuses otherwise. Every entry point is
// taken with dlsym from the library's own handle. The subjects then prove
// which library answers (its version, and "PRAGMA cipher_version", which only
// SQLCipher knows).
//
// This is benchmark code: failures are thrown as std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qdbbench {

class SqliteLibrary {
public:
    // Opens the shared library named soname (e.g. "libsqlite3.so.0").
    static std::unique_ptr<SqliteLibrary> Load(const std::string& soname);
    ~SqliteLibrary();
    SqliteLibrary(const SqliteLibrary&) = delete;
    SqliteLibrary& operator=(const SqliteLibrary&) = delete;

    const std::string& Soname() const { return m_soname; }
    std::string Version() const { return libversion(); }

    // Entry points, from this library only.
    int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
    int (*close)(sqlite3*) = nullptr;
    int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
    int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
    int (*step)(sqlite3_stmt*) = nullptr;
    int (*reset)(sqlite3_stmt*) = nullptr;
    int (*finalize)(sqlite3_stmt*) = nullptr;
    int (*bind_int64)(sqlite3_stmt*, int, sqlite3_int64) = nullptr;
    int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
    int (*column_count)(sqlite3_stmt*) = nullptr;
    sqlite3_int64 (*column_int64)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
    int (*column_bytes)(sqlite3_stmt*, int) = nullptr;
    int (*changes)(sqlite3*) = nullptr;
    const char* (*errmsg)(sqlite3*) = nullptr;
    const char* (*libversion)() = nullptr;
    void (*free)(void*) = nullptr;

private:
    SqliteLibrary() = default;
    void* m_handle = nullptr;
    std::string m_soname;
};

class SqlStatement;

// One open database connection. Closed by the destructor.
class SqlConnection {
public:
    SqlConnection(const SqliteLibrary& lib, const std::string& file);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void Exec(std::string_view sql);
    // The first column of the first row, as text; empty when no row comes back.
    std::string QueryText(std::string_view sql);
    SqlStatement Prepare(std::string_view sql);
    int Changes() const { return m_lib.changes(m_db); }
    const SqliteLibrary& Library() const { return m_lib; }
    [[noreturn]] void Fail(std::string_view what) const;

private:
    const SqliteLibrary& m_lib;
    sqlite3* m_db = nullptr;
};

// A prepared statement. Text bound with BindText must outlive the next Step.
class SqlStatement {
public:
    SqlStatement(SqlConnection& connection, sqlite3_stmt* stmt) : m_conn(&connection), m_stmt(stmt) {}
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept : m_conn(other.m_conn), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    SqlStatement& operator=(SqlStatement&&) = delete;

    void BindInt(int index, int64_t value);
    void BindText(int index, std::string_view text);
    // True while a row is ready; false when done. Errors throw.
    bool Step();
    // Runs a statement that returns no rows, then resets it for the next use.
    void Run();
    void Reset();
    int ColumnCount() const { return m_conn->Library().column_count(m_stmt); }
    int64_t ColumnInt(int index) const;
    std::string_view ColumnText(int index) const;

private:
    SqlConnection* m_conn;
    sqlite3_stmt* m_stmt;
};

}  // namespace qdbbench
