// The vault's small label markup: "[B]" starts bold text, "[]" ends it, and
// "\r\n" breaks the line. Turned into the HTML a QLabel shows. Vault layer;
// calls Qt only.
#pragma once

#include <QString>

QString RichTextToHtml(const QString& markup);
