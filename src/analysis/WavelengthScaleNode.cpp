#include "analysis/WavelengthScaleNode.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "data/DataFile.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"

namespace {
const QString asInput = QStringLiteral("as input");
const QString air = QStringLiteral("air");
const QString vacuum = QStringLiteral("vacuum");
const QString noCorrection = QStringLiteral("None");
const QString meanSpectrum = QStringLiteral("Mean spectrum");
const QString eachSpectrum = QStringLiteral("Each spectrum");
const QStringList fitColumns{"scaleOffset", "scaleStretch", "scaleLines", "scaleRms"};

std::runtime_error tooFew(const QString& spectrum, std::size_t matched, int minimum) {
    return std::runtime_error(
        QStringLiteral("%1: %2 reference lines matched, at least %3 are needed (check the "
                       "line list, the search range and the wavelength medium)")
            .arg(spectrum)
            .arg(matched)
            .arg(minimum)
            .toStdString());
}
}  // namespace

WavelengthScaleNode::WavelengthScaleNode(QObject* parent) : CommonNode(parent) {
    current.lines = defaultLineText();
    params.choice("medium", "Output medium", &current.medium, {asInput, air, vacuum})
        .describe(
            "The scale of the output wavelengths: \"air\" (the line lists' scale) or "
            "\"vacuum\"; the input's scale is its \"wavelengthMedium\" (air when absent).");
    params
        .choice("correction", "Shift correction", &current.correction,
                {noCorrection, meanSpectrum, eachSpectrum})
        .reconfigures()
        .describe(
            "Mean spectrum: one fit on the mean of the spectra corrects the calibration; Each "
            "spectrum: every spectrum is fitted and moved onto the calibration (ascending "
            "calibrations only); None: only the medium changes.");
    params.text("lines", "Reference lines", &current.lines)
        .shownUnless("correction", {noCorrection})
        .describe(
            "Wavelengths in air [nm] as in the line lists, each after an optional label and "
            "separated by \";\" (\"Ca II 393.3663; Na I 588.995\"). Default: strong lines of "
            "C, Si, Mg, Al, Ti, Fe, Ca, Mn, Sr, Cr, Na and K seen in most rocks, soils and "
            "metals.");
    params.integer("peaks", "Strongest peaks", &current.peaks, 2, 10000)
        .shownUnless("correction", {noCorrection})
        .describe("How many of the most prominent peaks of a spectrum are matched to lines.");
    params.integer("window", "Peak window", &current.window, 1, 100000)
        .shownUnless("correction", {noCorrection})
        .describe("Samples on each side within which a peak's prominence is measured.");
    params.real("range", "Search range", &current.range, 3, 0.001, 10.0)
        .shownUnless("correction", {noCorrection})
        .describe("The largest shift considered between a peak and a line [nm].");
    params.real("tolerance", "Match tolerance", &current.tolerance, 4, 0.0001, 1.0)
        .shownUnless("correction", {noCorrection})
        .describe(
            "A corrected peak this close to a line matches it, or within half its sample "
            "step when that is wider [nm].");
    params.integer("minLines", "Minimum matched lines", &current.minimum, 1, 1000)
        .shownUnless("correction", {noCorrection})
        .describe("Fewer matched lines are an error naming the spectrum.");
}

QVector<libsgraph::NodeBlock> WavelengthScaleNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Spectra whose wavelengths are to be converted or corrected.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "The spectra on the corrected scale, with the fitted correction per spectrum.");
    return {block};
}

void WavelengthScaleNode::guessedInputHeader(MatrixHeader header) {
    guessedHeader = header;
    updateGuessedOutput();
}

void WavelengthScaleNode::updateGuessedOutput() {
    MatrixHeader header = guessedHeader.isNull() ? makeHeader() : cloneHeader(guessedHeader);
    if (current.correction != noCorrection)
        for (const QString& column : fitColumns)
            header->table.addColumn(column);
    emit guessedOutputHeader(header);
}

QString WavelengthScaleNode::defaultLineText() {
    QStringList parts;
    for (std::size_t i = 0; i < kernels::commonLibsLineCount; ++i)
        parts << QStringLiteral("%1 %2")
                     .arg(QString::fromLatin1(kernels::commonLibsLines[i].label))
                     .arg(kernels::commonLibsLines[i].wavelength, 0, 'f', 4);
    return parts.join(QStringLiteral("; "));
}

std::vector<double> WavelengthScaleNode::parseLines(const QString& text) {
    std::vector<double> lines;
    for (const QString& rawPart : text.split(QLatin1Char(';'))) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty())
            continue;
        bool ok = false;
        const double wavelength = part.section(QLatin1Char(' '), -1).toDouble(&ok);
        if (!ok || !std::isfinite(wavelength) || wavelength <= 0.0)
            throw std::runtime_error(
                QStringLiteral("Reference line \"%1\" does not end in a wavelength [nm]")
                    .arg(part)
                    .toStdString());
        lines.push_back(wavelength);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

QString WavelengthScaleNode::cacheKey(const Parameters& p) {
    QString key = QStringLiteral("WavelengthScale:%1:%2").arg(p.medium, p.correction);
    if (p.correction != noCorrection)
        key += QStringLiteral(":%1:%2:%3:%4:%5:")
                   .arg(p.peaks)
                   .arg(p.window)
                   .arg(p.range, 0, 'g', 9)
                   .arg(p.tolerance, 0, 'g', 9)
                   .arg(p.minimum) +
               p.lines;
    return key;
}

