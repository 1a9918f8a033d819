#!/usr/bin/python3
"""How the bundled voice sounds, in figures, next to espeak-ng speaking the same sentences.

    bench/scripts/voice_quality.py --lib build/libvelto.so --model build/voices/velto-en-us.onnx [--plots bench/pictures]
    bench/scripts/voice_quality.py --wav speech.wav [more.wav ...]
    bench/scripts/voice_quality.py --stream build

The first form speaks bench/inputs/voice_sentences.txt with both voices (velto through
velto_speak_to_buffer, one call per sentence; espeak-ng through its own library)
and prints, for each voice:

- intonation: the pitch of every sentence followed by an autocorrelation pitch
  tracker, its within-sentence standard deviation and 5-95 % range in semitones
  (means over the statements and questions), and how many questions end on a
  rise and how many statements on a fall;
- clicks: sample-to-sample jumps larger than the level of the speech around them,
  per second, with every sentence brought to one level first;
- hiss: the energy above 5 kHz against all of it;
- clipping: the sentences whose 16 kHz resampling by sox clips;
- loudness: the spread (standard deviation, dB) of the sentences' speech levels;
- pauses: the silences inside the sentences with commas, semicolons and colons.

With --plots it also draws the pitch of a statement and a question and the waveform
of a sentence with commas, velto beside espeak-ng, into PNG files in that directory.

The second form measures WAV files someone else made (the output of a stream, say):
the pauses inside each, the intonation and loudness of every stretch between pauses
of 250 ms or more, its clicks and whether it clips on resampling.

The third form measures loudness within one stream: the statements joined into one
text, spoken by BUILD_DIR/velto (through the stream, one gain for the whole text) and
by the espeak-ng command, each WAV measured as in the second form (--noise is given
to the command as --noise and --noise-w).
"""

import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)  # bench/: inputs/ and pictures/ beside scripts/
sys.path.insert(0, HERE)
from recognizer_bench import Espeak, Velto, write_wav  # noqa: E402

HOP = 0.01          # analysis frames, seconds
SILENT_DB = -40.0   # a frame this far below the loudest frame of its file is silence
MIN_PAUSE = 0.05    # a shorter silence inside speech is a stop consonant, not a pause
CUT_PAUSE = 0.25    # WAV files are split into sentences at silences this long


class StreamedVelto:
    """velto speaking each sentence through its stream (velto_speak_text), which hands the
    model the sentence's closing punctuation and gives the pieces one gain with headroom."""

    def __init__(self, velto):
        self.lib, self.voice, self.rate = velto.lib, velto.voice, velto.rate

    def speak(self, text):
        samples = ctypes.POINTER(ctypes.c_int16)()
        count = ctypes.c_size_t()
        if self.lib.velto_speak_text(self.voice, text.encode(), ctypes.byref(samples), ctypes.byref(count)):
            return None
        data = ctypes.string_at(samples, count.value * 2)
        self.lib.velto_free_audio(samples)
        return data

    def works(self):
        return self.speak("Hello.") is not None


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit(f"voice_quality: {path}: 16-bit mono WAV only")
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def frame_rms(x, rate):
    n = int(HOP * rate)
    count = len(x) // n
    f = x[:count * n].astype(np.float64).reshape(count, n)
    return np.sqrt((f * f).mean(axis=1) + 1e-9)


def silent_frames(x, rate):
    rms = frame_rms(x, rate)
    return 20 * np.log10(rms / rms.max()) < SILENT_DB


def runs(mask):
    """(start, length) of every run of True."""
    padded = np.concatenate([[False], mask, [False]]).astype(np.int8)
    d = np.diff(padded)
    starts = np.nonzero(d == 1)[0]
    ends = np.nonzero(d == -1)[0]
    return list(zip(starts, ends - starts))


def pauses(x, rate):
    """Durations (s) of the silences between the first and the last sound."""
    quiet = silent_frames(x, rate)
    loud = np.nonzero(~quiet)[0]
    if len(loud) == 0:
        return []
    inner = quiet[loud[0]:loud[-1] + 1]
    return [n * HOP for _, n in runs(inner) if n * HOP >= MIN_PAUSE]


