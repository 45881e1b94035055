// Idle time is measured on a monotonic clock from the last activity seen, so
// a slow or late poll never shortens it.
#include "shared/IdleTimer.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

namespace {

// The clock starts on the first call; only differences of its readings are used.
qint64 now() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// The screen savers that announce themselves on the session bus.
struct TScreenSaver {
    const char* path;
    const char* interface;
};
// Every listed path is subscribed. The empty service name accepts the signal from any sender.
constexpr TScreenSaver kScreenSavers[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

}  // namespace

TIdleTimer::TIdleTimer(QObject* parent) : QObject(parent) {
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollInterval);
    connect(m_poll, &QTimer::timeout, this, &TIdleTimer::Poll);
    // The application-wide filter sees input for every object; the destructor removes it.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TIdleTimer::ApplicationStateChanged);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Without a session bus, only polling and the application state can bring on Sleep.
        for (const TScreenSaver& saver : kScreenSavers)
            bus.connect(QString(), QLatin1String(saver.path), QLatin1String(saver.interface),
                        QStringLiteral("ActiveChanged"), this, SLOT(ScreenSaverActiveChanged(bool)));
    }
}

TIdleTimer::~TIdleTimer() {
    qApp->removeEventFilter(this);
}

void TIdleTimer::SetActive(bool active) {
    // Both switching on and switching off reset the idle start and the pointer position.
    m_armed = true;
    m_idleSince = now();
    m_lastPointer = QCursor::pos();
    if (active) {
        m_poll->start();
    } else {
        m_poll->stop();
    }
}

bool TIdleTimer::IsActive() const {
    // The two desktop slots fire only while polling runs. Key and mouse events still reset the
    // idle start while it is off.
    return m_poll->isActive();
}

bool TIdleTimer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            Activity();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void TIdleTimer::Activity() {
    m_idleSince = now();
    m_armed = true;
}

void TIdleTimer::Poll() {
    const QPoint pointer = QCursor::pos();
    // A moved pointer counts as activity and skips the idle check on this tick.
    if (pointer != m_lastPointer) {
        m_lastPointer = pointer;
        Activity();
        return;
    }
    // With 300000 ms, the first poll at least 300000 ms after the last activity emits Sleep, so it
    // can come up to one poll interval late.
    if (m_armed && now() - m_idleSince >= m_sleepInterval) Fall();
}

void TIdleTimer::Fall() {
    // Disarming before the emit means Sleep comes once until the next activity.
    m_armed = false;
    emit Sleep();
}

void TIdleTimer::ApplicationStateChanged(Qt::ApplicationState state) {
    // Falling here also disarms, so the next poll does not raise Sleep a second time.
    if (IsActive() && (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)) Fall();
}

void TIdleTimer::ScreenSaverActiveChanged(bool active) {
    if (IsActive() && active) Fall();
}
