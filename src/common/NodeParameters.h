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
//         .shownWhen("op", {"Minimum"})
//         .describe("Block length in samples (not nm).");
//
// A key may be declared more than once with different visibility (a title or limits
// that depend on another parameter); the first visible declaration serves it. Visibility
// that follows another parameter is data (shownWhen/shownUnless), which the graph check
// and the node reference read without trying every choice; `when` is for what only code
// can tell (the node's inputs), and both must hold when a declaration has both.
class NodeParameters {
public:
    struct Entry {
        QString key;  // empty for labels
        std::function<QVariantMap()> descriptor;
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set;
        std::function<bool()> visible;
        // Shown only while parameter `shownBy` has one of `shownFor` (or, with
        // `shownUnless`, none of them).
        QString shownBy;
        QStringList shownFor;
        bool shownUnless = false;
        bool reconfigures = false;
        QString description;
        // A button: pressing it runs this instead of storing a value.
        std::function<void()> press;
        // Another name of the parameter `aliasOf` (an editor's key): assigns that one.
        QString aliasOf;
        // Runs after a change has been stored and reported.
        std::function<void()> changed;
        // When given, stores a value and answers whether it was taken; a value not taken
        // is neither reported nor asks for a new panel.
        std::function<bool(const QVariant&)> accept;
        // Starts a new block of parameters (a group of the panel) with this entry.
        bool startsBlock = false;
        // A change is reported with the value as stored (an output file with its
        // extension), not as given.
        bool reportsStored = false;
        // Asks for a new panel only when a value was set before (not on the first).
        bool reconfiguresOnlyOnChange = false;
    };

    // Refines the declaration just made.
    class Declaration {
    public:
        Declaration(NodeParameters& table, int index) : table(table), index(index) {}
        // Listed only while parameter `key` has one of `values`.
        Declaration& shownWhen(const QString& key, const QStringList& values);
        // Listed only while parameter `key` has none of `values`.
        Declaration& shownUnless(const QString& key, const QStringList& values);
        // Listed only while `visible` answers true: for rules on the node's inputs, which
        // no other parameter tells.
        Declaration& when(std::function<bool()> visible);
        // A change asks the host for a new parameter panel (configurationChanged).
        Declaration& reconfigures();
        // The same, except for the first value given (a value read from a graph file).
        Declaration& reconfiguresOnChange();
        // Unit and meaning, where the title alone does not say it; shown in the node
        // reference and as the descriptor's "description".
        Declaration& describe(const QString& text);
        // Runs `action` after each change of this parameter has been stored and reported
        // (a guessed output or a window title that follows it).
        Declaration& onChange(std::function<void()> action);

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
    // A button of the panel: assigning any value to `key` runs `press`; nothing is stored
    // or reported (add reconfigures() when pressing changes the panel).
    Declaration button(const QString& key, const QString& title, std::function<void()> press);
    // `key` is another name of the parameter `target`: assigning it assigns the target
    // and reports the change under `key`. Not listed in the panel.
    Declaration alias(const QString& key, const QString& target);
    // The name of a file the node writes, with `extension` added when missing. A value
    // that names no file leaves `path` empty and `error` saying why (reported when the
    // node runs and by the graph check). `filter` is the file dialog's filter.
    Declaration outputFile(const QString& key, const QString& title, QString* path, QString* error,
                           const QString& extension, const QString& filter);
    // A dataset of the project: `open` is given the name and answers whether the dataset
    // was found (a name not found is not reported as a change).
    Declaration dataset(const QString& key, const QString& title, QString* name,
                        std::function<bool(const QString&)> open);
    // Begins a new block: this entry and those after it form the next group of the panel.
    Declaration block();
    // A parameter whose shown value is derived from fields (a sum, a scaled value):
    // `descriptor` builds it, `get` gives the shown value, `set` stores a new one.
    Declaration custom(const QString& key, std::function<QVariantMap()> descriptor,
                       std::function<QVariant()> get, std::function<void(const QVariant&)> set);

    // Descriptors of the visible parameters, in declaration order.
    QVector<QVariantMap> descriptors() const;
    // The same, split where block() was declared (one list when it never is).
    QVector<QVector<QVariantMap>> blocks() const;

    // Pressed: a button ran; Ignored: a value the parameter did not take.
    enum class Change { Unknown, Applied, AppliedNewPanel, Pressed, PressedNewPanel, Ignored };
    // Stores `value` under `key`; `old` receives the value before and `now` the value to
    // report as the new one. Unknown keys change nothing. A key hidden by `when` is still
    // stored (graph files and hosts may apply values in any order, before the parameter
    // that shows it).
    Change apply(const QString& key, const QVariant& value, QVariant* old, QVariant* now = nullptr);

    // The declaration serving `key` now: the first visible one, else the first one.
    const Entry* find(const QString& key) const;
    // Whether `entry` is listed now (its rules on other parameters and on the inputs).
    bool shown(const Entry& entry) const;
    const QVector<Entry>& entries() const { return list; }

private:
    Declaration add(Entry entry);

    QVector<Entry> list;
};
