// Blocks fall away in diagonal bands counted from the nearer of the top-left
// and bottom-right corners; within a band the order is fixed by a simple
// scramble, so the transition looks the same every time.
#include "shared/BlockTransition.h"

#include <QPainter>
#include <algorithm>

void TBlockTransition::Run(QWidget* area, const QPixmap& before, int ms, int blocksPerSide) {
    // Nothing is shown for a missing or hidden area, a null picture or fewer than one block per
    // side.
    if (!area || !area->isVisible() || before.isNull() || blocksPerSide < 1) return;
    // The cover is parented to the area and deletes itself when its animation finishes, so the
    // caller keeps no pointer.
    auto* cover = new TBlockTransition(area, before, ms, blocksPerSide);
    cover->show();
    cover->raise();
    cover->m_animation.start();
}

TBlockTransition::TBlockTransition(QWidget* area, const QPixmap& before, int ms, int blocksPerSide)
    : QWidget(area), m_before(before), m_side(blocksPerSide) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(area->rect());
    for (int row = 0; row < m_side; ++row) {
        for (int column = 0; column < m_side; ++column) m_order.append(QPoint(column, row));
    }
    const int last = 2 * (m_side - 1);
    // band is the diagonal distance to the nearer corner: with 10 blocks per side last is 18,
    // block (2,3) lies in band 5 and block (8,9) in band min(17, 1) = 1.
    const auto band = [last](const QPoint& p) { return std::min(p.x() + p.y(), last - p.x() - p.y()); };
    // Inside a band, blocks are ordered by (7x + 13y) mod 10; stable_sort keeps row-major order
    // where both keys tie, so the order is the same on every run.
    const auto scramble = [](const QPoint& p) { return (p.x() * 7 + p.y() * 13) % 10; };
    std::stable_sort(m_order.begin(), m_order.end(), [&](const QPoint& a, const QPoint& b) {
        return band(a) != band(b) ? band(a) < band(b) : scramble(a) < scramble(b);
    });
    m_animation.setDuration(ms);
    m_animation.setStartValue(0);
    // The animated value is the count of blocks already gone, from none to all of them.
    m_animation.setEndValue(static_cast<int>(m_order.size()));
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_gone = value.toInt();
        update();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
}

void TBlockTransition::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = m_before.devicePixelRatio();
    for (qsizetype i = m_gone; i < m_order.size(); ++i) {
        const QPoint& b = m_order[i];
        // Each edge is i * size / m_side, and a block ends where the next begins, so the blocks
        // tile the widget without gaps even when its size is not divisible by m_side.
        const QRect block(b.x() * width() / m_side, b.y() * height() / m_side,
                          (b.x() + 1) * width() / m_side - b.x() * width() / m_side,
                          (b.y() + 1) * height() / m_side - b.y() * height() / m_side);
        // The source rectangle is scaled by the picture's device pixel ratio, since a high-density
        // picture holds more pixels than the widget's logical size.
        const QRectF source(block.x() * ratio, block.y() * ratio, block.width() * ratio,
                            block.height() * ratio);
        painter.drawPixmap(QRectF(block), m_before, source);
    }
}
