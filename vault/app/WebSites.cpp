#include "app/WebSites.h"

#include <QDesktopServices>
#include <QSettings>

namespace {

QString setting(const char* key, const char* fallback) {
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                             QStringLiteral("Ferrobox"));
    const QString value = settings.value(QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? QLatin1String(fallback) : value;
}

QString withoutTrailingSlash(QString address) {
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

}  // namespace

QString TWebSites::ProductSite() {
    return setting("ProductSite", kDefaultProductSite);
}

QString TWebSites::MakerSite() {
    return setting("MakerSite", kDefaultMakerSite);
}

QString TWebSites::ProductPage(const QString& path) {
    return withoutTrailingSlash(ProductSite()) + path;
}

QUrl TWebSites::ToUrl(const QString& address) {
    const QString text = address.trimmed();
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text,
                   QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool allowed =
        scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
    return url.isValid() && allowed && !url.host().isEmpty() ? url : QUrl();
}

bool TWebSites::Open(const QString& address) {
    const QUrl url = ToUrl(address);
    return url.isValid() && QDesktopServices::openUrl(url);
}
