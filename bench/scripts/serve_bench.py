#!/usr/bin/python3
"""Benchmarks of `velto serve` with the benchmark voice (costed like a medium
voice, one ONNX Runtime thread per synthesis), the server pinned to --cpus:

- time to the first `pcm` byte over HTTP and to the first `audio-chunk` over
  Wyoming for one sentence, against the time to the first piece of
  velto_stream_next in this process on the same text (rounds interleaved,
  medians);
- throughput and latency percentiles for 1, 2, 4, 8 and 16 clients asking at
  once, one sentence each time, and the throughput against one client;
- the server's CPU time per second of audio and the cores it kept busy, which
  tell a server that takes turns from a machine that is short of cores;
- the server's resident memory per open idle connection, HTTP and Wyoming;
- a picture of the latency percentiles against the clients.

    serve_bench.py [--build build-bench] [--cpus 0-7] [--rounds 15] [--requests 12] [--picture FILE]
"""

import argparse
import concurrent.futures
import ctypes
import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import tempfile
import time

SENTENCE = "The quick brown fox jumps over the lazy dog, and the dog does not mind at all."
SENTENCES = [
    "The lighthouse keeper climbed the stairs at dusk, as he had done for thirty years.",
    "Below him the sea was calm, and far out a single ship moved slowly toward the harbour.",
    "He lit the lamp, wound the clockwork and wrote the time in his book.",
    "Was there anything else to do before the night began?",
]


