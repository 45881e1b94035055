// One running copy per user. The first copy listens on a local socket named
// after the main window's class "Ferrobox" in the user's runtime folder,
// open to that user only; a later copy connects, sends "ShowMain" and ends
// without a window. The server acts only on that exact message; anything
// else on the socket is dropped. Vault layer; calls Qt only.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class TSingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr char kMessage[] = "ShowMain";

    explicit TSingleInstance(QObject* parent = nullptr);

    // The socket's name for this user.
    static QString ServerName();
    // Sends "ShowMain" to a running copy; true when one took it.
    static bool NotifyRunning(const QString& name = ServerName());

    // Starts listening; a socket left behind by a copy that died is removed
    // first. False when the socket cannot be made.
    bool Listen(const QString& name = ServerName());

signals:
    void ShowMainRequested();

private:
    void NewConnection();
    void Read(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
};
