// The web pages the program opens in the browser: the product site's pages
// of the "&Help" menu, the tip window and the testimonials entry, and the
// maker's site of the about window. Both site addresses are settings in the
// options file ("ProductSite" and "MakerSite"), with the delivered
// addresses as defaults. Only http, https and ftp addresses are opened; an
// address without "://" is taken as http. Vault layer; calls Qt only.
#pragma once

#include <QString>
#include <QUrl>

class TWebSites {
public:
    static constexpr char kDefaultProductSite[] = "https://ferrobox.example.org";
    static constexpr char kDefaultMakerSite[] = "https://software.example.org";
    static constexpr char kMakerName[] = "Ferrobox Software";

    static QString ProductSite();
    static QString MakerSite();
    // A page of the product site, `path` starting with "/".
    static QString ProductPage(const QString& path);

    // The address as it is opened: "http://" put in front when it has no
    // scheme; an invalid URL when its scheme is not http, https or ftp.
    static QUrl ToUrl(const QString& address);
    // Opens the address in the browser; false when it is refused or the
    // desktop could not open it.
    static bool Open(const QString& address);
};
