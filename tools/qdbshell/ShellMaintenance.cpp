/*
 * Each command builds a Maintained object, which configures a silent database component for the
 * file, and runs one operation on it inside its own block. The block ends before the result is
 * printed, so the destructor has finished the progress line by then. One progress callback serves
 * compacting, repair and password change alike.
 */
#include "ShellMaintenance.h"

#include <unistd.h>

#include <iostream>

#include "dataset/QDBDatabase.h"

namespace qdbshell {

namespace {

// The file as a database component, silent (no engine dialogs), with its
// progress on standard error when that is a terminal.
class Maintained {
public:
    Maintained(const std::string& file, const std::string& password, const std::string& what) : m_what(what) {
        m_db.SetDatabaseName("qdbshell");
        m_db.SetDatabaseFileName(file);
        m_db.Password = password;
        m_db.SilentMode = true;
        // The callbacks are set only when standard error is a terminal. Each call starts with "\r"
        // and so overwrites the same line.
        if (!isatty(STDERR_FILENO)) return;
        auto show = [this](qdb::TQDBDatabase&, int percent, bool&) {
            std::cerr << "\r" << m_what << ": " << percent << "%" << std::flush;
            m_shown = true;
        };
        m_db.OnCompactProgress = show;
        m_db.OnRepairProgress = show;
        m_db.OnChangePasswordProgress = show;
    }
    // A newline is written only when a progress line was shown, so that the next output starts on
    // a fresh line.
    ~Maintained() {
        if (m_shown) std::cerr << "\n";
    }
    qdb::TQDBDatabase& db() { return m_db; }

private:
    qdb::TQDBDatabase m_db;
    std::string m_what;
    bool m_shown = false;
};

}  // namespace

int CompactCommand(const std::string& source, const std::string& target, const std::string& password) {
    {
        Maintained m(source, password, "compacting");
        m.db().CompactDatabase(target);
    }
    std::cout << "compacted: " << source << " -> " << target << "\n";
    return 0;
}

int RepairCommand(const std::string& file, const std::string& password) {
    std::string errors;
    {
        Maintained m(file, password, "repairing");
        errors = m.db().RepairDatabase();
    }
    std::cout << "repaired: " << file << "\n";
    if (errors.empty()) return 0;
    std::cout << errors;
    // The collected errors are printed with a final newline added when they lack one, and any
    // errors at all give exit status 1.
    if (errors.back() != '\n') std::cout << "\n";
    return 1;
}

int PasswdCommand(const std::string& file, const std::string& password, const std::string& newPassword) {
    {
        Maintained m(file, password, "changing the password");
        m.db().ChangePassword(newPassword);
    }
    std::cout << "password changed: " << file << "\n";
    return 0;
}

}  // namespace qdbshell
