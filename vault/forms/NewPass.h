// The combination set-up window (TNewPassForm): a new 8-digit combination
// typed twice — on the keyboard under strict key rules or on its own
// "Anti-Hacker Pad" — plus a hint, and on the vault's first run the user's
// full name. Closed with OK it holds the combination and the hint for the
// caller to store; "Exit" or closing the window cancels. It serves the safe
// combination and the folder combinations, which differ only in the text of
// the rich label. Vault layer; calls the shared pieces only.
#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TNewPassForm : public QDialog {
    Q_OBJECT

public:
    static constexpr char kSafeText[] =
        "To access [B]Ferrobox[],\r\nPlease enter an [B]8 digit number[].\r\n\r\nEnter Your Safe "
        "Combination..";
    static constexpr char kFolderText[] =
        "To make this folder private,\r\nPlease enter an [B]8 digit number[].\r\n\r\nEnter Your Folder "
        "Combination..";

    explicit TNewPassForm(QWidget* parent = nullptr);

    // The rich label's markup ("[B]" … "[]" for bold).
    void SetRichText(const QString& markup);
    // Shows "Your Full Name" and its box (first run with no folder yet).
    void ShowFullName(bool show);

    // After OK: the 8 digits and the hint.
    QString Combination() const { return m_combination; }
    QString Hint() const { return m_hint; }
    // The full name typed (empty when the field was hidden or left empty).
    QString FullName() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    QGroupBox* BuildPad();
    bool FilterKey(QLineEdit* box, QKeyEvent* key);
    QLineEdit* PadTarget() const;
    void PadDigitClick(QChar digit);
    void PadBackClick();
    void PadResetClick();
    void ClearBtnClick();
    void DoneBtnClick();

    QLabel* m_richLabel = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_fullNameLabel = nullptr;
    QLineEdit* m_fullName = nullptr;
    QLineEdit* m_passOne = nullptr;
    QLineEdit* m_passTwo = nullptr;
    QLineEdit* m_hintEdit = nullptr;
    QGroupBox* m_pad = nullptr;
    int m_padTarget = 1;  // tag of the box the pad types into
    QString m_combination;
    QString m_hint;
};
