// Each cell is drawn as seven bevelled bars (a top, b top right, c bottom
// right, d bottom, e bottom left, f top left, g middle); "*" is drawn as a
// small star of its own.
#include "shared/SevenSegmentDisplay.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// Segment bits: a=1, b=2, c=4, d=8, e=16, f=32, g=64.
unsigned segmentsOf(QChar c) {
    switch (c.unicode()) {
        case '0':
            return 0x3F;
        case '1':
            return 0x06;
        case '2':
            return 0x5B;
        case '3':
            return 0x4F;
        case '4':
            return 0x66;
        case '5':
            return 0x6D;
        case '6':
            return 0x7D;
        case '7':
            return 0x07;
        case '8':
            return 0x7F;
        case '9':
            return 0x6F;
        case 'E':
            return 0x79;
        case 'r':
            return 0x50;
        case 'o':
            return 0x5C;
        case '-':
            return 0x40;
        default:
            return 0;
    }
}

// A horizontal or vertical bar with pointed ends between two points.
QPolygonF bar(QPointF from, QPointF to, double w) {
    const bool horizontal = from.y() == to.y();
    const double h = w / 2;
    if (horizontal) {
        return QPolygonF({from,
                          {from.x() + h, from.y() - h},
                          {to.x() - h, to.y() - h},
                          to,
                          {to.x() - h, to.y() + h},
                          {from.x() + h, from.y() + h}});
    }
    return QPolygonF({from,
                      {from.x() + h, from.y() + h},
                      {to.x() + h, to.y() - h},
                      to,
                      {to.x() - h, to.y() - h},
                      {from.x() - h, from.y() + h}});
}

}  // namespace

TSevenSegmentDisplay::TSevenSegmentDisplay(int cells, QWidget* parent)
    : QWidget(parent), m_cells(cells), m_text(cells, QLatin1Char(' ')) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSevenSegmentDisplay::setText(const QString& text) {
    const QString cut = text.left(m_cells);
    if (cut == m_text) return;
    m_text = cut;
    update();
    emit textChanged(m_text);
}

void TSevenSegmentDisplay::setColors(const QColor& lit, const QColor& unlit, const QColor& background) {
    m_lit = lit;
    m_unlit = unlit;
    m_background = background;
    update();
}

QSize TSevenSegmentDisplay::sizeHint() const {
    return {m_cells * 18 + 8, 34};
}

void TSevenSegmentDisplay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), m_background);
    const double margin = 4;
    const double cellWidth = (width() - 2 * margin) / m_cells;
    for (int i = 0; i < m_cells; ++i) {
        const QChar c = i < m_text.size() ? m_text[i] : QLatin1Char(' ');
        paintCell(painter, QRectF(margin + i * cellWidth, margin, cellWidth, height() - 2 * margin), c);
    }
}

void TSevenSegmentDisplay::paintCell(QPainter& painter, const QRectF& cell, QChar c) const {
    const double w = std::max(2.0, cell.width() * 0.16);
    const double left = cell.left() + cell.width() * 0.18 + 1;
    const double right = cell.right() - cell.width() * 0.12 - 1;
    const double top = cell.top() + w / 2;
    const double bottom = cell.bottom() - w / 2;
    const double mid = (top + bottom) / 2;
    const double gap = w * 0.35;
    const QPolygonF segments[7] = {
        bar({left + gap, top}, {right - gap, top}, w),        // a
        bar({right, top + gap}, {right, mid - gap}, w),       // b
        bar({right, mid + gap}, {right, bottom - gap}, w),    // c
        bar({left + gap, bottom}, {right - gap, bottom}, w),  // d
        bar({left, mid + gap}, {left, bottom - gap}, w),      // e
        bar({left, top + gap}, {left, mid - gap}, w),         // f
        bar({left + gap, mid}, {right - gap, mid}, w),        // g
    };
    const unsigned lit = segmentsOf(c);
    painter.setPen(Qt::NoPen);
    for (int s = 0; s < 7; ++s) {
        painter.setBrush((lit & (1u << s)) ? m_lit : m_unlit);
        painter.drawPolygon(segments[s]);
    }
    if (c == QLatin1Char('*')) {
        const QPointF centre((left + right) / 2, mid);
        const double r = (right - left) * 0.42;
        QPen pen(m_lit, w * 0.9, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        for (int k = 0; k < 3; ++k) {
            const double angle = k * 3.14159265358979 / 3 + 3.14159265358979 / 2;
            const QPointF d(r * std::cos(angle), r * std::sin(angle));
            painter.drawLine(centre - d, centre + d);
        }
    }
}
