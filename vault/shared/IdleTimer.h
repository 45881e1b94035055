// The idle-time timer behind the auto-lock. It polls every 100 ms; the user
// counts as active when the mouse pointer moved since the last poll or when
// the program received a key press, a mouse click or a wheel turn. Once the
// idle time has passed without activity it raises Sleep once, and the next
// activity arms it again. It also raises Sleep at once, without waiting for
// the idle time, when the desktop says the session is locked or idle: an
// application state of "hidden" or "suspended", or the screen saver's
// "active" signal on the session bus where the desktop sends one. Vault
// layer; calls Qt only.
#pragma once

#include <QObject>
#include <QPoint>

class QTimer;

class TIdleTimer : public QObject {
    Q_OBJECT

public:
    static constexpr int kPollInterval = 100;

    explicit TIdleTimer(QObject* parent = nullptr);
    ~TIdleTimer() override;

    // On: watching starts afresh (armed, no idle time yet).
    void SetActive(bool active);
    bool IsActive() const;
    // The idle time before Sleep, in ms.
    void SetSleepInterval(int ms) { m_sleepInterval = ms; }
    int SleepInterval() const { return m_sleepInterval; }

public slots:
    void ApplicationStateChanged(Qt::ApplicationState state);
    void ScreenSaverActiveChanged(bool active);

signals:
    void Sleep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Poll();
    void Activity();
    void Fall();

    QTimer* m_poll = nullptr;
    int m_sleepInterval = 300000;
    qint64 m_idleSince = 0;  // ms on the monotonic clock
    QPoint m_lastPointer;
    bool m_armed = true;
};
