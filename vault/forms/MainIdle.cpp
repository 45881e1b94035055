// The options that act at once — auto-lock on or off and its delay, the
// skins — and the lock itself: the idle timer's sleep and the user's
// minimise both send the program to the tray with its lists emptied, an open
// pad taken away, and the safe combination asked on the way back.
#include <QAction>
#include <QListView>
#include <QTreeView>

#include "forms/Main.h"
#include "forms/PassLogin.h"
#include "shared/IdleTimer.h"
#include "shared/VaultListModel.h"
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
    m_mainModel->Clear();
    m_itemsModel->Clear();
    if (m_openPad) m_openPad->done(TPassForm::kDiscarded);
    SendToTray();
}

// The lists take their pictures from the skin in force when they paint.
void TMainForm::RefreshPictures() {
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_mainList), static_cast<QAbstractItemView*>(m_itemsReport),
          static_cast<QAbstractItemView*>(m_itemsIcons)})
        view->viewport()->update();
}
