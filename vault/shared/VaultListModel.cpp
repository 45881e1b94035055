// Rows live in one list in their sorted order; the rows shown are a list of
// positions into it, rebuilt whenever the filter text, the order or the rows
// change. Views see only the shown rows.
#include "shared/VaultListModel.h"

#include <QCollator>
#include <algorithm>
#include <numeric>

#include "dataset/QDBTable.h"
#include "shared/VaultSkins.h"

namespace {

// One line, at most kDisplayLength characters: a list cell is no place for
// a page of notes.
QString displayText(const QString& value) {
    QString shown = value.left(TVaultListModel::kDisplayLength);
    for (QChar& c : shown) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    }
    if (value.size() > TVaultListModel::kDisplayLength) shown += QChar(0x2026);
    return shown;
}

}  // namespace

TVaultListModel::TVaultListModel(QObject* parent) : QAbstractTableModel(parent) {}

// One collator, made at the first comparison.
int TVaultListModel::CompareTexts(const QString& a, const QString& b) {
    static const QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

void TVaultListModel::SetColumns(const QStringList& captions, int shownColumns) {
    beginResetModel();
    m_columns = captions;
    m_shownColumns = shownColumns < 0 ? static_cast<int>(captions.size()) : shownColumns;
    m_secret.clear();
    for (const QString& c : captions) m_secret.append(IsSecretCaption(c));
    m_rows.clear();
    m_shown.clear();
    endResetModel();
}

bool TVaultListModel::IsSecretColumn(int column) const {
    return column >= 0 && column < m_secret.size() && m_secret[column];
}

void TVaultListModel::Fill(qdb::TQDBTable& table, const QStringList& fields, const PictureOf& picture) {
    beginResetModel();
    m_rows.clear();
    m_shown.clear();
    std::vector<qdb::TQDBField*> source;
    source.reserve(static_cast<size_t>(fields.size()));
    try {
        for (const QString& name : fields) source.push_back(&table.FieldByName(name.toStdString()));
        for (table.First(); !table.Eof(); table.Next()) {
            Row row;
            row.cells.reserve(static_cast<qsizetype>(source.size()));
            for (qdb::TQDBField* f : source) row.cells.append(QString::fromStdString(f->AsString()));
            row.picture = picture ? picture(table) : -1;
            m_rows.append(std::move(row));
        }
    } catch (...) {
        ShowMatchingRows();
        endResetModel();
        throw;
    }
    ShowMatchingRows();
    endResetModel();
}

void TVaultListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_shown.clear();
    endResetModel();
}

void TVaultListModel::SetRows(QList<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    ShowMatchingRows();
    endResetModel();
}

void TVaultListModel::AppendRow(Row row) {
    const bool shown = Matches(row);
    if (shown) beginInsertRows({}, rowCount(), rowCount());
    m_rows.append(std::move(row));
    if (shown) {
        m_shown.append(static_cast<int>(m_rows.size()) - 1);
        endInsertRows();
    }
}

QString TVaultListModel::Value(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0) return {};
    const QStringList& cells = Shown(row).cells;
    return column < cells.size() ? cells[column] : QString();
}

int TVaultListModel::Picture(int row) const {
    return row >= 0 && row < rowCount() ? Shown(row).picture : -1;
}

bool TVaultListModel::IsChecked(int row) const {
    return row >= 0 && row < rowCount() && Shown(row).checked;
}

void TVaultListModel::SetChecked(int row, bool checked) {
    if (row < 0 || row >= rowCount()) return;
    m_rows[m_shown[row]].checked = checked;
    const QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TVaultListModel::SetAllChecked(bool checked) {
    for (int position : m_shown) m_rows[position].checked = checked;
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

int TVaultListModel::CheckedCount() const {
    return static_cast<int>(
        std::count_if(m_shown.begin(), m_shown.end(), [this](int p) { return m_rows[p].checked; }));
}

void TVaultListModel::RemoveRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    const int position = m_shown[row];
    m_rows.removeAt(position);
    m_shown.removeAt(row);
    for (int& p : m_shown) {
        if (p > position) --p;
    }
    endRemoveRows();
}

void TVaultListModel::Sort(const RowLess& less) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Where each shown row was, so that the views' persistent indexes follow.
    const QList<int> shownBefore = m_shown;
    std::vector<int> order(static_cast<size_t>(m_rows.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return less(m_rows[a].cells, m_rows[b].cells); });
    QList<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPosition(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newPosition[static_cast<size_t>(order[i])] = static_cast<int>(i);
        sorted.append(std::move(m_rows[order[i]]));
    }
    m_rows = std::move(sorted);
    ShowMatchingRows();
    QHash<int, int> shownRowOf;
    for (int row = 0; row < m_shown.size(); ++row) shownRowOf.insert(m_shown[row], row);
    QModelIndexList from, to;
    for (const QModelIndex& old : persistentIndexList()) {
        const int position = newPosition[static_cast<size_t>(shownBefore[old.row()])];
        from.append(old);
        to.append(index(shownRowOf.value(position), old.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TVaultListModel::SetFilterText(const QString& text) {
    if (text == m_filter) return;
    beginResetModel();
    m_filter = text;
    ShowMatchingRows();
    endResetModel();
}

bool TVaultListModel::Matches(const Row& row) const {
    if (m_filter.isEmpty()) return true;
    const qsizetype columns = std::min<qsizetype>(row.cells.size(), m_shownColumns);
    for (qsizetype c = 0; c < columns; ++c) {
        if (!IsSecretColumn(static_cast<int>(c)) && row.cells[c].contains(m_filter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void TVaultListModel::ShowMatchingRows() {
    m_shown.clear();
    m_shown.reserve(m_rows.size());
    for (int p = 0; p < m_rows.size(); ++p) {
        if (Matches(m_rows[p])) m_shown.append(p);
    }
}

int TVaultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int TVaultListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QIcon TVaultListModel::Icon(int picture) const {
    const quint64 key = (quint64(TVaultSkins::Current()) << 32) | quint32(picture);
    auto it = m_icons.find(key);
    if (it == m_icons.end()) it = m_icons.insert(key, QIcon(TVaultSkins::Picture(picture)));
    return *it;
}

QVariant TVaultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = Shown(index.row());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            const QString value = Value(index.row(), column);
            if (IsSecretColumn(column)) return value.isEmpty() ? QString() : QString::fromUtf16(kMask);
            return displayText(value);
        }
        case kValueRole:
            return Value(index.row(), column);
        case Qt::DecorationRole:
            if (column == 0 && row.picture >= 0) return Icon(row.picture);
            return {};
        case Qt::CheckStateRole:
            if (column == 0 && m_checkable) return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

bool TVaultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || !m_checkable) return false;
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TVaultListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_checkable && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TVaultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_columns.size())
        return {};
    return m_columns[section];
}
