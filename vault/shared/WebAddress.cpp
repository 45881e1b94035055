// The address is parsed tolerantly (spaces in a path are encoded), then held
// to the web schemes.
#include "shared/WebAddress.h"

#include <QRegularExpression>

QUrl TWebAddress::FromValue(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty()) return {};
    QString address = text;
    if (!text.contains(QLatin1String("://"))) {
        // "name:" followed by anything but a port number is a scheme.
        static const QRegularExpression ownScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
        if (ownScheme.match(text).hasMatch()) return {};
        address = QStringLiteral("http://") + text;
    }
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const bool web =
        scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
    if (!url.isValid() || !web || url.host().isEmpty()) return {};
    return url;
}
