// The window's controls and its key and pad rules.
#include "forms/NewPass.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shared/FormPlacement.h"
#include "shared/RichText.h"
#include "shared/SecretText.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSounds.h"

namespace {

constexpr int kCombinationLength = 8;

bool isDigitKey(const QKeyEvent* key) {
    const QString text = key->text();
    return text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9') &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// Keys that only move the caret or the focus; they are not typing.
bool isMovementKey(const QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Escape:
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

void beep() {
    TVaultSounds::Instance().Play(TVaultSounds::Sound::Beep);
}

}  // namespace

TNewPassForm::TNewPassForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("NewPassForm"));
    setWindowTitle(QStringLiteral("Ferrobox - Welcome"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    BuildControls();
    setFixedSize(339, 366);
    CentreOnDesktop(this);
}

void TNewPassForm::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(5);

    m_richLabel = new QLabel(this);
    m_richLabel->setObjectName(QStringLiteral("RichLabel"));
    m_richLabel->setTextFormat(Qt::RichText);
    m_richLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    SetRichText(QString::fromLatin1(kSafeText));
    layout->addWidget(m_richLabel);

    m_warning = new QLabel(QStringLiteral("Use Anti-Hacker Pad for Maximum Security."), this);
    m_warning->setObjectName(QStringLiteral("WarningLabel"));
    m_warning->setAlignment(Qt::AlignHCenter);
    QFont warningFont = m_warning->font();
    warningFont.setBold(true);
    warningFont.setItalic(true);
    m_warning->setFont(warningFont);
    QSizePolicy keep = m_warning->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_warning->setSizePolicy(keep);
    m_warning->hide();
    layout->addWidget(m_warning);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(5);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fullName = new QLineEdit(this);
    m_fullName->setObjectName(QStringLiteral("CFullName"));
    m_fullName->setMaxLength(60);
    m_fullNameLabel = new QLabel(QStringLiteral("Your Full Name"), this);
    form->addRow(m_fullNameLabel, m_fullName);
    m_fullNameLabel->hide();
    m_fullName->hide();

    const auto secretBox = [this](const QString& name, int tag) {
        auto* box = new QLineEdit(this);
        box->setObjectName(name);
        box->setProperty("tag", tag);
        box->setEchoMode(QLineEdit::Password);
        box->setMaxLength(12);
        box->setAcceptDrops(false);
        TSecretText::Guard(box);
        box->installEventFilter(this);
        return box;
    };
    m_passOne = secretBox(QStringLiteral("PassOne"), 1);
    m_passTwo = secretBox(QStringLiteral("PassTwo"), 2);
    form->addRow(QStringLiteral("8 Digits Number"), m_passOne);
    form->addRow(QStringLiteral(" Retype Number"), m_passTwo);
    m_hintEdit = new QLineEdit(this);
    m_hintEdit->setObjectName(QStringLiteral("CHint"));
    m_hintEdit->setMaxLength(100);
    form->addRow(QStringLiteral(" Combination Hint"), m_hintEdit);
    layout->addLayout(form);

    layout->addWidget(BuildPad(), 0, Qt::AlignHCenter);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    const auto button = [this, buttons](const QString& caption, const QString& name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* done = button(QStringLiteral("Done"), QStringLiteral("DoneBtn"));
    QPushButton* clear = button(QStringLiteral("Clear"), QStringLiteral("ClearBtn"));
    QPushButton* exit = button(QStringLiteral("Exit"), QStringLiteral("ExitBtn"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &TNewPassForm::DoneBtnClick);
    connect(clear, &QPushButton::clicked, this, &TNewPassForm::ClearBtnClick);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);

    setTabOrder(m_fullName, m_passOne);
    setTabOrder(m_passOne, m_passTwo);
    setTabOrder(m_passTwo, m_hintEdit);
    setTabOrder(m_hintEdit, done);
}

QGroupBox* TNewPassForm::BuildPad() {
    m_pad = new QGroupBox(QStringLiteral("Anti-Hacker Pad"), this);
    m_pad->setObjectName(QStringLiteral("PadGroup"));
    m_pad->setEnabled(false);
    auto* grid = new QGridLayout(m_pad);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    const QString keys = QStringLiteral("123456789C0R");
    for (int i = 0; i < keys.size(); ++i) {
        const QChar key = keys[i];
        auto* b = new QPushButton(QString(key), m_pad);
        b->setObjectName(QStringLiteral("PadKey") + key);
        b->setFocusPolicy(Qt::NoFocus);  // the pad never takes the focus from the box it types into
        b->setAutoDefault(false);
        b->setFixedSize(52, 22);
        if (key == QLatin1Char('C')) {
            b->setToolTip(QStringLiteral("BackSpace"));
            connect(b, &QPushButton::clicked, this, &TNewPassForm::PadBackClick);
        } else if (key == QLatin1Char('R')) {
            b->setToolTip(QStringLiteral("Reset"));
            connect(b, &QPushButton::clicked, this, &TNewPassForm::PadResetClick);
        } else {
            connect(b, &QPushButton::clicked, this, [this, key] { PadDigitClick(key); });
        }
        grid->addWidget(b, i / 3, i % 3);
    }
    return m_pad;
}

void TNewPassForm::SetRichText(const QString& markup) {
    m_richLabel->setText(RichTextToHtml(markup));
}

void TNewPassForm::ShowFullName(bool show) {
    m_fullNameLabel->setVisible(show);
    m_fullName->setVisible(show);
}

QString TNewPassForm::FullName() const {
    return m_fullName->isVisibleTo(this) ? m_fullName->text().trimmed() : QString();
}

bool TNewPassForm::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box && (box == m_passOne || box == m_passTwo)) {
        switch (event->type()) {
            case QEvent::FocusIn:
                m_padTarget = box->property("tag").toInt();
                m_pad->setEnabled(true);
                break;
            case QEvent::FocusOut:
                m_pad->setEnabled(false);
                break;
            case QEvent::KeyPress:
                return FilterKey(box, static_cast<QKeyEvent*>(event));
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Returns true when the key is refused. Only digits are typed, at most 8 of
// them, and the first one typed on the keyboard is swallowed to show the
// warning that points to the pad.
bool TNewPassForm::FilterKey(QLineEdit* box, QKeyEvent* key) {
    if (isMovementKey(key)) return false;
    if (!isDigitKey(key)) {
        beep();
        return true;
    }
    if (box->text().size() >= kCombinationLength) {
        beep();
        return true;
    }
    if (m_warning->isHidden()) {
        m_warning->show();
        return true;
    }
    return false;
}

QLineEdit* TNewPassForm::PadTarget() const {
    return m_padTarget == 2 ? m_passTwo : m_passOne;
}

void TNewPassForm::PadDigitClick(QChar digit) {
    QLineEdit* box = PadTarget();
    if (box->text().size() > kCombinationLength - 1) {
        beep();
        return;
    }
    box->setText(box->text() + digit);
}

void TNewPassForm::PadBackClick() {
    QLineEdit* box = PadTarget();
    box->setText(box->text().chopped(box->text().isEmpty() ? 0 : 1));
}

void TNewPassForm::PadResetClick() {
    m_passOne->clear();
    m_passTwo->clear();
    m_passOne->setFocus();
}

void TNewPassForm::ClearBtnClick() {
    m_passOne->clear();
    m_passTwo->clear();
    m_hintEdit->clear();
    m_passOne->setFocus();
}

void TNewPassForm::DoneBtnClick() {
    if (m_passOne->text() != m_passTwo->text()) {
        TVaultMessages::Information(this, QStringLiteral("The two entries do not match."));
        PadResetClick();
        return;
    }
    if (m_passOne->text().size() != kCombinationLength) {
        TVaultMessages::Information(this,
                                    QStringLiteral("Your safe combination must have exactly 8 Digits."));
        return;
    }
    m_combination = m_passOne->text();
    m_hint = m_hintEdit->text();
    PadResetClick();
    accept();
}

// Esc does not throw away what was typed: the window is left with "Exit".
void TNewPassForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
