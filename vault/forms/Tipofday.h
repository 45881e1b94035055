// The tip of the day (TFormTip): a dialog with the program's banner and the
// group "Tip Of The Day" — a gradient strip under the heading "Did you
// know..." and a read-only box with the tip — and the buttons "Next Tip",
// "Program website" and "Close". Every time the window becomes active, and
// on "Next Tip", the group rolls into view with the next tip, which the main
// window supplies (`NextTipRequested`, answered by `SetTip`); a 50 ms timer
// then moves the strip's gradient back and forth. Vault layer; calls the
// shared pieces only.
#pragma once

#include <QDialog>

class QGroupBox;
class QTextEdit;
class QTimer;
class QVariantAnimation;

// The strip whose gradient shifts and turns.
class TGradientStrip : public QWidget {
    Q_OBJECT

public:
    explicit TGradientStrip(QWidget* parent = nullptr);
    void SetColors(const QColor& start, const QColor& end);
    // One step of the animation: shift and rotation each move by one
    // between -100 and +100, turning back at either end.
    void Step();
    int Shift() const { return m_shift; }
    int Rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_start, m_end;
    int m_shift = 0, m_rotation = 0;
    int m_shiftStep = 1, m_rotationStep = 1;  // both start upwards
};

class TFormTip : public QDialog {
    Q_OBJECT

public:
    static constexpr char kCaption[] = "Welcome to Ferrobox ";
    static constexpr int kRollDuration = 2000;
    static constexpr int kAnimationInterval = 50;

    explicit TFormTip(QWidget* parent = nullptr);

    void SetTip(const QString& text);
    QString TipText() const;
    TGradientStrip* Strip() const { return m_strip; }

signals:
    // The next tip is wanted (answer with SetTip).
    void NextTipRequested();
    // "Program website".
    void WebsiteRequested();

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FormActivate();
    void FormClose();

    QGroupBox* m_group = nullptr;
    TGradientStrip* m_strip = nullptr;
    QTextEdit* m_tip = nullptr;
    QTimer* m_timer = nullptr;
    QVariantAnimation* m_roll = nullptr;
};
