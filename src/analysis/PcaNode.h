#pragma once

#include "common/CommonNode.h"
#include "kernels/Pca.h"

// Principal component analysis of the spectra (kernels/Pca.h), centred on the mean
// spectrum. Output: the input's table without spectral axis with the scores "PC1" ..
// "PCk"; second output: the loadings as k spectra on the input's axis, with "component",
// "explainedVariance" and "explainedVarianceRatio". Both carry the global metadata "pca":
// the method used ("exact" or "randomized" with its passes), the explained variances and
// their shares, the total variance.
class PcaNode : public CommonNode {
    Q_OBJECT
public:
    explicit PcaNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    void updateGuessedOutput() override;

    static constexpr const char* automatic = "Automatic";
    static constexpr const char* exact = "Exact";
    static constexpr const char* randomized = "Randomized";
    // Automatic is exact up to this many values (32 MB as doubles).
    static constexpr std::size_t exactLimit = std::size_t(1) << 22;

    struct Parameters {
        int components = 3;
        QString method = QString::fromLatin1(automatic);
        int iterations = 2;
    };
    Parameters parameters() const { return current; }
    static QString cacheKey(const Parameters& p);
    // Fills the scores and loadings datasets from `in`.
    void compute(const Parameters& p, const Matrix& in, const Matrix& scores,
                 const Matrix& loadings);

public slots:
    void input(Matrix matrix);
    void guessedInputHeader(MatrixHeader header);

signals:
    void output(Matrix);
    void outputLoadings(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    Parameters current;
    MatrixHeader guessedHeader;
};
