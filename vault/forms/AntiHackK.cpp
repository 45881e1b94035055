// Every key sits at its fixed place on the one panel (399 x 149); no key
// takes the focus, so the target box keeps it while the keys are clicked.
#include "forms/AntiHackK.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>

namespace {

constexpr int kConsonants = 20;
constexpr int kVowels = 5;

}  // namespace

TAntiHackKForm::TAntiHackKForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AntiHackKForm"));
    setWindowTitle(QStringLiteral("Ferrobox - Anti-Hacker Keyboard"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(399, 149);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("KeyPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(0, 0, 399, 149);

    const auto row = [this, panel](const QString& keys, int left, int top) {
        for (int i = 0; i < keys.size(); ++i) {
            QPushButton* key = AddKey(panel, QString(keys[i]), left + i * 26, top);
            connect(key, &QPushButton::clicked, this, [this, key] { spSkinSpeedButton1Click(key); });
            if (keys[i].isLetter()) m_letterKeys.append(key);
        }
    };
    const auto command = [this, panel](const QString& caption, int left, int top, int width, auto handler) {
        QPushButton* key = AddKey(panel, caption, left, top, width);
        connect(key, &QPushButton::clicked, this, handler);
        return key;
    };

    row(QStringLiteral("`1234567890"), 16, 8);
    command(QStringLiteral("Back Space"), 302, 8, 77, &TAntiHackKForm::KeyBackSpaceClick);
    command(QStringLiteral("Esc"), 16, 34, 33, &TAntiHackKForm::KeyESCClick);
    row(QStringLiteral("qwertyuiop[]"), 50, 34);
    row(QStringLiteral("\\"), 362, 34);
    command(QStringLiteral("Clr All"), 16, 60, 41, &TAntiHackKForm::KeyClearAllClick);
    row(QStringLiteral("asdfghjkl;"), 58, 60);
    command(QStringLiteral("Enter"), 318, 60, 61, &TAntiHackKForm::KeyESCClick);
    command(QStringLiteral("Shift"), 16, 86, 49, &TAntiHackKForm::KeyShiftLClick)
        ->setObjectName(QStringLiteral("KeyShiftL"));
    row(QStringLiteral("zxcvbnm,./"), 66, 86);
    command(QStringLiteral("Shift"), 326, 86, 53, &TAntiHackKForm::KeyShiftLClick)
        ->setObjectName(QStringLiteral("KeyShiftR"));
    command(QStringLiteral("Generate Random Passwords"), 16, 112, 363, &TAntiHackKForm::KeyRandomPassClick);
    // The backslash key is narrower than the others.
    if (auto* backslash = findChild<QPushButton*>(QStringLiteral("Key\\"))) backslash->setFixedWidth(17);
}

QPushButton* TAntiHackKForm::AddKey(QWidget* panel, const QString& caption, int left, int top, int width) {
    auto* key = new QPushButton(caption, panel);
    key->setObjectName(QStringLiteral("Key") + caption);
    key->setFocusPolicy(Qt::NoFocus);
    key->setAutoDefault(false);
    key->setGeometry(left, top, width, 25);
    return key;
}

void TAntiHackKForm::SetTarget(int index, QLineEdit* box) {
    TargetEditIndex = index;
    m_target = box;
}

void TAntiHackKForm::spSkinSpeedButton1Click(QPushButton* key) {
    if (m_target) m_target->setText(m_target->text() + key->text());
}

void TAntiHackKForm::KeyBackSpaceClick() {
    if (m_target && !m_target->text().isEmpty()) m_target->setText(m_target->text().chopped(1));
}

void TAntiHackKForm::KeyClearAllClick() {
    if (m_target) m_target->clear();
}

void TAntiHackKForm::KeyShiftLClick() {
    for (QPushButton* key : m_letterKeys) key->setText(ToggleCase(key->text()));
}

void TAntiHackKForm::KeyRandomPassClick() {
    if (m_target) m_target->setText(MakeRandomPassword());
}

void TAntiHackKForm::KeyESCClick() {
    accept();
}

QString TAntiHackKForm::ToggleCase(const QString& caption) {
    return caption == caption.toUpper() ? caption.toLower() : caption.toUpper();
}

QString TAntiHackKForm::MakeRandomPassword() {
    QString password;
    QRandomGenerator* random = QRandomGenerator::system();
    for (int pair = 0; pair < 4; ++pair) {
        password += QLatin1Char(kConsonantsVowels[random->bounded(kConsonants)]);
        password += QLatin1Char(kConsonantsVowels[kConsonants + random->bounded(kVowels)]);
    }
    return password;
}

// The physical keyboard does not type here; Esc closes like the "Esc" key.
void TAntiHackKForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) KeyESCClick();
    event->accept();
}
