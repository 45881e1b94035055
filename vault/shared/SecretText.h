// The secret-text switch: while it is on, every edit box marked secret shows
// its text masked and takes no input-method help (no prediction, no
// composition, nothing remembered by a keyboard service). The vault switches
// it on when the main window is made and off when it goes. Vault layer;
// calls Qt only.
#pragma once

class QLineEdit;

class TSecretText {
public:
    static void SetActive(bool active);
    static bool Active();
    // Marks the box secret: masked, input methods off (at once when the
    // switch is on, otherwise when it is switched on).
    static void Protect(QLineEdit* edit);
    // Masks the box and turns its input methods off now, switch or not (for
    // boxes that only ever take secrets, such as combinations).
    static void Guard(QLineEdit* edit);
};
