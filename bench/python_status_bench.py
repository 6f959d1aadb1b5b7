#!/usr/bin/python3
"""A status call through the Python package against the same call in C,
paired in one run: a virtual reader is started, then rounds alternate
between the C loop (reader_status_loop) and the same loop in Python, each
round COUNT calls on a fresh open. Prints the median time of one call each
way and the median of the rounds' ratios, for a reader answering as fast as the pseudo-terminal
carries bytes and for one paced at the line's real speed (9600 bit/s).

    bench/python_status_bench.py [BUILD_DIR] [--rounds N] [--count N] [--limit R]

--limit R: exit 1 when a ratio is above R (the goal is 1.2).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]


def start_sim(build: Path, folder: Path, paced: bool) -> subprocess.Popen:
    link = folder / "reader"
    args = [str(build / "sim" / "ktic-sim"), "--card", "4442", "--link", str(link)] + (["--pace"] if paced else [])
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not link.is_symlink():
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            sys.exit("python_status_bench: ktic-sim did not start")
        time.sleep(0.01)
    return proc


def c_round(build: Path, device: str, count: int) -> float:
    out = subprocess.run([str(build / "bench" / "reader_status_loop"), device, str(count)],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit("python_status_bench: " + out.stderr.strip())
    return float(out.stdout)


def python_round(ktic, device: str, count: int) -> float:
    with ktic.open(device) as r:
        start = time.perf_counter_ns()
        for _ in range(count):
            r.status
        return (time.perf_counter_ns() - start) / count


def measure(ktic, build: Path, paced: bool, rounds: int, count: int) -> tuple:
    with tempfile.TemporaryDirectory() as folder:
        sim = start_sim(build, Path(folder), paced)
        try:
            device = str(Path(folder) / "reader")
            c_times, py_times = [], []
            for _ in range(rounds):
                c_times.append(c_round(build, device, count))
                py_times.append(python_round(ktic, device, count))
        finally:
            sim.terminate()
            sim.wait(10)
    # Each round's pair shares the moment's load on the machine: the ratio
    # is the median of the rounds' ratios.
    ratio = statistics.median(py / c for c, py in zip(c_times, py_times))
    return statistics.median(c_times), statistics.median(py_times), ratio


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build", nargs="?", default=str(CHECKOUT / "build"))
    p.add_argument("--rounds", type=int, default=11)
    p.add_argument("--count", type=int, default=500, help="calls per round (paced: a tenth)")
    p.add_argument("--limit", type=float)
    a = p.parse_args()
    build = Path(a.build).resolve()
    os.environ.setdefault("KTIC_LIBRARY", str(build / "lib" / "libktic.so.1"))
    sys.path.insert(0, str(CHECKOUT / "python"))
    import ktic

    worst = 0.0
    for paced in (False, True):
        count = max(a.count // 10, 1) if paced else a.count
        c, py, ratio = measure(ktic, build, paced, a.rounds, count)
        worst = max(worst, ratio)
        label = "paced at 9600 bit/s" if paced else "unpaced pty        "
        print(f"status, {label}: C {c / 1000:8.1f} us  Python {py / 1000:8.1f} us  ratio {ratio:.3f}"
              f"  ({a.rounds} rounds of {count} calls; medians, ratio of paired rounds)")
    if a.limit is not None and worst > a.limit:
        print(f"python_status_bench: ratio {worst:.3f} above {a.limit}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
