// The picture is painted in the skin's colours; the label passes its clicks
// through to the window, so any click outside the link picture closes it.
#include "forms/About.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QToolButton>

#include "app/WebSites.h"
#include "shared/FormPlacement.h"
#include "shared/RichText.h"
#include "shared/VaultSkins.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QLatin1String(kCaption));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(356, 252);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("AboutLabel"));
    m_label->setTextFormat(Qt::RichText);
    m_label->setText(RichTextToHtml(LabelMarkup()));
    m_label->setGeometry(24, 168, 250, 66);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setStyleSheet(QStringLiteral("color: white;"));

    m_link = new QToolButton(this);
    m_link->setObjectName(QStringLiteral("LinkPicture"));
    m_link->setIcon(TVaultSkins::ToolIcon(QStringLiteral("website")));
    m_link->setIconSize(QSize(32, 32));
    m_link->setGeometry(290, 180, 44, 44);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setToolTip(TWebSites::MakerSite());
    connect(m_link, &QToolButton::clicked, this, &TAboutForm::MakerSiteRequested);
    CentreOver(this, parent);
}

QString TAboutForm::LabelMarkup() const {
    return QStringLiteral("[B]Version 1.0[]\r\nby %1\r\n%2")
        .arg(QLatin1String(TWebSites::kMakerName), TWebSites::MakerSite());
}

void TAboutForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) accept();
}

// A deep background in the skin's accent, a glow behind the program's
// picture, and its name.
void TAboutForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TSkinColors& colors = TVaultSkins::Colors();
    QLinearGradient back(0, 0, 0, height());
    back.setColorAt(0, colors.accentDark);
    back.setColorAt(1, colors.outline);
    painter.fillRect(rect(), back);
    QRadialGradient glow(QPointF(width() / 2.0, 78), 110);
    glow.setColorAt(0, colors.accent.lighter(130));
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), glow);
    TVaultSkins::AppIcon().paint(&painter, QRect(width() / 2 - 48, 18, 96, 96));
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPointSize(20);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(0, 116, width(), 36), Qt::AlignCenter, QStringLiteral("Ferrobox"));
    painter.setPen(colors.accent.lighter(150));
    painter.drawLine(24, 160, width() - 24, 160);
    painter.setPen(colors.outline.lighter(200));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
