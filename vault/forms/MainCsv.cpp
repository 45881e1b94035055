// "Export Category to CSV.." and "Import CSV into Category..": the open
// category's records of the open folder written to a CSV file, and records
// added to them from one. A secret field goes into a file only after the
// user was told that the file holds it in the clear; the file is readable by
// its owner only and replaces an older one only once it is complete. An
// import checks the whole file first and adds its records in one
// transaction, so a file is imported whole or not at all.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "forms/Main.h"
#include "shared/CategoryCsv.h"
#include "shared/CategoryRecords.h"
#include "shared/VaultFileDialogs.h"
#include "shared/VaultMessages.h"

namespace {

// Both CSV dialogs use this filter.
const TFileFilter kCsvFilter{QStringLiteral("CSV Files"), QStringLiteral("csv")};
// The cap is 64 × 1024 × 1024 = 67,108,864 bytes; the refusal message calls it "64 MB".
constexpr qint64 kMaxCsvBytes = 64LL * 1024 * 1024;
// With 20 skipped records, 15 lines are listed, followed by "and 5 more".
constexpr int kListedSkips = 15;
// This ending is added to every failed-import message, so the user knows the category is
// unchanged.
constexpr char kNothingImported[] = "\r\n\r\nNothing was imported.";

QString csvFolder() {
    // Both the export and the import dialogs open in the user's home folder.
    return QDir::homePath();
}

// "Line 4: Mail", one per skipped record, the first few of them.
QString skippedList(const QList<TCategoryCsv::Skipped>& skipped) {
    QStringList lines;
    for (const TCategoryCsv::Skipped& s : skipped.mid(0, kListedSkips)) {
        lines << (s.name.isEmpty() ? QStringLiteral("Line %1: no name").arg(s.line)
                                   : QStringLiteral("Line %1: %2").arg(s.line).arg(s.name));
    }
    if (skipped.size() > kListedSkips)
        lines << QStringLiteral("and %1 more").arg(skipped.size() - kListedSkips);
    return lines.join(QStringLiteral("\r\n"));
}

// The file's text; false with the reason when it cannot be read or is not
// UTF-8.
bool readText(const QString& file, QString& text, QString& reason) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        reason = in.errorString();
        return false;
    }
    // The size is checked before readAll, so a too-large file is never loaded.
    if (in.size() > kMaxCsvBytes) {
        reason = QStringLiteral("The file is larger than %1 MB.").arg(kMaxCsvBytes / (1024 * 1024));
        return false;
    }
    const QByteArray bytes = in.readAll();
    // The whole file is decoded in one call. hasError reports any invalid byte sequence anywhere
    // in it; an empty file gives empty text with no error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = utf8(bytes);
    if (utf8.hasError()) {
        reason = QStringLiteral("The file is not UTF-8 text.");
        return false;
    }
    return true;
}

