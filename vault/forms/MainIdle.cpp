// The options that act at once — auto-lock on or off and its delay, the
// skins — and the lock itself: the idle timer's sleep and the user's
// minimise both send the program to the tray with its lists emptied, an open
// pad taken away, and the safe combination asked on the way back.
#include <QAction>
#include <QStandardItemModel>

#include "forms/Main.h"
#include "forms/PassLogin.h"
#include "shared/IdleTimer.h"
#include "shared/VaultSkins.h"

void TMainForm::ConnectOptionCommands() {
    connect(Entry("AutoLockProgram1"), &QAction::triggered, this, &TMainForm::AutoLockProgram1Click);
    for (const char* name : {"After5Min1", "After10Min1", "After15Min1", "After30Min1"}) {
        QAction* entry = Entry(name);
        connect(entry, &QAction::triggered, this, [this, entry] { After5Min1Click(entry); });
    }
}

TIdleTimer* TMainForm::AwayTimer() {
    if (!m_awayTimer) {
        m_awayTimer = new TIdleTimer(this);
        m_awayTimer->SetSleepInterval(m_sleepInterval);
        connect(m_awayTimer, &TIdleTimer::Sleep, this, &TMainForm::AwayTimer1Sleep);
    }
    return m_awayTimer;
}

int TMainForm::CheckedDelay() const {
    for (const char* name : {"After5Min1", "After10Min1", "After15Min1", "After30Min1"}) {
        if (Checked(name)) return Entry(name)->data().toInt();
    }
    return 5;
}

void TMainForm::AutoLockProgram1Click() {
    AwayTimer()->SetActive(Checked("AutoLockProgram1"));
}

// A delay entry chooses the idle time and switches the auto-lock on.
void TMainForm::After5Min1Click(QAction* entry) {
    entry->setChecked(true);
    m_sleepInterval = entry->data().toInt() * 60000;
    AwayTimer()->SetSleepInterval(m_sleepInterval);
    Entry("AutoLockProgram1")->setChecked(true);
    AwayTimer()->SetActive(true);
}

void TMainForm::AwayTimer1Sleep() {
    acAppEvents1Minimize();
}

void TMainForm::acAppEvents1Minimize() {
    if (m_vaultBusy) return;  // the vault file is being copied; the lock follows no copy
    m_mainModel->removeRows(0, m_mainModel->rowCount());
    m_itemsModel->removeRows(0, m_itemsModel->rowCount());
    if (m_openPad) m_openPad->done(TPassForm::kDiscarded);
    SendToTray();
}

void TMainForm::RefreshPictures() {
    for (QStandardItemModel* model : {m_mainModel, m_itemsModel}) {
        for (int row = 0; row < model->rowCount(); ++row) {
            QStandardItem* item = model->item(row, 0);
            const QVariant picture = item ? item->data(kPictureRole) : QVariant();
            if (picture.isValid()) item->setIcon(QIcon(TVaultSkins::Picture(picture.toInt())));
        }
    }
}
