// The dialog is application-modal while it shows; repaints come from
// processing pending events without the user's input, so a click cannot
// start another command while the vault file is closed for the copy.
#include "shared/ProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "shared/FormPlacement.h"

TProgressDialog::TProgressDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setCursor(Qt::WaitCursor);
    setFixedSize(320, 104);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(4);
    auto* name = new QLabel(QStringLiteral("Name of process:"), this);
    name->setObjectName(QStringLiteral("ProcessLabel"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    m_process = new QLabel(this);
    m_process->setObjectName(QStringLiteral("ProcessName"));
    layout->addWidget(m_process);
    layout->addStretch(1);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar"));
    m_bar->setRange(0, 100);
    m_bar->setFormat(QStringLiteral("%p%"));
    m_bar->setTextVisible(true);
    m_bar->setFixedHeight(20);
    layout->addWidget(m_bar);
}

void TProgressDialog::Start(const QString& caption) {
    setWindowTitle(caption);
    m_process->setText(caption);
    m_bar->setValue(0);
    CentreOnDesktop(this);
    show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TProgressDialog::SetValue(int percent) {
    m_bar->setValue(qBound(0, percent, 100));
    if (percent >= 100) {
        hide();
        return;
    }
    if (isVisible()) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int TProgressDialog::Value() const {
    return m_bar->value();
}

// The copy cannot be stopped halfway from here: closing and Esc do nothing.
void TProgressDialog::closeEvent(QCloseEvent* event) {
    if (m_bar->value() < 100 && isVisible()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
