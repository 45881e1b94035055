// The safe combination: first run, login on the pad, relocking and changing
// the combination. The "Lock" table keeps the combination in its hashed form;
// a plain combination found there (an older vault) is replaced by its hashed
// form once it has been proved on the pad.
#include <QCoreApplication>

#include "forms/Main.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"
#include "shared/CombinationHash.h"
#include "shared/VaultMessages.h"

namespace {

constexpr char kLockUnreadable[] =
    "Unable to run Ferrobox!, please make sure..\r\n\r\nYou did not install the program on a read only "
    "drive.\r\nYou have enough free space on your hardrive.";

QString text(qdb::TQDBTable& table, const char* field) {
    return QString::fromStdString(table.FieldByName(field).AsString());
}

}  // namespace

// Stores the set-up window's combination (hashed) and hint in "Lock", and
// the first folder when there is none yet.
bool TMainForm::StoreSafeCombination(const TNewPassForm& setup) {
    const QString stored = TCombinationHash::Make(setup.Combination());
    try {
        LockTable->First();
        LockTable->Edit();
        LockTable->FieldByName("PassWord").SetAsString(stored.toStdString());
        LockTable->FieldByName("Hint").SetAsString(setup.Hint().toStdString());
        LockTable->Post();
        if (FolderListEmpty()) {
            const QString name = setup.FullName().isEmpty() ? QStringLiteral("Personal") : setup.FullName();
            RootTable->Append();
            RootTable->FieldByName("RootName").SetAsString(name.toStdString());
            RootTable->Post();
        }
    } catch (const std::exception&) {
        LockTable->Cancel();
        RootTable->Cancel();
        TVaultMessages::Plain(QString::fromLatin1(kLockUnreadable));
        return false;
    }
    ExpectedCombination = stored;
    CombinationHint = setup.Hint();
    return true;
}

void TMainForm::UpgradePlainCombination() {
    if (!TCombinationHash::IsPlain(ExpectedCombination)) return;
    try {
        LockTable->First();
        LockTable->Edit();
        const QString stored = TCombinationHash::Make(ExpectedCombination);
        LockTable->FieldByName("PassWord").SetAsString(stored.toStdString());
        LockTable->Post();
        ExpectedCombination = stored;
    } catch (const std::exception&) {
        LockTable->Cancel();  // the plain form stays until the next proved entry
    }
}

bool TMainForm::AskSafeCombination() {
    m_padDiscarded = false;
    bool noFolders = false;
    try {
        noFolders = FolderListEmpty();
        LockTable->First();
        ExpectedCombination = LockTable->IsEmpty() ? QString() : text(*LockTable, "PassWord");
        CombinationHint = LockTable->IsEmpty() ? QString() : text(*LockTable, "Hint");
    } catch (const std::exception&) {
        TVaultMessages::Plain(QString::fromLatin1(kLockUnreadable));
        return false;
    }
    if (ExpectedCombination.isEmpty()) {
        TNewPassForm setup;
        setup.ShowFullName(noFolders);
        if (setup.exec() != QDialog::Accepted || !StoreSafeCombination(setup)) return false;
    }
    TPassForm pad(ExpectedCombination, CombinationHint);
    m_openPad = &pad;
    const int result = pad.exec();
    m_openPad = nullptr;
    if (result == TPassForm::kDiscarded) {
        m_padDiscarded = true;
        return false;
    }
    if (result != QDialog::Accepted) return false;
    UpgradePlainCombination();
    return true;
}

bool TMainForm::RelockVault() {
    m_locked = true;
    hide();
    SetTrayEntryText(QStringLiteral("&Restore"));
    if (!AskSafeCombination()) {
        if (!m_padDiscarded) Halt();
        return false;
    }
    m_locked = false;
    ListFolders();
    showNormal();
    raise();
    activateWindow();
    SetTrayEntryText(QStringLiteral("&Hide"));
    return true;
}

void TMainForm::CreateNewPassword1Click() {
    if (!RelockVault()) return;
    bool noFolders = false;
    try {
        noFolders = FolderListEmpty();
    } catch (const std::exception&) {
        TVaultMessages::Plain(QString::fromLatin1(kLockUnreadable));
        Halt();
        return;
    }
    hide();
    TNewPassForm setup;
    setup.ShowFullName(noFolders);
    if (setup.exec() != QDialog::Accepted || !StoreSafeCombination(setup)) {
        Halt();
        return;
    }
    RelockVault();
}
