"""The package's benchmarks (not run by the tests):

1. Its overhead: gavrel.loo_fit at n = 4000, d = 2, threads = 1, in nanoseconds per
   kernel factor (n * n * d factors), on the core benchmark's data (coordinates uniform
   in [0, 1), responses in [-1, 1), h = 0.25); compare with the core's own
   leave-one-out/avx2/n=4000/d=2 (bench/, gavrel_bench).
2. gavrel.distributed.loo_fit at n = 50,000, d = 2 on a LocalCluster of 1, 2, 4 and 8
   worker processes with one thread each, against the single-process call with
   threads = 1 in the same run: times, speed-ups and whether the bits are the same.

    PYTHONPATH=build/native/python /usr/bin/python3 python/bench/bench_package.py [--workers 1,2,4,8] [--n 50000]
"""
import argparse
import time

import numpy as np

import gavrel
import gavrel.distributed as gd


def best_of(runs, call):
    best, result = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def data(n, d, seed=4000):
    rng = np.random.default_rng(seed)
    return rng.uniform(-1, 1, n), rng.uniform(0, 1, (n, d)), 0.25


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--n", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    y, X, h = data(4000, 2)
    seconds, _ = best_of(args.runs, lambda: gavrel.loo_fit(y, X, h, threads=1))
    print(f"package loo_fit n=4000 d=2 threads=1: {seconds * 1e9 / (4000 * 4000 * 2):.3f} ns per factor "
          f"(best of {args.runs})")

    from distributed import Client, LocalCluster
    n = args.n
    y, X, h = data(n, 2)
    single, reference = best_of(1, lambda: gavrel.loo_fit(y, X, h, threads=1))
    print(f"single process, n={n} d=2 threads=1: {single:.2f} s, {single * 1e9 / (n * n * 2):.3f} ns per factor")
    print("| workers | seconds | speed-up | speed-up / workers | same bits |")
    print("|---:|---:|---:|---:|---|")
    for workers in [int(w) for w in args.workers.split(",")]:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            gd.loo_fit(client, y[:200], X[:200], h)  # the workers' imports, before the clock
            seconds, fit = best_of(1, lambda: gd.loo_fit(client, y, X, h))
        same = np.array_equal(fit.view(np.uint64), reference.view(np.uint64))
        speedup = single / seconds
        print(f"| {workers} | {seconds:.2f} | {speedup:.2f} | {speedup / workers:.2f} | {'yes' if same else 'NO'} |")


if __name__ == "__main__":
    main()