def split_at_pauses(x, rate):
    quiet = silent_frames(x, rate)
    n = int(HOP * rate)
    pieces, start = [], 0
    for s, length in runs(quiet):
        if length * HOP >= CUT_PAUSE:
            if s * n > start:
                pieces.append(x[start:s * n])
            start = (s + length) * n
    if start < len(x):
        pieces.append(x[start:])
    return [p for p in pieces if len(p) > 0.2 * rate and not silent_frames(p, rate).all()]


def pitch_track(x, rate, fmin=60.0, fmax=400.0):
    """F0 in Hz every HOP seconds, NaN where unvoiced: normalised autocorrelation over 40 ms
    windows, the shortest lag whose peak is within 10 % of the best (no octave drops)."""
    x = x.astype(np.float64)
    win = int(0.04 * rate)
    hop = int(HOP * rate)
    w = np.hanning(win)
    wac = np.fft.irfft(np.abs(np.fft.rfft(w, 2 * win)) ** 2)[:win]
    lo, hi = int(rate / fmax), int(rate / fmin)
    rms = frame_rms(x, rate)
    loud = 20 * np.log10(rms / rms.max()) > -30
    out = np.full(len(rms), np.nan)
    for i in range(len(rms)):
        start = i * hop + hop // 2 - win // 2
        if not loud[i] or start < 0 or start + win > len(x):
            continue
        seg = (x[start:start + win] - x[start:start + win].mean()) * w
        spec = np.fft.rfft(seg, 2 * win)
        ac = np.fft.irfft(np.abs(spec) ** 2)[:win]
        if ac[0] <= 0:
            continue
        r = ac[:hi + 2] / (ac[0] * wac[:hi + 2] / wac[0])
        cand = r[lo:hi + 1]
        best = cand.max()
        if best < 0.5:
            continue
        peaks = [k for k in range(1, len(cand) - 1) if cand[k] >= cand[k - 1] and cand[k] >= cand[k + 1]
                 and cand[k] >= 0.9 * best]
        if not peaks:
            continue
        k = peaks[0] + lo
        a, b, c = r[k - 1], r[k], r[k + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        out[i] = rate / (k + shift)
    # A lone voiced frame between unvoiced ones is not trusted, nor a jump of half an octave.
    voiced = ~np.isnan(out)
    for i in range(1, len(out) - 1):
        if voiced[i] and not voiced[i - 1] and not voiced[i + 1]:
            out[i] = np.nan
    med = np.nanmedian(out) if np.any(~np.isnan(out)) else np.nan
    out[np.abs(12 * np.log2(out / med)) > 9] = np.nan
    # Each frame is the median of the voiced frames within 20 ms of it: a tracker's
    # one-frame slips at the edges of sounds are not intonation.
    smooth = out.copy()
    for i in np.nonzero(~np.isnan(out))[0]:
        near = out[max(0, i - 2):i + 3]
        smooth[i] = np.median(near[~np.isnan(near)])
    return smooth


def semitones(f0):
    return 12 * np.log2(f0 / 100.0)


def intonation(x, rate):
    """(std, 5-95 % range, final movement) in semitones; the final movement is the median
    of the last four voiced frames against the median of the 12th to 20th from the end:
    where the pitch goes over the last 200 ms of voice."""
    st = semitones(pitch_track(x, rate))
    st = st[~np.isnan(st)]
    if len(st) < 10:
        return np.nan, np.nan, np.nan
    end, before = st[-4:], st[-20:-11]
    return float(np.std(st)), float(np.percentile(st, 95) - np.percentile(st, 5)), \
        float(np.median(end) - np.median(before))


def speech_level(x, rate):
    """dB of the loud frames (within 20 dB of the loudest) against full scale."""
    rms = frame_rms(x, rate)
    active = rms[20 * np.log10(rms / rms.max()) > -20]
    return 20 * np.log10(np.sqrt((active ** 2).mean()) / 32768.0)


def clicks(x, rate):
    """Sample-to-sample jumps per second larger than the speech level of the 5 ms around
    them, once the file is brought to a speech level of -20 dB: a step that the sound
    around it does not explain."""
    y = x.astype(np.float64) * (10 ** ((-20 - speech_level(x, rate)) / 20))
    d = np.abs(np.diff(y))
    n = int(0.005 * rate)
    local = np.sqrt(np.convolve(y * y, np.ones(n) / n, mode="same"))[1:]
    big = (d > 3 * local) & (d > 0.02 * 32768)
    return big.sum() / (len(x) / rate)


def high_band_db(x, rate):
    spec = np.abs(np.fft.rfft(x.astype(np.float64))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    return 10 * np.log10(spec[freqs > 5000].sum() / spec.sum())


def clips_on_resampling(x, rate, tmp):
    src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out16k.wav")
    write_wav(src, rate, x.astype(np.int16).tobytes())
    out = subprocess.run(["sox", "-V2", src, "-r", "16000", dst], capture_output=True, text=True, check=True)
    return "clipped" in out.stderr


def measure(name, sentences, speak, rate, tmp):
    audio = {kind: [speak(s) for s in group] for kind, group in sentences.items()}
    row = {}
    tones = {kind: [intonation(x, rate) for x in audio[kind]] for kind in ("statement", "question")}
    spoken = tones["statement"] + tones["question"]
    row["F0 std (st)"] = np.nanmean([t[0] for t in spoken])
    row["F0 5-95% (st)"] = np.nanmean([t[1] for t in spoken])
    row["questions rising"] = f"{sum(t[2] > 1.0 for t in tones['question'])}/{len(tones['question'])}"
    row["statements falling"] = f"{sum(t[2] < -1.0 for t in tones['statement'])}/{len(tones['statement'])}"
    everything = [x for group in audio.values() for x in group]
    seconds = sum(len(x) for x in everything) / rate
    row["clicks/s"] = sum(clicks(x, rate) * len(x) / rate for x in everything) / seconds
    row[">5 kHz (dB)"] = np.mean([high_band_db(x, rate) for x in everything])
    row["clip at 16 kHz"] = f"{sum(clips_on_resampling(x, rate, tmp) for x in everything)}/{len(everything)}"
    row["loudness spread (dB)"] = np.std([speech_level(x, rate) for x in everything])
    inner = [pauses(x, rate) for x in audio["clauses"]]
    marks = sum(sum(s.count(c) for c in ",;:") for s in sentences["clauses"])
    row["clause pauses found"] = f"{sum(len(p) for p in inner)}/{marks}"
    found = [p for ps in inner for p in ps]
    row["pause ms (min-max)"] = f"{min(found) * 1000:.0f}-{max(found) * 1000:.0f}" if found else "-"
    return row, audio


def print_table(rows):
    names = list(rows)
    keys = list(rows[names[0]])
    print(f"{'':24}" + "".join(f"{n:>22}" for n in names))
    for k in keys:
        cells = [rows[n][k] for n in names]
        print(f"{k:24}" + "".join(f"{c:>22.2f}" if isinstance(c, float) else f"{c:>22}" for c in cells))


def read_sentences(path):
    groups, kind = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            kind = line.strip("[]")
            groups[kind] = []
        else:
            groups[kind].append(line)
    return groups


def plot(audio, sentences, rate, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(audio)
    picks = [("statement", 0), ("question", 0)]
    fig, axes = plt.subplots(1, 2, figsize=(11, 3.6), sharey=True)
    for ax, (kind, i) in zip(axes, picks):
        for name, style in zip(names, ("-", "--")):
            f0 = pitch_track(audio[name][kind][i], rate)
            ax.plot(np.arange(len(f0)) * HOP, f0, style, label=name)
        ax.set_title(f"\u201c{sentences[kind][i]}\u201d", fontsize=9)
        ax.set_xlabel("seconds")
        ax.grid(alpha=0.3)
    axes[0].set_ylabel("pitch (Hz)")
    axes[0].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "voice_pitch.png"), dpi=90)
    plt.close(fig)

    fig, axes = plt.subplots(len(names), 1, figsize=(11, 4.2), sharex=True)
    for ax, name in zip(axes, names):
        x = audio[name]["clauses"][0] / 32768.0
        ax.plot(np.arange(len(x)) / rate, x, linewidth=0.4)
        ax.set_ylim(-1.05, 1.05)
        ax.set_ylabel(name, fontsize=8)
    axes[0].set_title(f"\u201c{sentences['clauses'][0]}\u201d", fontsize=9)
    axes[-1].set_xlabel("seconds")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "voice_commas.png"), dpi=90)
    plt.close(fig)


