// The engine's password prompt, "Database authentication": the database's
// name and a masked password box with OK and Cancel. Vault layer; calls the
// shared pieces only.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

class TQDBPassDialog : public QDialog {
    Q_OBJECT

public:
    explicit TQDBPassDialog(QWidget* parent = nullptr);

    // Shows the prompt modally for the named database; true with the typed
    // password when closed with OK.
    bool Ask(const QString& databaseName, std::string& password);
    void Prepare(const QString& databaseName);

private:
    QLabel* m_name = nullptr;
    QLineEdit* m_pass = nullptr;
};
