#!/usr/bin/python3
"""How well a speech recogniser understands the bundled voice, next to espeak-ng itself.

Every sentence of bench/inputs/recognizer_sentences.txt is spoken three times, by velto with the
bundled voice at its defaults and with no noise, and by espeak-ng directly. Both are resampled to 16 kHz with sox and
handed to pocketsphinx twice: once with a grammar that lists the sentences (it has
to pick the right one), once with a grammar that loops over their words (word by
word transcription, scored as word error rate). The speed of both synthesisers is
measured side by side in this process, as a ratio.

    bench/scripts/recognizer_bench.py --lib build/libvelto.so --model build/voices/velto-en-us.onnx
"""

import argparse
import concurrent.futures
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)  # bench/: inputs/ and pictures/ beside scripts/
PS_MODEL = "/usr/share/pocketsphinx/model/en-us"


def words_of(sentence):
    return re.sub(r"[^a-z' ]", " ", sentence.lower()).split()


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


class Velto:
    """The bundled voice, through the library's public interface."""

    def __init__(self, lib_path, model):
        self.lib = ctypes.CDLL(lib_path)
        self.lib.velto_get_error.restype = ctypes.c_char_p
        if self.lib.velto_init(None) != 0:
            sys.exit(f"velto_init failed: {self.lib.velto_get_error()}")
        self.voice = self.lib.velto_load_voice(model.encode(), None)
        if self.voice < 0:
            sys.exit(f"velto_load_voice failed: {self.lib.velto_get_error()}")
        self.rate = self.lib.velto_get_voice_sample_rate(self.voice)

    def speak(self, text):
        samples = ctypes.POINTER(ctypes.c_int16)()
        count = ctypes.c_int()
        if self.lib.velto_speak_to_buffer(self.voice, text.encode(), ctypes.byref(samples), ctypes.byref(count)):
            sys.exit(f"velto_speak_to_buffer failed: {self.lib.velto_get_error()}")
        data = ctypes.string_at(samples, count.value * 2)
        self.lib.velto_free_audio(samples)
        return data


class QuietVelto:
    """The same voice with no noise: noise scale and width at the least positive float (the
    library takes an override of 0 as the configuration's value)."""

    def __init__(self, velto):
        self.velto, self.rate = velto, velto.rate

    def speak(self, text):
        lib, voice = self.velto.lib, self.velto.voice
        lib.velto_set_noise(voice, ctypes.c_float(1e-30), ctypes.c_float(1e-30))
        try:
            return self.velto.speak(text)
        finally:
            lib.velto_set_noise(voice, ctypes.c_float(0.0), ctypes.c_float(0.0))


class Espeak:
    """espeak-ng speaking the same text with its own en-us voice."""

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        self.rate = self.lib.espeak_Initialize(2, 0, None, 0)
        self.lib.espeak_SetVoiceByName(b"en-us")
        self.chunks = []
        proto = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int16), ctypes.c_int, ctypes.c_void_p)

        def collect(wav, n, _events):
            if wav and n > 0:
                self.chunks.append(ctypes.string_at(wav, n * 2))
            return 0

        self.callback = proto(collect)
        self.lib.espeak_SetSynthCallback(self.callback)

    def speak(self, text):
        self.chunks = []
        raw = text.encode() + b"\0"
        self.lib.espeak_Synth(raw, len(raw), 0, 0, 0, 0, None, None)
        return b"".join(self.chunks)


