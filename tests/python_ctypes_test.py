#!/usr/bin/python3
"""Runs the Python example of the README against the built libvelto.so.

    python_ctypes_test.py README.md LIBVELTO OUT_DIR MODEL...

The example is taken from the README's "Using velto from other languages"
section, so the code a reader copies is the code that is run. It speaks with
the first MODEL that exists (the bundled voice, else a test voice), and must
fail with one clear line for a model that does not exist.
"""

import json
import os
import subprocess
import sys
import wave

SECTION = "## Using velto from other languages"


def example(readme_path):
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    start = text.find(SECTION)
    if start < 0:
        sys.exit(f"{readme_path} has no section {SECTION!r}")
    open_at = text.find("```python\n", start)
    if open_at < 0:
        sys.exit(f"the section {SECTION!r} has no python block")
    open_at += len("```python\n")
    return text[open_at:text.find("```", open_at)]


def run(script, *args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True, timeout=300)


def check(condition, message, result):
    if not condition:
        sys.exit(f"FAIL: {message}\nstatus {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}")


def main():
    readme, lib, out_dir, *models = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    script = os.path.join(out_dir, "readme_example.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(example(readme))

    missing = run(script, lib, os.path.join(out_dir, "missing.onnx"), os.path.join(out_dir, "missing.wav"))
    check(missing.returncode != 0, "a missing model must fail", missing)
    check("velto 1.0.0" in missing.stdout, "velto_init and velto_version ran before the failure", missing)
    check(missing.stderr.strip().splitlines()[-1].startswith("velto: "), "one clear last line", missing)

    model = next((m for m in models if os.path.exists(m)), None)
    if model is None:
        print("no voice to speak with; only the library's lifecycle was checked")
        return 0
    wav_path = os.path.join(out_dir, "python.wav")
    spoken = run(script, lib, model, wav_path)
    check(spoken.returncode == 0, f"speaking with {model}", spoken)
    with open(model + ".json", encoding="utf-8") as f:
        rate = json.load(f)["audio"]["sample_rate"]
    with wave.open(wav_path, "rb") as w:
        frames = w.getnframes()
        check(w.getframerate() == rate and w.getnchannels() == 1 and w.getsampwidth() == 2,
              "a mono 16-bit WAV at the voice's rate", spoken)
    check(frames > 0 and f"wrote {wav_path} ({frames} samples)" in spoken.stdout, "the samples were written", spoken)
    print(f"spoke {frames} samples with {model}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
