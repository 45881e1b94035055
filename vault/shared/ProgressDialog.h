// The vault's progress dialog for the long copies of the vault file (backup,
// restore, automatic backup): a small window that stays on top, captioned
// with the operation, with the label "Name of process:" and a bar from 0 to
// 100 showing the percentage. It closes itself when the value reaches 100.
// While it shows, the program's other windows take no input, and every new
// value repaints it without handing user input to the rest of the program.
// Vault layer; calls Qt only.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

class TProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit TProgressDialog(QWidget* parent = nullptr);

    // Shows the dialog at 0 with `caption` as its title and process name.
    void Start(const QString& caption);
    // Moves the bar; 100 and above close the dialog.
    void SetValue(int percent);
    int Value() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_process = nullptr;
    QProgressBar* m_bar = nullptr;
};
