#!/usr/bin/python3
"""A fresh interpreter's first sentence with the Python package, against the
velto command's.

    bench/scripts/python_first_call.py [--build-dir build] [--rounds 9]

Each round runs, one after another, `velto "Hello." -o FILE`, a fresh
/usr/bin/python3 that imports velto (from this tree, with the build's
library) and says `velto.Voice().speak("Hello.")`, and the same with
`Voice(threads=0)`, ONNX Runtime's own pool of spinning threads (what
`Voice()` used before it took the command's thread count). Prints a
Markdown table of the medians: CPU seconds (user and system, the whole
process and its helpers), wall seconds, and CPU over the command's.
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

TOP = Path(__file__).resolve().parents[2]  # the repository, above bench/scripts/
PYTHON = "/usr/bin/python3"


def measure(args: List[str], env: Dict[str, str]) -> Tuple[float, float]:
    """CPU and wall seconds of one run of args, its children included."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def python_run(threads: str) -> List[str]:
    package = str(TOP / "bindings" / "python")
    return [PYTHON, "-c", f"import sys; sys.path.insert(0, {package!r}); import velto; "
                          f"velto.Voice({threads}).speak('Hello.')"]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=TOP / "build")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    build = args.build_dir.resolve()
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELTO_")}
    env["VELTO_LIBRARY"] = str(build / "libvelto.so.1")
    with tempfile.TemporaryDirectory() as out:
        runs = {
            '`velto "Hello." -o FILE`': [str(build / "velto"), "Hello.", "-o", os.path.join(out, "a.wav"), "-q"],
            '`Voice().speak("Hello.")`': python_run(""),
            '`Voice(threads=0).speak("Hello.")`': python_run("threads=0"),
        }
        results: Dict[str, List[Tuple[float, float]]] = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, command in runs.items():
                results[name].append(measure(command, env))
    command_cpu = statistics.median(cpu for cpu, _ in next(iter(results.values())))
    print("| Run | CPU s | Wall s | CPU / command |")
    print("|---|---|---|---|")
    for name, samples in results.items():
        cpu = statistics.median(c for c, _ in samples)
        wall = statistics.median(w for _, w in samples)
        print(f"| {name} | {cpu:.3f} | {wall:.3f} | {cpu / command_cpu:.2f} |")
    print(f"\n{args.rounds} rounds, {len(os.sched_getaffinity(0))} usable CPUs, load average "
          f"{os.getloadavg()[0]:.1f}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
