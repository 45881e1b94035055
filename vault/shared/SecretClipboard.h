// The vault's clipboard: values copied from the records list. A secret is
// marked for clipboard managers as one ("x-kde-passwordManagerHint" =
// "secret", so that they keep no history of it) and taken off the clipboard
// again after a delay of 10 seconds, unless the clipboard changed meanwhile,
// and at the latest when the program ends (ClearNow). Vault layer; calls Qt
// only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class TSecretClipboard : public QObject {
    Q_OBJECT

public:
    static constexpr int kClearDelay = 10000;
    static constexpr char kHintFormat[] = "x-kde-passwordManagerHint";

    explicit TSecretClipboard(QObject* parent = nullptr);
    ~TSecretClipboard() override;

    // Puts the text on the clipboard (an empty text too); a secret starts
    // the delay.
    void Copy(const QString& text, bool secret);
    // Takes the copied secret off the clipboard now, if it is still there.
    void ClearNow();
    // A copied secret waits to be cleared.
    bool Pending() const { return m_timer.isActive(); }
    void SetClearDelay(int ms) { m_timer.setInterval(ms); }

private:
    QTimer m_timer;
    QString m_secret;
    bool m_holdsSecret = false;
};
