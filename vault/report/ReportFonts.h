// The report's fonts and text measuring. Fonts are asked for by the family
// the template names; where that family is not installed its
// metric-compatible stand-in is used (Liberation Sans for Arial, Liberation
// Serif for Times New Roman), so lines break where they would with the named
// font. Texts are measured in millimetres against a fixed 1200 dpi
// reference, never against a screen, so a layout is the same on every device
// it is painted on. Vault layer; calls Qt only.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class TReportFonts {
public:
    // The installed family to use for `family`: itself when installed, else
    // its stand-in when that is installed, else `family` unchanged (the font
    // system then picks its nearest match).
    static QString Family(const QString& family);
    static QFont Font(const QString& family, qreal points, bool bold = false);

    // The height of one line of text in the font, in mm.
    static qreal LineHeight(const QFont& font);
    // The width of a text on one line, in mm.
    static qreal Width(const QString& text, const QFont& font);
    // The text broken into lines no wider than `width` mm: at its own line
    // breaks (\r\n, \n or \r), at word boundaries, and inside a word longer
    // than the width. Tabs become spaces and other control characters are
    // dropped; an empty text gives one empty line.
    static QStringList Wrap(const QString& text, const QFont& font, qreal width);
    // The text on one line (its line breaks as spaces), cut with an ellipsis
    // when it is wider than `width` mm.
    static QString Elide(const QString& text, const QFont& font, qreal width);
};
