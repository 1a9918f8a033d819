#!/usr/bin/python3
"""Benchmarks of the velto command, side by side in one run.

1. Batch throughput: 500 short jobs with the bundled voice through
   `velto --batch --jobs N` (N single-threaded workers; N = 1 is one
   single-threaded process) for 1, 2, 4, 8 and all usable CPUs, against one
   process with ONNX Runtime's default threads (`--jobs 1`). Draws throughput
   against workers beside the linear line into bench/cli_batch_scaling.png.
2. One short sentence into a WAV file: `velto TEXT -o x.wav` against
   `espeak-ng -w x.wav TEXT`.
3. Time to first audio of `velto --raw` with a short text.

Usage: bench/cli_bench.py BUILD_DIR [ROUNDS]  (default build/, 3 rounds)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SENTENCE = "The birch canoe slid on the smooth planks."
JOBS = 500


def run(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def first_audio(cmd):
    """Seconds until the first byte on standard output, and the whole run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdout.read(1)
    first = time.perf_counter() - start
    proc.stdout.read()
    proc.wait()
    return first, time.perf_counter() - start


def write_jobs(directory):
    sentences = [l.strip() for l in open(os.path.join(HERE, "recognizer_sentences.txt")) if l.strip()]
    path = os.path.join(directory, "jobs.jsonl")
    os.makedirs(os.path.join(directory, "out"), exist_ok=True)
    with open(path, "w") as f:
        for i in range(JOBS):
            f.write(json.dumps({"text": sentences[i % len(sentences)], "output": f"out/{i:04d}.wav"}) + "\n")
    return path


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    velto = os.path.abspath(os.path.join(build, "velto"))
    cpus = len(os.sched_getaffinity(0))
    workers = sorted({1, 2, 4, 8, cpus})
    print(f"load average at start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs ({cpus} usable)")

    work = tempfile.mkdtemp(prefix="velto-cli-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    jobs = write_jobs(work)
    batch = {"default": []}
    batch.update({n: [] for n in workers})
    wav, espeak, ttfa, raw_total = [], [], [], []
    for r in range(rounds):
        # Interleaved, so that a change in the machine's load touches every case alike.
        batch["default"].append(run([velto, "--batch", jobs, "--jobs", "1", "-q"], cwd=work))
        for n in workers:
            extra = ["--threads", "1"] if n == 1 else []
            batch[n].append(run([velto, "--batch", jobs, "--jobs", str(n), "-q"] + extra, cwd=work))
        for _ in range(5):
            wav.append(run([velto, "-q", SENTENCE, "-o", os.path.join(work, "v.wav")]))
            espeak.append(run(["espeak-ng", "-w", os.path.join(work, "e.wav"), SENTENCE]))
            first, total = first_audio([velto, "-q", "--raw", SENTENCE])
            ttfa.append(first)
            raw_total.append(total)
        print(f"round {r + 1} of {rounds} done; load average {os.getloadavg()[0]:.1f}", flush=True)
    print(f"load average at end: {os.getloadavg()[0]:.1f}")

    best = {k: min(v) for k, v in batch.items()}  # the least disturbed run of each
    default_rate = JOBS / best["default"]
    one_rate = JOBS / best[1]
    print("\n| workers | jobs/s | vs one default process | vs linear |")
    print("|---|---|---|---|")
    print(f"| one process, default threads | {default_rate:.1f} | 1.00 | |")
    rates = {}
    for n in workers:
        rates[n] = JOBS / best[n]
        print(f"| {n} | {rates[n]:.1f} | {rates[n] / default_rate:.2f} | {rates[n] / (one_rate * n):.2f} |")

    med = statistics.median
    print(f"\nvelto one sentence to WAV / espeak-ng -w: {med(wav) / med(espeak):.2f} "
          f"(medians of {len(wav)})")
    print(f"velto --raw time to first audio / its whole run: {med(ttfa) / med(raw_total):.2f}; "
          f"/ espeak-ng -w whole run: {med(ttfa) / med(espeak):.2f}; "
          f"absolute {med(ttfa) * 1000:.0f} ms on this load")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(workers, [rates[n] for n in workers], "o-", label="velto --batch --jobs N")
    ax.plot(workers, [one_rate * n for n in workers], "--", color="gray", label="linear in N (from N = 1)")
    ax.axhline(default_rate, color="red", linestyle=":", label="one process, default threads")
    ax.set_xlabel("worker processes (one thread each)")
    ax.set_ylabel("jobs per second")
    ax.set_title(f"{JOBS} short jobs, bundled voice (load {os.getloadavg()[0]:.0f} on {os.cpu_count()} CPUs)")
    ax.legend()
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(HERE, "cli_batch_scaling.png"), dpi=100)
    subprocess.run(["rm", "-rf", work], check=True)


if __name__ == "__main__":
    main()
