#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <utility>

// A calibration-curve model y = f(x) between two metadata quantities. Models are
// produced outside this package; nodes only evaluate and display them.
class AbstractMathModel2D {
public:
    QString xName;  // metadata column of the independent quantity
    QString yName;  // metadata column of the dependent quantity

    virtual ~AbstractMathModel2D() = default;
    // Value at x and its uncertainty.
    virtual std::pair<float, float> evaluate(double x) const = 0;
    virtual double minX() const = 0;
    virtual double maxX() const = 0;
    virtual void setDeterminationCount(int count) = 0;
    virtual double rSquared() const = 0;
    // Persistence hooks used by model producers; not called by this package.
    virtual QVariantMap toMap() const { return {}; }
    virtual void fromMap(const QVariantMap&) {}
    virtual QString equation() const = 0;
};

// Shared handle to a model; null means no model is available.
class MathModel2D : public QSharedPointer<AbstractMathModel2D> {
public:
    using QSharedPointer<AbstractMathModel2D>::QSharedPointer;
    MathModel2D() = default;
    MathModel2D(const QSharedPointer<AbstractMathModel2D>& other)
        : QSharedPointer<AbstractMathModel2D>(other) {}
};

Q_DECLARE_METATYPE(MathModel2D)
