// The "Anti-Hacker Keyboard" (TAntiHackKForm): an on-screen keyboard that
// types into one edit box by mouse clicks, so that a secret never passes
// through the physical keyboard, and makes random passwords. It is made once
// at start and reused; the case of its letter keys (the Shift toggle) stays
// as it was left between uses. Vault layer; calls the shared pieces only.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>

class QPushButton;

class TAntiHackKForm : public QDialog {
    Q_OBJECT

public:
    static constexpr char kConsonantsVowels[] = "bcdfghjklmnprstvwxyzaeiou";

    explicit TAntiHackKForm(QWidget* parent = nullptr);

    // The row of the record editor's box that receives the keys, and the box.
    int TargetEditIndex = -1;
    void SetTarget(int index, QLineEdit* box);
    QLineEdit* Target() const { return m_target; }

    // Four consonant-vowel pairs of lower-case letters from the system's
    // cryptographic random source.
    static QString MakeRandomPassword();
    // Upper case when the text is not upper case already, else lower case.
    static QString ToggleCase(const QString& caption);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* AddKey(QWidget* panel, const QString& caption, int left, int top, int width = 25);
    void spSkinSpeedButton1Click(QPushButton* key);
    void KeyBackSpaceClick();
    void KeyClearAllClick();
    void KeyShiftLClick();
    void KeyRandomPassClick();
    void KeyESCClick();

    QPointer<QLineEdit> m_target;
    QList<QPushButton*> m_letterKeys;
};
