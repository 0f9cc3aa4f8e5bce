// The SVD least-squares fit lives alone in this unit: Eigen's SVD is slow to compile.
#include <Eigen/SVD>

#include "data/MatrixRecalibration.h"

namespace recalibration {

std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree) {
    const Eigen::Index rows = Eigen::Index(std::min(x.size(), y.size()));
    const Eigen::Index columns = degree + 1;
    if (degree < 0 || rows == 0)
        return std::vector<double>(std::max(columns, Eigen::Index(0)), std::nan(""));
    // Design matrix: 1, x, x^2, ... per pair.
    Eigen::MatrixXd design(rows, columns);
    Eigen::VectorXd target(rows);
    for (Eigen::Index r = 0; r < rows; ++r) {
        double power = 1.0;
        for (Eigen::Index c = 0; c < columns; ++c) {
            design(r, c) = power;
            power *= x[std::size_t(r)];
        }
        target(r) = y[std::size_t(r)];
    }
    // Thin SVD: coefficients = V * ((U^T y) / w), element-wise division. A zero singular
    // value (too few distinct points) gives non-finite coefficients, which callers reject.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(design, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd projected = svd.matrixU().transpose() * target;
    const Eigen::VectorXd scaled = projected.cwiseQuotient(svd.singularValues());
    const Eigen::VectorXd coefficients = svd.matrixV() * scaled;
    return std::vector<double>(coefficients.data(), coefficients.data() + coefficients.size());
}

}  // namespace recalibration
