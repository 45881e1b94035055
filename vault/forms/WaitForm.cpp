// The window is application-modal while it shows, which keeps the other
// windows from taking input; pending events are processed on every progress
// report so that it repaints and sees the "Abort" click.
#include "forms/WaitForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "shared/FormPlacement.h"

// The title-bar flags name only a title, so the window gets no close button; fixed size and the
// wait cursor hold for its whole life.
TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmWait"));
    setWindowTitle(QStringLiteral("Please Wait..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setCursor(Qt::WaitCursor);
    setFixedSize(312, 118);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    m_message = new QLabel(QStringLiteral("Wait..."), this);
    m_message->setObjectName(QStringLiteral("lMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message, 1);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("pb"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(16);
    layout->addWidget(m_bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_abort = new QPushButton(QStringLiteral("Abort"), this);
    m_abort->setObjectName(QStringLiteral("btnCancel"));
    // Enter presses "Abort"; "Background Mode" never becomes the default button, even when it has
    // focus.
    m_abort->setDefault(true);
    auto* background = new QPushButton(QStringLiteral("Background Mode"), this);
    background->setObjectName(QStringLiteral("btnBgMode"));
    background->setAutoDefault(false);
    buttons->addWidget(m_abort);
    buttons->addWidget(background);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // A click only sets the flag: the engine learns of it when it next calls AbortRequested.
    connect(m_abort, &QPushButton::clicked, this, [this] { m_aborted = true; });
    connect(background, &QPushButton::clicked, this, &TfrmWait::BackgroundMode);
    // This lets the window come back after "Background Mode" once the program is active again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TfrmWait::ApplicationStateChanged);
}

// The flag is cleared so an abort from an earlier run does not stop this one, and m_running is set
// before showing so closeEvent refuses to close. Events are processed so the window paints before
// the caller's work keeps the event loop busy.
void TfrmWait::Show(const std::string& message, int percent) {
    m_aborted = false;
    m_running = true;
    SetMessage(message);
    m_bar->setValue(percent);
    CentreOnDesktop(this);
    show();
    raise();
    m_abort->setFocus();
    QApplication::processEvents();
}

void TfrmWait::SetMessage(const std::string& message) {
    m_message->setText(QString::fromStdString(message));
}

void TfrmWait::SetProgress(int percent) {
    m_bar->setValue(percent);
    // The caller's progress reports are the only points where the window repaints and sees a
    // click.
    QApplication::processEvents();
}

void TfrmWait::Hide() {
    m_running = false;
    // Cleared here as well, so a later return to the program does not show a window whose work has
    // ended.
    m_inBackground = false;
    hide();
}

bool TfrmWait::AbortRequested() {
    // Events are pumped first, so a click made since the last report is counted.
    QApplication::processEvents();
    return m_aborted;
}

void TfrmWait::BackgroundMode() {
    m_inBackground = true;
    hide();
    // Every visible top-level window other than this one is minimised.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w != this) w->showMinimized();
    }
    QApplication::processEvents();
}

// Back from the background, the window shows again with its message.
void TfrmWait::ApplicationStateChanged(Qt::ApplicationState state) {
    // It shows again only when the program becomes active, it was hidden by "Background Mode", and
    // its work still runs.
    if (state != Qt::ApplicationActive || !m_inBackground || !m_running) return;
    m_inBackground = false;
    show();
    raise();
}

// Esc is "Abort"; the window itself cannot be closed while its work runs.
void TfrmWait::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_aborted = true;
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmWait::closeEvent(QCloseEvent* event) {
    // While work runs, a close request counts as "Abort" and the window stays; after Hide it
    // closes normally.
    if (m_running) {
        m_aborted = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
