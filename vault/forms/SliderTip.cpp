// The slide is a position animation over the work area's bottom edge; the
// labels pass clicks through to the window, so any click on the body counts.
#include "forms/SliderTip.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "shared/VaultSkins.h"

namespace {

QRect workArea(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TFormSlider::TFormSlider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormSlider"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(215, 163);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 10);
    layout->setSpacing(6);
    auto* title = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(TVaultSkins::AppIcon().pixmap(18, 18));
    auto* name = new QLabel(QStringLiteral("<b>Ferrobox</b>"), this);
    m_close = new QLabel(QStringLiteral("X"), this);
    m_close->setObjectName(QStringLiteral("CloseLabel"));
    m_close->setAlignment(Qt::AlignCenter);
    m_close->setFixedSize(16, 16);
    m_close->setFrameShape(QFrame::Panel);
    m_close->setFrameShadow(QFrame::Raised);
    m_close->setCursor(Qt::PointingHandCursor);
    title->addWidget(logo);
    title->addWidget(name, 1);
    title->addWidget(m_close);
    layout->addLayout(title);
    layout->addSpacing(8);

    m_count = new QLabel(QStringLiteral("You have 0 items. "), this);
    m_count->setObjectName(QStringLiteral("CountLabel"));
    QFont bold = m_count->font();
    bold.setBold(true);
    m_count->setFont(bold);
    layout->addWidget(m_count);
    layout->addWidget(new QLabel(QStringLiteral("Being protected by\nFerrobox."), this));
    auto* link = new QLabel(QStringLiteral("<u>Click to Secure and Organize your Data.</u>"), this);
    link->setObjectName(QStringLiteral("LinkLabel"));
    link->setStyleSheet(QStringLiteral("color: #2060e0;"));
    link->setWordWrap(true);
    link->setCursor(Qt::PointingHandCursor);
    layout->addWidget(link);
    layout->addStretch(1);
    name->setStyleSheet(QStringLiteral("color: white;"));
    m_close->setStyleSheet(QStringLiteral("color: white;"));
    setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(TVaultSkins::Colors().outline.name()));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != m_close) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(10000);
    connect(m_hideTimer, &QTimer::timeout, this, [this] { SlideAway(false); });
}

void TFormSlider::SetCount(qint64 count) {
    m_count->setText(QStringLiteral("You have %1 items").arg(count));
}

QString TFormSlider::CountText() const {
    return m_count->text();
}

void TFormSlider::SetHideInterval(int ms) {
    m_hideTimer->setInterval(ms);
}

void TFormSlider::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_leaving = false;
    m_hideTimer->start();
    const QRect area = workArea(this);
    const QPoint end(area.right() - width() - 1, area.bottom() - height() - 2);
    auto* rise = new QPropertyAnimation(this, "pos", this);
    rise->setDuration(500);
    rise->setStartValue(QPoint(end.x(), area.bottom()));
    rise->setEndValue(end);
    rise->start(QAbstractAnimation::DeleteWhenStopped);
}

void TFormSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool onClose = m_close->geometry().contains(event->position().toPoint());
    SlideAway(!onClose);
}

// Sinks below the work area's bottom, then closes; a body click then asks for
// the main window.
void TFormSlider::SlideAway(bool restore) {
    if (m_leaving) return;
    m_leaving = true;
    m_hideTimer->stop();
    auto* sink = new QPropertyAnimation(this, "pos", this);
    sink->setDuration(qMax(10, (workArea(this).bottom() - y()) * 10 / 5));
    sink->setEndValue(QPoint(x(), workArea(this).bottom() + 1));
    connect(sink, &QPropertyAnimation::finished, this, [this, restore] {
        close();
        if (restore) emit RestoreRequested();
    });
    sink->start(QAbstractAnimation::DeleteWhenStopped);
}

void TFormSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TSkinColors& colors = TVaultSkins::Colors();
    QLinearGradient body(0, 0, 0, height());
    body.setColorAt(0, colors.light);
    body.setColorAt(1, colors.buttonShadow);
    painter.fillRect(rect(), body);
    QLinearGradient bar(0, 0, width(), 0);
    bar.setColorAt(0, colors.accent);
    bar.setColorAt(1, colors.accentDark);
    painter.fillRect(QRect(0, 0, width(), 26), bar);
    painter.setPen(colors.outline);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
