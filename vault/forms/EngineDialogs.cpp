#include "forms/EngineDialogs.h"

#include <QApplication>

#include "forms/QDBPassDialog.h"
#include "forms/WaitForm.h"

TEngineDialogs::TEngineDialogs() {
    qdb::SetDialogProvider(this);
}

TEngineDialogs::~TEngineDialogs() {
    if (&qdb::DialogProvider() == this) qdb::SetDialogProvider(nullptr);
}

bool TEngineDialogs::AskPassword(const std::string& databaseName, std::string& password) {
    TQDBPassDialog dialog(QApplication::activeWindow());
    return dialog.Ask(QString::fromStdString(databaseName), password);
}

std::unique_ptr<qdb::IQDBWaitWindow> TEngineDialogs::CreateWaitWindow() {
    return std::make_unique<TfrmWait>(nullptr);
}