// Adds every record in one transaction; a record the table refuses undoes
// them all. False with the reason then.
bool addRecords(qdb::TQDBDatabase& database, qdb::TQDBTable& items, int rootID,
                const TCategoryCsv::Import& import, QString& error) {
    // `at` is declared outside the try block, so the catch knows which record failed.
    qsizetype at = 0;
    try {
        database.StartTransaction();
        for (; at < import.values.size(); ++at) {
            items.Append();
            // Each added record belongs to the open folder through its folder field.
            items.FieldByName(TCategoryRecords::kFolderField).SetAsInteger(rootID);
            // Each row of import.values lines up with import.fields: values[at][c] fills field c.
            for (qsizetype c = 0; c < import.fields.size(); ++c)
                items.FieldByName(import.fields[c].toStdString())
                    .SetAsString(import.values[at][c].toStdString());
            items.Post();
        }
        database.Commit();
        return true;
    } catch (const std::exception& e) {
        // Cancel drops the record being appended, and Rollback undoes the ones already posted.
        // Errors during this clean-up are swallowed, so the first failure's reason is the one
        // reported.
        try {
            items.Cancel();
            if (database.InTransaction()) database.Rollback();
        } catch (const std::exception&) {
        }
        // The "Line N" prefix uses the file line stored for record `at`. It is left out when `at`
        // is past the end of import.lines.
        error =
            (at < import.lines.size() ? QStringLiteral("Line %1 could not be stored: ").arg(import.lines[at])
                                      : QString()) +
            QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace

void TMainForm::ConnectCsvCommands() {
    connect(Entry("ExportCategory1"), &QAction::triggered, this, &TMainForm::ExportCategory1Click);
    connect(Entry("ImportCsv1"), &QAction::triggered, this, &TMainForm::ImportCsv1Click);
}

void TMainForm::ExportCategory1Click() {
    // Outside the records level, or with no open table, the command does nothing.
    if (Level() != 2 || !ItemsTable->Active()) return;
    QStringList names;
    try {
        // If the field names cannot be read, the result is the same as having no fields: nothing
        // is exported.
        names = TCategoryRecords::FieldNames(*ItemsTable);
    } catch (const std::exception&) {
    }
    if (names.isEmpty()) return;
    const QString file =
        TVaultFileDialogs::SaveFile(this, QStringLiteral("Export Category to CSV"), csvFolder(),
                                    CurrentCategory + QStringLiteral(".csv"), kCsvFilter);
    if (file.isEmpty()) return;
    const QStringList secret = TCategoryCsv::SecretFields(names);
    bool withSecrets = false;
    // The question is asked only when the category has secret fields. "No" writes the file without
    // them.
    if (!secret.isEmpty()) {
        QStringList shown;
        for (const QString& s : secret) shown << s.trimmed();
        withSecrets = TVaultMessages::Warn(
            this, QStringLiteral("%1 has secret fields: %2.\r\n\r\nA CSV file holds them in the clear: "
                                 "anyone who can read the file can read them.\r\n\r\n"
                                 "Write the secret fields into the file too?\r\n"
                                 "(No writes the file without them.)")
                      .arg(CurrentCategory, shown.join(QStringLiteral(", "))));
    }
    int written = 0;
    QString text;
    try {
        text = TCategoryCsv::Export(*ItemsTable, names, withSecrets, &written);
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. The && chain
    // stops at the first failing step, and errorString then gives that step's reason.
    QSaveFile out(file);
    const bool saved = out.open(QIODevice::WriteOnly) &&
                       out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       out.write(text.toUtf8()) >= 0 && out.commit();
    if (!saved) {
        TVaultMessages::Error(this,
                              QStringLiteral("Unable to write\r\n%1\r\n\r\n%2").arg(file, out.errorString()));
        return;
    }
    // For 12 records of "Mail" the message begins "12 records of Mail were written to".
    TVaultMessages::Information(
        this,
        QStringLiteral("%1 records of %2 were written to\r\n%3").arg(written).arg(CurrentCategory, file));
}

void TMainForm::ImportCsv1Click() {
    // The import uses the same guard as the export.
    if (Level() != 2 || !ItemsTable->Active()) return;
    const QString file = TVaultFileDialogs::OpenFile(this, QStringLiteral("Import CSV into Category"),
                                                     csvFolder(), kCsvFilter);
    if (file.isEmpty()) return;
    QString text, error;
    if (!readText(file, text, error)) {
        TVaultMessages::Error(this, QStringLiteral("Unable to read\r\n%1\r\n\r\n%2").arg(file, error));
        return;
    }
    TCategoryCsv::Import import;
    try {
        const QStringList names = TCategoryRecords::FieldNames(*ItemsTable);
        // sizes runs parallel to names: 0 for a blob field, otherwise the field's size. Prepare
        // checks the file's values against them.
        QList<int> sizes;
        for (const QString& n : names) {
            const qdb::TQDBField& f = ItemsTable->FieldByName(n.toStdString());
            sizes << (f.IsBlob() ? 0 : f.Size());
        }
        QSet<QString> inFolder;
        // The second field's values are gathered from the open table, so Prepare can skip names
        // the folder already holds. This loop moves the table's cursor.
        qdb::TQDBField& name = ItemsTable->FieldByName(names.value(1).toStdString());
        for (ItemsTable->First(); !ItemsTable->Eof(); ItemsTable->Next())
            inFolder.insert(QString::fromStdString(name.AsString()));
        // Prepare checks the whole file before anything is stored, so a refused file leaves the
        // category unchanged.
        if (!TCategoryCsv::Prepare(text, names, sizes, inFolder, import, error)) {
            TVaultMessages::Error(
                this, file + QStringLiteral("\r\n\r\n") + error + QLatin1String(kNothingImported));
            return;
        }
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
        return;
    }
    const bool added = addRecords(*MasterDataBase, *ItemsTable, CurrentRootID, import, error);
    // The list is refilled whether the records were committed or rolled back, so it always shows
    // the table as it now stands.
    ListRecords();
    if (!added) {
        TVaultMessages::Error(this,
                              file + QStringLiteral("\r\n\r\n") + error + QLatin1String(kNothingImported));
        return;
    }
    QString report =
        QStringLiteral("%1 records were imported into %2.").arg(import.values.size()).arg(CurrentCategory);
    if (!import.skipped.isEmpty())
        report += QStringLiteral("\r\n\r\nSkipped (no name, or a name already in the folder):\r\n") +
                  skippedList(import.skipped);
    TVaultMessages::Information(this, report);
}