void WavelengthScaleNode::input(Matrix matrix) {
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); },
        QStringLiteral("Unknown error in WavelengthScaleNode"));
}

void WavelengthScaleNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    using kernels::WavelengthMedium;
    if (p.medium != asInput && p.medium != air && p.medium != vacuum)
        throw std::runtime_error("Unknown output medium \"" + p.medium.toStdString() + "\"");
    if (p.correction != noCorrection && p.correction != meanSpectrum &&
        p.correction != eachSpectrum)
        throw std::runtime_error("Unknown shift correction \"" + p.correction.toStdString() + "\"");
    const QString name = in->metaFileName();
    const WavelengthMedium from = wavelengthMedium::ofDataset(in->metadata(), name);
    const WavelengthMedium to = p.medium == air      ? WavelengthMedium::Air
                                : p.medium == vacuum ? WavelengthMedium::Vacuum
                                                     : from;
    std::vector<double> lines;
    if (p.correction != noCorrection) {
        lines = parseLines(p.lines);
        if (to == WavelengthMedium::Vacuum)
            for (double& line : lines)
                line = kernels::listLineToVacuum(line);
    }
    const quint64 width = in->wavelengths();
    const quint64 rows = in->samples();
    if (width < 3 && p.correction != noCorrection)
        throw std::runtime_error(name.toStdString() + ": too few wavelengths to find peaks");
    const float* calibration = width > 0 ? in->calibration() : nullptr;
    if (width > 0 && !calibration)
        throw std::runtime_error("Can not map the calibration of " + name.toStdString());
    std::vector<float> axis(width);
    kernels::convertAxis(calibration, axis.data(), width, from, to);
    if (p.correction == eachSpectrum &&
        !std::is_sorted(axis.begin(), axis.end(), std::less_equal<float>()))
        throw std::runtime_error(name.toStdString() +
                                 ": \"Each spectrum\" needs an ascending calibration (sort "
                                 "the axis on import with --sort, or use \"Mean spectrum\")");

    prepareOutputLike(in, out,
                      {{"node", "WavelengthScaleNode"},
                       {"medium", wavelengthMedium::text(to)},
                       {"correction", p.correction}});
    if (p.medium != asInput || in->metadata().contains(wavelengthMedium::key))
        out->metadataValue(wavelengthMedium::key) = wavelengthMedium::text(to);

    kernels::ScaleFitSettings settings;
    settings.searchRange = p.range;
    settings.tolerance = p.tolerance;
    const double centre = width > 0 ? 0.5 * (double(*std::min_element(axis.begin(), axis.end())) +
                                             double(*std::max_element(axis.begin(), axis.end())))
                                    : 0.0;
    const auto fitRow = [&](const float* values) {
        std::vector<kernels::SpectrumPeak> peaks;
        kernels::strongestPeaks(axis.data(), values, width, std::size_t(p.peaks),
                                std::size_t(p.window), peaks);
        return kernels::fitScale(peaks, lines, centre, settings);
    };

    std::vector<kernels::ScaleCorrection> fits;
    if (p.correction == eachSpectrum) {
        fits.resize(rows);
        forEachRowInParallel(
            rows,
            [&](quint64 r) {
                const RowView x(in, r);
                kernels::ScaleCorrection fit = fitRow(x.values);
                if (fit.matched < std::size_t(p.minimum))
                    throw tooFew(QStringLiteral("Spectrum %1 of %2").arg(r + 1).arg(name),
                                 fit.matched, p.minimum);
                const RowView y(out, r);
                kernels::resampleCorrected(axis.data(), x.values, y.values, width, fit);
                fits[r] = fit;
            },
            width * sizeof(float));
    } else {
        if (p.correction == meanSpectrum) {
            std::vector<double> sum(width, 0.0);
            forEachRow(rows, [&](quint64 r) {
                const RowView x(in, r);
                for (quint64 j = 0; j < width; ++j)
                    sum[j] += double(x.values[j]);
            });
            std::vector<float> mean(width);
            for (quint64 j = 0; j < width; ++j)
                mean[j] = float(sum[j] / double(std::max<quint64>(rows, 1)));
            const kernels::ScaleCorrection fit = fitRow(mean.data());
            if (fit.matched < std::size_t(p.minimum))
                throw tooFew(QStringLiteral("The mean spectrum of %1").arg(name), fit.matched,
                             p.minimum);
            for (float& w : axis)
                w = float(fit.apply(double(w)));
            fits.assign(rows, fit);
        }
        if (rows > 0)
            out->copySpectra(*in, 0, rows);
    }
    if (width > 0)
        std::copy(axis.begin(), axis.end(), out->calibration());
    if (p.correction == noCorrection)
        return;
    for (const QString& column : fitColumns)
        out->table()->addColumn(column);
    for (quint64 r = 0; r < rows; ++r) {
        const int row = int(r);
        out->cell(row, fitColumns[0]) = fits[r].offset;
        out->cell(row, fitColumns[1]) = fits[r].stretch;
        out->cell(row, fitColumns[2]) = qulonglong(fits[r].matched);
        out->cell(row, fitColumns[3]) = fits[r].rms;
    }
}
