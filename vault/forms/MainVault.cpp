// The vault's database and tables as the main window holds them: opening and
// closing, a category's table with its folder filter, the record count over
// every category, deleting a folder's records, and the folders list.

#include "app/VaultConfig.h"
#include "app/VaultPaths.h"
#include "forms/Main.h"
#include "shared/CategoryRecords.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSkins.h"

namespace {

// Shown when the configuration cannot be loaded or the database or a table cannot be opened;
// ConnectVault then halts the program.
constexpr char kOpenFailure[] =
    "Unable to run Ferrobox!, please make sure..\r\n\r\nYou did not install this program on a read only "
    "drive.\r\nAlso, you have enough free space on your hardrive.";
constexpr char kCorrupted[] =
    "Error: Program is corrupted..\r\n\r\nPlease restore backup database, Or\r\nReinstall the program.";

// Each table is bound to the same database name as MasterDataBase and returned unopened;
// ConnectVault or the category code opens it.
std::unique_ptr<qdb::TQDBTable> vaultTable(const char* name) {
    auto table = std::make_unique<qdb::TQDBTable>();
    table->SetDatabaseName("FerroData");
    table->SetTableName(name);
    return table;
}

// For rootID 7 this gives RootID = '7'.
std::string folderFilter(int rootID) {
    return "RootID = '" + std::to_string(rootID) + "'";
}

}  // namespace

void TMainForm::MakeVaultComponents() {
    MasterDataBase = std::make_unique<qdb::TQDBDatabase>();
    MasterDataBase->SetDatabaseName("FerroData");
    MasterDataBase->SetSessionName("Default");
    MasterDataBase->Exclusive = true;
    MasterDataBase->MultiUser = false;
    // A record the user saved must survive a power cut.
    MasterDataBase->FlushedCommits = true;
    MasterDataBase->MaxConnections = 500;
    // A wrong password is never retried: the open simply fails.
    MasterDataBase->OnPassword = [](qdb::TQDBDatabase&, bool& retry) { retry = false; };
    LockTable = vaultTable("Lock");
    RootTable = vaultTable("Root");
    DataTypes = vaultTable("DataTypes");
    // ItemsTable starts on the "DataTypes" table too; CountAllRecords and DeleteFolderRecords
    // point it at one category's table before opening it.
    ItemsTable = vaultTable("DataTypes");
}

bool TMainForm::ConnectVault(bool open) {
    if (!open) {
        MasterDataBase->Close();
        for (auto* table : {LockTable.get(), RootTable.get(), DataTypes.get()}) table->Close();
        return true;
    }
    try {
        TVaultConfig config;
        // A missing or unreadable configuration takes the same path as a failed open: the message,
        // a halt and false.
        if (!config.Load(TVaultPaths::ConfigFileName(AppDir)))
            throw std::runtime_error("no vault configuration");
        MasterDataBase->Password = config.DatabasePassword().toStdString();
        MasterDataBase->SetDatabaseFileName(VaultFileName.toStdString());
        MasterDataBase->Open();
        for (auto* table : {LockTable.get(), RootTable.get(), DataTypes.get()}) table->Open();
        return true;
    } catch (const std::exception&) {
        TVaultMessages::Plain(QString::fromLatin1(kOpenFailure));
        Halt();
        return false;
    }
}

bool TMainForm::OpenCategoryTable() {
    try {
        TCategoryRecords::Open(*ItemsTable, CurrentCategory, CurrentRootID);
        return true;
    } catch (const std::exception&) {
        // false comes back after the program has halted.
        return ItemsDamaged();
    }
}

// A category table that cannot be opened or read makes the vault unusable.
bool TMainForm::ItemsDamaged() {
    TVaultMessages::Plain(QString::fromLatin1(kCorrupted));
    Halt();
    return false;
}

qint64 TMainForm::CountAllRecords() {
    qint64 count = 0;
    // The folder filter is turned off so every folder's records count; the loop leaves ItemsTable
    // closed and DataTypes at its end, and an error goes to the caller.
    DataTypes->First();
    ItemsTable->Close();
    ItemsTable->SetFiltered(false);
    for (; !DataTypes->Eof(); DataTypes->Next()) {
        ItemsTable->SetTableName(DataTypes->FieldByName("TypeName").AsString());
        ItemsTable->Open();
        count += ItemsTable->RecordCount();
        ItemsTable->Close();
    }
    return count;
}

void TMainForm::DeleteFolderRecords(int rootID) {
    for (DataTypes->First(); !DataTypes->Eof(); DataTypes->Next()) {
        ItemsTable->Close();
        // The filter is cleared before the table name changes, then set to the folder and turned
        // on, so only that folder's records of each category are opened.
        ItemsTable->SetFilter("");
        ItemsTable->SetFiltered(false);
        ItemsTable->SetTableName(DataTypes->FieldByName("TypeName").AsString());
        ItemsTable->SetFilter(folderFilter(rootID));
        ItemsTable->SetFiltered(true);
        ItemsTable->Open();
        // Deletion repeats while the filtered count is above zero, so the loop ends when this
        // folder has no records left in the category.
        ItemsTable->First();
        while (ItemsTable->RecordCount() > 0) ItemsTable->Delete();
    }
}

void TMainForm::ListFolders() {
    // The level is shown first; on an error the folders level stays, with the message.
    ShowLevel(0);
    m_mainModel->Clear();
    try {
        AddFolderItems();
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
}

// Caption "RootName", sub-item "RootID", the folder picture with or without
// its lock.
void TMainForm::AddFolderItems() {
    m_mainModel->Fill(
        *RootTable, {QStringLiteral("RootName"), QStringLiteral("RootID")}, [](qdb::TQDBTable& root) {
            // A folder with a non-empty "RootPassWord" shows the locked picture, matching the
            // combination check in EnterFolder.
            return root.FieldByName("RootPassWord").AsString().empty() ? TVaultSkins::kFolderPicture
                                                                       : TVaultSkins::kLockedFolderPicture;
        });
}

bool TMainForm::FolderListEmpty() {
    return RootTable->RecordCount() == 0;
}
