// One copy per user: the running copy hears "ShowMain" from a second copy —
// also from the real program started as a second process — and ignores
// anything else on its socket.
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "VaultTestMain.h"
#include "app/SingleInstance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT

    static QString name() { return VaultTestRoot() + QStringLiteral("/XDG_RUNTIME_DIR/Ferrobox"); }

    static void send(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(name());
        QVERIFY(socket.waitForConnected(1000));
        if (!bytes.isEmpty()) {
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(1000));
        }
        socket.disconnectFromServer();
    }

private slots:
    void serverNameIsPerUser() { QCOMPARE(TSingleInstance::ServerName(), name()); }

    void secondCopyBringsTheFirstForward() {
        TSingleInstance first;
        QVERIFY(first.Listen());
        QSignalSpy shown(&first, &TSingleInstance::ShowMainRequested);
        QVERIFY(TSingleInstance::NotifyRunning());
        QTRY_COMPARE(shown.count(), 1);
    }

    void onlyTheExactMessageCounts() {
        TSingleInstance first;
        QVERIFY(first.Listen());
        QSignalSpy shown(&first, &TSingleInstance::ShowMainRequested);
        send("showmain");
        send("ShowMain\n");
        send(QByteArray(5000, 'x'));
        send("");
        send("ShowMain");  // the last one is right: it proves the others were read and dropped
        QTRY_COMPARE(shown.count(), 1);
        QTest::qWait(0);
        QCOMPARE(shown.count(), 1);
    }

    void socketLeftByADeadCopyIsTakenOver() {
        {
            TSingleInstance dead;
            QVERIFY(dead.Listen());
        }
        QVERIFY(!TSingleInstance::NotifyRunning());
        TSingleInstance next;
        QVERIFY(next.Listen());
        QVERIFY(TSingleInstance::NotifyRunning());
    }

    void realProgramAsSecondCopyEndsWithoutAWindow() {
        TSingleInstance first;
        QVERIFY(first.Listen());
        QSignalSpy shown(&first, &TSingleInstance::ShowMainRequested);
        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.start(QStringLiteral(FERROBOX_PROGRAM), {QStringLiteral("--home"), VaultTestRoot()});
        QVERIFY(second.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }
};

static VaultTestRegistration<SingleInstanceTest> registration("SingleInstanceTest");
#include "SingleInstanceTest.moc"
