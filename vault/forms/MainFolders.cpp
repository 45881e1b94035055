// Folders at the folder level: adding, renaming and deleting them, and their
// folder combinations — asked for on the pad before a protected folder is
// entered, renamed, deleted or has its combination changed, and set on the
// set-up window. Folder combinations are stored like the safe combination,
// as a salted slow hash; a plain 8-digit value of an older vault is accepted
// and replaced by its hashed form once it has been proved.
#include <QAction>
#include <QListView>

#include "forms/Main.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"
#include "shared/CombinationHash.h"
#include "shared/VaultFileDialogs.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"

namespace {

constexpr char kRootUnreadable[] =
    "Unable to run Ferrobox!, please make sure..\r\n\r\nYou did not install the program on a read only "
    "drive.\r\nYou have enough free space on your hardrive.";
constexpr char kFolderPrompt[] = "Please Enter Folder Name";
constexpr char kNameExists[] = "Folder name already exists, please choose another name.";
constexpr char kNameRepeated[] = "You can not repeat folder name.";
constexpr char kNoFolderToRename[] = "There is no selected folder to rename.";
constexpr char kNoFolderToRemove[] = "There is no selected folder to be removed.";
constexpr char kNoFolder[] = "There is no selected folder.";
constexpr char kDeleteQuestion[] =
    "Selected folder will be deleted.\r\nYou will lose all data inside this folder. Are You Sure?";
constexpr char kDeleteWarning[] =
    "Last Chance, are you sure you want to delete this folder?\r\nBy doing so will cause you to lose all "
    "data in this folder.";

QString text(const qdb::TQDBTable& table, const char* field) {
    return QString::fromStdString(table.FieldByName(field).AsString());
}

}  // namespace

void TMainForm::ConnectFolderCommands() {
    for (const char* name :
         {"SetFolderPassword1", "SetFolderPassword2", "RemoveFolderPassword1", "RemoveFolderPassword2"}) {
        QAction* a = Entry(name);
        connect(a, &QAction::triggered, this, [this, a] { SetFolderPassword1Click(a->data().toInt()); });
    }
    for (const char* name : {"RenameFolder1", "RenameFolder2"})
        connect(Entry(name), &QAction::triggered, this, &TMainForm::RenameFolder1Click);
}

int TMainForm::SelectedFolderRow() const {
    if (Level() != 0) return -1;
    const QModelIndex current = m_mainList->currentIndex();
    if (!current.isValid() || !m_mainList->selectionModel()->isSelected(current)) return -1;
    return current.row();
}

bool TMainForm::LocateFolder(int row) {
    const int rootID = m_mainModel->Value(row, 1).toInt();
    return RootTable->Locate("RootID", {qdb::TQDBHostVariant(int32_t(rootID))});
}

bool TMainForm::AskFolderCombination() {
    try {
        ExpectedCombination = text(*RootTable, "RootPassWord");
        CombinationHint = text(*RootTable, "RootHint");
    } catch (const std::exception&) {
        TVaultMessages::Plain(QString::fromLatin1(kRootUnreadable));
        return false;
    }
    return ExpectedCombination.isEmpty() ? SetFolderCombination() : ProveFolderCombination();
}

// The pad, with the main window hidden and the tray entry reading "&Cancel".
// A refused or discarded pad leaves the program locked in the tray: the way
// back asks for the safe combination.
bool TMainForm::ProveFolderCombination() {
    const int rootID = RootTable->FieldByName("RootID").AsInteger();
    TPassForm pad(ExpectedCombination, CombinationHint);
    pad.SetPrompt(QString::fromLatin1(TPassForm::kFolderText));
    m_openPad = &pad;
    hide();
    SetTrayEntryText(QStringLiteral("&Cancel"));
    const int result = pad.exec();
    m_openPad = nullptr;
    if (result != QDialog::Accepted) {
        SendToTray();
        return false;
    }
    if (TCombinationHash::IsPlain(ExpectedCombination)) UpgradePlainFolderCombination(rootID);
    showNormal();
    raise();
    activateWindow();
    SetTrayEntryText(QStringLiteral("&Hide"));
    return true;
}

void TMainForm::UpgradePlainFolderCombination(int rootID) {
    try {
        if (!RootTable->Locate("RootID", {qdb::TQDBHostVariant(int32_t(rootID))})) return;
        const QString stored = TCombinationHash::Make(ExpectedCombination);
        RootTable->Edit();
        RootTable->FieldByName("RootPassWord").SetAsString(stored.toStdString());
        RootTable->Post();
        ExpectedCombination = stored;
    } catch (const std::exception&) {
        RootTable->Cancel();  // the plain form stays until the next proved entry
    }
}

