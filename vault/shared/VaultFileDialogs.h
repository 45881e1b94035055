// The vault's file and input dialogs: Qt's own dialogs (never the desktop's
// native ones) so that they wear the current skin and behave alike
// everywhere. A file filter's pattern matches in any letter case ("*.fxv"
// lists "BACKUP.FXV" too). Every dialog returns an empty text when it is
// cancelled. Vault layer; calls Qt only.
#pragma once

#include <QString>

class QWidget;

struct TFileFilter {
    QString name;       // "Ferrobox Database"
    QString extension;  // "fxv", without the dot
};

class TVaultFileDialogs {
public:
    // The save dialog: starts in `folder` with `defaultName`, one file; a
    // name typed without an extension gets the filter's.
    static QString SaveFile(QWidget* parent, const QString& title, const QString& folder,
                            const QString& defaultName, const TFileFilter& filter);
    // The open dialog: starts in `folder`, one existing file.
    static QString OpenFile(QWidget* parent, const QString& title, const QString& folder,
                            const TFileFilter& filter);
    // A one-line input dialog with an empty box; empty when cancelled. With
    // a positive `maxBytes` the answer is cut, at a whole character, to at
    // most that many bytes of UTF-8 (the room of a text field).
    static QString AskText(QWidget* parent, const QString& caption, const QString& prompt, int maxBytes = 0);

    // The wildcard that matches the extension in any letter case.
    static QString AnyCasePattern(const QString& extension);
};
