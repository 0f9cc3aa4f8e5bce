#pragma once

// Peak search on one spectrum. The output row keeps the intensity of every sample
// chosen as a peak and is 0 elsewhere. Rows are `n` intensities; windows are in
// samples. `in` and `out` must not overlap. Sums are accumulated in double. No function
// reads outside [in, in + n) or writes outside [out, out + n).

#include <cstddef>
#include <vector>

namespace kernels {

// "Moving average". With w = left + right, h = w / 2, h' = w - h, sample j is compared
// with the mean m(j) of w neighbours that never include x[j]:
//   j < h: x[j+1 .. j+w];  h <= j < n - h': x[j-h .. j+h'] without x[j];
//   j >= n - h': x[j-w .. j-1].
// A candidate has x[j] >= m(j) + threshold. Scanning left to right, a candidate
// competes only with its surviving left neighbour: the larger stays, on ties the
// earlier. So candidates 5, 3, 4 give 5, 0, 4 and a constant row with threshold 0 gives
// c, 0, c, 0, ...
// Spectra shorter than w + h' + 1 samples give an all-zero row. Throws
// std::invalid_argument when w < 1 or a window is negative.
void movingAveragePeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                        double threshold);

// Two rows of n samples at once, with exactly the results of two single calls. Each
// row's running sums are a chain of dependent additions that keeps the processor
// waiting; the second row's chain fills those waits.
void movingAveragePeaksPair(const float* in0, const float* in1, float* out0, float* out1,
                            std::size_t n, int leftWindow, int rightWindow, double threshold);

// Scratch of alderPeaks, kept between rows so a run allocates once.
struct AlderBuffers {
    std::vector<std::size_t> maximumQueue;
};

// "Alder". SL = sum of the L samples before i, SR = sum of the R samples from i. `up`
// and `down` count consecutive steps with SR > SL and SL > SR. A rise (up > 2 and
// x[i] - x[i-up] > up * max(x) * slope) marks a start at i - 2; a fall that follows
// (down > 2, and some adjacent pair of x[i-L .. i+R-2] rises strictly) keeps the first
// largest sample of x[start .. i+R-2] and clears the start. i runs from L while
// i < n - R - 1; spectra shorter than L + R samples give an all-zero row. The rise test
// keeps the latest rising pair and the apex searches add up to O(n), so a row costs
// O(n) whatever L and R. Throws std::invalid_argument when L < 1 or R < 1.
void alderPeaks(const float* in, float* out, std::size_t n, int leftWindow, int rightWindow,
                double slope, AlderBuffers& buffers);

// Scratch of alderPeaksQuad.
struct AlderQuadBuffers {
    std::vector<double> interleaved;
    AlderBuffers lanes[4];
};

// "Alder" on four rows of n samples (in[0..3] to out[0..3]), with exactly the results of
// four alderPeaks calls: the rows' scans advance side by side in vector lanes where the
// processor has AVX2, else one after another.
void alderPeaksQuad(const float* const* in, float* const* out, std::size_t n, int leftWindow,
                    int rightWindow, double slope, AlderQuadBuffers& buffers);

// One peak found by "Birch": sample indices of its start, apex and end (the end may
// lie beyond the row when the peak was cut off by its last samples).
struct BirchPeak {
    std::size_t start = 0;
    std::size_t apex = 0;
    std::size_t end = 0;
    double wavelength = 0.0;
    double intensity = 0.0;
};

// "Birch": first-derivative shape test over the abscissa `wavelengths` (strictly
// increasing, n values). A peak opens where three derivative steps rise more than the
// mean absolute derivative D, and is recorded at the first two falling steps when the
// next two fall too and the apex exceeds the mean absolute intensity V, or when the
// mirrored stretch after the apex falls for four steps. A peak is dropped again when
// its apex and the straight line through its start and end have opposite signs there
// (apex / line < 0); the search then resumes at the apex. Fewer than 5 samples: no
// peak. `derivative` is scratch.
void birchPeaks(const float* in, const double* wavelengths, std::size_t n,
                std::vector<BirchPeak>& peaks, std::vector<double>& derivative);

// Scratch of birchPeakRow.
struct BirchBuffers {
    std::vector<BirchPeak> peaks;
    std::vector<double> derivative;
};

// "Birch" as a peak row: out[apex] = in[apex] for every peak, 0 elsewhere.
void birchPeakRow(const float* in, const double* wavelengths, float* out, std::size_t n,
                  BirchBuffers& buffers);

}  // namespace kernels
