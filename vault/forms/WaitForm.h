// The engine's wait window (TfrmWait), "Please Wait...": a message, a
// progress bar, "Abort" and "Background Mode". It stays on top and keeps the
// program's other windows from taking input while it shows; "Background
// Mode" hides it and minimises the program, and it shows again when the
// program is brought back. When it shows is the engine's rule; this window
// only draws. Vault layer; calls the query layer's dialog interface.
#pragma once

#include <QDialog>

#include "query/QDBEngineDialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmWait : public QDialog, public qdb::IQDBWaitWindow {
    Q_OBJECT

public:
    explicit TfrmWait(QWidget* parent = nullptr);

    void Show(const std::string& message, int percent) override;
    void SetMessage(const std::string& message) override;
    void SetProgress(int percent) override;
    void Hide() override;
    bool AbortRequested() override;

    void BackgroundMode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplicationStateChanged(Qt::ApplicationState state);

    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_abort = nullptr;
    bool m_aborted = false;
    bool m_inBackground = false;
    bool m_running = false;
};
