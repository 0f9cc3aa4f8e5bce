#!/usr/bin/python3
"""PCA and PLS kernels (bench_quant) beside scikit-learn on one synthetic dataset.

    compare_quant.py BUILD_DIR [--work DIR] [--rows N] [--columns N] [--threads N]
    compare_quant.py BUILD_DIR --large [--work DIR] [--threads N]

Data: ROWS spectra of COLUMNS samples, each a mixture of 12 line profiles (Gaussian lines at
random places) with random amounts, a baseline and noise (seed 1), as 32-bit floats; two
targets are linear in three of the amounts. PCA: k = 10, scikit-learn's
PCA(svd_solver="randomized", random_state=0) against the kernel (randomized, its default of
2 power iterations), both timed on the same float64 matrix in memory for scikit-learn and the
file's rows for the kernel; accuracy: the explained variances and scores against an exact
reference (scikit-learn's full SVD, up to sign) up to 4e6 values, beyond that against
scikit-learn's randomized result (a full SVD takes too long with Debian's reference BLAS). PLS: PLSRegression(n_components=10,
scale=True) against the kernel's fit and prediction, accuracy as the largest difference of
the predictions relative to the largest prediction.

--large: the kernel's PCA (k = 10) of 50,000 x 40,000 (8 GB as 32-bit floats, written block
by block into the work folder when missing; the same kind of mixtures) alone, with its time
and peak resident memory (goals: under 2 minutes, under 1 GB). scikit-learn would need the
matrix in memory (16 GB as float64) and is not run.
"""
import argparse
import os
import subprocess
import sys
import time

import numpy as np
from sklearn.cross_decomposition import PLSRegression
from sklearn.decomposition import PCA


def make_profiles(rng, columns):
    axis = np.arange(columns)
    profiles = np.zeros((12, columns))
    for p in range(12):
        for centre in rng.uniform(0, columns, 40):
            width = rng.uniform(1.5, 4)
            lo, hi = int(max(centre - 6 * width, 0)), int(min(centre + 6 * width, columns))
            profiles[p, lo:hi] += rng.uniform(50, 1000) * np.exp(
                -0.5 * ((axis[lo:hi] - centre) / width) ** 2)
    return profiles


def make_data(rows, columns, seed=1):
    rng = np.random.default_rng(seed)
    profiles = make_profiles(rng, columns)
    amounts = rng.uniform(0, 1, (rows, 12))
    x = np.empty((rows, columns), dtype=np.float32)
    for start in range(0, rows, 200):
        a = amounts[start:start + 200]
        block = a @ profiles + 100 + rng.normal(0, 3, (a.shape[0], columns))
        x[start:start + 200] = block
    y = np.column_stack([amounts[:, 0] + 0.5 * amounts[:, 1], amounts[:, 2]])
    return x, y


