#!/usr/bin/python3
"""`velto --batch` of short jobs on a disk and on tmpfs: the command before
and after its one sync per run, side by side in one run.

Each round runs, in turn, every command given (`NAME=PATH[:ARGS]`, such as
`before=/tmp/old/velto after=build/velto exact=build/velto:--exact-session`)
at every worker count, writing into a directory on the disk (beside
the jobs file, DIR) and into /dev/shm. A job is one sentence of
bench/inputs/recognizer_sentences.txt. Printed: jobs per second (median of
the rounds, with their range), the fraction of linear (throughput at N workers / (N x the
throughput of --jobs 1)), the CPU time per job (user and system, the
command and the processes it waited for) and disk / tmpfs.

Usage: bench/scripts/batch_sync_bench.py DIR MODEL NAME=PATH[:ARGS]... \
           [--jobs 5000] [--workers 1,8,15] [--rounds 3]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)


def write_jobs(path, out_dir, count):
    sentences = [line.strip() for line in open(os.path.join(BENCH, "inputs", "recognizer_sentences.txt"))
                 if line.strip()]
    with open(path, "w") as f:
        for i in range(count):
            text = sentences[i % len(sentences)].replace('"', "'")
            f.write('{"text": "%s", "output": "%s/%05d.wav"}\n' % (text, out_dir, i))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def batch(command, args, model, jobs_file, workers):
    """Wall time and CPU time (the command and its workers) of one batch."""
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run([command, "--batch", jobs_file, "--jobs", str(workers), "-m", model, "-q"] + args,
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, children_cpu() - cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("model")
    ap.add_argument("commands", nargs="+")
    ap.add_argument("--jobs", type=int, default=5000)
    ap.add_argument("--workers", default="1,8,15")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    commands = []
    for spec in a.commands:
        name, _, rest = spec.partition("=")
        path, _, args = rest.partition(":")
        commands.append((name, path, args.split()))
    workers = [int(w) for w in a.workers.split(",")]
    places = {"disk": a.dir, "tmpfs": tempfile.mkdtemp(prefix="velto-batch-", dir="/dev/shm")}
    jobs_files = {}
    for place, root in places.items():
        out = os.path.join(root, "out")
        os.makedirs(out, exist_ok=True)
        jobs_files[place] = os.path.join(root, "jobs.jsonl")
        write_jobs(jobs_files[place], out, a.jobs)
    rates = {}
    cpus = {}
    try:
        for round_ in range(a.rounds):
            for w in workers:
                for name, path, args in commands:
                    for place in places:
                        seconds, cpu = batch(path, args, a.model, jobs_files[place], w)
                        rates.setdefault((name, place, w), []).append(a.jobs / seconds)
                        cpus.setdefault((name, place, w), []).append(cpu / a.jobs)
                        print(f"round {round_ + 1}: {name} {place} {w} workers: {a.jobs / seconds:.1f} jobs/s, "
                              f"{cpu / a.jobs * 1e3:.2f} CPU-ms a job, load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        shutil.rmtree(places["tmpfs"], ignore_errors=True)
    print(f"\n{a.jobs} short jobs, jobs per second (median of {a.rounds} rounds); "
          "fraction of linear; CPU-ms a job (median); disk / tmpfs time")
    for name, _, _ in commands:
        for w in workers:
            row = []
            for place in places:
                rate = statistics.median(rates[(name, place, w)])
                one = statistics.median(rates[(name, place, 1)]) if (name, place, 1) in rates else None
                linear = f" ({rate / (w * one):.2f} of linear, {rate / one:.1f}x one)" if one and w > 1 else ""
                cpu = statistics.median(cpus[(name, place, w)]) * 1e3
                spread = f"{min(rates[(name, place, w)]):.0f}-{max(rates[(name, place, w)]):.0f}"
                row.append(f"{place} {rate:.1f} [{spread}]{linear}, {cpu:.2f} CPU-ms")
            disk = statistics.median(rates[(name, "disk", w)])
            tmpfs = statistics.median(rates[(name, "tmpfs", w)])
            print(f"{name:8s} {w:3d} workers: " + "; ".join(row) + f"; disk/tmpfs time {tmpfs / disk:.2f}")


if __name__ == "__main__":
    main()