def measure_wavs(paths):
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths:
            rate, x = read_wav(path)
            pieces = split_at_pauses(x, rate)
            tones = [intonation(p, rate) for p in pieces]
            levels = [speech_level(p, rate) for p in pieces]
            inner = pauses(x, rate)
            print(f"{path}: {len(x) / rate:.2f} s, {len(pieces)} stretches between pauses of "
                  f"{CUT_PAUSE * 1000:.0f} ms or more")
            print(f"  pauses (ms): {' '.join(f'{p * 1000:.0f}' for p in inner) or 'none'}")
            print(f"  F0 std {np.nanmean([t[0] for t in tones]):.2f} st, 5-95% range "
                  f"{np.nanmean([t[1] for t in tones]):.2f} st (means over the stretches)")
            print(f"  loudness spread over the stretches {np.std(levels):.2f} dB "
                  f"(levels {min(levels):.1f} to {max(levels):.1f} dB)")
            print(f"  clicks {clicks(x, rate):.2f}/s, >5 kHz {high_band_db(x, rate):.1f} dB, "
                  f"clips at 16 kHz: {'yes' if clips_on_resampling(x, rate, tmp) else 'no'}")


def measure_stream(build_dir, sentences_path, noise):
    text = " ".join(read_sentences(sentences_path)["statement"]) + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        text_path = os.path.join(tmp, "text.txt")
        with open(text_path, "w", encoding="utf-8") as f:
            f.write(text)
        velto_wav, espeak_wav = os.path.join(tmp, "velto.wav"), os.path.join(tmp, "espeak-ng.wav")
        options = ["--noise", str(noise[0]), "--noise-w", str(noise[1])] if noise else []
        subprocess.run([os.path.join(build_dir, "velto"), "-q", "-f", text_path, "-o", velto_wav] + options,
                       check=True)
        subprocess.run(["espeak-ng", "-w", espeak_wav, "-f", text_path], check=True)
        for name, path in (("velto", velto_wav), ("espeak-ng", espeak_wav)):
            rate, x = read_wav(path)
            levels = [speech_level(p, rate) for p in split_at_pauses(x, rate)]
            print(f"{name:10} loudness spread over {len(levels)} stretches {np.std(levels):.2f} dB "
                  f"(levels {min(levels):.1f} to {max(levels):.1f} dB)")


