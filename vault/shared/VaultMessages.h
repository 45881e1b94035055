// The vault's one message box: information with OK, error with OK,
// confirmation with Yes and No, warning with Yes and No, all in the current
// skin, and the plain error box for failures that make the vault unusable. Only a
// Yes answer lets an operation go on; closing a question box counts as No.
// Tests answer the boxes through an installed answerer instead of a person.
// Vault layer; calls Qt only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class TMessageKind { Information, Error, Confirmation, Warning, Plain };

class TVaultMessages {
public:
    // Given the kind and the text as the user would see it, returns the
    // answer: true for Yes (ignored for the OK-only kinds).
    using Answerer = std::function<bool(TMessageKind, const QString&)>;

    static void Information(QWidget* parent, const QString& text);
    static void Error(QWidget* parent, const QString& text);
    static bool Confirm(QWidget* parent, const QString& text);
    static bool Warn(QWidget* parent, const QString& text);
    // The plain error box shown before the program ends.
    static void Plain(const QString& text);

    // Replaces the boxes by the answerer until it is reset with nullptr.
    static void SetAnswerer(Answerer answerer);

    // Message texts are written with "\r\n" line breaks; the box shows "\n".
    static QString DisplayText(const QString& text);

private:
    static bool Ask(QWidget* parent, TMessageKind kind, const QString& text);
};
