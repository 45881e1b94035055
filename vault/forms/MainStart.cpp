// The program's run as the main window drives it: the deferred start (a
// normal start with the login, or a start in the tray with the slider), the
// tray's show/hide action, and the halt.
#include <QAction>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>

#include "forms/Main.h"
#include "forms/PassLogin.h"
#include "forms/SliderTip.h"
#include "shared/VaultListModel.h"

void TMainForm::SetStartInterval(int ms) {
    m_startTimer->setInterval(ms);
}

void TMainForm::StartTimerTimer() {
    m_startTimer->stop();
    if (!ConnectVault(true)) return;
    if (!StartInTray) {
        RelockVault();
        return;
    }
    SetTrayEntryText(QStringLiteral("&Restore"));
    qint64 count = 0;
    try {
        count = CountAllRecords();
    } catch (const std::exception&) {
        count = 0;  // a category that cannot be counted shows up when it is opened
    }
    if (!m_slider) {
        m_slider = new TFormSlider(this);
        m_slider->setWindowFlags(m_slider->windowFlags() | Qt::Tool);
        connect(m_slider, &TFormSlider::RestoreRequested, this, &TMainForm::TrayIcon1DblClick);
    }
    m_slider->SetCount(count);
    m_slider->show();
    SendToTray();
}

// Without a tray the window goes to the task bar instead, still locked: it
// asks for the safe combination when it is brought back.
void TMainForm::SendToTray() {
    m_locked = true;
    SetTrayEntryText(QStringLiteral("&Restore"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        m_mainModel->Clear();
        showMinimized();
    }
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) {
        if (!m_locked) acAppEvents1Minimize();  // the user minimised the window
        return;
    }
    if (!m_locked || !isVisible() || m_openPad) return;
    QTimer::singleShot(0, this, [this] {
        hide();
        RelockVault();
    });
}

void TMainForm::TrayIcon1DblClick() {
    if (m_vaultBusy) return;  // the vault is closed while its file is copied
    if (isVisible() && !m_locked) {
        SendToTray();
        return;
    }
    if (m_openPad) {
        m_openPad->done(TPassForm::kDiscarded);
        SetTrayEntryText(QStringLiteral("&Restore"));
        return;
    }
    SetTrayEntryText(QStringLiteral("&Hide"));
    RelockVault();
}

void TMainForm::Halt() {
    Halted = true;
    if (m_openPad) m_openPad->done(QDialog::Rejected);
    FormDestroy();
    hide();
    emit ProgramEnded(1);
}
