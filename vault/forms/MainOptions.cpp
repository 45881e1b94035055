// The main window's stored options and its shutdown steps. The options are
// the check marks of the "&Options" menu and of the view style, kept in the
// user's settings file (INI, organisation and application "Ferrobox") under
// the names "<entry>.Checked", with the idle time as
// "AwayTimer1.SleepInterval" and the settings version as "FormVersion".
// Stored options are restored only when their version is at least the
// current one; on the first run the menu's own defaults stand.
#include <QAction>
#include <QCoreApplication>
#include <QSettings>

#include "app/StartEntry.h"
#include "forms/Main.h"
#include "shared/SecretClipboard.h"
#include "shared/SecretText.h"

namespace {

constexpr int kFormVersion = 1;
constexpr const char* kCheckedEntries[] = {"StartsWithWindows1",
                                           "AutomaticBackupData1",
                                           "AutoLockProgram1",
                                           "Icons1",
                                           "Report1",
                                           "Ampix1",
                                           "Vista1",
                                           "After5Min1",
                                           "After10Min1",
                                           "After15Min1",
                                           "After30Min1"};

QSettings vaultSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                     QStringLiteral("Ferrobox"));
}

}  // namespace

QAction* TMainForm::Entry(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

bool TMainForm::Checked(const char* name) const {
    const QAction* a = Entry(name);
    return a && a->isChecked();
}

void TMainForm::RestoreOptions() {
    QSettings settings = vaultSettings();
    if (settings.value(QStringLiteral("FormVersion"), 0).toInt() < kFormVersion) return;
    for (const char* name : kCheckedEntries) {
        const QString key = QLatin1String(name) + QStringLiteral(".Checked");
        if (QAction* a = Entry(name); a && settings.contains(key))
            a->setChecked(settings.value(key).toBool());
    }
    m_sleepInterval = settings.value(QStringLiteral("AwayTimer1.SleepInterval"), m_sleepInterval).toInt();
    // The steps that follow a restore: the skin, then the records view.
    if (Checked("Vista1")) ApplySkin(1);
    m_reportView = !Checked("Report1");
    Report1Click();
}

void TMainForm::SaveOptions() const {
    QSettings settings = vaultSettings();
    settings.setValue(QStringLiteral("FormVersion"), kFormVersion);
    for (const char* name : kCheckedEntries)
        settings.setValue(QLatin1String(name) + QStringLiteral(".Checked"), Checked(name));
    settings.setValue(QStringLiteral("AwayTimer1.SleepInterval"), m_sleepInterval);
    settings.sync();
}

// Runs once, however the program ends: by "E&xit", by closing the window or
// by a halt.
void TMainForm::FormDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    TSecretText::SetActive(false);
    if (m_clipboard) m_clipboard->ClearNow();
    TStartEntry::WriteRunValue(QStringLiteral("Ferrobox"), Checked("StartsWithWindows1"),
                               QCoreApplication::applicationFilePath());
    SaveOptions();
    if (!Halted && Checked("AutomaticBackupData1")) AutomaticBackup();
}

// The automatic copy of the vault into Data/Backup/AutoBackup.fxv belongs to
// the backup commands, which the program does not have yet; until then a
// normal exit leaves the backup folder as it is.
void TMainForm::AutomaticBackup() {
    ++m_automaticBackups;
}
