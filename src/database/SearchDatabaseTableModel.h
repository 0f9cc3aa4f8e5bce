#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include "database/EmissionLine.h"
#include "database/Search.h"

// The first lines a search finds in one named database, read-only. Columns are the
// line-table columns 2 to 8: "Ionization", "Central wavelength [nm]", "Aki", "Ei [eV]",
// "Ek [eV]", "gi", "gk".
class SearchDatabaseTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int lineLimit = 100;

    explicit SearchDatabaseTableModel(const QString& database, QObject* parent = nullptr);

    QString database() const { return databaseName; }
    void setDatabase(const QString& database) { databaseName = database; }
    // Reloads the lines of `search` (at most lineLimit) and resets the model. Throws the
    // std::runtime_error of Database::instance when the database cannot be opened; the
    // model is then unchanged.
    void refresh(const Search& search);
    const QVector<EmissionLine>& lines() const { return found; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString databaseName;
    QVector<EmissionLine> found;
};
