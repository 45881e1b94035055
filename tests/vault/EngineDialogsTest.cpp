// The engine's two dialogs as the vault draws them, reached through the
// engine's own dialog provider and wait-window rule.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "VaultTestMain.h"
#include "forms/EngineDialogs.h"
#include "forms/QDBPassDialog.h"
#include "forms/WaitForm.h"

// Each test drives a dialog by scheduling an answer before the call that opens it modally.
class EngineDialogsTest : public QObject {
    Q_OBJECT

    // Answers the next modal password prompt with a text, or cancels it.
    static void answerPrompt(const QString& text, bool ok) {
        // A zero-delay singleShot runs the answer inside the event loop that the modal prompt
        // starts, when the prompt is the active modal widget.
        QTimer::singleShot(0, [text, ok] {
            auto* dialog = qobject_cast<TQDBPassDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Database authentication"));
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbName"))->text(),
                     QStringLiteral("FerroData"));
            auto* pass = dialog->findChild<QLineEdit*>(QStringLiteral("Pass"));
            // The prompt must open empty and masked.
            QVERIFY(pass->text().isEmpty());
            QCOMPARE(pass->echoMode(), QLineEdit::Password);
            pass->setText(text);
            // cbOk or cbCancel is clicked to choose whether AskPassword returns true or false.
            dialog->findChild<QPushButton*>(ok ? QStringLiteral("cbOk") : QStringLiteral("cbCancel"))
                ->click();
        });
    }

private slots:
    void passwordPromptThroughTheEngine() {
        // Constructing TEngineDialogs installs it as the engine's provider, as the pointer
        // comparison shows.
        TEngineDialogs provider;
        QCOMPARE(&qdb::DialogProvider(), static_cast<qdb::IQDBDialogProvider*>(&provider));
        std::string password = "unchanged";
        answerPrompt(QStringLiteral("s3cret"), true);
        QVERIFY(qdb::DialogProvider().AskPassword("FerroData", password));
        QCOMPARE(password, std::string("s3cret"));
        answerPrompt(QStringLiteral("other"), false);
        password = "unchanged";
        QVERIFY(!qdb::DialogProvider().AskPassword("FerroData", password));
        // A cancelled prompt must leave the caller's string as it was.
        QCOMPARE(password, std::string("unchanged"));
    }

    void providerIsRemovedWithTheProgram() {
        { TEngineDialogs provider; }
        std::string password;
        // Once the provider is destroyed, the engine answers without a window: it refuses the
        // password and makes no wait window.
        QVERIFY(!qdb::DialogProvider().AskPassword("FerroData", password));  // the silent answer
        QVERIFY(qdb::DialogProvider().CreateWaitWindow() == nullptr);
    }

    // The window shows when the timer fires with 20 reached, and stays hidden when 51 was reached
    // before the timer, so the rule lies between those two values.
    void waitWindowShowsOnlyForSlowWorkAndTakesAbort() {
        TEngineDialogs provider;
        qdb::TQDBWaitController wait;
        wait.Start("Compacting FerroData");
        wait.Progress(20);
        wait.TimerElapsed();
        QVERIFY(wait.Shown());
        auto* window = qobject_cast<TfrmWait*>(QApplication::activeModalWidget());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Please Wait..."));
        // The window has a fixed 312 by 118 size.
        QCOMPARE(window->size(), QSize(312, 118));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("lMessage"))->text(),
                 QStringLiteral("Compacting FerroData"));
        wait.Progress(35);
        QCOMPARE(window->findChild<QProgressBar*>(QStringLiteral("pb"))->value(), 35);
        QVERIFY(!wait.Aborted());
        // The window's cancel button sets the controller's Aborted flag, and Finish then hides the
        // window.
        window->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        QVERIFY(wait.Aborted());
        wait.Finish();
        QVERIFY(!window->isVisible());

        qdb::TQDBWaitController quick;
        quick.Start("Quick work");
        quick.Progress(51);
        quick.TimerElapsed();
        QVERIFY(!quick.Shown());
    }
};

static VaultTestRegistration<EngineDialogsTest> registration("EngineDialogsTest");
#include "EngineDialogsTest.moc"
