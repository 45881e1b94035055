// A database file reached through the dataset components, for the dataset
// tests: the database component "Vault" on vault.qdb (password "pw") in the
// default session, with a category-like table "Accounts" (RootID INTEGER,
// Title STRING(40) with a unique index, Login STRING(40), Notes MEMO, DataID
// AUTOINC) and a folder table "Root" (RootID AUTOINC, RootName STRING(40)
// unique). Every test ends by closing the default session and checking the
// file as qdbshell check does.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBDatabaseData.h"
#include "tables/TableFixtures.h"

namespace qdbtest {

// The defects the checks find in a database file (empty: none).
inline std::string CheckFile(const std::string& path, const std::string& password) {
    qdb::TQDBLocalSession s;
    s.DatabaseName = "Check";
    s.DatabaseFileName = path;
    s.Password = qdb::TQDBPassword{password, 0};
    s.SetConnected(true);
    auto& db = static_cast<qdb::TQDBDiskDatabaseData&>(*s.Database());
    std::string defects = CheckDatabase(db, s.SessionNumber());
    s.SetConnected(false);
    return defects;
}

// Every record of a table as text lines, fields separated by "|" ("~" for
// NULL), in storage order.
inline std::vector<std::string> Dump(qdb::TQDBTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string line;
        for (int32_t i = 0; i < t.FieldCount(); ++i) {
            if (i) line += "|";
            line += t.Fields()[i].IsNull() ? "~" : t.Fields()[i].AsString();
        }
        out.push_back(line);
    }
    return out;
}

class DataSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<qdb::TQDBDatabase>();
        db->SetDatabaseName("Vault");
        db->SetDatabaseFileName(path());
        db->Password = "pw";
        db->CreateDatabase();
        createAccounts();
        createRoot();
    }
    void TearDown() override {
        tables.clear();
        db.reset();
        qdb::DefaultSession().Close();
        qdb::DefaultSession().KeepConnections = true;
        if (std::filesystem::exists(path())) {
            EXPECT_EQ(CheckFile(path(), "pw"), "");
        }
    }

    std::string path() const { return dir.file("vault.qdb"); }

    void createAccounts() {
        qdb::TQDBTable t;
        t.SetDatabaseName("Vault");
        t.SetTableName("Accounts");
        t.FieldDefs.Add("RootID", qdb::TFieldType::ftInteger);
        t.FieldDefs.Add("Title", qdb::TFieldType::ftString, 40);
        t.FieldDefs.Add("Login", qdb::TFieldType::ftString, 40);
        t.FieldDefs.Add("Notes", qdb::TFieldType::ftMemo);
        t.FieldDefs.Add("DataID", qdb::TFieldType::ftAutoInc);
        t.IndexDefs.Add("ByTitle", "Title", qdb::ixUnique);
        t.IndexDefs.Add("ByRoot", "RootID;Title");
        t.CreateTable();
    }
    void createRoot() {
        qdb::TQDBTable t;
        t.SetDatabaseName("Vault");
        t.SetTableName("Root");
        t.FieldDefs.Add("RootID", qdb::TFieldType::ftAutoInc);
        t.FieldDefs.Add("RootName", qdb::TFieldType::ftString, 40);
        t.IndexDefs.Add("ByID", "RootID", qdb::ixPrimary);
        t.IndexDefs.Add("ByName", "RootName", qdb::ixUnique);
        t.CreateTable();
    }

    // An open table component on the fixture's database (owned by the fixture).
    qdb::TQDBTable& open(const std::string& name = "Accounts") {
        auto t = std::make_unique<qdb::TQDBTable>();
        t->SetDatabaseName("Vault");
        t->SetTableName(name);
        t->Open();
        tables.push_back(std::move(t));
        return *tables.back();
    }
    // Appends an account through the component.
    static void add(qdb::TQDBTable& t, int root, const std::string& title, const std::string& login = "",
                    const std::string& notes = "") {
        t.Append();
        t.FieldByName("RootID").SetAsInteger(root);
        t.FieldByName("Title").SetAsString(title);
        if (!login.empty()) t.FieldByName("Login").SetAsString(login);
        if (!notes.empty()) t.FieldByName("Notes").SetAsString(notes);
        t.Post();
    }
    // Titles of the visible records, walking from the first.
    static std::vector<std::string> titles(qdb::TQDBTable& t) {
        std::vector<std::string> out;
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Title").AsString());
        return out;
    }
    // Fills Accounts with records of folders 1, 3 and 12.
    qdb::TQDBTable& sample() {
        qdb::TQDBTable& t = open();
        add(t, 1, "Bank", "anna", "pin 1234\nsecond line");
        add(t, 3, "Mail", "bob");
        add(t, 12, "Shop", "carl");
        add(t, 3, "Forum", "dora");
        add(t, 1, "Cloud");
        return t;
    }

    TempDir dir;
    std::unique_ptr<qdb::TQDBDatabase> db;
    std::vector<std::unique_ptr<qdb::TQDBTable>> tables;
};

// The message of the EQDBException the call raises ("<none>" when it raises
// nothing), and its native code.
struct RaisedError {
    std::string Message = "<none>";
    int Code = 0;
};
template <typename Fn>
RaisedError ErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const qdb::EQDBException& e) {
        return RaisedError{e.what(), e.NativeError()};
    }
    return {};
}

}  // namespace qdbtest
