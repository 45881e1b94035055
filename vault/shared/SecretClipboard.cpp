// The clipboard is cleared only while it still holds the marked secret this
// object put there: anything copied since, here or in another program, stays.
#include "shared/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <utility>

TSecretClipboard::TSecretClipboard(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kClearDelay);
    connect(&m_timer, &QTimer::timeout, this, &TSecretClipboard::ClearNow);
}

TSecretClipboard::~TSecretClipboard() {
    ClearNow();
}

void TSecretClipboard::Copy(const QString& text, bool secret) {
    auto* data = new QMimeData;
    data->setText(text);
    if (secret) data->setData(QLatin1String(kHintFormat), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
    m_holdsSecret = secret;
    m_secret = secret ? text : QString();
    if (secret) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

void TSecretClipboard::ClearNow() {
    m_timer.stop();
    const QString secret = std::exchange(m_secret, QString());
    // Without the application its clipboard is gone too.
    if (!std::exchange(m_holdsSecret, false) || !qGuiApp) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    if (data && data->hasFormat(QLatin1String(kHintFormat)) && data->text() == secret) clipboard->clear();
}
