// The "&Help" menu's windows and pages over a real vault: the tips of the
// day in their "Mainsort" cycle (a new cycle once every tip was shown, "Next
// Tip" without closing), the about window, the web pages from the site
// settings (only web addresses opened), and the slider's close mark.
#include <QAction>
#include <QDesktopServices>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "app/WebSites.h"
#include "dataset/QDBSession.h"
#include "forms/About.h"
#include "forms/Main.h"
#include "forms/SliderTip.h"
#include "forms/Tipofday.h"

namespace {

// Catches the addresses handed to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "ftp", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "ftp", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

QSettings options() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                     QStringLiteral("Ferrobox"));
}

// Keeps only the first `count` tips of the delivered vault, all unshown.
void keepTips(const VaultFolder& vault, int count) {
    vault.withVault([&](const std::string& db) {
        auto tips = vault.table(db, "Tip Of Day");
        while (tips->RecordCount() > count) {
            tips->Last();
            tips->Delete();
        }
    });
}

QString tip(int i) {
    return QString::fromStdString(ferrodata::Tips().at(i));
}

// "Showed" of every tip in the order they were written.
QList<int> showed(const VaultFolder& vault) {
    QList<int> marks;
    vault.withVault([&](const std::string& db) {
        auto tips = vault.table(db, "Tip Of Day");
        for (tips->First(); !tips->Eof(); tips->Next()) marks << tips->FieldByName("Showed").AsInteger();
    });
    return marks;
}

// Opens "&Tip of the day..", notes the tip it shows (after `nextTips`
// presses of "Next Tip", each tip noted) and closes it.
QStringList showTips(TMainForm& form, int nextTips = 0) {
    QStringList seen;
    onModal<TFormTip>([&seen, nextTips](TFormTip* window) {
        // A failed check below leaves the window; it must close all the same.
        const std::unique_ptr<TFormTip, void (*)(TFormTip*)> closer(window, [](TFormTip* w) { w->reject(); });
        QTRY_VERIFY(!window->TipText().isEmpty());
        seen << window->TipText();
        for (int i = 0; i < nextTips; ++i) {
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnNextTip")), Qt::LeftButton);
            seen << window->TipText();
            QVERIFY(window->isVisible());
        }
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnClose")), Qt::LeftButton);
        QVERIFY(!window->isVisible());
    });
    form.findChild<QAction*>(QStringLiteral("Tipoftheday1"))->trigger();
    return seen;
}

}  // namespace

class HelpWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { options().clear(); }
    void cleanup() { qdb::DefaultSession().Close(); }

    void tipsCycleInMainsortOrderAndStartAgainWhenAllWereShown() {
        VaultFolder vault;
        keepTips(vault, 3);
        {
            TMainForm form(vault.home());
            QVERIFY(form.ConnectVault(true));
            QCOMPARE(showTips(form), QStringList{tip(0)});
            QCOMPARE(showTips(form), QStringList{tip(1)});
            QCOMPARE(showTips(form), QStringList{tip(2)});
            QCOMPARE(showTips(form), QStringList{tip(0)});  // a new cycle
            // "Next Tip" shows the next one in the same window.
            QCOMPARE(showTips(form, 2), (QStringList{tip(1), tip(2), tip(0)}));
            form.ConnectVault(false);
        }
        // The cycle is kept in the vault: tip 0 was shown in the cycle now running.
        QCOMPARE(showed(vault), (QList<int>{1, 0, 0}));
    }

    // Without its "Mainsort" index the tips cannot be taken in turn: one
    // message, and the window goes rather than staying up without a tip.
    void tipWindowWhoseTipsCannotBeReadSaysSoOnceAndCloses() {
        VaultFolder vault;
        vault.withVault(
            [&](const std::string& db) { vault.table(db, "Tip Of Day")->DeleteIndex("Mainsort"); });
        TMainForm form(vault.home());
        QVERIFY(form.ConnectVault(true));
        MessageRecorder messages;
        form.findChild<QAction*>(QStringLiteral("Tipoftheday1"))->trigger();  // returns: the window closed
        QVERIFY(!form.TipForm()->isVisible());
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Error);
    }

    void aboutWindowShowsTheVersionAndClosesOnAClick() {
        UrlCatcher urls;
        options().setValue(QStringLiteral("MakerSite"), QStringLiteral("https://maker.example.net"));
        TAboutForm about;
        QCOMPARE(about.windowTitle(), QStringLiteral("Ferrobox - Version 1.0 "));
        QCOMPARE(about.size(), QSize(356, 252));
        QVERIFY(about.LabelMarkup().startsWith(QStringLiteral("[B]Version 1.0[]")));
        QVERIFY(about.LabelMarkup().contains(QStringLiteral("https://maker.example.net")));
        QSignalSpy site(&about, &TAboutForm::MakerSiteRequested);
        about.show();
        QTest::mouseClick(about.findChild<QWidget*>(QStringLiteral("LinkPicture")), Qt::LeftButton);
        QCOMPARE(site.count(), 1);
        QVERIFY(about.isVisible());  // the link does not close the window
        QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(60, 60));
        QVERIFY(!about.isVisible());
        about.show();
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
    }

    void webCommandsOpenThePagesOfTheSiteSettings() {
        UrlCatcher urls;
        TMainForm form(VaultTestRoot() + QLatin1Char('/'));
        const auto run = [&form](const char* entry) {
            form.findChild<QAction*>(QLatin1String(entry))->trigger();
        };
        run("Support1");
        run("SendCategorySuggestions1");
        run("SendTestimionals1");
        QCOMPARE(
            urls.opened,
            (QStringList{
                QLatin1String(TWebSites::kDefaultProductSite) + QStringLiteral("/help/support.html"),
                QLatin1String(TWebSites::kDefaultProductSite) + QStringLiteral("/category/suggestions.html"),
                QLatin1String(TWebSites::kDefaultProductSite) +
                    QStringLiteral("/testimonials/testimonial.html")}));

        urls.opened.clear();
        options().setValue(QStringLiteral("ProductSite"), QStringLiteral("www.example.com/ferrobox/"));
        run("Support1");
        QCOMPARE(urls.opened,
                 QStringList{QStringLiteral("http://www.example.com/ferrobox/help/support.html")});

        // A setting that is no web address opens nothing and says so.
        urls.opened.clear();
        options().setValue(QStringLiteral("ProductSite"), QStringLiteral("file:///etc"));
        MessageRecorder messages;
        run("Support1");
        QVERIFY(urls.opened.isEmpty());
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Error);
    }

    void sliderCloseMarkLooksPressedUnderTheMouseAndSendsItAwayWithoutTheLogin() {
        TFormSlider slider;
        slider.SetHideInterval(60000);
        QSignalSpy restore(&slider, &TFormSlider::RestoreRequested);
        slider.show();
        QWidget* mark = slider.findChild<QWidget*>(QStringLiteral("CloseLabel"));
        QVERIFY(!slider.ClosePressed());
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(mark, &enter);
        QVERIFY(slider.ClosePressed());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(mark, &leave);
        QVERIFY(!slider.ClosePressed());
        QTest::mouseClick(mark, Qt::LeftButton);
        QTRY_VERIFY(!slider.isVisible());
        QCOMPARE(restore.count(), 0);

        // Its resting place in the corner of the work area.
        QCOMPARE(TFormSlider::RestingPlace(QRect(0, 0, 1280, 1000), QSize(215, 163)), QPoint(1064, 835));
        QCOMPARE(TFormSlider::RestingPlace(QRect(100, 30, 800, 600), QSize(215, 163)), QPoint(684, 465));
    }
};

static VaultTestRegistration<HelpWindowsTest> registration("HelpWindowsTest");
#include "HelpWindowsTest.moc"
