// The web address of a record's "Website" value: a value without "://" gets
// "http://" in front, and only http, https and ftp addresses with a host are
// ever handed to the desktop, so that a value such as "file:///..." or
// "javascript:..." can never start a local file or program. Vault layer;
// calls Qt only.
#pragma once

#include <QString>
#include <QUrl>

class TWebAddress {
public:
    // The address to open for a non-empty value: valid, with a host and an
    // http, https or ftp scheme; an invalid QUrl for anything else. A value
    // without "://" that begins with a scheme of its own ("mailto:",
    // "file:/x", "javascript:") is refused rather than read as a host name;
    // "host:8080/x" is a host with its port.
    static QUrl FromValue(const QString& value);
};
