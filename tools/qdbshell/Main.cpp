// qdbshell: the command-line shell for QDB database files. Creates databases,
// shows their header and tables, checks them page by page, and compacts,
// repairs and re-keys them.
#include "ShellPassword.h"

#include "store/QDBByteIO.h"
#include "store/QDBCipher.h"
#include "store/QDBDatabaseStorage.h"
#include "store/QDBExcept.h"
#include "store/QDBStoreCheck.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "ShellDump.h"
#include "ShellMaintenance.h"
#include "ShellSql.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qdb;

namespace {

// Printed for --help and after every usage error. It must match what Parse, NumberOption and the
// command functions accept: the defaults shown are the fallbacks Create passes to NumberOption.
// The sql lines only describe it, because main hands "sql" to RunSql before Parse ever sees the
// arguments.
const char kUsage[] =
    "Usage: qdbshell COMMAND FILE [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  create FILE [--algorithm 0..7] [--page-size N] [--extent N] [--max-connections N]\n"
    "                 create an empty database (defaults: algorithm 0, 4096-byte pages,\n"
    "                 8 pages per extent, 500 connections)\n"
    "  info FILE      print the file header, the password-check block, the table list and\n"
    "                 whether a journal of an interrupted commit waits to be rolled back\n"
    "  recover FILE   open the database for writing, which rolls back the interrupted commit\n"
    "                 its journal describes, and close it again\n"
    "  check FILE     read every used page and check the free-space maps, the internal\n"
    "                 files and every table (record pages, indexes, BLOBs); prints each\n"
    "                 defect, exits with 1 when there are any\n"
    "  tables FILE    list the tables with their record counts\n"
    "  sql FILE [SCRIPT] [-c TEXT] [--tsv | --table]\n"
    "                 run SQL statements (each ending with \";\") from TEXT, from the SCRIPT\n"
    "                 file or typed at the prompt; see qdbshell sql --help\n"
    "  dump FILE TABLE [--index NAME]\n"
    "                 print the records, one line each, fields separated by tabs (memo\n"
    "                 values as text, binary BLOBs as their size), in storage or index order\n"
    "  compact SRC DST\n"
    "                 copy the database SRC table by table into a new, compact file DST\n"
    "                 (same password); DST is replaced only when the copy is complete\n"
    "  repair FILE    rebuild every table's record page index where it disagrees with the\n"
    "                 records and copy the database anew in place; prints what could not\n"
    "                 be copied, exits with 1 when there was any\n"
    "  passwd FILE [--new-password-file FILE]\n"
    "                 write the database again under a new password, asked twice without\n"
    "                 echo unless given in the file; the old file stays until it is complete\n"
    "\n"
    "Password: taken from the QDB_PASSWORD environment variable, from the first line of\n"
    "  --password-file FILE, or asked for without echo when standard input is a terminal.\n"
    "  No password (unset or empty) creates and opens unencrypted databases.\n"
    "\n"
    "Exit status: 0 success, 1 defects found by check, 2 error.\n";

// Parse fills this struct, and every command function reads only from it.
struct Arguments {
    // The first positional argument, for example "dump" or "check"; "help" when --help appeared
    // anywhere.
    std::string command;
    // The second positional argument; for compact it is the source file.
    std::string file;
    std::string table;  // dump: the table; compact: the target file
    // Keyed by the option name without its leading "--"; when an option is repeated, the later
    // value overwrites the earlier one.
    std::map<std::string, std::string> options;
};

// A separate type so that main can print the usage text after the message for these errors only.
// Every other error prints just its message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any argument starting with "--" takes the following argument as its value, even when that value
// also starts with "--". Everything else is positional. For example, "dump db.qdb People --index
// ByName" gives the positionals [dump, db.qdb, People] and the options {index: ByName}. dump and
// compact need three positionals, and every other command needs exactly two.
Arguments Parse(int argc, char** argv) {
    Arguments a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // rfind at position 0 is a prefix test; a lone "--" also counts as an option, and its name
        // is empty.
        if (arg.rfind("--", 0) == 0) {
            // --help returns at once, so arguments after it are neither checked nor consumed, even
            // invalid ones.
            if (arg == "--help") {
                a.command = "help";
                return a;
            }
            // Checked before ++i so that an option in last place cannot read past argv.
            if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
            a.options[arg.substr(2)] = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) throw UsageError("no command given");
    a.command = positional[0];
    if (a.command == "dump") {
        if (positional.size() != 3) throw UsageError("command dump needs FILE and TABLE");
        a.table = positional[2];
    } else if (a.command == "compact") {
        if (positional.size() != 3) throw UsageError("command compact needs SRC and DST");
        a.table = positional[2];
    } else if (positional.size() != 2) {
        throw UsageError("command " + a.command + " needs exactly one FILE");
    }
    a.file = positional[1];
    return a;
}

// Returns fallback when the option is absent. Otherwise strtol parses the text in base 10, and the
// result must use up the whole string and lie within [min, max]. For "--page-size 4k", end stops
// at 'k', so the option is rejected. For "--page-size 256", the value is below 512 and is rejected
// too. strtol skips leading white space, so " 12" is accepted.
long NumberOption(const Arguments& a, const std::string& name, long fallback, long min, long max) {
    auto it = a.options.find(name);
    if (it == a.options.end()) return fallback;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    // The empty test matters because strtol("") returns 0 and leaves end on the terminating '\0'.
    // Without it, "--algorithm" given an empty string would pass as 0, since 0 lies within that
    // option's range 0..7.
    if (it->second.empty() || *end != '\0' || value < min || value > max) {
        throw UsageError("--" + name + " must be a number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

// Called first in each command, so a mistyped option fails before any password prompt or file
// access.
void CheckOptions(const Arguments& a, const std::vector<std::string>& allowed) {
    for (const auto& [name, value] : a.options) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw UsageError("unknown option --" + name + " for " + a.command);
        }
    }
}

// nullopt makes ReadPassword fall back to the QDB_PASSWORD environment variable and then to the
// terminal.
std::optional<std::string> PasswordFile(const Arguments& a) {
    auto it = a.options.find("password-file");
    if (it == a.options.end()) return std::nullopt;
    return it->second;
}

// All numbers are checked before the password is asked for, so a bad option never costs the user a
// prompt. Each range fits its cast: 65535 is the largest uint16_t, and 7 fits in a uint8_t. The
// chosen algorithm travels inside TQDBPassword, next to the password text.
int Create(const Arguments& a) {
    CheckOptions(a, {"algorithm", "page-size", "extent", "max-connections", "password-file"});
    TQDBDatabaseSettings settings;
    uint8_t algorithm = static_cast<uint8_t>(NumberOption(a, "algorithm", 0, 0, 7));
    settings.PageSize = static_cast<uint16_t>(NumberOption(a, "page-size", 4096, 512, 65535));
    settings.PagesPerExtent = static_cast<uint16_t>(NumberOption(a, "extent", 8, 1, 65535));
    settings.MaxConnections = static_cast<int32_t>(NumberOption(a, "max-connections", 500, 1, 100000));
    TQDBPassword password{qdbshell::ReadPassword(PasswordFile(a), "Password for the new database: "), algorithm};
    TQDBDatabaseStorage storage;
    storage.Create(a.file, password, settings);
    // The storage is closed right after it is created, so only the new, empty file remains.
    storage.Close();
    std::cout << "created: " << a.file << "\n";
    return 0;
}

// Opens read-only through the storage layer; Info is its only caller and uses the default, so the
// table list is loaded too.
void Open(const Arguments& a, TQDBDatabaseStorage& storage, bool loadTableList = true) {
    TQDBPassword password{qdbshell::ReadPassword(PasswordFile(a), "Password: "), 0};
    TQDBOpenOptions options;
    options.ReadOnly = true;
    options.LoadTableList = loadTableList;
    storage.Open(a.file, password, options);
}

// Turns the inspected journal into one line of info output. Invalid and Stale share a line that
// gives the journal's own reason. The final return is reached only if State holds none of the
// listed enumerators.
std::string JournalLine(const TQDBFileInspection& inspection) {
    const TQDBJournalContents& j = inspection.Journal;
    switch (j.State) {
        case TQDBJournalState::None:
            return "none";
        case TQDBJournalState::Waiting:
            return "waiting to be rolled back (commit counter " + std::to_string(j.CommitCounter) + ", " +
                   std::to_string(j.Pages.size()) +
                   " pages); 'qdbshell recover' or any open for writing rolls it back";
        case TQDBJournalState::Invalid:
        case TQDBJournalState::Stale:
            return "ignored: " + j.Reason;
    }
    return "";
}

// InspectFile reads the header and the journal without opening the database, so this part needs no
// password. The database is opened, and the password asked for, only when no journal is waiting.
// The check block is then read at fixed offsets: a little-endian uint16 size at 0, the algorithm
// byte at 2 and a uint32 CRC at 260.
int Info(const Arguments& a) {
    CheckOptions(a, {"password-file"});
    const TQDBFileInspection inspection = TQDBDiskPageManager::InspectFile(a.file);
    const TQDBFileHeader& h = inspection.Header;
    std::cout << "file: " << a.file << "\n"
              << "file_size: " << inspection.FileSize << "\n"
              << "base_position: " << inspection.BasePosition << "\n"
              << "signature: " << h.SignatureText() << "\n"
              << "header_size: " << h.HeaderSize << "\n"
              << "version: " << h.Version << "\n"
              << "page_size: " << h.PageSize << "\n"
              << "pages_per_extent: " << h.PagesPerExtent << "\n"
              << "page_count: " << h.PageCount << "\n"
              << "last_used_page: " << h.LastUsedPage << "\n"
              << "commit_counter: " << h.CommitCounter << "\n"
              << "state: " << int(h.State) << (h.State == 2 ? " (consistent)" : " (interrupted commit)")
              << "\n"
              << "encrypted: " << (h.Encrypted ? "yes" : "no") << "\n"
              << "journal: " << JournalLine(inspection) << "\n";
    if (inspection.Journal.State == TQDBJournalState::Waiting) {
        // Nothing of a half-written file is read.
        std::cout << "tables: not read until the interrupted commit is rolled back\n";
        return 0;
    }
    TQDBDatabaseStorage storage;
    Open(a, storage);
    TQDBDiskPageManager& pm = storage.PageManager();
    const uint8_t* check = pm.CheckBlock();
    uint8_t counter[4];
    // Reads the four bytes just before page 0. next_object_id is that little-endian counter plus
    // one.
    pm.File().ReadChecked(counter, pm.PagePosition(0) - 4, 4, 30400);
    std::cout << "check_block_size: " << LoadLE<uint16_t>(check) << "\n"
              << "algorithm: " << int(check[2]);
    // The algorithm number is always printed, but its name only for encrypted files.
    if (h.Encrypted) std::cout << " (" << CryptoAlgorithmName(check[2]) << ")";
    std::cout << "\n"
              << "check_crc: " << LoadLE<uint32_t>(check + 260) << "\n"
              << "next_object_id: " << LoadLE<uint32_t>(counter) + 1 << "\n"
              << "max_connections: " << storage.SessionsFile().GetSize() << "\n";
    // The header lines are already on the output, so if the table list fails to load, the
    // exception reaches main and ends with status 2 after them.
    std::vector<TQDBTableListEntry> tables = storage.TableList().Load();
    std::cout << "tables: " << tables.size() << "\n";
    for (const auto& t : tables) {
        std::cout << "table: " << t.Name << " id=" << t.TableID << " metadata_page=" << t.MetadataStart
                  << " header_page=" << t.HeaderStart << " locks_page=" << t.LocksStart << "\n";
    }
    return 0;
}

// Opens exclusively and not read-only, which is the open that rolls back a waiting journal. A
// read-only result is an error, because then nothing could be rolled back. RepairNeeded is only
// reported, and the exit status stays 0.
int Recover(const Arguments& a) {
    CheckOptions(a, {"password-file"});
    TQDBPassword password{qdbshell::ReadPassword(PasswordFile(a), "Password: "), 0};
    TQDBOpenOptions options;
    options.Exclusive = true;
    TQDBDatabaseStorage storage;
    TQDBOpenResult result = storage.Open(a.file, password, options);
    if (result.ReadOnly) throw std::runtime_error("the database is read-only: " + result.ReadOnlyReason);
    storage.Close();
    std::cout << (result.RolledBack ? "rolled back the interrupted commit: " : "nothing to roll back: ")
              << a.file << "\n";
    if (result.RepairNeeded)
        std::cout << "the file still needs repair: a commit was interrupted without a journal\n";
    return 0;
}

// The database opened read-only through the table layer, one session
// attached; the table list is read later, so that check can report a damaged
// one instead of failing.
struct OpenDatabase {
    // Declared before session, and the destructor body runs before either member is destroyed, so
    // db still exists when the session is unregistered.
    std::unique_ptr<TQDBDiskDatabaseData> db;
    // -1 means that no session is registered, and the destructor then skips the unregistering.
    int32_t session = -1;
    // Exceptions are swallowed because this destructor can run while a command's own exception is
    // unwinding the stack, and throwing again there would terminate the program.
    ~OpenDatabase() {
        if (db && session >= 0) {
            try {
                db->UnregisterSession(session);
            } catch (...) {
            }
        }
    }
};

// If the constructor throws, open.db stays null; if RegisterSession throws, session stays -1.
// Either way the OpenDatabase destructor does nothing.
void OpenTables(const Arguments& a, OpenDatabase& open) {
    TQDBPassword password{qdbshell::ReadPassword(PasswordFile(a), "Password: "), 0};
    TQDBOpenOptions options;
    options.ReadOnly = true;
    options.LoadTableList = false;
    open.db = std::make_unique<TQDBDiskDatabaseData>(a.file, password, options);
    open.session = open.db->RegisterSession(false);
}

// The page-store check runs before the table list is read, so an unreadable list leaves tables
// empty and is reported only through the checker's defects. A table that fails to open becomes a
// defect with page -1 and the loop moves on; the other tables report through the CheckStorage
// callback. Any defect gives exit status 1.
int Check(const Arguments& a) {
    CheckOptions(a, {"password-file"});
    OpenDatabase open;
    OpenTables(a, open);
    TQDBDiskDatabaseData& db = *open.db;
    TQDBStoreChecker checker(db.Storage(), open.session);
    std::vector<TQDBDefect> defects = checker.Run();
    std::vector<std::string> tables;
    try {
        tables = db.Storage().TableList().ListNames();
    } catch (const EQDBException&) {
        // already reported by the page-store check
    }
    for (const std::string& name : tables) {
        // Each table gets its own client on the shared session, scoped to one pass of the loop.
        TQDBSessionClient client(open.session);
        TQDBTableData& table = db.TableObject(name);
        try {
            table.Open(client);
        } catch (const EQDBException& e) {
            defects.push_back(TQDBDefect{-1, "table '" + name + "' cannot be opened: " + e.Message()});
            continue;
        }
        static_cast<TQDBDiskTableData&>(table).CheckStorage(
            open.session, [&](int32_t page, const std::string& text) { defects.push_back(TQDBDefect{page, text}); });
        table.Close(client);
    }
    for (const auto& d : defects) {
        // A defect with page -1 is not tied to a page, so it is printed without the "page N:"
        // prefix.
        if (d.PageNo >= 0) std::cout << "page " << d.PageNo << ": ";
        std::cout << d.Text << "\n";
    }
    std::cout << "pages: " << db.Storage().PageManager().Header().PageCount << ", used: " << checker.UsedPages().size()
              << ", tables: " << tables.size() << ", defects: " << defects.size() << "\n";
    return defects.empty() ? 0 : 1;
}

// Unlike Check, this command collects nothing: a failure to read the list or to open any table
// goes to main and ends with status 2.
int Tables(const Arguments& a) {
    CheckOptions(a, {"password-file"});
    OpenDatabase open;
    OpenTables(a, open);
    for (const std::string& name : open.db->Storage().TableList().ListNames()) {
        TQDBSessionClient client(open.session);
        TQDBTableData& table = open.db->TableObject(name);
        table.Open(client);
        std::cout << name << "\t" << table.RecordCount(client) << "\n";
        table.Close(client);
    }
    return 0;
}

// The table is closed on both the normal path and the error path. The catch closes it and
// rethrows, so main still reports the original error.
int Dump(const Arguments& a, const std::string& tableName) {
    CheckOptions(a, {"password-file", "index"});
    OpenDatabase open;
    OpenTables(a, open);
    TQDBSessionClient client(open.session);
    TQDBTableData& table = open.db->TableObject(tableName);
    table.Open(client);
    try {
        // With no --index option, an empty name is passed, which makes DumpTable use storage
        // order.
        qdbshell::DumpTable(table, client, a.options.count("index") ? a.options.at("index") : std::string(), std::cout);
    } catch (...) {
        table.Close(client);
        throw;
    }
    table.Close(client);
    return 0;
}

}  // namespace

// "sql" is recognised only as the very first argument. Its arguments go to RunSql unparsed,
// because Parse would treat "-c" as a positional and would make "--tsv" swallow the argument after
// it.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "sql") {
        return qdbshell::RunSql(std::vector<std::string>(argv + 1, argv + argc));
    }
    try {
        Arguments a = Parse(argc, argv);
        if (a.command == "help") {
            std::cout << kUsage;
            return 0;
        }
        if (a.command == "create") return Create(a);
        if (a.command == "info") return Info(a);
        if (a.command == "recover") return Recover(a);
        if (a.command == "check") return Check(a);
        if (a.command == "tables") return Tables(a);
        if (a.command == "dump") return Dump(a, a.table);
        // compact, repair and passwd check their options before reading any password, like the
        // other commands.
        if (a.command == "compact") {
            CheckOptions(a, {"password-file"});
            return qdbshell::CompactCommand(a.file, a.table, qdbshell::ReadPassword(PasswordFile(a), "Password: "));
        }
        if (a.command == "repair") {
            CheckOptions(a, {"password-file"});
            return qdbshell::RepairCommand(a.file, qdbshell::ReadPassword(PasswordFile(a), "Password: "));
        }
        if (a.command == "passwd") {
            CheckOptions(a, {"password-file", "new-password-file"});
            // The current password is read before the new one, so the user is prompted in that
            // order.
            const std::string current = qdbshell::ReadPassword(PasswordFile(a), "Current password: ");
            auto it = a.options.find("new-password-file");
            const std::string next = qdbshell::ReadNewPassword(
                it == a.options.end() ? std::nullopt : std::optional<std::string>(it->second));
            return qdbshell::PasswdCommand(a.file, current, next);
        }
        // Reached by an unknown command that passed Parse's check of two positionals.
        throw UsageError("unknown command " + a.command);
    } catch (const UsageError& e) {
        std::cerr << "qdbshell: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const EQDBException& e) {
        // EQDBException gets its own handler so that its Message() text is printed. Every error
        // exits with 2; status 1 comes only from the return values of Check and RepairCommand.
        std::cerr << "qdbshell: " << e.Message() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qdbshell: " << e.what() << "\n";
        return 2;
    }
}
