/*
 * Keeps an ordered list of id-keyed rows for QML and turns each full replacement into the smallest
 * announcements the loop finds: removals first, then one pass that fixes the positions from top to
 * bottom. Reads go through roles or role names, which both map to a column in a row's values.
 * Views follow the rows through Qt's begin and end calls, so each change to the row storage has to
 * sit between its matching pair.
 */
#include "Features/StreamControl/ViewModels/IdKeyedListModel.h"

#include <algorithm>
#include <utility>

namespace ulvano {

IdKeyedListModel::IdKeyedListModel(QVector<QByteArray> roleNames, QObject* parent)
    : QAbstractListModel(parent), roleNames_(std::move(roleNames)) {}

int IdKeyedListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant IdKeyedListModel::data(const QModelIndex& index, int role) const {
    // Refuses indexes of another model, outside the list or below a row, which keeps the subscript
    // on the next line in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = role - (Qt::UserRole + 1);
    if (role == Qt::DisplayRole) return row.values.isEmpty() ? QVariant(row.id) : row.values.front();
    // Roles under the first custom one give a negative column, and a row may hold fewer values
    // than there are role names; both read as an invalid variant.
    if (column < 0 || column >= row.values.size()) return {};
    return row.values[column];
}

QHash<int, QByteArray> IdKeyedListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roleNames_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roleNames_[i]);
    return names;
}

int IdKeyedListModel::indexOf(const QString& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
}

QString IdKeyedListModel::idAt(int row) const {
    if (row < 0 || row >= count()) return {};
    return rows_[static_cast<std::size_t>(row)].id;
}

QVariant IdKeyedListModel::valueAt(int row, const QString& roleName) const {
    if (row < 0 || row >= count()) return {};
    // An unknown role name gives -1, which the column check below turns into an invalid variant.
    const int column = static_cast<int>(roleNames_.indexOf(roleName.toUtf8()));
    const Row& entry = rows_[static_cast<std::size_t>(row)];
    if (column < 0 || column >= entry.values.size()) return {};
    return entry.values[column];
}

void IdKeyedListModel::setRows(std::vector<Row> rows) {
    const int countBefore = count();

    // A repeated id keeps its first row only.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = rows.size(); j-- > i + 1;)
            if (rows[j].id == rows[i].id) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(j));

    // Rows whose id is gone, from the bottom up.
    for (int i = count() - 1; i >= 0; --i) {
        const QString& id = rows_[static_cast<std::size_t>(i)].id;
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
        if (kept) continue;
        // Going from the bottom up, a removal leaves the indexes still to be visited unchanged.
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }

    // Then each position in turn: already right, moved up from further down, or new.
    for (std::size_t target = 0; target < rows.size(); ++target) {
        // Everything above target already matches the new list. For example, A B C becoming C A D
        // first loses B, then moves C from 1 to 0, finds A in place and inserts D at 2.
        Row& wanted = rows[target];
        const int at = static_cast<int>(target);
        if (target < rows_.size() && rows_[target].id == wanted.id) {
            if (rows_[target].values != wanted.values) {
                rows_[target].values = std::move(wanted.values);
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        int from = -1;
        // The search can start below target because the rows above are settled and ids are unique.
        for (std::size_t j = target + 1; j < rows_.size(); ++j)
            if (rows_[j].id == wanted.id) {
                from = static_cast<int>(j);
                break;
            }
        if (from >= 0) {
            // The row always moves up (from > at), so Qt's destination, the row to insert before,
            // is also its final index. A downward move would need one more.
            beginMoveRows({}, from, from, {}, at);
            Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
            rows_.erase(rows_.begin() + from);
            rows_.insert(rows_.begin() + at, std::move(moved));
            endMoveRows();
            // A move announces only the new position, so changed values need their own signal.
            if (rows_[target].values != wanted.values) {
                rows_[target].values = std::move(wanted.values);
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, std::move(wanted));
        endInsertRows();
    }

    // Compared with the count at the start, so swapping one id for another changes rows without
    // announcing a new count.
    if (count() != countBefore) emit countChanged();
}

}  // namespace ulvano
