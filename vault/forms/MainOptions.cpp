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
#include <initializer_list>
#include <optional>

#include "app/StartEntry.h"
#include "forms/Main.h"
#include "shared/IdleTimer.h"
#include "shared/SecretClipboard.h"
#include "shared/SecretText.h"

namespace {

constexpr int kFormVersion = 1;
constexpr qlonglong kMaxSleepInterval = 24LL * 60 * 60 * 1000;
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

// Stored options are restored only when their version is at least the
// current one. A value that is not a Boolean, a radio group that does not
// have exactly one entry checked, or an idle time that is not a number of
// milliseconds from 1 to a day leaves that option at its default.
void TMainForm::RestoreOptions() {
    QSettings settings = vaultSettings();
    bool versionRead = false;
    const int version = settings.value(QStringLiteral("FormVersion")).toString().toInt(&versionRead);
    if (versionRead && version >= kFormVersion) {
        RestoreStoredOptions(settings);
        // The steps that follow a restore: the skin, then the records view.
        if (Checked("Vista1")) ApplySkin(1);
        m_reportView = !Checked("Report1");
        Report1Click();
    }
    AwayTimer()->SetSleepInterval(m_sleepInterval);
    AwayTimer()->SetActive(Checked("AutoLockProgram1"));
}

void TMainForm::RestoreStoredOptions(const QSettings& settings) {
    const auto stored = [&settings](const char* name) -> std::optional<bool> {
        const QString key = QLatin1String(name) + QStringLiteral(".Checked");
        if (!settings.contains(key)) return std::nullopt;
        const QString value = settings.value(key).toString().trimmed().toLower();
        if (value == QLatin1String("true") || value == QLatin1String("1")) return true;
        if (value == QLatin1String("false") || value == QLatin1String("0")) return false;
        return std::nullopt;
    };
    for (const char* name : {"StartsWithWindows1", "AutomaticBackupData1", "AutoLockProgram1"}) {
        if (const std::optional<bool> value = stored(name)) Entry(name)->setChecked(*value);
    }
    const std::initializer_list<std::initializer_list<const char*>> groups = {
        {"Icons1", "Report1"},
        {"Ampix1", "Vista1"},
        {"After5Min1", "After10Min1", "After15Min1", "After30Min1"}};
    for (const auto& group : groups) {
        const char* chosen = nullptr;
        int checked = 0;
        bool readable = true;
        for (const char* name : group) {
            const std::optional<bool> value = stored(name);
            readable = readable && value.has_value();
            if (value.value_or(false)) {
                ++checked;
                chosen = name;
            }
        }
        if (!readable || checked != 1) continue;
        for (const char* name : group) Entry(name)->setChecked(name == chosen);
    }
    bool intervalRead = false;
    const qlonglong interval =
        settings.value(QStringLiteral("AwayTimer1.SleepInterval")).toString().toLongLong(&intervalRead);
    if (intervalRead && interval >= 1 && interval <= kMaxSleepInterval) {
        m_sleepInterval = static_cast<int>(interval);
    } else {
        m_sleepInterval = CheckedDelay() * 60000;
    }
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