// The set-up window for the current "Root" record; true when a new
// combination was stored.
bool TMainForm::SetFolderCombination() {
    TNewPassForm setup;
    setup.SetRichText(QString::fromLatin1(TNewPassForm::kFolderText));
    if (setup.exec() != QDialog::Accepted) return false;
    const QString stored = TCombinationHash::Make(setup.Combination());
    try {
        RootTable->Edit();
        RootTable->FieldByName("RootPassWord").SetAsString(stored.toStdString());
        RootTable->FieldByName("RootHint").SetAsString(setup.Hint().toStdString());
        RootTable->Post();
    } catch (const std::exception& e) {
        RootTable->Cancel();
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
        return false;
    }
    ExpectedCombination = stored;
    CombinationHint = setup.Hint();
    return true;
}

// Asks for a folder name; empty when cancelled or left blank.
QString TMainForm::AskFolderName() {
    const QString name =
        TVaultFileDialogs::AskText(this, QStringLiteral("Ferrobox"), QLatin1String(kFolderPrompt),
                                   RootTable->FieldByName("RootName").Size());
    return name.trimmed().isEmpty() ? QString() : name;
}

// A failed post of a folder name: the written message when the name is
// taken, the error itself when something else went wrong.
void TMainForm::FolderNameRefused(const QString& name, const char* takenMessage, const std::exception& e) {
    RootTable->Cancel();
    bool taken = false;
    try {
        taken = RootTable->Locate("RootName", {qdb::TQDBHostVariant(name.toStdString())});
    } catch (const std::exception&) {
    }
    TVaultMessages::Error(this, taken ? QLatin1String(takenMessage) : QString::fromUtf8(e.what()));
}

void TMainForm::AddFolder() {
    const QString name = AskFolderName();
    if (name.isEmpty()) return;
    try {
        RootTable->Append();
        RootTable->FieldByName("RootName").SetAsString(name.toStdString());
        RootTable->Post();
    } catch (const std::exception& e) {
        FolderNameRefused(name, kNameExists, e);
        return;
    }
    ListFolders();
}

void TMainForm::RenameFolder1Click() {
    const int row = SelectedFolderRow();
    if (row < 0) {
        TVaultMessages::Information(this, QLatin1String(kNoFolderToRename));
        return;
    }
    if (!LocateFolder(row)) return ListFolders();
    if (!RootTable->FieldByName("RootPassWord").AsString().empty() && !AskFolderCombination()) return;
    const QString name = AskFolderName();
    if (name.isEmpty()) return;
    try {
        if (!LocateFolder(row)) return ListFolders();
        RootTable->Edit();
        RootTable->FieldByName("RootName").SetAsString(name.toStdString());
        RootTable->Post();
    } catch (const std::exception& e) {
        FolderNameRefused(name, kNameRepeated, e);
        return;
    }
    ListFolders();
}

// The folder and its records in every category go in one transaction:
// either all of them or nothing.
void TMainForm::DeleteFolder() {
    const int row = SelectedFolderRow();
    if (row < 0) {
        TVaultMessages::Information(this, QLatin1String(kNoFolderToRemove));
        return;
    }
    if (!TVaultMessages::Confirm(this, QLatin1String(kDeleteQuestion))) return;
    if (!TVaultMessages::Warn(this, QLatin1String(kDeleteWarning))) return;
    if (!LocateFolder(row)) return ListFolders();
    if (!RootTable->FieldByName("RootPassWord").AsString().empty() && !AskFolderCombination()) return;
    try {
        if (!LocateFolder(row)) return ListFolders();
        const int rootID = RootTable->FieldByName("RootID").AsInteger();
        MasterDataBase->StartTransaction();
        RootTable->Delete();
        DeleteFolderRecords(rootID);
        MasterDataBase->Commit();
    } catch (const std::exception& e) {
        if (MasterDataBase->InTransaction()) MasterDataBase->Rollback();
        RootTable->Refresh();
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
    ListFolders();
}

// Setting or changing (tag 1) proves the old combination first and stores
// the new one only when the set-up window ends with OK, so a cancelled
// change leaves the old combination as it was; removing (tag 0) proves it
// and clears it.
void TMainForm::SetFolderPassword1Click(int tag) {
    const int row = SelectedFolderRow();
    if (row < 0) {
        TVaultMessages::Information(this, QLatin1String(kNoFolder));
        return;
    }
    CurrentFolderName = m_mainModel->Value(row, 0);
    if (!RootTable->Locate("RootName", {qdb::TQDBHostVariant(CurrentFolderName.toStdString())})) {
        ListFolders();
        return;
    }
    const bool protectedFolder = !RootTable->FieldByName("RootPassWord").AsString().empty();
    if (protectedFolder && !AskFolderCombination()) return;
    if (tag == 1) {
        SetFolderCombination();
    } else if (protectedFolder) {
        try {
            RootTable->Edit();
            RootTable->FieldByName("RootPassWord").Clear();
            RootTable->FieldByName("RootHint").Clear();
            RootTable->Post();
        } catch (const std::exception& e) {
            RootTable->Cancel();
            TVaultMessages::Error(this, QString::fromUtf8(e.what()));
        }
    }
    ListFolders();
}
