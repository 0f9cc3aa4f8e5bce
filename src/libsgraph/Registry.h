#pragma once

#include <QString>
#include <QVector>
#include <new>

#include "kernels/SequenceGenerator.h"

namespace libsgraph {
class Node;
}
class Toolkit;

template <class T>
class Singleton {
public:
    static T& instance() {
        static T object;
        return object;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};

class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

namespace libsgraph {

class AbstractNodeFactory {
public:
    // A new node without parent; the caller owns it.
    virtual Node* create() = 0;

protected:
    ~AbstractNodeFactory() = default;  // factories are never deleted through this type
};

template <class NodeClass>
class registerNode : public AbstractNodeFactory {
public:
    Node* create() override { return new NodeClass(); }
};

// How a node's work divides over contiguous ranges of spectra (sgraph run --shard).
enum class Sharding {
    // Reads a project dataset: in a shard run, the shard's rows of it.
    Source,
    // Output spectrum i (values and metadata row) depends on input spectrum i alone, so
    // results of consecutive row ranges joined in order equal the whole result. A node
    // may still need the whole dataset for some settings: it then has an invokable
    // `QString wholeDatasetUse()` that names the setting (empty when none does).
    PerSpectrum,
    // Needs every spectrum at once (reductions, percentiles, plots, files written for
    // the user): runs on the joined shard results.
    WholeDataset,
};

struct FactoryInfo {
    QString className;
    AbstractNodeFactory* factory = nullptr;
    QString category;
    QString displayName;
    QString description;
    Toolkit* toolkit = nullptr;
    Sharding sharding = Sharding::WholeDataset;
};

// The process-wide registry of node factories, in registration order. It does not
// own the factories; they live until the process ends.
class AbstractMetaNode : public Singleton<AbstractMetaNode>,
                         public NonCopyable,
                         public IIterateableConst<FactoryInfo, int> {
    friend class Singleton<AbstractMetaNode>;

public:
    // One registry per process: defined in the framework library, not in each image.
    static AbstractMetaNode& instance();

    int count() const override;
    // index must lie in [0, count()).
    FactoryInfo at(int index) const override;
    ~AbstractMetaNode() override;

    void clear();
    // The first registration of a class name wins; later ones are ignored.
    void addFactory(const QString& className, AbstractNodeFactory* factory, const QString& category,
                    const QString& displayName, const QString& description, Toolkit* toolkit,
                    Sharding sharding = Sharding::WholeDataset);
    // Linear lookup; null when the class is not registered.
    const FactoryInfo* find(const QString& className) const;

private:
    AbstractMetaNode();
    QVector<FactoryInfo> records;
};

}  // namespace libsgraph
