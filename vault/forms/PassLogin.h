// The login pad (TPassForm): an 8-digit LED display over a keypad that is
// used only with the mouse. The entry is compared with the stored
// combination once it has 8 digits; a wrong entry blinks "Error  n" for
// 1.5 s (the pad does not respond meanwhile) and three wrong entries in one
// pad window close it with the cancel result. Closing the pad is a cancel
// too. The same pad serves the safe and the folder combinations. Vault
// layer; calls the shared pieces only.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class TSevenSegmentDisplay;

class TPassForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDigits = 8;
    static constexpr int kMaxTries = 3;
    // The result of a pad taken away unanswered (the program went to the
    // tray): neither a refused nor a proved entry.
    static constexpr int kDiscarded = 2;
    static constexpr char kSafeText[] = "Please Enter Your\r\nSafe Combination";
    static constexpr char kFolderText[] = "Please Enter Your\r\nFolder Combination";

    // `stored` is the combination as the vault keeps it (hashed, or plain in
    // an older vault); `hint` is shown by "?".
    TPassForm(const QString& stored, const QString& hint, QWidget* parent = nullptr);

    void SetPrompt(const QString& text);
    // The blink's step, 500 ms unless changed.
    void SetBlinkInterval(int ms) { m_blinkInterval = ms; }

    QString DisplayText() const;
    int FailedTries() const { return m_failedTries; }
    bool Blinking() const { return m_blinkStep >= 0; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void DigitClick(QChar digit);
    void ClearClick();
    void HintClick();
    void RefreshDisplay();
    void WrongEntry();
    void BlinkStep();

    QString m_stored;
    QString m_hint;
    QString m_enteredDigits;
    int m_failedTries = 0;
    int m_blinkInterval = 500;
    int m_blinkStep = -1;  // -1 when not blinking
    TSevenSegmentDisplay* m_display = nullptr;
    QLabel* m_prompt = nullptr;
    QCheckBox* m_showDigits = nullptr;
    QList<QPushButton*> m_keys;
    QTimer* m_blinkTimer = nullptr;
};