class Server:
    def __init__(self, build, model, cpus, workers):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["taskset", "-c", cpus, os.path.join(build, "velto"), "serve", "-m", model, "--threads", "1",
             "--workers", str(workers), "--queue", "64", "--port", "0", "--wyoming-port", "0", "-q"],
            stdout=subprocess.DEVNULL, stderr=self.log)
        text = ""
        while "Wyoming on" not in text:
            time.sleep(0.05)
            self.log.seek(0)
            text = self.log.read().decode()
            assert self.process.poll() is None, text
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)/", text).group(1))
        self.wyoming_port = int(re.search(r"tcp://127\.0\.0\.1:(\d+)", text).group(1))

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kb(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(60)


def http_first_byte(port, text):
    """(seconds to the first audio byte, seconds to the end, audio seconds)."""
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    c.request("POST", "/v1/audio/speech", json.dumps({"input": text, "response_format": "pcm"}),
              {"Content-Type": "application/json"})
    r = c.getresponse()
    assert r.status == 200, r.read()
    first = r.read1(65536)
    first_at = time.monotonic() - start
    rest = r.read()
    c.close()
    return first_at, time.monotonic() - start, (len(first) + len(rest)) / 2 / 22050


def wyoming_first_chunk(port, text):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    data = json.dumps({"text": text}).encode()
    s.sendall(json.dumps({"type": "synthesize", "data_length": len(data)}).encode() + b"\n" + data)
    buffer = b""
    while True:
        buffer += s.recv(65536)
        for line in buffer.split(b"\n"):
            if line.startswith(b"{") and b'"audio-chunk"' in line:
                s.close()
                return time.monotonic() - start


class InProcess:
    """velto_stream_open and the first velto_stream_next, here."""

    def __init__(self, build, model):
        self.lib = ctypes.CDLL(os.path.join(build, "libvelto.so"))
        self.lib.velto_set_log_level(1)
        self.lib.velto_set_num_threads(1)
        assert self.lib.velto_init(None) == 0
        self.lib.velto_load_voice.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.voice = self.lib.velto_load_voice(model.encode(), None)
        assert self.voice >= 0
        self.lib.velto_stream_open.restype = ctypes.c_void_p
        self.lib.velto_stream_open.argtypes = [ctypes.c_int, ctypes.c_char_p]
        self.lib.velto_stream_next.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        self.lib.velto_stream_close.argtypes = [ctypes.c_void_p]

    def first_piece(self, text):
        samples, count, done = ctypes.c_void_p(), ctypes.c_size_t(), ctypes.c_size_t()
        start = time.monotonic()
        stream = self.lib.velto_stream_open(self.voice, text.encode())
        assert self.lib.velto_stream_next(stream, ctypes.byref(samples), ctypes.byref(count), ctypes.byref(done)) == 1
        took = time.monotonic() - start
        self.lib.velto_stream_close(stream)
        return took


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def first_bytes(server, local, rounds):
    here, over_http, over_wyoming = [], [], []
    for r in range(rounds):
        runs = [lambda: here.append(local.first_piece(SENTENCE)),
                lambda: over_http.append(http_first_byte(server.port, SENTENCE)[0]),
                lambda: over_wyoming.append(wyoming_first_chunk(server.wyoming_port, SENTENCE))]
        for run in runs[r % 3:] + runs[:r % 3]:  # each goes first in turn
            run()
    m = statistics.median
    print(f"\nFirst audio of one sentence, medians of {rounds} interleaved rounds:")
    print("| path | ms | against in-process |\n|---|---|---|")
    print(f"| velto_stream_next, in process | {m(here) * 1000:.0f} | 1.00 |")
    print(f"| HTTP, first pcm byte | {m(over_http) * 1000:.0f} | {m(over_http) / m(here):.2f} |")
    print(f"| Wyoming, first audio-chunk | {m(over_wyoming) * 1000:.0f} | {m(over_wyoming) / m(here):.2f} |")


def scaling(server, counts, requests):
    rows = []
    for n in counts:
        jobs = [SENTENCES[i % len(SENTENCES)] for i in range(n * requests)]
        cpu = server.cpu_seconds()
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            results = list(pool.map(lambda t: http_first_byte(server.port, t), jobs))
        wall = time.monotonic() - start
        cpu = server.cpu_seconds() - cpu
        audio = sum(r[2] for r in results)
        totals = [r[1] for r in results]
        rows.append((n, audio / wall, [percentile(totals, p) for p in (50, 90, 99)],
                     statistics.median(r[0] for r in results), cpu / audio, cpu / wall))
    print(f"\nClients asking at once ({requests} sentences each):")
    print("| clients | audio s per s | against one client | latency p50 / p90 / p99 s | first byte p50 s "
          "| server CPU s per audio s | cores busy |")
    print("|---|---|---|---|---|---|---|")
    for n, throughput, lat, first, cpu_per_audio, cores in rows:
        print(f"| {n} | {throughput:.2f} | {throughput / rows[0][1]:.2f} | "
              f"{lat[0]:.2f} / {lat[1]:.2f} / {lat[2]:.2f} | {first:.2f} | {cpu_per_audio:.3f} | {cores:.1f} |")
    return rows


def memory_per_connection(server, count=50):
    def idle(port):
        return [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]

    print(f"\nResident memory per open idle connection ({count} at once; the HTTP pool's threads are made at start):")
    for name, port in (("HTTP", server.port), ("Wyoming", server.wyoming_port)):
        before = server.rss_kb()
        sockets = idle(port)
        time.sleep(0.5)
        after = server.rss_kb()
        for s in sockets:
            s.close()
        time.sleep(0.5)
        print(f"| {name} | {(after - before) / count:.0f} KiB |")


def picture(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    clients = [r[0] for r in rows]
    fig, ax = plt.subplots(figsize=(6, 3.6))
    for i, label in enumerate(("p50", "p90", "p99")):
        ax.plot(clients, [r[2][i] for r in rows], marker="o", label=label)
    ax.set_xscale("log", base=2)
    ax.set_xticks(clients, [str(c) for c in clients])
    ax.set_xlabel("clients asking at once")
    ax.set_ylabel("seconds per one-sentence request")
    ax.set_title("velto serve, benchmark voice, 8 workers on 8 cores")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"\nwrote {path}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build-bench"))
    parser.add_argument("--model")
    parser.add_argument("--cpus", default="0-7")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--requests", type=int, default=12)
    parser.add_argument("--clients", default="1,2,4,8,16")
    parser.add_argument("--picture", default=os.path.join(here, "..", "pictures", "serve_latency.png"))
    a = parser.parse_args()
    model = a.model or os.path.join(a.build, "bench", "models", "bench_voice.onnx")
    workers = len(os.sched_getaffinity(0) & set(range(int(a.cpus.split("-")[0]), int(a.cpus.split("-")[-1]) + 1)))
    server = Server(a.build, model, a.cpus, workers)
    try:
        os.sched_setaffinity(0, {int(a.cpus.split("-")[-1])})  # the in-process run: one core of the same set
        first_bytes(server, InProcess(a.build, model), a.rounds)
        os.sched_setaffinity(0, set(range(os.cpu_count())))
        rows = scaling(server, [int(c) for c in a.clients.split(",")], a.requests)
        memory_per_connection(server)
        picture(rows, a.picture)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
