// The record viewer and editor (TViewDataForm): one window for viewing,
// changing and adding a record of the open category, built at run time from
// the category's field names — a label and a one-line box per field, the
// notes in a multi-line box, and beside a field whose name ends in a space
// (a secret) a narrower password box with its own "show" toggle and the
// button that opens the Anti-Hacker Keyboard for it. "Apply Changes" is
// enabled by the first change; "Close" leaves without writing. The window
// only holds the texts: the main window reads and writes the table. Vault
// layer; calls the shared pieces and the keyboard window.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TAntiHackKForm;

class TViewDataForm : public QDialog {
    Q_OBJECT

public:
    // The most one-line fields a category can have.
    static constexpr int kMaxFieldEdits = 26;
    static constexpr char kKeyboardCaption[] = "(Anti-Hacker Keyboard)";

    // `cover`: the window the viewer covers when it shows (the main window);
    // `keyboard`: the on-screen keyboard its buttons open.
    TViewDataForm(QWidget* cover, TAntiHackKForm* keyboard);

    // Builds the rows for the captions of one category: every caption but
    // the last gets a one-line box (at most kMaxFieldEdits), the last the
    // notes box. maxLengths, when given, limits the text of each one-line
    // box to that many bytes of UTF-8 (the size of its text field).
    void Build(const QStringList& captions, const QList<int>& maxLengths = {});
    // Shows a record's values, one per caption; "Apply Changes" stays
    // disabled until the user changes one.
    void Fill(const QStringList& values);
    // The texts of the boxes, one per caption.
    QStringList Values() const;

    QLineEdit* FieldEdit(int row) const { return FieldEdits.value(row); }
    QPlainTextEdit* NotesMemo() const { return m_notesMemo; }
    QPushButton* ApplyButton() const { return m_apply; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void AntiHackClick(QPushButton* button);
    void DataEditChange();
    QLineEdit* AddLineEdit(QWidget* area, int row, const QString& caption);

    QList<QLineEdit*> FieldEdits;
    QPlainTextEdit* m_notesMemo = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_area = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_close = nullptr;
    QPointer<QWidget> m_cover;
    QPointer<TAntiHackKForm> m_keyboard;
};
