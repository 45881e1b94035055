// Copying a value of the selected record to the clipboard (a secret one
// marked and cleared after its delay) and opening its web address.
#include <QDesktopServices>

#include "forms/Main.h"
#include "shared/SecretClipboard.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"
#include "shared/WebAddress.h"

namespace {

constexpr char kNotWebAddress[] =
    "This website address is not opened: Ferrobox opens only http, https and ftp addresses.";

}  // namespace

// The value itself goes to the clipboard, also for a column shown masked.
void TMainForm::ClipboardMenuClick(int tag) {
    const int row = Level() == 2 ? SelectedRow(ItemsView()) : -1;
    if (row < 0) {
        TVaultMessages::Information(this, QString::fromLatin1(kNoSelection));
        return;
    }
    const int column = tag + 1;
    m_clipboard->Copy(m_itemsModel->Value(row, column), m_itemsModel->IsSecretColumn(column));
}

// The first column captioned "Website" among the shown ones after the name;
// an address that is not a web address is refused with a message.
void TMainForm::ToolWebsiteClick() {
    const int row = Level() == 2 ? SelectedRow(ItemsView()) : -1;
    if (row < 0) {
        TVaultMessages::Information(this, QString::fromLatin1(kNoSelection));
        return;
    }
    const int column = static_cast<int>(m_itemsModel->Columns().indexOf(QStringLiteral("Website"), 1));
    if (column < 1 || column > m_itemsModel->columnCount() - 2) return;
    const QString value = m_itemsModel->Value(row, column);
    if (value.trimmed().isEmpty()) return;
    const QUrl address = TWebAddress::FromValue(value);
    if (!address.isValid()) {
        TVaultMessages::Information(this, QString::fromLatin1(kNotWebAddress));
        return;
    }
    QDesktopServices::openUrl(address);
}
