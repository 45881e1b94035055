// The window paints its own banner on the left; the roll reveals the group
// from its top edge down over 2000 ms, in bands of 30 pixels.
#include "forms/Tipofday.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include "shared/FormPlacement.h"
#include "shared/VaultSkins.h"

namespace {

constexpr int kBannerWidth = 128;
constexpr int kRollBand = 30;

// Moves a value one step towards its bound and turns back at either end.
void bounce(int& value, int& step) {
    value += step;
    if (value >= 100 || value <= -100) {
        value = qBound(-100, value, 100);
        step = -step;
    }
}

}  // namespace

TGradientStrip::TGradientStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GradientStrip"));
}

void TGradientStrip::SetColors(const QColor& start, const QColor& end) {
    m_start = start;
    m_end = end;
    update();
}

void TGradientStrip::Step() {
    bounce(m_shift, m_shiftStep);
    bounce(m_rotation, m_rotationStep);
    update();
}

// The rotation turns the gradient's axis by up to 45 degrees either way; the
// shift moves the point where the colours meet across the strip.
void TGradientStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPointF centre = QRectF(rect()).center();
    const qreal angle = qDegreesToRadians(m_rotation * 0.45);
    const QPointF axis(std::cos(angle) * width() / 2.0, std::sin(angle) * height() * 2.0);
    QLinearGradient gradient(centre - axis, centre + axis);
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(qBound(0.05, 0.5 + m_shift / 250.0, 0.95), m_start.darker(110));
    gradient.setColorAt(1, m_end);
    painter.fillRect(rect(), gradient);
}

TFormTip::TFormTip(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormTip"));
    setWindowTitle(QLatin1String(kCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(459, 240);

    m_group = new QGroupBox(QStringLiteral("Tip Of The Day"), this);
    m_group->setObjectName(QStringLiteral("TipGroup"));
    m_group->setGeometry(kBannerWidth + 10, 6, 459 - kBannerWidth - 18, 186);
    auto* inside = new QVBoxLayout(m_group);
    inside->setContentsMargins(8, 12, 8, 8);
    inside->setSpacing(6);
    m_strip = new TGradientStrip(m_group);
    m_strip->setFixedHeight(34);
    auto* stripLayout = new QHBoxLayout(m_strip);
    stripLayout->setContentsMargins(10, 0, 10, 0);
    auto* heading = new QLabel(QStringLiteral("Did you know..."), m_strip);
    heading->setObjectName(QStringLiteral("Heading"));
    // Arial 16 bold; set through the style sheet, which the skin's own font
    // size would otherwise override.
    heading->setStyleSheet(
        QStringLiteral("font-family: Arial; font-size: 16pt; font-weight: bold; color: %1;")
            .arg(TVaultSkins::Colors().outline.name()));
    stripLayout->addWidget(heading);
    inside->addWidget(m_strip);
    m_tip = new QTextEdit(m_group);
    m_tip->setObjectName(QStringLiteral("TipText"));
    m_tip->setReadOnly(true);
    m_tip->setAcceptRichText(false);
    m_tip->setFrameShape(QFrame::NoFrame);
    inside->addWidget(m_tip, 1);
    m_group->hide();

    const auto button = [this](const QString& caption, const QString& name, int left, int width) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        b->setGeometry(left, 202, width, 28);
        return b;
    };
    QPushButton* next = button(QStringLiteral("Next Tip"), QStringLiteral("BtnNextTip"), 138, 90);
    QPushButton* website = button(QStringLiteral("Program website"), QStringLiteral("BtnWebsite"), 234, 124);
    QPushButton* close = button(QStringLiteral("Close"), QStringLiteral("BtnClose"), 364, 85);
    close->setDefault(true);
    connect(next, &QPushButton::clicked, this, &TFormTip::FormActivate);
    connect(website, &QPushButton::clicked, this, &TFormTip::WebsiteRequested);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    const TSkinColors& colors = TVaultSkins::Colors();
    m_strip->SetColors(colors.buttonHighlight, colors.buttonShadow);
    m_timer = new QTimer(this);
    m_timer->setInterval(kAnimationInterval);
    connect(m_timer, &QTimer::timeout, m_strip, &TGradientStrip::Step);
    m_roll = new QVariantAnimation(this);
    m_roll->setDuration(kRollDuration);
    connect(m_roll, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int shown =
            value.toInt() >= m_group->height() ? m_group->height() : value.toInt() / kRollBand * kRollBand;
        m_group->setMask(QRegion(0, 0, m_group->width(), qMax(1, shown)));
    });
    connect(m_roll, &QVariantAnimation::finished, m_group, &QWidget::clearMask);
    CentreOver(this, parent);
}

void TFormTip::SetTip(const QString& text) {
    m_tip->setPlainText(text);
}

QString TFormTip::TipText() const {
    return m_tip->toPlainText();
}

bool TFormTip::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return handled;
}

void TFormTip::FormActivate() {
    m_roll->stop();
    m_roll->setStartValue(0);
    m_roll->setEndValue(m_group->height());
    m_group->setMask(QRegion(0, 0, m_group->width(), 1));
    m_group->show();
    emit NextTipRequested();
    m_roll->start();
    m_timer->start();
}

// However the window goes ("Close", Esc, the frame), its timer and roll stop.
void TFormTip::hideEvent(QHideEvent* event) {
    FormClose();
    QDialog::hideEvent(event);
}

void TFormTip::FormClose() {
    m_timer->stop();
    m_roll->stop();
    m_group->hide();
}

// The banner: the skin's accent falling to its dark tone, the program's
// picture and name.
void TFormTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TSkinColors& colors = TVaultSkins::Colors();
    const QRect banner(0, 0, kBannerWidth, height());
    QLinearGradient fall(banner.topLeft(), banner.bottomLeft());
    fall.setColorAt(0, colors.accent);
    fall.setColorAt(1, colors.accentDark);
    painter.fillRect(banner, fall);
    TVaultSkins::AppIcon().paint(&painter, QRect((kBannerWidth - 72) / 2, 26, 72, 72));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 108, kBannerWidth, 26), Qt::AlignCenter, QStringLiteral("Ferrobox"));
    font.setBold(false);
    font.setPointSize(8);
    painter.setFont(font);
    painter.drawText(QRect(8, 136, kBannerWidth - 16, 40), Qt::AlignHCenter | Qt::TextWordWrap,
                     QStringLiteral("A tip for every day"));
}
