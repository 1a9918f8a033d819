#!/usr/bin/python3
"""Latencies of sd_velto beside sd_espeak-ng, both driven the same way over
their standard input and output as speech-dispatcher drives them (server
audio): from SPEAK of one word to the first 705 AUDIO, from STOP in the
middle of a long message to 703 STOP, and from CHAR to the first audio.
Each figure is the median and the 90th percentile of ROUNDS tries, taken in
turns so that both modules see the same machine.

Usage: sd_latency_bench.py SD_VELTO VOICE_DIR [ROUNDS]
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from module_session import ModuleSession  # noqa: E402

ESPEAK_MODULE = "/usr/lib/speech-dispatcher-modules/sd_espeak-ng"
SETTINGS = ["pitch=0", "pitch_range=0", "rate=0", "volume=0", "punctuation_mode=none", "spelling_mode=off",
            "cap_let_recogn=none", "voice=male1", "language=en-US", "synthesis_voice=NULL"]
LONG = "<speak>" + " ".join(f"Sentence number {i} of a long message, read on and on.<mark name=\"__spd_{i}\"/>"
                            for i in range(400)) + "</speak>"


def started(program, config):
    module = ModuleSession(program, config)
    module.command("INIT\n", "299 OK LOADED SUCCESSFULLY")
    module.command("AUDIO\naudio_output_method=server\n.\n", "203 OK AUDIO INITIALIZED")
    module.command("SET\n" + "".join(s + "\n" for s in SETTINGS) + ".\n", "203 OK SETTINGS RECEIVED")
    return module


def to_first_audio(module, kind, text):
    module.send(f"{kind}\n")
    module.until("202 OK RECEIVING MESSAGE")
    begin = time.perf_counter()
    module.send(f"{text}\n.\n")
    module.until("705 AUDIO")
    elapsed = time.perf_counter() - begin
    module.until("702 END")
    return elapsed


def to_stop(module):
    module.send(f"SPEAK\n{LONG}\n.\n")
    module.until("705 AUDIO")
    module.quiet_for(0.05)  # well into the message, reading all the while as the server does
    begin = time.perf_counter()
    module.send("STOP\n")
    final = module.until("703 STOP", "702 END")[-1].line
    elapsed = time.perf_counter() - begin
    module.quiet_for(0.2)
    return elapsed if final == "703 STOP" else None


def main():
    sd_velto, voice_dir = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    with tempfile.TemporaryDirectory() as directory:
        velto_conf = os.path.join(directory, "velto.conf")
        with open(velto_conf, "w") as f:
            f.write(f'VeltoVoiceDir "{os.path.abspath(voice_dir)}"\n')
        espeak_conf = os.path.join(directory, "espeak-ng.conf")
        with open(espeak_conf, "w") as f:
            f.write("EspeakIndexing 1\n")
        modules = {"sd_velto": started(os.path.abspath(sd_velto), velto_conf),
                   "sd_espeak-ng": started(ESPEAK_MODULE, espeak_conf)}
        measures = {"SPEAK one word to first 705 AUDIO": lambda m: to_first_audio(m, "SPEAK", "<speak>Hello</speak>"),
                    "CHAR to first 705 AUDIO": lambda m: to_first_audio(m, "CHAR", "a"),
                    "STOP mid message to 703 STOP": to_stop}
        for name, measure in measures.items():
            measure(modules["sd_velto"]), measure(modules["sd_espeak-ng"])  # warm up
            times = {module: [] for module in modules}
            for _ in range(rounds):
                for module_name, module in modules.items():
                    times[module_name].append(measure(module))
            figures = {}
            for module_name, values in times.items():
                stopped = [v for v in values if v is not None]
                ended = len(values) - len(stopped)
                if not stopped:
                    print(f"{name}: {module_name} ended every message before the STOP ({ended} of {len(values)})")
                    continue
                stopped.sort()
                figures[module_name] = statistics.median(stopped)
                p90 = stopped[min(len(stopped) - 1, int(0.9 * len(stopped)))]
                note = f", {ended} ended before the STOP" if ended else ""
                print(f"{name}: {module_name} median {figures[module_name] * 1000:.2f} ms, "
                      f"p90 {p90 * 1000:.2f} ms ({len(stopped)} tries{note})")
            if len(figures) == 2:
                print(f"{name}: ratio sd_velto / sd_espeak-ng {figures['sd_velto'] / figures['sd_espeak-ng']:.2f}")
        for module in modules.values():
            module.close()


if __name__ == "__main__":
    main()