def write_wav(path, rate, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def recognise(wav16, grammar, *extra):
    out = subprocess.run(
        ["pocketsphinx_continuous", "-infile", wav16, "-jsgf", grammar, "-hmm", f"{PS_MODEL}/en-us",
         "-dict", f"{PS_MODEL}/cmudict-en-us.dict", "-logfn", "/dev/null",
         # Wide beams: with the defaults the search loses the whole path on some long sentences
         # and returns nothing.
         "-beam", "1e-80", "-wbeam", "1e-60", "-pbeam", "1e-80", *extra],
        capture_output=True, text=True, check=False)
    return " ".join(out.stdout.split())


def main():
    ap = argparse.ArgumentParser(description="recogniser benchmark of the bundled voice")
    ap.add_argument("--lib", required=True, help="libvelto.so")
    ap.add_argument("--model", required=True, help="the voice model (its configuration beside it)")
    ap.add_argument("--sentences", default=os.path.join(BENCH, "inputs", "recognizer_sentences.txt"))
    ap.add_argument("--keep", help="directory to keep the WAV files in")
    ap.add_argument("--jobs", type=int, default=4, help="pocketsphinx processes at once")
    args = ap.parse_args()

    sentences = [s.strip() for s in open(args.sentences, encoding="utf-8") if s.strip()]
    velto = Velto(args.lib, args.model)
    voices = {"velto bundled voice": velto, "velto, no noise": QuietVelto(velto), "espeak-ng en-us": Espeak()}

    # Speed: the synthesisers in this process, alternating, three rounds; velto also with
    # a noise width, which jitters the pace of every unit.
    spent = {name: 0.0 for name in voices}
    stretched = 0.0
    audio = {name: [] for name in voices}
    for rnd in range(3):
        for name, voice in voices.items():
            start = time.perf_counter()
            got = [voice.speak(s) for s in sentences]
            spent[name] += time.perf_counter() - start
            if rnd == 0:
                audio[name] = got
        velto.lib.velto_set_noise(velto.voice, ctypes.c_float(0.667), ctypes.c_float(0.8))
        start = time.perf_counter()
        for s in sentences:
            velto.speak(s)
        stretched += time.perf_counter() - start
        velto.lib.velto_set_noise(velto.voice, ctypes.c_float(0.0), ctypes.c_float(0.0))  # back to the defaults

    tmp = args.keep or tempfile.mkdtemp(prefix="velto-bench-")
    os.makedirs(tmp, exist_ok=True)
    vocab = sorted({w for s in sentences for w in words_of(s)})
    sentence_grammar = os.path.join(tmp, "sentences.gram")
    with open(sentence_grammar, "w") as f:
        f.write("#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = "
                + " | ".join(" ".join(words_of(s)) for s in sentences) + ";\n")
    word_grammar = os.path.join(tmp, "words.gram")
    with open(word_grammar, "w") as f:
        f.write("#JSGF V1.0;\ngrammar words;\npublic <words> = ( " + " | ".join(vocab) + " )+;\n")

    # Every file is written first, then recognised by a few pocketsphinx processes at once.
    jobs = []
    for vi, (name, voice) in enumerate(voices.items()):
        for i, (sentence, data) in enumerate(zip(sentences, audio[name])):
            wav = os.path.join(tmp, f"v{vi}_{i:03d}.wav")
            wav16 = os.path.join(tmp, f"v{vi}_{i:03d}_16k.wav")
            write_wav(wav, voice.rate, data)
            # No dither: sox's is random, and it alone moved the word error rate by points
            # from run to run.
            subprocess.run(["sox", "-V1", "-D", wav, "-r", "16000", "-c", "1", "-b", "16", wav16], check=True)
            jobs.append((name, sentence, wav16, len(data) / 2 / voice.rate))

    def judge(job):
        # A low word insertion penalty stops the word loop from splitting words into
        # strings of short ones.
        return (recognise(job[2], sentence_grammar).split(),
                recognise(job[2], word_grammar, "-wip", "1e-3").split())

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        verdicts = list(pool.map(judge, jobs))

    results = {name: [0, 0, 0, 0.0] for name in voices}
    sentence_errors = {name: [] for name in voices}
    for (name, sentence, _wav16, seconds), (picked, heard) in zip(jobs, verdicts):
        ref = words_of(sentence)
        r = results[name]
        r[0] += picked == ref
        sentence_errors[name].append(edit_distance(ref, heard))
        r[1] += sentence_errors[name][-1]
        r[2] += len(ref)
        r[3] += seconds
        if picked != ref or heard != ref:
            print(f"  [{name}] {' '.join(ref)}\n      picked: {' '.join(picked)}\n      heard:  {' '.join(heard)}")
    results = {name: (r[0] / len(sentences), r[1] / r[2], r[3]) for name, r in results.items()}

    names = list(voices)
    print(f"\n{len(sentences)} sentences, {len(vocab)} words of vocabulary")
    print(f"{'':24} {'identified':>11} {'WER':>7} {'audio s':>8}")
    for name in names:
        ident, wer, seconds = results[name]
        print(f"{name:24} {ident * 100:10.1f}% {wer * 100:6.1f}% {seconds:8.1f}")
    b = results[names[-1]]
    for name in names[:-1]:
        a = results[name]
        print(f"{name}: identification ratio (velto / espeak-ng) {a[0] / b[0] if b[0] else float('nan'):.2f}, "
              f"WER difference (velto - espeak-ng) {(a[1] - b[1]) * 100:+.1f} points")
        # Sentence by sentence, so that a difference of a point or two can be told from chance.
        pairs = list(zip(sentence_errors[name], sentence_errors[names[-1]]))
        print(f"  sentence by sentence: fewer errors than espeak-ng in {sum(x < y for x, y in pairs)}, "
              f"more in {sum(x > y for x, y in pairs)}, as many in {sum(x == y for x, y in pairs)}")
    print(f"synthesis speed: velto is {spent[names[-1]] / spent[names[0]]:.2f}x as fast as espeak-ng "
          f"(same sentences, same process, 3 rounds)")
    print(f"  with noise width 0.8: {spent[names[-1]] / stretched:.2f}x as fast as espeak-ng")
    if not args.keep:
        for f in os.listdir(tmp):
            os.remove(os.path.join(tmp, f))
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
