// The two built-in skins, "Ampix" and "Vista": each is a style sheet with its
// own colours, and each has its own set of pictures drawn from the same
// vector templates in that skin's colours — the toolbar icons and the 48 x 48
// image list of folders and categories. Image-list positions: the category
// pictures from 0 (a category's "ImageIndexID"), 20 a plain folder, 21 a
// folder with a combination. Vault layer; calls Qt only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

enum class TSkin { Ampix, Vista };

struct TSkinColors {
    QColor accent, accentDark, outline, light, paper;
    QColor ledLit, ledUnlit, ledBackground;
    QColor buttonHighlight, buttonShadow;
};

class TVaultSkins {
public:
    static constexpr int kPictureSize = 48;
    static constexpr int kPictureCount = 22;
    static constexpr int kFolderPicture = 20;
    static constexpr int kLockedFolderPicture = 21;

    // Puts the skin's style sheet on the application.
    static void Apply(TSkin skin);
    static TSkin Current();
    static QString Name(TSkin skin);

    static const TSkinColors& Colors(TSkin skin);
    static const TSkinColors& Colors() { return Colors(Current()); }

    // The skin's 48 x 48 image list (kPictureCount pictures); positions that
    // have no picture of their own show the generic vault picture.
    static const QList<QPixmap>& Pictures(TSkin skin);
    // One picture of the current skin's list; an index out of range gives the
    // generic vault picture.
    static QPixmap Picture(int index);
    // A toolbar icon of the current skin ("back", "add", "remove",
    // "viewstyle", "print", "copy", "website").
    static QIcon ToolIcon(const QString& name);
    // The program's own icon.
    static QIcon AppIcon();
};
