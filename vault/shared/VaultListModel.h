// TVaultListModel: the one item model behind every list of the main window
// (folders, categories, the records of a category, the search results). A
// row holds one text per column, taken from a table component's fields
// (every value as text) or given by the caller, a picture of the skin's
// image list and, in a checkable list, a check box. A column whose caption
// ends in a space holds a secret: the views show it masked, while the value
// role gives the value itself (for the clipboard and the editor). A filter
// text hides the rows in which no searchable column (shown, not secret)
// contains it; row numbers always count the rows shown, and every row
// operation (values, checks, removal) addresses those. Vault layer; calls
// the dataset layer (table component) and Qt.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace qdb {
class TQDBTable;
}

class TVaultListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The unmasked, unshortened value of a cell.
    static constexpr int kValueRole = Qt::UserRole + 1;
    // What a secret value shows instead of itself (the same whatever its length).
    static constexpr char16_t kMask[] = u"\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";
    // Longer values are cut for display (line breaks shown as spaces).
    static constexpr int kDisplayLength = 200;

    struct Row {
        QStringList cells;
        int picture = -1;
        bool checked = false;
    };
    using PictureOf = std::function<int(qdb::TQDBTable&)>;
    using RowLess = std::function<bool(const QStringList&, const QStringList&)>;

    explicit TVaultListModel(QObject* parent = nullptr);

    // New columns and no rows. Columns from `shownColumns` on are hidden
    // from the user (kept for the program, such as a record's "DataID") and
    // never searched.
    void SetColumns(const QStringList& captions, int shownColumns = -1);
    const QStringList& Columns() const { return m_columns; }
    int ShownColumns() const { return m_shownColumns; }
    static bool IsSecretCaption(const QString& caption) { return caption.endsWith(QLatin1Char(' ')); }
    bool IsSecretColumn(int column) const;
    void SetCheckable(bool checkable) { m_checkable = checkable; }

    // Replaces the rows with one per record of the table, from its first
    // record in its order: the values of `fields` (one per column) as text,
    // the picture from `picture`. Errors of the table pass to the caller;
    // the rows read before stay.
    void Fill(qdb::TQDBTable& table, const QStringList& fields, const PictureOf& picture);
    void Clear();
    void AppendRow(Row row);
    void SetRows(QList<Row> rows);

    // Shown rows.
    QString Value(int row, int column) const;
    int Picture(int row) const;
    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
    void SetAllChecked(bool checked);
    int CheckedCount() const;
    void RemoveRow(int row);
    // Every row, shown or not.
    int AllRowCount() const { return static_cast<int>(m_rows.size()); }

    // The lists' text order: the default locale's comparison without regard
    // to case (numbers compare as text).
    static int CompareTexts(const QString& a, const QString& b);
    // Orders every row with `less` (equal rows keep their order); the
    // views' selection follows the rows.
    void Sort(const RowLess& less);
    // Shows only the rows with a searchable column containing `text`
    // (case-insensitive); an empty text shows every row.
    void SetFilterText(const QString& text);
    const QString& FilterText() const { return m_filter; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool Matches(const Row& row) const;
    void ShowMatchingRows();
    const Row& Shown(int row) const { return m_rows[m_shown[row]]; }
    QIcon Icon(int picture) const;

    QStringList m_columns;
    int m_shownColumns = 0;
    QList<bool> m_secret;
    bool m_checkable = false;
    QList<Row> m_rows;
    // Positions in m_rows of the rows shown, in order.
    QList<int> m_shown;
    QString m_filter;
    mutable QHash<quint64, QIcon> m_icons;
};
