// The slider (TFormSlider): a small borderless note that rises in the
// bottom-right corner of the desktop's work area after a start in the tray,
// tells how many records the vault holds, and slides away by itself after
// ten seconds or when its "X" is clicked (the "X" sits on a bevel that looks
// pressed while the mouse is over it). A click on its body, texts or picture
// slides it away and then asks for the main window (the tray's restore
// action, which asks for the safe combination first). Vault layer; calls the
// shared pieces only.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

class TFormSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHideInterval = 10000;
    static constexpr int kRiseDuration = 500;
    static constexpr int kSinkInterval = 10;
    static constexpr int kSinkStep = 5;

    explicit TFormSlider(QWidget* parent = nullptr);

    // "You have <count> items".
    void SetCount(qint64 count);
    QString CountText() const;
    // The hide timer, 10000 ms unless changed.
    void SetHideInterval(int ms);
    // Where the note rests in the work area: left = work-area width - width
    // - 1, top = work-area height - height - 2 (from the area's corner).
    static QPoint RestingPlace(const QRect& workArea, const QSize& size);
    // The "X" looks pressed (the mouse is over it).
    bool ClosePressed() const { return m_closePressed; }

signals:
    void RestoreRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SlideAway(bool restore);
    void SetBevel(bool pressed);
    void SinkStep();

    QLabel* m_count = nullptr;
    QLabel* m_close = nullptr;
    QTimer* m_hideTimer = nullptr;
    QTimer* m_sinkTimer = nullptr;
    bool m_restoreAfterSink = false;
    bool m_closePressed = false;
};
