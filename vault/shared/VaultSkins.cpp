// Pictures are SVG templates in the resources whose colours are the
// placeholders @A@ (accent), @B@ (dark accent), @D@ (outline), @L@ (light)
// and @P@ (paper); each skin fills them with its own colours and renders them
// once.
#include "shared/VaultSkins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {

TSkin g_current = TSkin::Ampix;
constexpr int kGenericPicture = 12;

const TSkinColors kAmpix{QColor("#f0a030"), QColor("#b86a18"),    QColor("#23272d"),  QColor("#dfe3ea"),
                         QColor("#fbfbf7"), QColor(255, 150, 40), QColor(36, 24, 10), QColor(16, 12, 8),
                         QColor("#6b7480"), QColor("#8a929c")};

const TSkinColors kVista{QColor("#3d8fe0"), QColor("#1f5fb0"),    QColor("#1c2a3a"),  QColor("#e6eef8"),
                         QColor("#ffffff"), QColor(80, 240, 120), QColor(10, 34, 18), QColor(4, 14, 8),
                         QColor("#ffffff"), QColor("#8aa3c2")};

QByteArray colouredSvg(const QString& resource, const TSkinColors& c) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("@A@", c.accent.name().toLatin1());
    svg.replace("@B@", c.accentDark.name().toLatin1());
    svg.replace("@D@", c.outline.name().toLatin1());
    svg.replace("@L@", c.light.name().toLatin1());
    svg.replace("@P@", c.paper.name().toLatin1());
    return svg;
}

QPixmap render(const QByteArray& svg, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QList<QPixmap> buildPictures(TSkin skin) {
    const TSkinColors& colors = TVaultSkins::Colors(skin);
    QList<QPixmap> pictures(TVaultSkins::kPictureCount);
    const QStringList files = QDir(QStringLiteral(":/categories")).entryList({QStringLiteral("*.svg")});
    for (const QString& name : files) {
        const int index = name.left(2).toInt();
        if (index < 0 || index >= TVaultSkins::kPictureCount) continue;
        pictures[index] =
            render(colouredSvg(QStringLiteral(":/categories/") + name, colors), TVaultSkins::kPictureSize);
    }
    for (QPixmap& p : pictures) {
        if (p.isNull()) p = pictures[kGenericPicture];
    }
    return pictures;
}

}  // namespace

QString TVaultSkins::Name(TSkin skin) {
    return skin == TSkin::Vista ? QStringLiteral("Vista") : QStringLiteral("Ampix");
}

const TSkinColors& TVaultSkins::Colors(TSkin skin) {
    return skin == TSkin::Vista ? kVista : kAmpix;
}

TSkin TVaultSkins::Current() {
    return g_current;
}

void TVaultSkins::Apply(TSkin skin) {
    g_current = skin;
    QFile file(QStringLiteral(":/skins/") + Name(skin) + QStringLiteral(".qss"));
    if (file.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
}

const QList<QPixmap>& TVaultSkins::Pictures(TSkin skin) {
    static QHash<int, QList<QPixmap>> cache;
    const int key = static_cast<int>(skin);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, buildPictures(skin));
    return *it;
}

QPixmap TVaultSkins::Picture(int index) {
    const QList<QPixmap>& pictures = Pictures(Current());
    if (index < 0 || index >= pictures.size()) return pictures[kGenericPicture];
    return pictures[index];
}

QIcon TVaultSkins::ToolIcon(const QString& name) {
    const QByteArray svg = colouredSvg(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"), Colors());
    QIcon icon;
    icon.addPixmap(render(svg, 24));
    icon.addPixmap(render(svg, 32));
    return icon;
}

QIcon TVaultSkins::AppIcon() {
    return QIcon(QStringLiteral(":/ferrobox.svg"));
}