def main():
    ap = argparse.ArgumentParser(description="voice quality figures, velto beside espeak-ng")
    ap.add_argument("--lib", help="libvelto.so")
    ap.add_argument("--model", help="the voice model (its configuration beside it)")
    ap.add_argument("--sentences", default=os.path.join(BENCH, "inputs", "voice_sentences.txt"))
    ap.add_argument("--noise", type=float, nargs=2, metavar=("SCALE", "WIDTH"),
                    help="velto_set_noise before speaking (default: the voice's own)")
    ap.add_argument("--plots", help="directory for the PNG figures")
    ap.add_argument("--wav", nargs="+", help="measure these WAV files instead")
    ap.add_argument("--stream", metavar="BUILD_DIR", help="loudness within one stream of the statements")
    args = ap.parse_args()
    if args.stream:
        measure_stream(args.stream, args.sentences, args.noise)
        return
    if args.wav:
        measure_wavs(args.wav)
        return
    if not args.lib or not args.model:
        ap.error("--lib and --model, or --wav")

    sentences = read_sentences(args.sentences)
    velto = Velto(args.lib, args.model)
    if args.noise:
        # The library takes an override of 0 as "the configuration's value": the least
        # positive float stands for no noise.
        scale, width = (max(v, 1e-30) for v in args.noise)
        velto.lib.velto_set_noise(velto.voice, ctypes.c_float(scale), ctypes.c_float(width))
    espeak = Espeak()
    streamed = StreamedVelto(velto)
    if streamed.works():
        velto = streamed
    else:
        print("velto_speak_text fails in this library: velto speaks every sentence through "
              "velto_speak_to_buffer, without its closing punctuation (so with the tune of a statement)")
    voices = {"velto": (velto, velto.rate), "espeak-ng": (espeak, espeak.rate)}
    rows, audio = {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, (voice, rate) in voices.items():
            speak = lambda s, v=voice: np.frombuffer(v.speak(s), dtype=np.int16)  # noqa: E731
            rows[name], audio[name] = measure(name, sentences, speak, rate, tmp)
    print(f"{sum(len(g) for g in sentences.values())} sentences of {args.sentences}")
    print_table(rows)
    if args.plots:
        plot(audio, sentences, velto.rate, args.plots)
        print(f"figures: {args.plots}/voice_pitch.png, {args.plots}/voice_commas.png")


if __name__ == "__main__":
    main()
