#!/usr/bin/python3
"""Benchmarks of the velto command, side by side in one run.

1. Batch throughput: 500 short jobs (one sentence each), and 200 long ones
   (25 sentences each), with the bundled voice through
   `velto --batch --jobs N` (N single-threaded workers forked from the
   process that loaded the voice; N = 1 is one single-threaded process) for
   1, 2, 4, 8 and all usable CPUs, against one process with ONNX Runtime's
   default threads (`--jobs 1 --threads 0`). Draws throughput against
   workers beside the linear lines into bench/pictures/cli_batch_scaling.png.
2. One short sentence into a WAV file: `velto TEXT -o x.wav` against
   `espeak-ng -w x.wav TEXT`.
3. Time to first audio of `velto --raw` with a short text.

Usage: bench/scripts/cli_bench.py BUILD_DIR [ROUNDS]  (default build/, 3 rounds)
       bench/scripts/cli_bench.py --one-sentence [--model M.onnx ...] BUILD_DIR [ROUNDS]
         (2 alone, 15 runs a round, with the bundled voice and every model named)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)  # bench/: inputs/ and pictures/ beside scripts/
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


LONG_JOBS = 200


def write_jobs(directory, name, count, sentences_per_job):
    # The first 25, the set the recorded figures were measured with (the recogniser has more).
    sentences = [l.strip() for l in open(os.path.join(BENCH, "inputs", "recognizer_sentences.txt")) if l.strip()][:25]
    path = os.path.join(directory, name)
    os.makedirs(os.path.join(directory, "out"), exist_ok=True)
    with open(path, "w") as f:
        for i in range(count):
            text = " ".join(sentences[(i + k) % len(sentences)] for k in range(sentences_per_job))
            f.write(json.dumps({"text": text, "output": f"out/{i:04d}.wav"}) + "\n")
    return path


def one_sentence(velto, rounds, models):
    """The command speaking one sentence into a WAV, with each voice, against espeak-ng -w."""
    work = tempfile.mkdtemp(prefix="velto-cli-bench-")
    voices = [("bundled voice", [])] + [(m, ["-m", m]) for m in models]
    times = {name: [] for name, _ in voices}
    espeak = []
    for _ in range(rounds * 15):
        for name, extra in voices:
            times[name].append(run([velto, "-q", SENTENCE, "-o", os.path.join(work, "v.wav")] + extra))
        espeak.append(run(["espeak-ng", "-w", os.path.join(work, "e.wav"), SENTENCE]))
    med = statistics.median
    print(f"espeak-ng -w: {med(espeak) * 1000:.1f} ms (median of {len(espeak)})")
    for name, t in times.items():
        print(f"velto -q TEXT -o x.wav, {name}: {med(t) * 1000:.1f} ms, / espeak-ng -w: {med(t) / med(espeak):.2f}")
    subprocess.run(["rm", "-rf", work], check=True)


def main():
    args = sys.argv[1:]
    models = []
    alone = "--one-sentence" in args
    if alone:
        args.remove("--one-sentence")
        while "--model" in args:
            at = args.index("--model")
            models.append(os.path.abspath(args[at + 1]))
            del args[at:at + 2]
    build = args[0] if args else "build"
    rounds = int(args[1]) if len(args) > 1 else 3
    if alone:
        one_sentence(os.path.abspath(os.path.join(build, "velto")), rounds, models)
        return
    velto = os.path.abspath(os.path.join(build, "velto"))
    cpus = len(os.sched_getaffinity(0))
    workers = sorted({1, 2, 4, 8, cpus})
    print(f"load average at start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs ({cpus} usable)")

    work = tempfile.mkdtemp(prefix="velto-cli-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    jobs = write_jobs(work, "jobs.jsonl", JOBS, 1)
    long_jobs = write_jobs(work, "long.jsonl", LONG_JOBS, 25)
    batch = {"default": []}
    batch.update({n: [] for n in workers})
    long_batch = {"default": []}
    long_batch.update({n: [] for n in workers})
    wav, espeak, ttfa, raw_total = [], [], [], []
    for r in range(rounds):
        # Interleaved, so that a change in the machine's load touches every case alike.
        for path, times in ((jobs, batch), (long_jobs, long_batch)):
            times["default"].append(run([velto, "--batch", path, "--jobs", "1", "--threads", "0", "-q"], cwd=work))
            for n in workers:
                extra = ["--threads", "1"] if n == 1 else []
                times[n].append(run([velto, "--batch", path, "--jobs", str(n), "-q"] + extra, cwd=work))
        for _ in range(5):
            wav.append(run([velto, "-q", SENTENCE, "-o", os.path.join(work, "v.wav")]))
            espeak.append(run(["espeak-ng", "-w", os.path.join(work, "e.wav"), SENTENCE]))
            first, total = first_audio([velto, "-q", "--raw", SENTENCE])
            ttfa.append(first)
            raw_total.append(total)
        print(f"round {r + 1} of {rounds} done; load average {os.getloadavg()[0]:.1f}", flush=True)
    print(f"load average at end: {os.getloadavg()[0]:.1f}")

    def table(title, times, count):
        best = {k: min(v) for k, v in times.items()}  # the least disturbed run of each
        default_rate = count / best["default"]
        one_rate = count / best[1]
        # The goals: 8 times one default process with every core, and 0.6 of
        # N default processes up to 8.
        print(f"\n{title}\n\n| workers | jobs/s | vs one default process | vs N default processes "
              "| vs N single-threaded processes |")
        print("|---|---|---|---|---|")
        print(f"| one process, default threads | {default_rate:.1f} | 1.00 | | |")
        rates = {}
        for n in workers:
            rates[n] = count / best[n]
            print(f"| {n} | {rates[n]:.1f} | {rates[n] / default_rate:.2f} | {rates[n] / (default_rate * n):.2f} "
                  f"| {rates[n] / (one_rate * n):.2f} |")
        return rates, one_rate, default_rate

    rates, one_rate, default_rate = table(f"{JOBS} short jobs", batch, JOBS)
    long_rates, long_one, long_default = table(f"{LONG_JOBS} long jobs", long_batch, LONG_JOBS)

    med = statistics.median
    print(f"\nvelto one sentence to WAV / espeak-ng -w: {med(wav) / med(espeak):.2f} "
          f"(medians of {len(wav)})")
    print(f"velto --raw time to first audio / its whole run: {med(ttfa) / med(raw_total):.2f}; "
          f"/ espeak-ng -w whole run: {med(ttfa) / med(espeak):.2f}; "
          f"absolute {med(ttfa) * 1000:.0f} ms on this load")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(11, 4))
    for ax, title, r, one, default in ((axes[0], f"{JOBS} short jobs", rates, one_rate, default_rate),
                                       (axes[1], f"{LONG_JOBS} jobs of 25 sentences", long_rates, long_one,
                                        long_default)):
        ax.plot(workers, [r[n] for n in workers], "o-", label="velto --batch --jobs N")
        ax.plot(workers, [one * n for n in workers], "--", color="gray", label="linear in N (from N = 1)")
        upto8 = [n for n in workers if n <= 8]
        ax.plot(upto8, [0.6 * default * n for n in upto8], ":", color="green",
                label="0.6 N x one default process (goal up to 8)")
        ax.plot([workers[-1]], [8 * default], "x", color="green", markersize=10,
                label="8 x one default process (goal with every core)")
        ax.axhline(default, color="red", linestyle=":", label="one process, default threads")
        ax.set_xlabel("N worker processes (one thread each)")
        ax.set_ylabel("jobs per second")
        ax.set_title(title)
        ax.legend()
        ax.grid(alpha=0.3)
    fig.suptitle(f"bundled voice, load average {os.getloadavg()[0]:.0f} on {os.cpu_count()} CPUs")
    fig.tight_layout()
    fig.savefig(os.path.join(BENCH, "pictures", "cli_batch_scaling.png"), dpi=100)
    subprocess.run(["rm", "-rf", work], check=True)


if __name__ == "__main__":
    main()
