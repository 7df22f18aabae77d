#!/usr/bin/env python3
"""Prints the tables of docs/scaling.md: time per cycle and run time of a run
spread over P machines, one rank per machine, from the measured constants below.

Per cycle, every rank computes n(n-1)/P pair terms, takes part in one exchange of
16n bytes, runs the whole motion phase, and waits while rank 0 writes the restart
file at every pngfilter-th cycle:

    T(P) = n(n-1) / (P r) + s n + X(P) + w n / f
    X(P) = ceil(log2 P) a + (P-1)/P 16n / b          (0 for P = 1)

r pairs/s of one machine, s seconds per charge of the work every rank repeats,
w restart-file seconds per charge, f the checkpoint period in cycles, a and b the network's latency and
bandwidth. Open MPI's allgather algorithms (recursive doubling, Bruck, ring) all
cost about that: log2 P steps of latency, and each rank receives (P-1)/P of the
data once."""
import math

# Measured on the development machine (docs/scaling.md says how and under what load).
R = 3.0e9  # pairs/s of one 2-core machine, 1 rank x 2 threads, idle (bench/RESULTS.md)
# s per charge and cycle that every rank spends in full: the motion phase with
# every charge on the surface (most of a run) plus packing and unpacking forces
SERIAL = {10_000: 20e-9, 100_000: 50e-9}
# s per charge for the restart file, written by rank 0 while the others wait
RESTART = {10_000: 1.5e-6, 100_000: 1.8e-6}

# Assumed networks: (name, latency s, bandwidth bytes/s)
NETWORKS = [("10 GbE, TCP", 30e-6, 1.1e9), ("InfiniBand HDR", 2e-6, 20e9)]
MACHINES = [1, 2, 4, 8, 16, 32, 64]
CYCLES = 300_000


def exchange(n, p, latency, bandwidth):
    if p == 1:
        return 0.0
    return math.ceil(math.log2(p)) * latency + (p - 1) / p * 16 * n / bandwidth


def cycle(n, p, latency, bandwidth, period):
    return n * (n - 1) / (p * R) + SERIAL[n] * n + exchange(n, p, latency, bandwidth) + RESTART[n] * n / period


def default_period(n):
    return max(1, int(1e9 / (n * n)))


def duration(seconds):
    if seconds < 2 * 3600:
        return f"{seconds / 60:.0f} min"
    if seconds < 3 * 86400:
        return f"{seconds / 3600:.1f} h"
    return f"{seconds / 86400:.1f} d"


def crossover(n, latency, bandwidth):
    """The least P at which the exchange costs more than the force terms."""
    p = 2
    while exchange(n, p, latency, bandwidth) < n * (n - 1) / (p * R):
        p += 1
    return p


for name, latency, bandwidth in NETWORKS:
    print(f"\n{name}: latency {latency * 1e6:.0f} us, {bandwidth / 1e9:.1f} GB/s\n")
    for n in (10_000, 100_000):
        for period in sorted({default_period(n), 1000}):
            print(f"n = {n:,}, pngfilter = {period}: ms per cycle (force / exchange / total), "
                  f"run of {CYCLES:,} cycles")
            print("| machines | " + " | ".join(str(p) for p in MACHINES) + " |")
            print("|---" * (len(MACHINES) + 1) + "|")
            force = [n * (n - 1) / (p * R) * 1e3 for p in MACHINES]
            xs = [exchange(n, p, latency, bandwidth) * 1e3 for p in MACHINES]
            ts = [cycle(n, p, latency, bandwidth, period) for p in MACHINES]
            print("| force | " + " | ".join(f"{v:.3g}" for v in force) + " |")
            print("| exchange | " + " | ".join(f"{v:.3g}" for v in xs) + " |")
            print("| total | " + " | ".join(f"{v * 1e3:.3g}" for v in ts) + " |")
            print("| run | " + " | ".join(duration(v * CYCLES) for v in ts) + " |")
            print()
        print(f"n = {n:,}: the exchange costs more than the force terms from P = "
              f"{crossover(n, latency, bandwidth)} on\n")
