// Run-time loading of one SQLite build and the connection and statement
// wrappers over it. See the header for why the libraries are kept apart.
#include "SqliteLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qdbbench {

namespace {

// Looks the symbol up in this library's handle only and stores it, cast to the function-pointer
// type of the member it fills. A missing symbol throws with the soname, so Load either fills every
// entry point or fails.
template <typename Fn>
void Take(void* handle, const std::string& soname, const char* name, Fn& fn) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        throw std::runtime_error(soname + " has no " + name);
    }
    fn = reinterpret_cast<Fn>(sym);
}

}  // namespace

std::unique_ptr<SqliteLibrary> SqliteLibrary::Load(const std::string& soname) {
    // RTLD_DEFAULT searches the global scope. If sqlite3_open_v2 is already there, RTLD_LOCAL
    // could not keep SQLite and SQLCipher apart, so loading stops before anything is opened.
    if (dlsym(RTLD_DEFAULT, "sqlite3_open_v2") != nullptr) {
        throw std::runtime_error(
            "sqlite3_* is already defined in the global scope; SQLite and SQLCipher could not be told "
            "apart (the benchmark must not link either library)");
    }
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<SqliteLibrary> lib(new SqliteLibrary());
    lib->m_soname = soname;
    // RTLD_NOW resolves all of the library's undefined symbols at load time, so a library that
    // cannot be linked fails here rather than at its first call.
    lib->m_handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->m_handle == nullptr) {
        const char* err = dlerror();
        throw std::runtime_error("cannot load " + soname + ": " + (err ? err : "unknown error"));
    }
    void* h = lib->m_handle;
    // If any Take throws, unwinding destroys lib, and its destructor closes the handle that was
    // already opened.
    Take(h, soname, "sqlite3_open_v2", lib->open_v2);
    Take(h, soname, "sqlite3_close", lib->close);
    Take(h, soname, "sqlite3_exec", lib->exec);
    Take(h, soname, "sqlite3_prepare_v2", lib->prepare_v2);
    Take(h, soname, "sqlite3_step", lib->step);
    Take(h, soname, "sqlite3_reset", lib->reset);
    Take(h, soname, "sqlite3_finalize", lib->finalize);
    Take(h, soname, "sqlite3_bind_int64", lib->bind_int64);
    Take(h, soname, "sqlite3_bind_text", lib->bind_text);
    Take(h, soname, "sqlite3_column_count", lib->column_count);
    Take(h, soname, "sqlite3_column_int64", lib->column_int64);
    Take(h, soname, "sqlite3_column_text", lib->column_text);
    Take(h, soname, "sqlite3_column_bytes", lib->column_bytes);
    Take(h, soname, "sqlite3_changes", lib->changes);
    Take(h, soname, "sqlite3_errmsg", lib->errmsg);
    Take(h, soname, "sqlite3_libversion", lib->libversion);
    Take(h, soname, "sqlite3_free", lib->free);
    return lib;
}

// The handle is null when dlopen failed, which is why it is checked before dlclose.
SqliteLibrary::~SqliteLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

SqlConnection::SqlConnection(const SqliteLibrary& lib, const std::string& file) : m_lib(lib) {
    // SQLITE_OPEN_CREATE makes the file when it is absent.
    const int rc = m_lib.open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle that holds the error message and must be closed.
        // A null handle means there was not even memory for one.
        std::string msg = m_db ? m_lib.errmsg(m_db) : "out of memory";
        if (m_db) {
            m_lib.close(m_db);
        }
        throw std::runtime_error(m_lib.Soname() + ": cannot open " + file + ": " + msg);
    }
}

SqlConnection::~SqlConnection() {
    if (m_db) {
        m_lib.close(m_db);
    }
}

// Reads the connection's latest error message, so it must be called straight after the call that
// failed.
void SqlConnection::Fail(std::string_view what) const {
    throw std::runtime_error(m_lib.Soname() + ": " + std::string(what) + ": " + m_lib.errmsg(m_db));
}

void SqlConnection::Exec(std::string_view sql) {
    const std::string text(sql);
    char* err = nullptr;
    // exec runs each statement of the text in turn, so the three statements of kSchema go in one
    // call. The error text belongs to the library and is released with the library's own free.
    if (m_lib.exec(m_db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        m_lib.free(err);
        throw std::runtime_error(m_lib.Soname() + ": " + text + ": " + msg);
    }
}

std::string SqlConnection::QueryText(std::string_view sql) {
    // The statement is finalized when this returns, so the column text is copied into a
    // std::string before that happens.
    SqlStatement stmt = Prepare(sql);
    if (!stmt.Step()) {
        return {};
    }
    return std::string(stmt.ColumnText(0));
}

SqlStatement SqlConnection::Prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (m_lib.prepare_v2(m_db, sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        Fail("prepare " + std::string(sql));
    }
    // Prepare can succeed yet give no statement when the text holds only whitespace or comments.
    if (stmt == nullptr) {
        throw std::runtime_error("empty statement: " + std::string(sql));
    }
    return SqlStatement(*this, stmt);
}

SqlStatement::~SqlStatement() {
    if (m_stmt) {
        m_conn->Library().finalize(m_stmt);
    }
}

void SqlStatement::BindInt(int index, int64_t value) {
    if (m_conn->Library().bind_int64(m_stmt, index, value) != SQLITE_OK) {
        m_conn->Fail("bind");
    }
}

void SqlStatement::BindText(int index, std::string_view text) {
    // SQLITE_STATIC tells the library to keep the caller's pointer without copying it, which is
    // why the bound text must outlive the next Step.
    if (m_conn->Library().bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_STATIC) != SQLITE_OK) {
        m_conn->Fail("bind");
    }
}

bool SqlStatement::Step() {
    const int rc = m_conn->Library().step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    m_conn->Fail("step");
}

// Any rows are discarded. Reset leaves the statement ready to be bound and run again.
void SqlStatement::Run() {
    while (Step()) {
    }
    Reset();
}

void SqlStatement::Reset() {
    m_conn->Library().reset(m_stmt);
}

int64_t SqlStatement::ColumnInt(int index) const {
    return m_conn->Library().column_int64(m_stmt, index);
}

std::string_view SqlStatement::ColumnText(int index) const {
    // column_bytes is called after column_text so that it counts the text form. A null pointer, as
    // for a NULL column, becomes an empty view, and the view is valid only until the next Step or
    // Reset.
    const auto* text = m_conn->Library().column_text(m_stmt, index);
    const int len = m_conn->Library().column_bytes(m_stmt, index);
    return text ? std::string_view(reinterpret_cast<const char*>(text), size_t(len)) : std::string_view();
}

}  // namespace qdbbench
