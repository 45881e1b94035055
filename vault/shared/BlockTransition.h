// The block transition of the main window's list pages: a picture of an area
// as it was before a change covers the area and falls away in square blocks
// (10 x 10 over the area, 250 ms), from two opposite corners towards the
// middle, uncovering what the area shows now. The cover lets every click
// through and removes itself at the end. Vault layer; calls Qt only.
#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QVector>
#include <QWidget>

class TBlockTransition : public QWidget {
    Q_OBJECT

public:
    // Starts the transition over `area` from `before`; nothing happens when
    // the area is not on screen. The cover is a child of the area.
    static void Run(QWidget* area, const QPixmap& before, int ms = 250, int blocksPerSide = 10);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBlockTransition(QWidget* area, const QPixmap& before, int ms, int blocksPerSide);

    QPixmap m_before;
    int m_side;
    // Blocks in the order they fall away, as (column, row).
    QVector<QPoint> m_order;
    int m_gone = 0;
    QVariantAnimation m_animation;
};
