#pragma once

#include <QMap>
#include <QString>

// Host services by type-name text ("class MatrixCache", ...). The host creates the
// entries and owns the service objects; nodes only look them up.
class DIContainer {
public:
    struct Entry {
        DIContainer* container = nullptr;
        void* service = nullptr;
    };

    // Throws std::runtime_error "No interface '<name>' was registered." for an unknown
    // name and std::logic_error "No service." for an entry without an object.
    void* service(const QString& typeName) const;

    template <class T>
    T* get() const {
        return static_cast<T*>(service(QString::fromLatin1(T::typeName)));
    }

    // Creates an entry; throws std::runtime_error "Can not insert interface '<name>'."
    // when the name is taken.
    Entry& createEntry(const QString& typeName);
    void setService(const QString& typeName, void* object);
    bool contains(const QString& typeName) const { return entries.contains(typeName); }
    QStringList names() const { return entries.keys(); }

    template <class T>
    void registerService(T* object) {
        createEntry(QString::fromLatin1(T::typeName)).service = object;
    }

private:
    QMap<QString, Entry> entries;
};
