#!/usr/bin/python3
"""A forked worker's first sentence, with and without velto_prepare_forks.

    bench/scripts/fork_first_call.py --lib build/libvelto.so --model build/voices/velto-en-us.onnx [--rounds N]

A host that loads the bundled voice (one thread) and then forks a pool of
workers, the way a pre-forking server or `velto --batch` does. Each round
forks WORKERS children one after another, once with the phonemizer helpers
started ahead (velto_prepare_forks before the fork, let go after it) and once
without; every child times its first velto_speak_to_buffer of a short
sentence and the median of three more. The children speak at once (as batch
workers do), and again after 50 ms (as a pre-forked server's workers do,
whose first request comes later). The medians over all children are printed
side by side.
"""

import argparse
import ctypes
import os
import statistics
import time

SENTENCE = b"The birch canoe slid on the smooth planks."
WORKERS = 4


def speak(lib, voice):
    samples, count = ctypes.POINTER(ctypes.c_int16)(), ctypes.c_int()
    start = time.perf_counter()
    if lib.velto_speak_to_buffer(voice, SENTENCE, ctypes.byref(samples), ctypes.byref(count)) != 0:
        os._exit(1)
    elapsed = time.perf_counter() - start
    lib.velto_free_audio(samples)
    return elapsed


def fork_workers(lib, voice, prepared, idle):
    """Forks the workers; returns each one's (first call, steady call) in seconds."""
    if prepared:
        lib.velto_prepare_forks(WORKERS)
    pipes = []
    for _ in range(WORKERS):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            time.sleep(idle)
            first = speak(lib, voice)
            steady = statistics.median(speak(lib, voice) for _ in range(3))
            os.write(write_end, f"{first} {steady}".encode())
            os._exit(0)
        os.close(write_end)
        pipes.append((pid, read_end))
    if prepared:
        lib.velto_prepare_forks(0)
    times = []
    for pid, read_end in pipes:
        answer = os.read(read_end, 200).decode().split()
        os.close(read_end)
        _, status = os.waitpid(pid, 0)
        if status != 0 or len(answer) != 2:
            raise SystemExit("a worker failed")
        times.append(tuple(float(x) for x in answer))
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lib", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()
    lib = ctypes.CDLL(args.lib)
    lib.velto_set_log_level(0)
    lib.velto_set_num_threads(1)
    if lib.velto_init(None) != 0:
        raise SystemExit("velto_init failed")
    voice = lib.velto_load_voice(args.model.encode(), None)
    if voice < 0:
        raise SystemExit("velto_load_voice failed")
    cases = [(idle, prepared) for idle in (0.0, 0.05) for prepared in (False, True)]
    runs = {case: [] for case in cases}
    for _ in range(args.rounds):
        for case in cases:  # alternating, so the machine's load touches every case alike
            runs[case] += fork_workers(lib, voice, case[1], case[0])
    med = statistics.median
    for idle, prepared in cases:
        times = runs[(idle, prepared)]
        first, steady = med(t[0] for t in times), med(t[1] for t in times)
        own_first = med(t[0] for t in runs[(idle, False)])
        label = f"{'prepared helper' if prepared else 'own helper'}, first call after {idle * 1e3:.0f} ms"
        print(f"{label:38s}: first call {first * 1e3:5.1f} ms, steady {steady * 1e3:4.2f} ms, first / steady "
              f"{first / steady:4.1f}x, / own helper's first {first / own_first:.2f} ({len(times)} workers)")
    lib.velto_shutdown()


if __name__ == "__main__":
    main()