def run(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return dict(line.split(" ", 1) for line in out.strip().splitlines())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--work", default="/tmp/sgraph-compare-quant")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--columns", type=int, default=20000)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--large", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    program = os.path.join(args.build, "bin", "bench_quant")
    if args.large:
        return large(program, args)
    n, m, k = args.rows, args.columns, 10

    x32, y = make_data(n, m)
    xfile = os.path.join(args.work, f"x_{n}x{m}.f32")
    yfile = os.path.join(args.work, "y.f64")
    x32.tofile(xfile)
    y.tofile(yfile)
    x = x32.astype(np.float64)
    print(f"data: {n} x {m} float32 ({x32.nbytes / 1e6:.0f} MB), {os.cpu_count()} cores, "
          f"kernel threads {args.threads}")

    # PCA
    t = time.perf_counter()
    sk = PCA(n_components=k, svd_solver="randomized", random_state=0).fit(x)
    sk_scores = sk.transform(x)
    sk_seconds = time.perf_counter() - t
    if n * m <= 4_000_000:
        exact = PCA(n_components=k, svd_solver="full").fit(x)
        reference = "exact SVD"
    else:
        exact = sk  # a full SVD takes too long with Debian's reference BLAS
        reference = "scikit-learn randomized"
    exact_scores = exact.transform(x)
    pcaout = os.path.join(args.work, "pca.f64")
    stats = run([program, "pca", xfile, str(n), str(m), str(k), str(args.threads), pcaout])
    values = np.fromfile(pcaout)
    ours_variance, ours_scores = values[:k], values[k:].reshape(n, k)

    def score_error(scores):
        worst = 0
        for c in range(k):
            s = np.sign(scores[:, c] @ exact_scores[:, c])
            worst = max(worst, np.max(np.abs(s * scores[:, c] - exact_scores[:, c]))
                        / np.max(np.abs(exact_scores[:, c])))
        return worst

    var_ours = np.max(np.abs(ours_variance - exact.explained_variance_) / exact.explained_variance_)
    var_sk = np.max(np.abs(sk.explained_variance_ - exact.explained_variance_) / exact.explained_variance_)
    print(f"PCA k={k}: kernel {float(stats['seconds']):.2f} s ({stats['method'].strip()}, "
          f"peak RSS {stats['rss_mb']} MB), scikit-learn randomized {sk_seconds:.2f} s, "
          f"speed-up {sk_seconds / float(stats['seconds']):.1f}x")
    print(f"  vs {reference}: explained variance rel. error kernel {var_ours:.2e}, "
          f"scikit-learn {var_sk:.2e}; scores (up to sign) kernel {score_error(ours_scores):.2e}, "
          f"scikit-learn {score_error(sk_scores):.2e}")

    # PLS
    t = time.perf_counter()
    pls = PLSRegression(n_components=10, scale=True).fit(x, y)
    sk_pred = pls.predict(x)
    sk_seconds = time.perf_counter() - t
    plsout = os.path.join(args.work, "pls.f64")
    stats = run([program, "pls", xfile, str(n), str(m), yfile, "2", "10", "1", plsout,
                 str(args.threads)])
    ours = np.fromfile(plsout).reshape(n, 2)
    diff = np.max(np.abs(ours - sk_pred)) / np.max(np.abs(sk_pred))
    print(f"PLS 10 components: kernel {float(stats['fit_seconds']):.2f} s fit+predict "
          f"({float(stats['seconds']):.2f} s with reading, peak RSS {stats['rss_mb']} MB), "
          f"scikit-learn {sk_seconds:.2f} s, speed-up {sk_seconds / float(stats['fit_seconds']):.1f}x")
    print(f"  predictions: largest difference {diff:.2e} of the largest prediction")


def large(program, args):
    n, m, k = 50_000, 40_000, 10
    xfile = os.path.join(args.work, f"x_{n}x{m}.f32")
    if not os.path.exists(xfile) or os.path.getsize(xfile) != n * m * 4:
        rng = np.random.default_rng(2)
        profiles = make_profiles(rng, m).astype(np.float32)
        with open(xfile + ".part", "wb") as out:
            for start in range(0, n, 500):
                a = rng.uniform(0, 1, (500, 12)).astype(np.float32)
                block = a @ profiles + 100 + rng.standard_normal((500, m), dtype=np.float32) * 3
                block.astype(np.float32).tofile(out)
        os.replace(xfile + ".part", xfile)
    out = os.path.join(args.work, "pca_large.f64")
    stats = run([program, "pca", xfile, str(n), str(m), str(k), str(args.threads), out])
    variance = np.fromfile(out, count=k)
    print(f"PCA k={k} of {n} x {m} ({n * m * 4 / 1e9:.0f} GB): kernel {float(stats['seconds']):.1f} s "
          f"({stats['method'].strip()}, {float(stats['pass_gb_per_s']):.2f} GB/s a pass), "
          f"peak RSS {stats['rss_mb']} MB; explained variances "
          + " ".join(f"{v:.4g}" for v in variance))


if __name__ == "__main__":
    sys.exit(main())
