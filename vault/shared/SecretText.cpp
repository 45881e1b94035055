// The marked boxes are kept as guarded pointers, so a box that is destroyed
// simply drops out of the list.
#include "shared/SecretText.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>

namespace {

// One process-wide state lies behind all the static functions.
struct SecretState {
    bool active = false;
    QList<QPointer<QLineEdit>> boxes;
};

SecretState& state() {
    static SecretState s;
    return s;
}

}  // namespace

// Guard never reverses its settings, so SetActive(false) leaves boxes that were already guarded as
// they are.
void TSecretText::Guard(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
}

void TSecretText::SetActive(bool active) {
    SecretState& s = state();
    s.active = active;
    // Guarded pointers of destroyed boxes have become null and are dropped here.
    s.boxes.removeAll(nullptr);
    if (active) {
        for (const auto& box : s.boxes) Guard(box);
    }
}

bool TSecretText::Active() {
    return state().active;
}

void TSecretText::Protect(QLineEdit* edit) {
    SecretState& s = state();
    s.boxes.removeAll(nullptr);
    // Duplicates are not checked, so the same box protected twice is listed and guarded twice.
    s.boxes.append(edit);
    // A box added while inactive is guarded later, when SetActive(true) runs.
    if (s.active) Guard(edit);
}
