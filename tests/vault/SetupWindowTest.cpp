// The set-up window: the key rules of the two password boxes, its pad, and
// the "Done", "Clear" and "Exit" outcomes.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/NewPass.h"

class SetupWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TNewPassForm> m_form;

    QLineEdit* box(const char* name) { return m_form->findChild<QLineEdit*>(QLatin1String(name)); }
    QLabel* warning() { return m_form->findChild<QLabel*>(QStringLiteral("WarningLabel")); }
    QGroupBox* pad() { return m_form->findChild<QGroupBox*>(QStringLiteral("PadGroup")); }

    void focus(QLineEdit* edit) {
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
    }

private slots:
    void init() {
        m_form = std::make_unique<TNewPassForm>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }
    void cleanup() { m_form.reset(); }

    void windowAsTheUserFirstSeesIt() {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Ferrobox - Welcome"));
        QCOMPARE(m_form->size(), QSize(339, 366));
        QVERIFY(warning()->isHidden());
        QVERIFY(box("CFullName")->isHidden());
        // The first box takes the focus, and with it the pad.
        QTRY_VERIFY(box("PassOne")->hasFocus());
        QVERIFY(pad()->isEnabled());
        QCOMPARE(box("PassOne")->echoMode(), QLineEdit::Password);
        QVERIFY(!box("PassOne")->testAttribute(Qt::WA_InputMethodEnabled));
        focus(box("CHint"));
        QVERIFY(!pad()->isEnabled());
        m_form->ShowFullName(true);
        QVERIFY(box("CFullName")->isVisible());
    }

    void firstTypedKeyIsSwallowedThenDigitsUpToEight() {
        SoundRecorder sounds;
        QLineEdit* one = box("PassOne");
        focus(one);
        QTest::keyClick(one, Qt::Key_5);
        QCOMPARE(one->text(), QString());
        QVERIFY(warning()->isVisible());
        QCOMPARE(sounds.count(TVaultSounds::Sound::Beep), 0);

        QTest::keyClicks(one, QStringLiteral("12345678"));
        QCOMPARE(one->text(), QStringLiteral("12345678"));
        QTest::keyClick(one, Qt::Key_9);  // a ninth digit
        QCOMPARE(one->text(), QStringLiteral("12345678"));
        QCOMPARE(sounds.count(TVaultSounds::Sound::Beep), 1);
    }

    void nonDigitKeysAreRefusedWithABeep() {
        SoundRecorder sounds;
        QLineEdit* two = box("PassTwo");
        focus(two);
        QTest::keyClick(two, Qt::Key_1);  // shows the warning
        QTest::keyClicks(two, QStringLiteral("12"));
        QTest::keyClick(two, Qt::Key_A);
        QTest::keyClick(two, Qt::Key_Backspace);
        QTest::keyClick(two, Qt::Key_Space);
        QTest::keyClick(two, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(two->text(), QStringLiteral("12"));
        QCOMPARE(sounds.count(TVaultSounds::Sound::Beep), 4);
    }

    void padTypesIntoTheFocusedBoxAndRefusesANinthDigit() {
        SoundRecorder sounds;
        focus(box("PassTwo"));
        QVERIFY(pad()->isEnabled());
        clickKeys(m_form.get(), QStringLiteral("87654321"));
        QCOMPARE(box("PassTwo")->text(), QStringLiteral("87654321"));
        QCOMPARE(box("PassOne")->text(), QString());
        clickKeys(m_form.get(), QStringLiteral("9"));
        QCOMPARE(box("PassTwo")->text(), QStringLiteral("87654321"));
        QCOMPARE(sounds.count(TVaultSounds::Sound::Beep), 1);
        clickKeys(m_form.get(), QStringLiteral("C"));
        QCOMPARE(box("PassTwo")->text(), QStringLiteral("8765432"));
        QVERIFY(warning()->isHidden());  // the pad never shows the keyboard warning

        focus(box("PassOne"));
        clickKeys(m_form.get(), QStringLiteral("42"));
        QCOMPARE(box("PassOne")->text(), QStringLiteral("42"));
        clickKeys(m_form.get(), QStringLiteral("R"));
        QCOMPARE(box("PassOne")->text(), QString());
        QCOMPARE(box("PassTwo")->text(), QString());
        QVERIFY(box("PassOne")->hasFocus());

        focus(box("CHint"));
        QVERIFY(!pad()->isEnabled());
    }

    void doneChecksBothEntries_data() {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("differ") << "12345678"
                                << "12345670"
                                << "The two entries do not match." << true;
        QTest::newRow("short") << "1234567"
                               << "1234567"
                               << "Your safe combination must have exactly 8 Digits." << false;
        QTest::newRow("empty") << ""
                               << ""
                               << "Your safe combination must have exactly 8 Digits." << false;
    }
    void doneChecksBothEntries() {
        QFETCH(QString, one);
        QFETCH(QString, two);
        QFETCH(QString, message);
        QFETCH(bool, cleared);
        MessageRecorder messages;
        focus(box("PassOne"));
        clickKeys(m_form.get(), one);
        focus(box("PassTwo"));
        clickKeys(m_form.get(), two);
        clickButton(m_form.get(), QStringLiteral("DoneBtn"));
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Information);
        QCOMPARE(messages.messages[0].second, message);
        QVERIFY(m_form->isVisible());
        QCOMPARE(box("PassOne")->text().isEmpty(), cleared || one.isEmpty());
    }

    void doneWithEightMatchingDigitsGivesCombinationAndHint() {
        focus(box("PassOne"));
        clickKeys(m_form.get(), QStringLiteral("20240917"));
        focus(box("PassTwo"));
        clickKeys(m_form.get(), QStringLiteral("20240917"));
        box("CHint")->setText(QStringLiteral("first line\nsecond line"));
        clickButton(m_form.get(), QStringLiteral("DoneBtn"));
        QCOMPARE(m_form->result(), int(QDialog::Accepted));
        QCOMPARE(m_form->Combination(), QStringLiteral("20240917"));
        QCOMPARE(m_form->Hint(), QStringLiteral("first line\nsecond line"));
    }

    void clearEmptiesEverythingAndExitCancels() {
        focus(box("PassOne"));
        clickKeys(m_form.get(), QStringLiteral("111"));
        box("CHint")->setText(QStringLiteral("hint"));
        clickButton(m_form.get(), QStringLiteral("ClearBtn"));
        QCOMPARE(box("PassOne")->text() + box("PassTwo")->text() + box("CHint")->text(), QString());

        QTest::keyClick(m_form.get(), Qt::Key_Escape);  // Esc keeps the window
        QVERIFY(m_form->isVisible());
        clickButton(m_form.get(), QStringLiteral("ExitBtn"));
        QCOMPARE(m_form->result(), int(QDialog::Rejected));
        QVERIFY(m_form->Combination().isEmpty());
    }
};

static VaultTestRegistration<SetupWindowTest> registration("SetupWindowTest");
#include "SetupWindowTest.moc"
