#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <functional>

// The parameter table of a node: one declaration per parameter serves the node's
// configuration() (descriptors, in declaration order), valueChanged() (assignment) and
// the old value of the change report. Declarations bind to members of the node, so the
// node reads its parameters as plain fields.
//
//     params.choice("op", "Method", &current.method, {"Minimum", "Moving minimum"})
//         .reconfigures();
//     params.integer("window", "Window size", &current.window, 2, 100000)
//         .when([this] { return current.method == "Minimum"; })
//         .describe("Block length in samples (not nm).");
//
// A key may be declared more than once with different visibility (a title or limits
// that depend on another parameter); the first visible declaration serves it.
class NodeParameters {
public:
    struct Entry {
        QString key;  // empty for labels
        std::function<QVariantMap()> descriptor;
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set;
        std::function<bool()> visible;
        bool reconfigures = false;
        QString description;
    };

    // Refines the declaration just made.
    class Declaration {
    public:
        Declaration(NodeParameters& table, int index) : table(table), index(index) {}
        // Listed (and assignable) only while `visible` answers true.
        Declaration& when(std::function<bool()> visible);
        // A change asks the host for a new parameter panel (configurationChanged).
        Declaration& reconfigures();
        // Unit and meaning, where the title alone does not say it; shown in the node
        // reference and as the descriptor's "description".
        Declaration& describe(const QString& text);

    private:
        Entry& entry() { return table.list[index]; }
        NodeParameters& table;
        int index;
    };

    Declaration choice(const QString& key, const QString& title, QString* value,
                       const QStringList& options);
    Declaration text(const QString& key, const QString& title, QString* value,
                     const QString& placeholder = QString());
    Declaration real(const QString& key, const QString& title, double* value, int decimals,
                     double min, double max);
    Declaration integer(const QString& key, const QString& title, int* value, qint64 min,
                        qint64 max);
    Declaration integer(const QString& key, const QString& title, qint64* value, qint64 min,
                        qint64 max);
    Declaration hidden(const QString& key, QVariant* value);
    Declaration label(const QString& title);
    // A parameter whose shown value is derived from fields (a sum, a scaled value):
    // `descriptor` builds it, `get` gives the shown value, `set` stores a new one.
    Declaration custom(const QString& key, std::function<QVariantMap()> descriptor,
                       std::function<QVariant()> get, std::function<void(const QVariant&)> set);

    // Descriptors of the visible parameters, in declaration order.
    QVector<QVariantMap> descriptors() const;

    enum class Change { Unknown, Applied, AppliedNewPanel };
    // Stores `value` under `key`; `old` receives the value before. Unknown keys change
    // nothing. A key hidden by `when` is still stored (graph files and hosts may apply
    // values in any order, before the parameter that shows it).
    Change apply(const QString& key, const QVariant& value, QVariant* old);

    // The declaration serving `key` now: the first visible one, else the first one.
    const Entry* find(const QString& key) const;
    const QVector<Entry>& entries() const { return list; }

private:
    Declaration add(Entry entry);

    QVector<Entry> list;
};
