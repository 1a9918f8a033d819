#!/usr/bin/python3
"""What a new process pays before the bundled voice's first audio, through the library.

    bench/scripts/voice_startup.py --lib build/libvelto.so --model build/voices/velto-en-us.onnx [--model other.onnx]
        [--threads N] [--hugepages]

Each round starts a fresh process that times velto_init, velto_load_voice, the first
velto_speak_to_buffer of a short sentence and the median of seven more; the medians
over the rounds are printed per model, the models alternating round by round, with the
load and the first call as multiples of a steady call. With --hugepages every model runs
a second time with glibc's malloc asking for transparent huge pages
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1), in the same rounds.
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

SENTENCE = b"The birch canoe slid on the smooth planks."


def one_process(lib_path, model):
    lib = ctypes.CDLL(lib_path)
    t0 = time.perf_counter()
    lib.velto_init(None)
    t1 = time.perf_counter()
    voice = lib.velto_load_voice(model.encode(), None)
    t2 = time.perf_counter()
    if voice < 0:
        sys.exit("velto_load_voice failed")
    calls = []
    for _ in range(8):
        samples, count = ctypes.POINTER(ctypes.c_int16)(), ctypes.c_int()
        start = time.perf_counter()
        lib.velto_speak_to_buffer(voice, SENTENCE, ctypes.byref(samples), ctypes.byref(count))
        calls.append(time.perf_counter() - start)
        lib.velto_free_audio(samples)
    print(json.dumps({"init": t1 - t0, "load": t2 - t1, "first": calls[0], "steady": statistics.median(calls[1:])}))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lib", required=True)
    ap.add_argument("--model", required=True, action="append")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--threads", type=int, help="intra-op threads of the session (VELTO_NUM_THREADS)")
    ap.add_argument("--hugepages", action="store_true", help="also run each model with malloc on huge pages")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        one_process(args.lib, args.model[0])
        return
    env = dict(os.environ, VELTO_LOG_LEVEL="off")
    if args.threads is not None:
        env["VELTO_NUM_THREADS"] = str(args.threads)
    cases = {m: (m, env) for m in args.model}
    if args.hugepages:
        huge = dict(env, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")
        cases.update({f"{m} (malloc on huge pages)": (m, huge) for m in args.model})
    runs = {name: [] for name in cases}
    for _ in range(args.rounds):
        for name, (m, case_env) in cases.items():
            out = subprocess.run([sys.executable, __file__, "--child", "--lib", args.lib, "--model", m],
                                 capture_output=True, text=True, env=case_env, check=True).stdout
            runs[name].append(json.loads(out))
    for m, rs in runs.items():
        med = {k: statistics.median(r[k] for r in rs) for k in rs[0]}
        first = statistics.median(r["first"] / r["steady"] for r in rs)
        load = statistics.median(r["load"] / r["steady"] for r in rs)
        print(f"{m}: init {med['init'] * 1e3:.1f} ms, load {med['load'] * 1e3:.1f} ms, first call "
              f"{med['first'] * 1e3:.1f} ms, steady call {med['steady'] * 1e3:.2f} ms; first / steady "
              f"{first:.1f}x, load / steady {load:.1f}x")


if __name__ == "__main__":
    main()
