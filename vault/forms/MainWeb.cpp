// The "&Help" menu's windows and web pages: the tip of the day with the
// "Mainsort" cycle of tips, the about window, and the product site's pages.
#include <QAction>

#include "app/WebSites.h"
#include "forms/About.h"
#include "forms/Main.h"
#include "forms/Tipofday.h"
#include "shared/VaultMessages.h"

namespace {

constexpr char kNotOpened[] = "The web page could not be opened:\r\n";

}  // namespace

void TMainForm::ConnectHelpCommands() {
    connect(Entry("Tipoftheday1"), &QAction::triggered, this, &TMainForm::Tipoftheday1Click);
    connect(Entry("About1"), &QAction::triggered, this, &TMainForm::About1Click);
    connect(Entry("Support1"), &QAction::triggered, this, &TMainForm::Support1Click);
    connect(Entry("SendCategorySuggestions1"), &QAction::triggered, this,
            &TMainForm::SendCategorySuggestions1Click);
    connect(Entry("SendTestimionals1"), &QAction::triggered, this, &TMainForm::SendTestimionals1Click);
}

void TMainForm::OpenWebPage(const QString& address) {
    if (!TWebSites::Open(address)) TVaultMessages::Error(this, QLatin1String(kNotOpened) + address);
}

void TMainForm::Support1Click() {
    OpenWebPage(TWebSites::ProductPage(QStringLiteral("/help/support.html")));
}

void TMainForm::SendCategorySuggestions1Click() {
    OpenWebPage(TWebSites::ProductPage(QStringLiteral("/category/suggestions.html")));
}

void TMainForm::SendTestimionals1Click() {
    OpenWebPage(TWebSites::ProductPage(QStringLiteral("/testimonials/testimonial.html")));
}

TFormTip* TMainForm::TipForm() {
    if (!m_tipForm) {
        m_tipForm = new TFormTip(this);
        connect(m_tipForm, &TFormTip::NextTipRequested, this, &TMainForm::ShowNextTip);
        connect(m_tipForm, &TFormTip::WebsiteRequested, this,
                [this] { OpenWebPage(TWebSites::ProductSite()); });
    }
    return m_tipForm;
}

void TMainForm::Tipoftheday1Click() {
    TipForm()->exec();
}

void TMainForm::About1Click() {
    TAboutForm about(this);
    connect(&about, &TAboutForm::MakerSiteRequested, this, [this] { OpenWebPage(TWebSites::MakerSite()); });
    about.exec();
}

// The first tip in "Mainsort" order (unshown tips first) is shown and marked;
// when the first one is then a shown one, every tip has had its turn and all
// are marked unshown again for the next cycle.
void TMainForm::ShowNextTip() {
    qdb::TQDBTable tips;
    tips.SetDatabaseName("FerroData");
    tips.SetTableName("Tip Of Day");
    tips.SetIndexName("Mainsort");
    try {
        tips.Open();
        tips.First();
        if (tips.IsEmpty()) {
            TipForm()->SetTip(QString());
            return;
        }
        TipForm()->SetTip(QString::fromStdString(tips.FieldByName("Tip").AsString()));
        tips.Edit();
        tips.FieldByName("Showed").SetAsInteger(1);
        tips.Post();
        tips.First();
        if (tips.FieldByName("Showed").AsInteger() == 1) {
            for (tips.First(); !tips.Eof(); tips.Next()) {
                tips.Edit();
                tips.FieldByName("Showed").SetAsInteger(0);
                tips.Post();
            }
        }
        tips.Close();
    } catch (const std::exception& e) {
        try {
            tips.Cancel();
        } catch (const std::exception&) {
        }
        // The window goes first: coming back active after the message it
        // would ask for a tip again, and again.
        TipForm()->SetTip(QString());
        TipForm()->reject();
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
}
