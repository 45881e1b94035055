// The slider (TFormSlider): a small borderless note that rises in the
// bottom-right corner of the desktop after a start in the tray, tells how
// many records the vault holds, and slides away by itself after ten seconds
// or when its "X" is clicked. A click on its body asks for the main window
// (the tray's restore action, which asks for the safe combination first).
// Vault layer; calls the shared pieces only.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

class TFormSlider : public QWidget {
    Q_OBJECT

public:
    explicit TFormSlider(QWidget* parent = nullptr);

    // "You have <count> items".
    void SetCount(qint64 count);
    QString CountText() const;
    // The hide timer, 10000 ms unless changed.
    void SetHideInterval(int ms);

signals:
    void RestoreRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SlideAway(bool restore);

    QLabel* m_count = nullptr;
    QLabel* m_close = nullptr;
    QTimer* m_hideTimer = nullptr;
    bool m_leaving = false;
};
