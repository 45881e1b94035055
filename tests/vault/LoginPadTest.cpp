// The login pad: display, masking, the "Error  n" blink, three tries per pad
// window, the hint, and its deafness to the keyboard.
#include <QCheckBox>
#include <QTest>

#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/PassLogin.h"
#include "shared/CombinationHash.h"
#include "shared/SevenSegmentDisplay.h"

namespace {

// The blank display is eight spaces, one per position; entries are padded with spaces to this
// width, as in "******* " after seven digits or "904     " after three.
const QString kBlank(8, QLatin1Char(' '));

}  // namespace

class LoginPadTest : public QObject {
    Q_OBJECT

    QString m_stored;

    // Each test gets its own shown pad, freed when the test ends. The blink interval of 20 keeps
    // each "Error  n" blink short, so the QTRY_VERIFY waits on it end quickly.
    std::unique_ptr<TPassForm> makePad(const QString& stored, const QString& hint = QString()) {
        auto pad = std::make_unique<TPassForm>(stored, hint);
        pad->SetBlinkInterval(20);
        pad->show();
        return pad;
    }

private slots:
    // The stored value is made once, from "13572468", for every test that takes m_stored; the
    // tests then type that combination or a wrong one against it.
    void initTestCase() { m_stored = TCombinationHash::Make(QStringLiteral("13572468"), 1000); }

    void padAsTheUserFirstSeesIt() {
        auto pad = makePad(m_stored);
        QCOMPARE(pad->windowTitle(), QStringLiteral("Ferrobox"));
        QCOMPARE(pad->size(), QSize(161, 241));
        QCOMPARE(pad->DisplayText(), kBlank);
        // Every key must refuse focus, so no button can take keyboard input for the pad.
        for (QPushButton* key : pad->findChildren<QPushButton*>()) QCOMPARE(key->focusPolicy(), Qt::NoFocus);
        QVERIFY(!pad->findChild<QCheckBox*>(QStringLiteral("ShowDigits"))->isChecked());
    }

    void rightEntryOpensWithAClickPerDigit() {
        SoundRecorder sounds;
        auto pad = makePad(m_stored);
        // Seven digits leave the pad open with seven masks; the eighth digit completes the entry
        // and accepts it.
        clickKeys(pad.get(), QStringLiteral("1357246"));
        QCOMPARE(pad->DisplayText(), QStringLiteral("******* "));
        QVERIFY(pad->isVisible());
        clickKeys(pad.get(), QStringLiteral("8"));
        QCOMPARE(pad->result(), int(QDialog::Accepted));
        // Each of the eight digits gives one click sound, and a right entry gives no warning.
        QCOMPARE(sounds.count(TVaultSounds::Sound::KeyClick), 8);
        QCOMPARE(sounds.count(TVaultSounds::Sound::Warning), 0);
    }

    void showDigitsSwitchRefreshesTheDisplay() {
        auto pad = makePad(m_stored);
        clickKeys(pad.get(), QStringLiteral("904"));
        auto* check = pad->findChild<QCheckBox*>(QStringLiteral("ShowDigits"));
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        QCOMPARE(pad->DisplayText(), QStringLiteral("904     "));
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        QCOMPARE(pad->DisplayText(), QStringLiteral("***     "));
        // "C" clears the whole entry back to the blank display.
        clickKeys(pad.get(), QStringLiteral("C"));
        QCOMPARE(pad->DisplayText(), kBlank);
    }

    void wrongEntryBlinksAndClears() {
        SoundRecorder sounds;
        auto pad = makePad(m_stored);
        QStringList seen;
        // Every text the display takes is recorded, so the blink sequence can be checked once it
        // has ended.
        connect(pad->findChild<TSevenSegmentDisplay*>(QStringLiteral("Display")),
                &TSevenSegmentDisplay::textChanged, [&seen](const QString& text) { seen << text; });
        clickKeys(pad.get(), QStringLiteral("11111111"));
        QCOMPARE(pad->DisplayText(), QStringLiteral("Error  1"));
        QVERIFY(pad->Blinking());
        clickKeys(pad.get(), QStringLiteral("5"));  // ignored while blinking
        QTRY_VERIFY(!pad->Blinking());
        QCOMPARE(pad->DisplayText(), kBlank);
        QCOMPARE(pad->FailedTries(), 1);
        QVERIFY(pad->isVisible());
        QCOMPARE(sounds.count(TVaultSounds::Sound::Warning), 1);
        // The blink shows the error text twice, each time followed by a blank. Taking the list
        // from the first "Error  1" skips the masked digits shown before it.
        QCOMPARE(seen.mid(seen.indexOf(QStringLiteral("Error  1"))),
                 QStringList({QStringLiteral("Error  1"), kBlank, QStringLiteral("Error  1"), kBlank}));

        // The entry starts afresh: the ignored "5" went nowhere.
        clickKeys(pad.get(), QStringLiteral("13572468"));
        QCOMPARE(pad->result(), int(QDialog::Accepted));
    }

    void twoWrongThenRightOpens_threeWrongCancel() {
        auto pad = makePad(m_stored);
        // Two failures in one pad still leave a third try, which the right combination passes.
        for (int i = 1; i <= 2; ++i) {
            clickKeys(pad.get(), QStringLiteral("00000000"));
            QTRY_VERIFY(!pad->Blinking());
        }
        clickKeys(pad.get(), QStringLiteral("13572468"));
        QCOMPARE(pad->result(), int(QDialog::Accepted));

        // A new pad counts from zero again: its entries show "Error  1" to "Error  3", and after
        // the third blink the pad hides with Rejected.
        auto second = makePad(m_stored);  // three tries per pad window
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(second->isVisible());
            clickKeys(second.get(), QStringLiteral("00000000"));
            QCOMPARE(second->DisplayText(), QStringLiteral("Error  %1").arg(i));
            QTRY_VERIFY(!second->Blinking());
        }
        QVERIFY(!second->isVisible());
        QCOMPARE(second->result(), int(QDialog::Rejected));
    }

    void plainCombinationOfAnOlderVaultOpens() {
        // The stored value here is the plain combination rather than one made by TCombinationHash,
        // and typing it still opens the pad.
        auto pad = makePad(QStringLiteral("24681357"));
        clickKeys(pad.get(), QStringLiteral("24681357"));
        QCOMPARE(pad->result(), int(QDialog::Accepted));
    }

    void hintIsShownAsItIs() {
        MessageRecorder messages;
        // The hint carries "\r\n", which shows up as a single "\n" in the expected message. That
        // message also starts with the title, a heading line and an empty line.
        auto pad = makePad(m_stored, QStringLiteral("the blue book\r\npage two"));
        clickButton(pad.get(), QStringLiteral("PadKeyHint"));
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Information);
        QCOMPARE(messages.messages[0].second,
                 QStringLiteral("Ferrobox\nYour Combination Hint:\n\nthe blue book\npage two"));
    }

    void keyboardDoesNothing() {
        auto pad = makePad(m_stored);
        // Waiting until the pad is active makes sure the keys are really sent to it, so an
        // unchanged display proves the pad ignored them.
        QVERIFY(QTest::qWaitForWindowActive(pad.get()));
        QTest::keyClicks(pad.get(), QStringLiteral("13572468"));
        QTest::keyClick(pad.get(), Qt::Key_Escape);
        QTest::keyClick(pad.get(), Qt::Key_Return);
        QVERIFY(pad->isVisible());
        QCOMPARE(pad->DisplayText(), kBlank);
    }
};

static VaultTestRegistration<LoginPadTest> registration("LoginPadTest");
#include "LoginPadTest.moc"
