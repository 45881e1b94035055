// The rows sit at fixed places inside a scrolling area (25 pixels a row):
// label at 10, box at 170 (290 wide, 145 for a secret), the keyboard button
// at 320 (140 wide), the notes box below the last one-line row (75 high).
// Secret boxes are marked with the secret-text switch, so they are masked
// and take no input-method help; the eye in the box shows or hides its text.
#include "forms/ViewData.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValidator>

#include "forms/AntiHackK.h"
#include "shared/SecretText.h"
#include "shared/VaultListModel.h"
#include "shared/VaultSkins.h"

namespace {

constexpr int kRowHeight = 25;
constexpr int kLabelLeft = 10;
constexpr int kLabelWidth = 150;
constexpr int kBoxLeft = 170;
constexpr int kBoxWidth = 290;
constexpr int kSecretBoxWidth = 145;
constexpr int kKeyboardLeft = 320;
constexpr int kKeyboardWidth = 140;
constexpr int kNotesHeight = 75;

int rowTop(int row) {
    return row * kRowHeight + 5;
}

// A text field holds a number of bytes of UTF-8, not of characters: typing
// and pasting stop at that size.
class TUtf8Limit : public QValidator {
public:
    TUtf8Limit(int bytes, QObject* parent) : QValidator(parent), m_bytes(bytes) {}
    State validate(QString& input, int&) const override {
        return input.toUtf8().size() <= m_bytes ? Acceptable : Invalid;
    }

private:
    int m_bytes;
};

}  // namespace

TViewDataForm::TViewDataForm(QWidget* cover, TAntiHackKForm* keyboard)
    : QDialog(cover), m_cover(cover), m_keyboard(keyboard) {
    setObjectName(QStringLiteral("ViewDataForm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(498, 457);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("DataScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_area = new QWidget(m_scroll);
    m_area->setObjectName(QStringLiteral("DataArea"));
    m_scroll->setWidget(m_area);
    layout->addWidget(m_scroll, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BottomBar"));
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(10, 8, 10, 8);
    buttons->addStretch(1);
    m_apply = new QPushButton(QStringLiteral("Apply Changes"), bar);
    m_apply->setObjectName(QStringLiteral("ApplyBtn"));
    m_apply->setEnabled(false);
    m_apply->setDefault(true);
    m_close = new QPushButton(QStringLiteral("Close"), bar);
    m_close->setObjectName(QStringLiteral("CloseBtn"));
    m_close->setAutoDefault(false);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_close);
    layout->addWidget(bar);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

QLineEdit* TViewDataForm::AddLineEdit(QWidget* area, int row, const QString& caption) {
    auto* box = new QLineEdit(area);
    box->setObjectName(QStringLiteral("FieldEdit%1").arg(row));
    const bool secret = TVaultListModel::IsSecretCaption(caption);
    box->setGeometry(kBoxLeft, rowTop(row), secret ? kSecretBoxWidth : kBoxWidth, box->sizeHint().height());
    connect(box, &QLineEdit::textChanged, this, &TViewDataForm::DataEditChange);
    if (!secret) return box;

    TSecretText::Protect(box);
    QAction* show = box->addAction(TVaultSkins::ToolIcon(QStringLiteral("eye")), QLineEdit::TrailingPosition);
    show->setObjectName(QStringLiteral("ShowSecret%1").arg(row));
    show->setCheckable(true);
    show->setToolTip(QStringLiteral("Show or hide the text"));
    connect(show, &QAction::toggled, box,
            [box](bool shown) { box->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });

    auto* key = new QPushButton(QString::fromLatin1(kKeyboardCaption), area);
    key->setObjectName(QStringLiteral("AntiHackBtn%1").arg(row));
    key->setProperty("tag", row);
    key->setAutoDefault(false);
    key->setStyleSheet(
        QStringLiteral("padding: 0px 2px; font-size: 8pt;"));  // the caption fits its 140 pixels
    // From 3 pixels above its box to just below it.
    key->setGeometry(kKeyboardLeft, row * kRowHeight + 2, kKeyboardWidth, box->height() + 4);
    connect(key, &QPushButton::clicked, this, [this, key] { AntiHackClick(key); });
    return box;
}

void TViewDataForm::Build(const QStringList& captions, const QList<int>& maxLengths) {
    if (captions.isEmpty()) return;
    const int lines = std::min(static_cast<int>(captions.size()) - 1, kMaxFieldEdits);
    for (int row = 0; row < lines; ++row) {
        auto* label = new QLabel(captions[row], m_area);
        label->setObjectName(QStringLiteral("FieldLabel%1").arg(row));
        label->setTextFormat(Qt::PlainText);
        QLineEdit* box = AddLineEdit(m_area, row, captions[row]);
        // Level with the text of its box.
        label->setGeometry(kLabelLeft, rowTop(row), kLabelWidth, box->height());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (row < maxLengths.size() && maxLengths[row] > 0)
            box->setValidator(new TUtf8Limit(maxLengths[row], box));
        FieldEdits.append(box);
    }
    auto* notesLabel = new QLabel(captions.last(), m_area);
    notesLabel->setObjectName(QStringLiteral("FieldLabel%1").arg(lines));
    notesLabel->setTextFormat(Qt::PlainText);
    notesLabel->setGeometry(kLabelLeft, rowTop(lines), kLabelWidth, notesLabel->sizeHint().height());
    m_notesMemo = new QPlainTextEdit(m_area);
    m_notesMemo->setObjectName(QStringLiteral("NotesMemo"));
    m_notesMemo->setGeometry(kBoxLeft, rowTop(lines), kBoxWidth, kNotesHeight);
    m_notesMemo->setTabChangesFocus(true);
    connect(m_notesMemo, &QPlainTextEdit::textChanged, this, &TViewDataForm::DataEditChange);
    m_area->resize(kBoxLeft + kBoxWidth + 10, rowTop(lines) + kNotesHeight + 10);
}

void TViewDataForm::Fill(const QStringList& values) {
    for (int row = 0; row < FieldEdits.size(); ++row) FieldEdits[row]->setText(values.value(row));
    if (m_notesMemo) m_notesMemo->setPlainText(values.value(FieldEdits.size()));
    m_apply->setEnabled(false);
}

QStringList TViewDataForm::Values() const {
    QStringList values;
    for (const QLineEdit* box : FieldEdits) values.append(box->text());
    if (m_notesMemo) values.append(m_notesMemo->toPlainText());
    return values;
}

void TViewDataForm::DataEditChange() {
    m_apply->setEnabled(true);
}

void TViewDataForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Over the main window: maximised when it is, else at its very place.
void TViewDataForm::FormShow() {
    if (!FieldEdits.isEmpty()) {
        FieldEdits.first()->setFocus();
    } else if (m_notesMemo) {
        m_notesMemo->setFocus();
    }
    if (!m_cover) return;
    if (m_cover->isMaximized()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        setGeometry(m_cover->geometry());
    }
}

// The keyboard lines up with the button's right edge, 30 pixels below it.
void TViewDataForm::AntiHackClick(QPushButton* button) {
    if (!m_keyboard) return;
    const int row = button->property("tag").toInt();
    QLineEdit* target = FieldEdit(row);
    if (!target) return;
    m_keyboard->SetTarget(row, target);
    const QPoint at = button->mapTo(this, QPoint(0, 0));
    m_keyboard->move(at.x() + geometry().x() + button->width() - m_keyboard->width(),
                     at.y() + button->height() + geometry().y() + 30);
    target->setFocus();
    m_keyboard->exec();
}
