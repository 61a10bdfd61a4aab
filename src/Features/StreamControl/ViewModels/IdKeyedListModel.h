#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ulvano {

// A list for QML whose rows are keyed by a stable id. Replacing the list changes it in place:
// rows whose id went are removed, new ids are inserted, rows that moved are moved and rows
// whose values changed are announced as changed. A list republished unchanged announces
// nothing, so an open menu or a running spinner in a row survives it.
class IdKeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lists belong to the view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString id;
        // One value per role, in the order of the role names given at construction.
        QVector<QVariant> values;
    };

    // Role Qt::UserRole + 1 + i is named roleNames[i].
    IdKeyedListModel(QVector<QByteArray> roleNames, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    // The row of `id`, or -1.
    Q_INVOKABLE int indexOf(const QString& id) const;
    // The id of row `row`, or an empty text.
    Q_INVOKABLE QString idAt(int row) const;
    // One value of row `row` by role name; invalid outside the list.
    Q_INVOKABLE QVariant valueAt(int row, const QString& roleName) const;

    // Replaces the rows, changing the model in place. A repeated id keeps its first row.
    void setRows(std::vector<Row> rows);

signals:
    void countChanged();

private:
    QVector<QByteArray> roleNames_;
    std::vector<Row> rows_;
};

}  // namespace ulvano
