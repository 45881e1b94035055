// A message is the bytes a client sends before it disconnects; more than a
// few dozen bytes, or a client that lingers, is dropped unread.
#include "app/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

constexpr qint64 kMaxMessage = 64;
constexpr int kClientTimeoutMs = 2000;

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

QString TSingleInstance::ServerName() {
    const QString runtime = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/Ferrobox");
    return QDir::tempPath() + QStringLiteral("/Ferrobox-%1").arg(getuid());
}

bool TSingleInstance::NotifyRunning(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kMessage);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

bool TSingleInstance::Listen(const QString& name) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TSingleInstance::NewConnection);
    if (m_server->listen(name)) return true;
    // Nobody answers on the name: a copy died and left its socket.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

void TSingleInstance::NewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setReadBufferSize(kMaxMessage + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            Read(socket);
            const QByteArray message = socket->property("message").toByteArray();
            socket->deleteLater();
            if (message == kMessage) emit ShowMainRequested();
        });
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void TSingleInstance::Read(QLocalSocket* socket) {
    QByteArray message = socket->property("message").toByteArray();
    if (message.size() > kMaxMessage) {
        socket->readAll();
        return;
    }
    message += socket->read(kMaxMessage + 1 - message.size());
    socket->setProperty("message", message);
}
