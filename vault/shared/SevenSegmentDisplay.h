// A painted row of seven-segment digit cells, the pad's LED display. It shows
// a text of at most as many characters as it has cells: digits, blanks, "*"
// and the letters of "Error". Vault layer; calls Qt only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class TSevenSegmentDisplay : public QWidget {
    Q_OBJECT

public:
    explicit TSevenSegmentDisplay(int cells, QWidget* parent = nullptr);

    // Shows the text, cut to the number of cells; shorter texts leave the
    // cells to the right dark.
    void setText(const QString& text);
    QString text() const { return m_text; }
    int cells() const { return m_cells; }

    void setColors(const QColor& lit, const QColor& unlit, const QColor& background);

    QSize sizeHint() const override;

signals:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCell(class QPainter& painter, const QRectF& cell, QChar c) const;

    int m_cells;
    QString m_text;
    QColor m_lit{255, 60, 40};
    QColor m_unlit{70, 18, 14};
    QColor m_background{16, 8, 8};
};
