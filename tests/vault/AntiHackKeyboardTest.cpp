// The on-screen keyboard: keys type into the target box only, Shift toggles
// the letters and stays toggled, and random passwords are consonant-vowel
// pairs that replace the box's text.
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/AntiHackK.h"

// QtTest runs each private slot as a test; the registration at the end adds the class to the vault
// test runner.
class AntiHackKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void layoutOfTheKeys() {
        TAntiHackKForm keyboard;
        QCOMPARE(keyboard.windowTitle(), QStringLiteral("Ferrobox - Anti-Hacker Keyboard"));
        // The form has a fixed size; the key geometries below are checked in its coordinates.
        QCOMPARE(keyboard.size(), QSize(399, 149));
        int characterKeys = 0;
        for (QPushButton* key : keyboard.findChildren<QPushButton*>()) {
            // No key takes focus, so a click leaves focus in the target box.
            QCOMPARE(key->focusPolicy(), Qt::NoFocus);
            // Only keys whose caption is one character count; Shift, Back Space and similar keys
            // have longer captions.
            if (key->text().size() == 1) ++characterKeys;
        }
        // "`", the ten digits, the 26 letters and [ ] \ ; , . /
        QCOMPARE(characterKeys, 1 + 10 + 26 + 7);
        // Each key's object name is "Key" followed by its caption.
        QCOMPARE(keyboard.findChild<QPushButton*>(QStringLiteral("Key\\"))->geometry(),
                 QRect(362, 34, 17, 25));
        QCOMPARE(keyboard.findChild<QPushButton*>(QStringLiteral("Key/"))->geometry(),
                 QRect(300, 86, 25, 25));
    }

    void keysTypeIntoTheTargetAndShiftStays() {
        TAntiHackKForm keyboard;
        QLineEdit first, second;
        keyboard.SetTarget(0, &first);
        clickButton(&keyboard, QStringLiteral("Keyq"));
        // Shift turns a into A; digits and punctuation are the same either way.
        clickButton(&keyboard, QStringLiteral("KeyShiftL"));
        clickButton(&keyboard, QStringLiteral("Keya"));
        clickButton(&keyboard, QStringLiteral("Key7"));
        clickButton(&keyboard, QStringLiteral("Key;"));
        QCOMPARE(first.text(), QStringLiteral("qA7;"));

        // Another field later: the letters are still upper case.
        keyboard.SetTarget(3, &second);
        // SetTarget stores the index it was given.
        QCOMPARE(keyboard.TargetEditIndex, 3);
        clickButton(&keyboard, QStringLiteral("Keyz"));
        // A second Shift switches back to lower case.
        clickButton(&keyboard, QStringLiteral("KeyShiftR"));
        clickButton(&keyboard, QStringLiteral("Keyz"));
        QCOMPARE(second.text(), QStringLiteral("Zz"));
        QCOMPARE(first.text(), QStringLiteral("qA7;"));

        clickButton(&keyboard, QStringLiteral("KeyBack Space"));
        QCOMPARE(second.text(), QStringLiteral("Z"));
        clickButton(&keyboard, QStringLiteral("KeyClr All"));
        QCOMPARE(second.text(), QString());
        // Back Space on an empty box leaves it empty.
        clickButton(&keyboard, QStringLiteral("KeyBack Space"));  // nothing to remove
        QCOMPARE(second.text(), QString());
    }

    void randomPasswordsReplaceTheText() {
        TAntiHackKForm keyboard;
        QLineEdit box;
        box.setText(QStringLiteral("old"));
        keyboard.SetTarget(0, &box);
        // Exactly four pairs of one consonant from twenty and one vowel: eight letters in all.
        const QRegularExpression form(QStringLiteral("^([bcdfghjklmnprstvwxyz][aeiou]){4}$"));
        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            clickButton(&keyboard, QStringLiteral("KeyGenerate Random Passwords"));
            QVERIFY2(form.match(box.text()).hasMatch(), qPrintable(box.text()));
            seen.insert(box.text());
        }
        // At most four of the twenty draws may repeat an earlier password.
        QVERIFY(seen.size() > 15);  // 4 million possible passwords: repeats are rare
    }

    void escAndEnterClose() {
        // A new form for each key, so closing by one key does not affect the test of the other.
        for (const char* key : {"KeyEsc", "KeyEnter"}) {
            TAntiHackKForm keyboard;
            keyboard.show();
            clickButton(&keyboard, QLatin1String(key));
            QVERIFY(!keyboard.isVisible());
        }
    }
};

static VaultTestRegistration<AntiHackKeyboardTest> registration("AntiHackKeyboardTest");
#include "AntiHackKeyboardTest.moc"
