// Drivers for the windows the vault opens (the set-up window and the pad, its
// file and input dialogs, Qt's overwrite question) and a reader that lists what a vault file holds, for
// comparing a vault with its copies.
#pragma once

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <functional>
#include <string>

#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"

// Types the combination twice on the set-up window's pad and presses "Done".
inline void setUp(TNewPassForm* setup, const QString& digits, const QString& fullName = QString()) {
    if (!fullName.isEmpty()) setup->findChild<QLineEdit*>(QStringLiteral("CFullName"))->setText(fullName);
    for (const char* box : {"PassOne", "PassTwo"}) {
        setup->findChild<QLineEdit*>(QLatin1String(box))->setFocus();
        QTRY_VERIFY(setup->findChild<QLineEdit*>(QLatin1String(box))->hasFocus());
        clickKeys(setup, digits);
    }
    clickButton(setup, QStringLiteral("DoneBtn"));
}

// Enters one combination after another on the pad (quick blinks).
inline void enterOnPad(const QStringList& entries) {
    onModal<TPassForm>([entries](TPassForm* pad) {
        pad->SetBlinkInterval(5);
        for (const QString& digits : entries) {
            QTRY_VERIFY(!pad->Blinking());
            if (!pad->isVisible()) return;
            clickKeys(pad, digits);
        }
    });
}

// Answers the next file dialog with `path` (empty: cancels it), after
// `inspect` had a look at it.
inline void answerFileDialog(const QString& path, std::function<void(QFileDialog*)> inspect = {}) {
    onModal<QFileDialog>([path, inspect](QFileDialog* dialog) {
        if (inspect) inspect(dialog);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

// Answers the next input dialog with `text` (a null text cancels it) and
// keeps its caption and prompt.
inline void answerInput(const QString& text, QStringList* seen = nullptr) {
    onModal<QInputDialog>([text, seen](QInputDialog* dialog) {
        if (seen) *seen << dialog->windowTitle() << dialog->labelText() << dialog->textValue();
        if (text.isNull()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(text);
        dialog->accept();
    });
}

// Presses Yes on the next Qt question box (the file dialog's overwrite
// question).
inline void answerQuestionYes() {
    onModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
}

// One line per folder ("folder|<id>|<name>") and per record of every category
// ("<category>|<RootID>|<DataID>|<name>"), in storage order.
inline QStringList vaultContents(const std::string& file, const std::string& password) {
    QStringList lines;
    qdb::TQDBDatabase db;
    db.SetDatabaseName("ContentsReader");
    db.SetDatabaseFileName(file);
    db.Password = password;
    db.SilentMode = true;
    db.Open();
    const auto open = [](const std::string& name) {
        auto t = std::make_unique<qdb::TQDBTable>();
        t->SetDatabaseName("ContentsReader");
        t->SetTableName(name);
        t->Open();
        return t;
    };
    auto root = open("Root");
    for (root->First(); !root->Eof(); root->Next())
        lines << QStringLiteral("folder|%1|%2")
                     .arg(root->FieldByName("RootID").AsInteger())
                     .arg(QString::fromStdString(root->FieldByName("RootName").AsString()));
    auto types = open("DataTypes");
    for (types->First(); !types->Eof(); types->Next()) {
        const std::string category = types->FieldByName("TypeName").AsString();
        auto t = open(category);
        for (t->First(); !t->Eof(); t->Next())
            lines << QStringLiteral("%1|%2|%3|%4")
                         .arg(QString::fromStdString(category))
                         .arg(t->FieldByName("RootID").AsInteger())
                         .arg(t->FieldByName("DataID").AsInteger())
                         .arg(QString::fromStdString(t->Fields()[1].AsString()));
    }
    db.Close();
    return lines;
}
