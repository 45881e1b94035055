// The pad's controls sit at fixed places in its 161 x 241 client area. The
// blink runs on a timer instead of blocking the event loop, so the program
// keeps painting while the pad ignores clicks and refuses to close.
#include "forms/PassLogin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "shared/CombinationHash.h"
#include "shared/FormPlacement.h"
#include "shared/SevenSegmentDisplay.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSkins.h"
#include "shared/VaultSounds.h"

namespace {

const QString kBlank(TPassForm::kDigits, QLatin1Char(' '));

}  // namespace

TPassForm::TPassForm(const QString& stored, const QString& hint, QWidget* parent)
    : QDialog(parent), m_stored(stored), m_hint(hint) {
    setObjectName(QStringLiteral("PassForm"));
    setWindowTitle(QStringLiteral("Ferrobox"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(161, 241);

    m_display = new TSevenSegmentDisplay(kDigits, this);
    m_display->setObjectName(QStringLiteral("Display"));
    m_display->setGeometry(6, 6, 149, 36);
    const TSkinColors& colors = TVaultSkins::Colors();
    m_display->setColors(colors.ledLit, colors.ledUnlit, colors.ledBackground);

    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("PromptLabel"));
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setGeometry(4, 45, 153, 32);
    SetPrompt(QString::fromLatin1(kSafeText));

    const QString keys = QStringLiteral("123456789C0?");
    for (int i = 0; i < keys.size(); ++i) {
        const QChar key = keys[i];
        auto* b = new QPushButton(QString(key), this);
        b->setObjectName(QStringLiteral("PadKey") +
                         (key == QLatin1Char('?') ? QStringLiteral("Hint") : QString(key)));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setGeometry(8 + (i % 3) * 50, 80 + (i / 3) * 31, 45, 27);
        if (key == QLatin1Char('C')) {
            b->setToolTip(QStringLiteral("Clear"));
            connect(b, &QPushButton::clicked, this, &TPassForm::ClearClick);
        } else if (key == QLatin1Char('?')) {
            b->setToolTip(QStringLiteral("Password Hint"));
            connect(b, &QPushButton::clicked, this, &TPassForm::HintClick);
        } else {
            connect(b, &QPushButton::clicked, this, [this, key] { DigitClick(key); });
        }
        m_keys.append(b);
    }

    m_showDigits = new QCheckBox(QStringLiteral(" Display Combination Digits"), this);
    m_showDigits->setObjectName(QStringLiteral("ShowDigits"));
    m_showDigits->setFocusPolicy(Qt::NoFocus);
    m_showDigits->setGeometry(6, 210, 153, 22);
    connect(m_showDigits, &QCheckBox::clicked, this, &TPassForm::RefreshDisplay);

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setSingleShot(true);
    connect(m_blinkTimer, &QTimer::timeout, this, &TPassForm::BlinkStep);

    m_display->setText(kBlank);
    CentreOnDesktop(this);
}

void TPassForm::SetPrompt(const QString& text) {
    m_prompt->setText(TVaultMessages::DisplayText(text));
}

QString TPassForm::DisplayText() const {
    return m_display->text();
}

void TPassForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

// Digits come only from clicks; the keyboard does nothing here, Esc included.
void TPassForm::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void TPassForm::closeEvent(QCloseEvent* event) {
    if (Blinking()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TPassForm::DigitClick(QChar digit) {
    if (Blinking() || m_enteredDigits.size() >= kDigits) return;
    m_enteredDigits += digit;
    RefreshDisplay();
    TVaultSounds::Instance().Play(TVaultSounds::Sound::KeyClick);
    if (m_enteredDigits.size() < kDigits) return;
    if (TCombinationHash::Matches(m_enteredDigits, m_stored)) {
        m_enteredDigits.fill(QLatin1Char('0'));
        m_enteredDigits.clear();
        accept();
        return;
    }
    WrongEntry();
}

void TPassForm::ClearClick() {
    if (Blinking()) return;
    m_enteredDigits.fill(QLatin1Char('0'));
    m_enteredDigits.clear();
    m_display->setText(kBlank);
}

void TPassForm::HintClick() {
    if (Blinking()) return;
    TVaultMessages::Information(this, QStringLiteral("Ferrobox\r\nYour Combination Hint:\r\n\r\n") + m_hint);
}

void TPassForm::RefreshDisplay() {
    if (Blinking()) return;
    const QString shown =
        m_showDigits->isChecked() ? m_enteredDigits : QString(m_enteredDigits.size(), QLatin1Char('*'));
    m_display->setText(shown.leftJustified(kDigits, QLatin1Char(' ')));
}

void TPassForm::WrongEntry() {
    TVaultSounds::Instance().Play(TVaultSounds::Sound::Warning);
    ++m_failedTries;
    m_blinkStep = 0;
    m_display->setText(QStringLiteral("Error  %1").arg(m_failedTries));
    m_blinkTimer->start(m_blinkInterval);
}

// Steps 1..3 of the blink: blank, the error again, blank; then the pad
// either takes a new entry or gives up.
void TPassForm::BlinkStep() {
    ++m_blinkStep;
    if (m_blinkStep == 1 || m_blinkStep == 3) m_display->setText(kBlank);
    if (m_blinkStep == 2) m_display->setText(QStringLiteral("Error  %1").arg(m_failedTries));
    if (m_blinkStep < 3) {
        m_blinkTimer->start(m_blinkInterval);
        return;
    }
    m_blinkStep = -1;
    if (m_failedTries < kMaxTries) {
        ClearClick();
    } else {
        m_enteredDigits.clear();
        reject();
    }
}
