// The rise is a 500 ms position animation from below the work area; the sink
// moves the note 5 pixels down every 10 ms until its top reaches the work
// area's bottom. The labels pass clicks through to the note, so any click on
// the body counts, except on the "X".
#include "forms/SliderTip.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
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

constexpr int kTitleHeight = 26;
constexpr int kSafePicture = 12;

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
    layout->setContentsMargins(8, 4, 6, 8);
    layout->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* logo = new QLabel(this);
    logo->setPixmap(TVaultSkins::AppIcon().pixmap(18, 18));
    auto* name = new QLabel(QStringLiteral("Ferrobox"), this);
    name->setObjectName(QStringLiteral("TitleLabel"));
    QFont titleFont = name->font();
    titleFont.setBold(true);
    titleFont.setPointSize(titleFont.pointSize() + 1);
    name->setFont(titleFont);
    m_close = new QLabel(QStringLiteral("X"), this);
    m_close->setObjectName(QStringLiteral("CloseLabel"));
    m_close->setAlignment(Qt::AlignCenter);
    m_close->setFixedSize(17, 17);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->installEventFilter(this);
    SetBevel(false);
    title->addWidget(logo);
    title->addWidget(name, 1);
    title->addWidget(m_close);
    layout->addLayout(title);
    layout->addSpacing(10);

    auto* body = new QHBoxLayout;
    body->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_count = new QLabel(QStringLiteral("You have 0 items. "), this);
    m_count->setObjectName(QStringLiteral("CountLabel"));
    QFont bold = m_count->font();
    bold.setBold(true);
    m_count->setFont(bold);
    texts->addWidget(m_count);
    texts->addWidget(new QLabel(QStringLiteral("Being protected by\nFerrobox."), this));
    auto* link = new QLabel(QStringLiteral("<u>Click to Secure and Organize your Data.</u>"), this);
    link->setObjectName(QStringLiteral("LinkLabel"));
    link->setWordWrap(true);
    link->setCursor(Qt::PointingHandCursor);
    texts->addWidget(link);
    texts->addStretch(1);
    body->addLayout(texts, 1);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("SliderPicture"));
    picture->setPixmap(TVaultSkins::Picture(kSafePicture));
    picture->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    body->addWidget(picture, 0, Qt::AlignBottom);
    layout->addLayout(body, 1);

    const TSkinColors& colors = TVaultSkins::Colors();
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }"
                                 "QLabel#TitleLabel { color: white; }"
                                 "QLabel#LinkLabel { color: #1a4fd0; }")
                      .arg(colors.outline.name()));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != m_close) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(kHideInterval);
    connect(m_hideTimer, &QTimer::timeout, this, [this] { SlideAway(false); });
    m_sinkTimer = new QTimer(this);
    m_sinkTimer->setInterval(kSinkInterval);
    connect(m_sinkTimer, &QTimer::timeout, this, &TFormSlider::SinkStep);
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

QPoint TFormSlider::RestingPlace(const QRect& area, const QSize& size) {
    return area.topLeft() + QPoint(area.width() - size.width() - 1, area.height() - size.height() - 2);
}

void TFormSlider::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_sinkTimer->stop();
    m_hideTimer->start();
    SetBevel(false);
    const QRect area = workArea(this);
    const QPoint rest = RestingPlace(area, size());
    auto* rise = new QPropertyAnimation(this, "pos", this);
    rise->setDuration(kRiseDuration);
    rise->setStartValue(QPoint(rest.x(), area.y() + area.height()));
    rise->setEndValue(rest);
    rise->start(QAbstractAnimation::DeleteWhenStopped);
}

void TFormSlider::closeEvent(QCloseEvent* event) {
    m_hideTimer->stop();
    m_sinkTimer->stop();
    QWidget::closeEvent(event);
}

// The "X" looks pressed while the mouse is over it and raised otherwise; a
// click on it only sends the note away.
bool TFormSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_close) {
        if (event->type() == QEvent::Enter) SetBevel(true);
        if (event->type() == QEvent::Leave) SetBevel(false);
        if (event->type() == QEvent::MouseButtonPress) {
            SlideAway(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The bevel: light top and left edges over dark bottom and right ones when
// raised, the other way round (on a darker face) when pressed.
void TFormSlider::SetBevel(bool pressed) {
    m_closePressed = pressed;
    const TSkinColors& colors = TVaultSkins::Colors();
    const QString light = colors.light.name(), dark = colors.outline.name();
    m_close->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-weight: bold; border: 1px solid; "
                       "border-top-color: %1; border-left-color: %1; border-bottom-color: %2; "
                       "border-right-color: %2; background: %3; }")
            .arg(pressed ? dark : light, pressed ? light : dark,
                 pressed ? colors.accentDark.darker(120).name() : colors.accent.name()));
}

void TFormSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) SlideAway(true);
}

void TFormSlider::SlideAway(bool restore) {
    if (m_sinkTimer->isActive()) return;
    m_hideTimer->stop();
    for (auto* rise : findChildren<QPropertyAnimation*>()) rise->stop();
    m_restoreAfterSink = restore;
    m_sinkTimer->start();
}

void TFormSlider::SinkStep() {
    const QRect area = workArea(this);
    const int bottom = area.y() + area.height();
    move(x(), qMin(y() + kSinkStep, bottom));
    if (y() < bottom) return;
    m_sinkTimer->stop();
    close();
    if (m_restoreAfterSink) emit RestoreRequested();
}

// A title bar in the skin's accent and a body falling from light to the
// skin's button shadow colour.
void TFormSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TSkinColors& colors = TVaultSkins::Colors();
    QLinearGradient body(0, kTitleHeight, 0, height());
    body.setColorAt(0, colors.paper);
    body.setColorAt(0.45, colors.light);
    body.setColorAt(1, colors.buttonShadow);
    painter.fillRect(rect(), body);
    QLinearGradient bar(0, 0, width(), 0);
    bar.setColorAt(0, colors.accentDark);
    bar.setColorAt(0.6, colors.accent);
    bar.setColorAt(1, colors.buttonShadow);
    painter.fillRect(QRect(0, 0, width(), kTitleHeight), bar);
    painter.setPen(colors.outline);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
