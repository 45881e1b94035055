// The stored form of a combination: it proves the right digits only, never
// holds the digits, differs per value, and refuses malformed stored values.
#include <QTest>

#include "VaultTestMain.h"
#include "shared/CombinationHash.h"

class CombinationHashTest : public QObject {
    Q_OBJECT

private slots:
    // Make is given a count of 1000 here, where calibratedCountIsStoredWithTheValue leaves it out.
    // The stored text must not contain the digits, must fit kMaxStoredLength, and must prove only
    // the exact eight digits.
    void hashedFormProvesOnlyItsDigits() {
        const QString stored = TCombinationHash::Make(QStringLiteral("12345678"), 1000);
        QVERIFY(TCombinationHash::IsHashed(stored));
        QVERIFY(!stored.contains(QStringLiteral("12345678")));
        QVERIFY(stored.size() <= TCombinationHash::kMaxStoredLength);
        QVERIFY(TCombinationHash::Matches(QStringLiteral("12345678"), stored));
        // The wrong entries are one digit off, one digit short, one digit over, empty, and
        // reversed. Each must fail, and its text is printed if one proves by mistake.
        for (const char* wrong : {"12345679", "1234567", "123456789", "", "87654321"})
            QVERIFY2(!TCombinationHash::Matches(QString::fromLatin1(wrong), stored), wrong);
    }

    // Two values made from the same digits with the same count must still differ, so Make brings
    // in something new on each call. Both must still prove those digits.
    void saltMakesEveryValueDifferent() {
        const QString a = TCombinationHash::Make(QStringLiteral("00000000"), 1000);
        const QString b = TCombinationHash::Make(QStringLiteral("00000000"), 1000);
        QVERIFY(a != b);
        QVERIFY(TCombinationHash::Matches(QStringLiteral("00000000"), a));
        QVERIFY(TCombinationHash::Matches(QStringLiteral("00000000"), b));
    }

    // Without a count, Make chooses its own and writes it into the stored value.
    void calibratedCountIsStoredWithTheValue() {
        const QString stored = TCombinationHash::Make(QStringLiteral("31415926"));
        // section(1, 1) takes the text between the first and second '$'. toUInt gives 0 for text
        // that is not a number, and that 0 would fail the kMinIterations check below.
        const unsigned iterations = stored.section(QLatin1Char('$'), 1, 1).toUInt();
        QVERIFY(iterations >= TCombinationHash::kMinIterations);
        QVERIFY(TCombinationHash::Matches(QStringLiteral("31415926"), stored));
    }

    // A stored value of exactly eight digits counts as plain and proves only those same digits.
    // Seven digits, or seven digits with a letter, are not plain.
    void plainValueOfAnOlderVaultStillProves() {
        QVERIFY(TCombinationHash::IsPlain(QStringLiteral("24681357")));
        QVERIFY(TCombinationHash::Matches(QStringLiteral("24681357"), QStringLiteral("24681357")));
        QVERIFY(!TCombinationHash::Matches(QStringLiteral("24681358"), QStringLiteral("24681357")));
        QVERIFY(!TCombinationHash::IsPlain(QStringLiteral("2468135")));
        QVERIFY(!TCombinationHash::IsPlain(QStringLiteral("2468135a")));
    }

    void malformedStoredValuesProveNothing() {
        const QString good = TCombinationHash::Make(QStringLiteral("11112222"), 1000);
        // Splitting on '$' gives four parts: the scheme name, the count and two more fields. Each
        // case below rebuilds the value with one of them changed.
        const QStringList parts = good.split(QLatin1Char('$'));
        // The cases are: null, a bare scheme, another scheme name, a count of 0, a huge count, a
        // count that is not a number, a third field that is not base64, a fourth field cut to 20
        // characters, a fifth field added, and the digits with a trailing blank.
        const QString cases[] = {
            QString(),
            QStringLiteral("pbkdf2-sha256$"),
            QStringLiteral("pbkdf2-sha1$1000$") + parts[2] + QLatin1Char('$') + parts[3],
            parts[0] + QStringLiteral("$0$") + parts[2] + QLatin1Char('$') + parts[3],
            parts[0] + QStringLiteral("$999999999$") + parts[2] + QLatin1Char('$') + parts[3],
            parts[0] + QStringLiteral("$x$") + parts[2] + QLatin1Char('$') + parts[3],
            parts[0] + QLatin1Char('$') + parts[1] + QStringLiteral("$!!notbase64!!$") + parts[3],
            parts[0] + QLatin1Char('$') + parts[1] + QLatin1Char('$') + parts[2] + QLatin1Char('$') +
                parts[3].left(20),
            good + QStringLiteral("$extra"),
            QStringLiteral("11112222 "),
        };
        // The digits are right every time, so a failure here means the stored value's shape alone
        // was refused.
        for (const QString& stored : cases)
            QVERIFY2(!TCombinationHash::Matches(QStringLiteral("11112222"), stored), qPrintable(stored));
    }
};

static VaultTestRegistration<CombinationHashTest> registration("CombinationHashTest");
#include "CombinationHashTest.moc"
