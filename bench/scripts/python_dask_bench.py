#!/usr/bin/python3
"""Throughput of velto.dask.speak_files against the velto command's --batch.

    bench/scripts/python_dask_bench.py [--build-dir build] [--jobs 500] [--workers 1 2 4 8]

Speaks the same short jobs (one sentence each, about two seconds of speech
with the bundled voice) three ways, each run writing every WAV file into a
fresh directory:

- `velto --batch jobs.jsonl`, the process start and voice loads included: as
  the command chooses (where it has `--jobs`, one worker process per usable
  CPU), once more with VELTO_NUM_THREADS=1, and with `--jobs N` for each worker
  count when the command has that option;
- speak_files on a LocalCluster of N single-threaded worker processes, one
  task per job, the workers' voice loads included (the cluster's start is not);
- the same with the batches speak_files chooses (about four tasks a worker);
- the same batches, each job saved with Audio.save, which syncs every file
  (speak_files syncs once per batch).

Every run is repeated --rounds times (default 3), all rows in each round.
Prints a Markdown table of jobs per second (median) and of each row's time
over the plain `velto --batch` time of the same round (median).
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]  # the repository, above bench/scripts/
sys.path.insert(0, str(TOP / "bindings" / "python"))


def texts(count: int):
    return [f"Announcement {i}: the train to platform {i % 12 + 1} leaves in {i % 50 + 2} minutes."
            for i in range(count)]


def run_cli(velto: Path, jobs_file: Path, workers: int | None, threads: int | None = None) -> float:
    args = [str(velto), "--batch", str(jobs_file)] + (["--jobs", str(workers)] if workers else [])
    env = {**os.environ, "VELTO_LOG_LEVEL": "off"}
    if threads is not None:
        env["VELTO_NUM_THREADS"] = str(threads)
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def run_dask(workers: int, jobs, batch_size) -> float:
    from distributed import Client, LocalCluster

    import velto.dask

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            client.wait_for_workers(workers)
            start = time.perf_counter()
            results = velto.dask.speak_files(jobs, client, batch_size=batch_size)
            elapsed = time.perf_counter() - start
    failed = [r for r in results if not r.ok]
    if failed:
        raise SystemExit(f"{len(failed)} jobs failed, first: {failed[0].error}")
    return elapsed


def _synced_batch(jobs):
    # Each job saved with Audio.save, the library's writer, which syncs every
    # file: what speak_files did before it synced once per batch.
    from distributed import get_worker

    import velto

    worker = get_worker()
    voice = getattr(worker, "velto_bench_voice", None)
    if voice is None:
        voice = worker.velto_bench_voice = velto.Voice(threads=1)
    for text, output in jobs:
        voice.speak(text).save(output)
    return len(jobs)


def run_dask_synced(workers: int, jobs) -> float:
    """Batches of the size speak_files chooses, every file synced on its own."""
    from distributed import Client, LocalCluster

    import velto.dask

    size = max(1, min(velto.dask.MAX_AUTO_BATCH, len(jobs) // (velto.dask.TASKS_PER_WORKER * workers)))
    batches = [jobs[i:i + size] for i in range(0, len(jobs), size)]
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            client.wait_for_workers(workers)
            start = time.perf_counter()
            done = sum(client.gather(client.map(_synced_batch, batches, pure=False)))
            elapsed = time.perf_counter() - start
    if done != len(jobs):
        raise SystemExit(f"{len(jobs) - done} jobs missing")
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--jobs", type=int, default=500)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    velto_cli = build / "velto"
    os.environ.setdefault("VELTO_LIBRARY", str(build / "libvelto.so.1"))
    os.environ["VELTO_LOG_LEVEL"] = "off"
    has_jobs = "--jobs" in subprocess.run([str(velto_cli), "--help"], capture_output=True, text=True).stdout

    work = Path(tempfile.mkdtemp(prefix="velto-dask-bench-"))
    try:
        def fresh_jobs(name):
            out = work / name
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            return [(text, str(out / f"{i:04d}.wav")) for i, text in enumerate(texts(args.jobs))]

        jobs_file = work / "jobs.jsonl"
        with open(jobs_file, "w", encoding="utf-8") as f:
            for text, output in fresh_jobs("cli"):
                f.write(json.dumps({"text": text, "output": output}) + "\n")

        def measure():
            default_workers = os.cpu_count() if has_jobs else 1
            rows = [("`velto --batch`", default_workers, run_cli(velto_cli, jobs_file, None)),
                    ("`velto --batch`, VELTO_NUM_THREADS=1", default_workers,
                     run_cli(velto_cli, jobs_file, None, 1))]
            for workers in args.workers:
                if has_jobs:
                    rows.append((f"`velto --batch --jobs {workers}`", workers,
                                 run_cli(velto_cli, jobs_file, workers)))
                rows.append(("speak_files, 1 job a task", workers, run_dask(workers, fresh_jobs(f"d{workers}"), 1)))
                rows.append(("speak_files, batches of its choice", workers,
                             run_dask(workers, fresh_jobs(f"e{workers}"), None)))
                rows.append(("the same batches, each file synced (`Audio.save`)", workers,
                             run_dask_synced(workers, fresh_jobs(f"s{workers}"))))
            return rows

        rounds = [measure() for _ in range(args.rounds)]
        # Each row's median over the rounds, and its ratio to the plain
        # velto --batch of the same round.
        rows = []
        for index, (name, workers, _) in enumerate(rounds[0]):
            seconds = statistics.median(r[index][2] for r in rounds)
            ratio = statistics.median(r[index][2] / r[0][2] for r in rounds)
            rows.append((name, workers, seconds, ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{args.jobs} jobs, median of {args.rounds} rounds; `velto --jobs` {'present' if has_jobs else 'absent'}\n")
    print("| Run | Workers | Jobs per second | Time / `velto --batch` |")
    print("|---|---|---|---|")
    for name, workers, seconds, ratio in rows:
        print(f"| {name} | {workers} | {args.jobs / seconds:.0f} | {ratio:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
