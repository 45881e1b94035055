// The two skins: each has its own full picture list in its own colours and
// its own style sheet; the seven-segment display draws what it is given.
#include <QApplication>
#include <QTest>

#include "VaultTestMain.h"
#include "shared/RichText.h"
#include "shared/VaultSkins.h"

class SkinsTest : public QObject {
    Q_OBJECT

private slots:
    void eachSkinHasItsOwnPictures() {
        const QList<QPixmap>& ampix = TVaultSkins::Pictures(TSkin::Ampix);
        const QList<QPixmap>& vista = TVaultSkins::Pictures(TSkin::Vista);
        QCOMPARE(ampix.size(), TVaultSkins::kPictureCount);
        QCOMPARE(vista.size(), TVaultSkins::kPictureCount);
        for (int i = 0; i < TVaultSkins::kPictureCount; ++i) {
            QCOMPARE(ampix[i].size(), QSize(48, 48));
            QVERIFY(ampix[i].toImage() != vista[i].toImage());
        }
        QVERIFY(ampix[TVaultSkins::kFolderPicture].toImage() !=
                ampix[TVaultSkins::kLockedFolderPicture].toImage());
        QVERIFY(ampix[0].toImage() != ampix[1].toImage());
    }

    void applyingASkinChangesTheStyleSheet() {
        TVaultSkins::Apply(TSkin::Vista);
        const QString vista = qApp->styleSheet();
        TVaultSkins::Apply(TSkin::Ampix);
        QVERIFY(!vista.isEmpty());
        QVERIFY(qApp->styleSheet() != vista);
        QCOMPARE(TVaultSkins::Current(), TSkin::Ampix);
    }

    void richLabelMarkup() {
        QCOMPARE(RichTextToHtml(QStringLiteral("To access [B]Ferrobox[],\r\nnow <b>")),
                 QStringLiteral("To access <b>Ferrobox</b>,<br>now &lt;b&gt;"));
    }
};

static VaultTestRegistration<SkinsTest> registration("SkinsTest");
#include "SkinsTest.moc"
