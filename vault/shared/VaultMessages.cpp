// The boxes are QMessageBox instances under the application's style sheet,
// captioned with the program's title.
#include "shared/VaultMessages.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TVaultMessages::Answerer& answerer() {
    static TVaultMessages::Answerer instance;
    return instance;
}

}  // namespace

void TVaultMessages::SetAnswerer(Answerer a) {
    answerer() = std::move(a);
}

QString TVaultMessages::DisplayText(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

bool TVaultMessages::Ask(QWidget* parent, TMessageKind kind, const QString& text) {
    const QString shown = DisplayText(text);
    if (answerer()) return answerer()(kind, shown);

    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Ferrobox"));
    box.setText(shown);
    box.setTextFormat(Qt::PlainText);
    const bool question = kind == TMessageKind::Confirmation || kind == TMessageKind::Warning;
    switch (kind) {
        case TMessageKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case TMessageKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
        case TMessageKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        default:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    return box.exec() == QMessageBox::Yes;
}

void TVaultMessages::Information(QWidget* parent, const QString& text) {
    Ask(parent, TMessageKind::Information, text);
}

void TVaultMessages::Error(QWidget* parent, const QString& text) {
    Ask(parent, TMessageKind::Error, text);
}

bool TVaultMessages::Confirm(QWidget* parent, const QString& text) {
    return Ask(parent, TMessageKind::Confirmation, text);
}

bool TVaultMessages::Warn(QWidget* parent, const QString& text) {
    return Ask(parent, TMessageKind::Warning, text);
}

void TVaultMessages::Plain(const QString& text) {
    Ask(nullptr, TMessageKind::Plain, text);
}
