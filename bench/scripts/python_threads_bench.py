#!/usr/bin/python3
"""Python threads sharing one voice: throughput of 1 to N threads calling
Voice.speak at once.

    bench/scripts/python_threads_bench.py [--build-dir build] [--model M] [--threads 1 2 4 8] [--rounds 3]
                                          [--sentences N]

Speaks bench/inputs/recognizer_sentences.txt (100 sentences) twice, one sentence a
call, spread over T threads that share one voice loaded with one ONNX
Runtime thread (the threads are the parallelism), for each T. Checks that
every sentence gives the same samples whatever the thread count. Prints a
Markdown table of sentences per second (median of the rounds) and each
row's throughput over one thread's.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

TOP = Path(__file__).resolve().parents[2]  # the repository, above bench/scripts/
sys.path.insert(0, str(TOP / "bindings" / "python"))


def speak_all(voice, sentences: List[str], threads: int) -> Dict[int, bytes]:
    results: Dict[int, bytes] = {}
    next_index = iter(range(len(sentences)))
    lock = threading.Lock()

    def work() -> None:
        while True:
            with lock:
                index = next(next_index, None)
            if index is None:
                return
            results[index] = voice.speak(sentences[index]).tobytes()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=TOP / "build")
    parser.add_argument("--model", type=Path, default=None)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sentences", type=int, default=None, help="only the first N of them (a slow model)")
    args = parser.parse_args()
    os.environ.setdefault("VELTO_LIBRARY", str(args.build_dir.resolve() / "libvelto.so.1"))
    import velto

    lines = (TOP / "bench" / "inputs" / "recognizer_sentences.txt").read_text(encoding="utf-8").splitlines()
    sentences = [line.strip() for line in lines if line.strip()][:args.sentences] * 2
    with velto.Voice(args.model, threads=1) as voice:
        reference = speak_all(voice, sentences, 1)
        times: Dict[int, List[float]] = {t: [] for t in args.threads}
        for _ in range(args.rounds):
            for count in args.threads:
                start = time.perf_counter()
                if speak_all(voice, sentences, count) != reference:
                    raise SystemExit(f"{count} threads gave other samples than one")
                times[count].append(time.perf_counter() - start)
    base = statistics.median(times[args.threads[0]])
    print(f"{len(sentences)} sentences, median of {args.rounds} rounds, {len(os.sched_getaffinity(0))} usable CPUs\n")
    print(f"| Threads | Sentences per second | Throughput / {args.threads[0]} thread(s) |")
    print("|---|---|---|")
    for count in args.threads:
        seconds = statistics.median(times[count])
        rate = len(sentences) / seconds
        print(f"| {count} | {rate:.{0 if rate >= 10 else 1}f} | {base / seconds:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
