// The file dialogs show only the filter's name; its pattern spells every
// letter of the extension in both cases, which the dialog's own matching
// honours on every platform.
#include "shared/VaultFileDialogs.h"

#include <QFileDialog>
#include <QInputDialog>

namespace {

void prepare(QFileDialog& dialog, const QString& title, const QString& folder, const TFileFilter& filter) {
    dialog.setObjectName(QStringLiteral("VaultFileDialog"));
    dialog.setWindowTitle(title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setDirectory(folder);
    const QString pattern = TVaultFileDialogs::AnyCasePattern(filter.extension);
    dialog.setNameFilters({filter.name + QStringLiteral(" (") + pattern + QLatin1Char(')')});
    dialog.selectNameFilter(dialog.nameFilters().constFirst());
}

QString chosen(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.constFirst();
}

}  // namespace

QString TVaultFileDialogs::AnyCasePattern(const QString& extension) {
    QString pattern = QStringLiteral("*.");
    for (QChar c : extension) {
        const QChar lower = c.toLower(), upper = c.toUpper();
        pattern += lower == upper ? QString(c) : QStringLiteral("[%1%2]").arg(lower, upper);
    }
    return pattern;
}

QString TVaultFileDialogs::SaveFile(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& defaultName, const TFileFilter& filter) {
    QFileDialog dialog(parent);
    prepare(dialog, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(filter.extension);
    dialog.selectFile(defaultName);
    return chosen(dialog);
}

QString TVaultFileDialogs::OpenFile(QWidget* parent, const QString& title, const QString& folder,
                                    const TFileFilter& filter) {
    QFileDialog dialog(parent);
    prepare(dialog, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosen(dialog);
}

QString TVaultFileDialogs::AskText(QWidget* parent, const QString& caption, const QString& prompt,
                                   int maxBytes) {
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("VaultInputDialog"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    if (dialog.exec() != QDialog::Accepted) return {};
    QString text = dialog.textValue();
    while (maxBytes > 0 && text.toUtf8().size() > maxBytes) text.chop(text.back().isLowSurrogate() ? 2 : 1);
    return text;
}
