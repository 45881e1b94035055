// A vault in a private folder, built like the delivered one (under a test
// password, with its configuration file), plus helpers that drive the modal
// windows the program opens and that read or fill the vault beside the
// program.
#pragma once

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "FerroDataBuilder.h"
#include "app/VaultConfig.h"
#include "app/VaultPaths.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"

// Builds a throwaway vault the way the delivered one is built: a temporary folder holding the
// builder's database under kPassword, and a configuration file naming that password. Every read or
// write helper goes through withVault, which opens a database component of its own for one call
// and closes it afterwards, so each call sees what earlier calls posted. onModal lets a test
// answer a modal window it is about to open by polling for that window from the event loop.
class VaultFolder {
public:
    static constexpr char kPassword[] = "test vault password";

    VaultFolder() : VaultFolder(ferrodata::Categories()) {}
    // A vault with other categories than the delivered ones.
    explicit VaultFolder(const std::vector<ferrodata::TCategory>& categories) {
        // The Data folder has to exist before the builder creates the vault file under home.
        QDir().mkpath(home() + QStringLiteral("Data"));
        ferrodata::BuildFerroData(vaultFile(), kPassword, categories);
        TVaultConfig::Write(TVaultPaths::ConfigFileName(home()), QString::fromLatin1(kPassword));
    }

    QString home() const { return m_dir.path() + QLatin1Char('/'); }
    std::string vaultFile() const { return TVaultPaths::VaultFileName(home()).toStdString(); }

    // Runs `work` on the vault through a database component of its own.
    void withVault(const std::function<void(const std::string& databaseName)>& work) const {
        qdb::TQDBDatabase db;
        db.SetDatabaseName("VaultFixture");
        db.SetDatabaseFileName(vaultFile());
        db.Password = kPassword;
        db.SilentMode = true;
        db.Open();
        // Tables made inside work are destroyed when it returns, which is before the database
        // closes.
        work("VaultFixture");
        db.Close();
    }

    std::unique_ptr<qdb::TQDBTable> table(const std::string& database, const std::string& name) const {
        auto t = std::make_unique<qdb::TQDBTable>();
        t->SetDatabaseName(database);
        t->SetTableName(name);
        t->Open();
        return t;
    }

    int addFolder(const std::string& name) const {
        int id = 0;
        withVault([&](const std::string& db) {
            auto root = table(db, "Root");
            root->Append();
            root->FieldByName("RootName").SetAsString(name);
            root->Post();
            // RootID is an auto-increment under the primary index, so the row just posted is read
            // back from the end; on a fresh vault the ids run 1, 2, 3.
            root->Last();
            id = root->FieldByName("RootID").AsInteger();
        });
        return id;
    }

    void addRecord(const std::string& category, int rootID, const std::string& name) const {
        withVault([&](const std::string& db) {
            auto t = table(db, category);
            t->Append();
            t->FieldByName("RootID").SetAsInteger(rootID);
            // Field 0 of a category table is RootID, so field 1 is the category's first own field,
            // the record's name.
            t->Fields()[1].SetAsString(name);
            t->Post();
        });
    }

    void setLock(const std::string& stored, const std::string& hint = "") const {
        withVault([&](const std::string& db) {
            auto lock = table(db, "Lock");
            lock->Edit();
            lock->FieldByName("PassWord").SetAsString(stored);
            lock->FieldByName("Hint").SetAsString(hint);
            lock->Post();
        });
    }

    std::string lockValue() const {
        // Stays unchanged when Lock holds no row, so an absent lock can be told apart from an
        // empty stored value.
        std::string value = "<empty>";
        withVault([&](const std::string& db) {
            auto lock = table(db, "Lock");
            if (!lock->IsEmpty()) value = lock->FieldByName("PassWord").AsString();
        });
        return value;
    }

    QStringList folders() const {
        QStringList names;
        withVault([&](const std::string& db) {
            auto root = table(db, "Root");
            for (root->First(); !root->Eof(); root->Next())
                names << QString::fromStdString(root->FieldByName("RootName").AsString());
        });
        return names;
    }

private:
    QTemporaryDir m_dir;
};

// Runs `action` once on the first modal window of type T that shows up.
template <typename T>
void onModal(std::function<void(T*)> action) {
    // Parented to the application so it outlives the caller, it polls every 5 ms because the
    // window appears only inside the blocking call that opens it.
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(window);
    });
    timer->start();
}
