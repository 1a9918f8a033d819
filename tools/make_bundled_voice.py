#!/usr/bin/python3
"""Builds velto's bundled English voice from espeak-ng's own speech.

    make_bundled_voice.py --recorder build/espeak_record --words /usr/share/dict/american-english \
        --out build/voices/velto-en-us.onnx

The voice is a concatenative diphone voice packed into an ONNX model:

1. Words are chosen from the word list so that they cover the sound pairs of
   English, then strung into utterances that also cover the pairs across word
   boundaries. espeak-ng reads them monotone (espeak_record), reporting where
   every phoneme starts.
2. The phonemes are aligned with the IPA text that the library's phonemizer
   would see for the same words. A "symbol" is one IPA code point, together
   with a following length mark or syllabic mark (iː and n̩ are symbols of
   their own, the two halves of a diphthong are two symbols); a vowel right
   after a primary stress mark is a symbol apart from the same vowel unstressed.
3. A unit runs from the middle of one symbol to the middle of the next, cut at
   the same point of the glottal cycle so that units join without a phase
   jump. The most typical recording of every pair is kept; a pair never heard
   is made at run time from the first half of one unit and the second half of
   another.
4. The ONNX graph maps ids to symbols (pad, secondary stress and framing ids
   are ignored, and so are spaces: words run together as espeak-ng speaks them),
   looks up the unit of each adjacent pair, and joins them with a 4 ms fade (each
   unit carries the samples that followed it in the recording). The last unit fades
   out over 10 ms, so that a piece ends in silence.
5. It gives the piece a tune: a value in semitones at the middle of every sound,
   falling across the phrase, raised on every vowel under primary stress, and an
   ending chosen by the closing punctuation id if there is one (a fall for "." and
   "!", a rise for "?", a small rise for "," ";" ":"), smoothed over 96 ms.
6. It speaks the units at that pitch and at the length scale's pace by
   pitch-synchronous overlap-add: pitch marks where the output's phase passes a
   whole cycle, each taking the recorded glottal pulse nearest its moment in a
   window two recorded periods long. At the recorded pitch every pulse goes back
   where it was; voiceless sounds keep it.
7. The noise scale varies the voice as a voice varies: the height of each accent,
   the pitch of each sound, the length of each period, and a breath far below the
   voice. The noise width jitters the duration of each unit. Both come from fixed
   tables, so that a text always gives the same samples.

Besides the audio ("output", [1, 1, T] floats) the model gives each id's duration
("durations", [1, N] int64, in frames of one sample: they add up to T), from which the
library times words and phonemes exactly. A sound lasts from the boundary recorded
inside its unit to the next one's; the silence before the first sound belongs to the
first id, the rest after the last sound to the last id, and every other id lasts 0.

Everything is deterministic: the same espeak-ng and word list give the same
files byte for byte.
"""

import argparse
import collections
import ctypes
import heapq
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 22050
STRESS = ("\u02c8", "\u02cc")           # ˈ ˌ
PRIMARY = "\u02c8"
VOWELS = set("aeiouyæøœɐɑɒɔəɘɚɛɜɞɤɨɪɯɵʉʊʌʏᵻ")
MODIFIERS = {"\u02d0": 1, "\u0329": 2}  # ː length, ̩ syllabic: join the symbol before them
IGNORED_MARKS = ("\u02b2", "\u0303")    # ʲ palatalised, ̃ nasalised: spoken as the plain sound
# Sounds espeak-ng uses for a few foreign words only; they are spoken as the
# nearest English sound when the recordings hold too few of them.
ALIASES = {"x": "k", "\u00e7": "h", "\u026c": "l", "r": "\u0279"}
SIL = "#"  # silence before and after an utterance
VOICELESS = set("ptkfθsʃhxçʔ")
# The punctuation a piece of speech may end with (appended to its phonemes by the
# stream when the voice has an id for it), and the tune it ends on.
STATEMENT, QUESTION, EXCLAMATION, CONTINUATION = 1, 2, 3, 4
PUNCTUATION = {".": STATEMENT, "?": QUESTION, "!": EXCLAMATION, ",": CONTINUATION, ";": CONTINUATION,
               ":": CONTINUATION}
OVERLAP = 96  # samples over which a unit fades into the next (4.4 ms)
FINAL_FADE = 220  # samples over which the last unit fades out (10 ms)
# The tune of a piece by how it ends, in semitones from the recorded pitch (espeak-ng's
# 89 Hz, a little low for a recogniser's ear): where it starts, how far it falls across
# the phrase, the height of an accent and of the last accent, and where the pitch goes
# after the last accent.
TUNES = {
    STATEMENT: (3.5, 2.5, 3.0, 2.0, -4.0),
    QUESTION: (3.5, 1.5, 2.5, -1.0, 7.0),
    EXCLAMATION: (4.0, 3.0, 4.0, 3.0, -5.0),
    CONTINUATION: (3.5, 1.5, 3.0, 0.5, 3.0),
}
BLOCK = 64  # samples per step of the pitch contour (2.9 ms)
SMOOTH_BLOCKS = 33  # the contour is smoothed over this many steps (96 ms)
CYCLE_DEPTH = 0.05  # how much the noise scale shakes each period
VOWEL_LEVELING = 0.5  # how far each vowel's level moves towards its stress class's common one
# (0.7 steadied sentences a little more but cost the recogniser 1.5 to 4 points of word errors)
BREATH_DEPTH = 0.02  # the breath's depth per unit of noise scale

# Text that reaches other corners of espeak-ng's English (numbers, symbols,
# abbreviations, foreign names), so that every code point it emits has an id.
EXTRA_TEXT = (
    "The year 1984 cost $3.50, 12% of the 7th Street & Dr. Smith's e-mail: a@b.com! "
    "Loch Bach ensemble naive cafe resume Xavier Zurich genre rouge Goethe Khan tsunami "
    "pizza Bologna Utrecht Provence Cthulhu llano Arrhenius Ahmed Benetton button"
)


class Phonemizer:
    """espeak-ng's text-to-phonemes, called exactly as the library calls it."""

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        if self.lib.espeak_Initialize(2, 0, None, 0) < 0:
            sys.exit("make_bundled_voice: espeak-ng could not start")
        if self.lib.espeak_SetVoiceByName(b"en-us") != 0:
            sys.exit("make_bundled_voice: espeak-ng has no voice en-us")
        self.lib.espeak_TextToPhonemes.restype = ctypes.c_char_p
        self.lib.espeak_TextToPhonemes.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                                   ctypes.c_int]

    def __call__(self, text):
        buf = ctypes.create_string_buffer(text.encode())
        cursor = ctypes.c_void_p(ctypes.addressof(buf))
        out = []
        while cursor.value:
            clause = self.lib.espeak_TextToPhonemes(ctypes.byref(cursor), 0, 2)
            if clause:
                out.append(clause.decode())
        return "".join(out)


def symbols_of(ipa, stress=False):
    """Splits IPA text into symbols, dropping spaces and stress marks. With stress, a vowel
    right after a primary stress mark (where espeak-ng puts it) is a symbol of its own."""
    syms = []
    pending = False
    for c in ipa:
        if c in STRESS:
            pending = stress and c == PRIMARY
            continue
        if c == " " or c in IGNORED_MARKS:
            pending = False
            continue
        if c in MODIFIERS and syms:
            syms[-1] += c
            continue
        syms.append(PRIMARY + c if pending and c in VOWELS else c)
        pending = False
    return syms


def base_of(symbol):
    return symbol.lstrip(PRIMARY)[0]


def pairs_of(syms):
    return list(zip(syms, syms[1:]))


# ---- Choosing what espeak-ng reads ----------------------------------------------------------

def choose_words(words, phonemize, per_pair, max_words):
    """Lazy greedy cover: words that bring the most still-needed pairs per symbol first."""
    seqs = {}
    for w in words:
        syms = symbols_of(phonemize(w), stress=True)
        if 2 <= len(syms) <= 14:
            seqs[w] = syms
    have = collections.Counter()

    def gain(w):
        need = collections.Counter(pairs_of(seqs[w]))
        g = sum(min(n, per_pair - have[p]) for p, n in need.items() if have[p] < per_pair)
        return g / (len(seqs[w]) + 2)

    heap = [(-gain(w), w) for w in sorted(seqs)]
    heapq.heapify(heap)
    chosen = []
    while heap and len(chosen) < max_words:
        neg, w = heapq.heappop(heap)
        g = gain(w)
        if g <= 0:
            continue
        if heap and -heap[0][0] > g + 1e-12:
            heapq.heappush(heap, (-g, w))
            continue
        chosen.append(w)
        have.update(pairs_of(seqs[w]))
    return chosen, seqs


def arrange_utterances(chosen, seqs, words_per_utterance):
    """Orders the words so that each junction brings a pair across words not heard yet."""
    by_first = collections.defaultdict(list)
    for w in chosen:
        by_first[seqs[w][0]].append(w)
    for v in by_first.values():
        v.reverse()
    seen = set()
    order = []
    remaining = len(chosen)
    last = None
    while remaining:
        pick = None
        if last is not None:
            for first in sorted(by_first):
                if by_first[first] and (last, first) not in seen:
                    pick = first
                    break
        if pick is None:
            pick = max(sorted(by_first), key=lambda f: len(by_first[f]))
        w = by_first[pick].pop()
        remaining -= 1
        if last is not None:
            seen.add((last, pick))
        order.append(w)
        last = seqs[w][-1]
    return [" ".join(order[i:i + words_per_utterance]) for i in range(0, len(order), words_per_utterance)]


# ---- Reading the recording -------------------------------------------------------------------

def read_recording(raw_path, events_path):
    audio = np.fromfile(raw_path, dtype=np.int16)
    utterances = []
    text, phones = None, []
    with open(events_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            kind, _, rest = line.partition(" ")
            if kind == "T":
                text, phones = rest, []
            elif kind == "P":
                pos, _, name = rest.partition(" ")
                phones.append((int(pos), name))
            elif kind == "U":
                first, count = map(int, rest.split())
                utterances.append((text, phones, audio[first:first + count]))
    return utterances


def period_of(audio):
    """The pitch period of the monotone recording, in samples (median over voiced stretches)."""
    x = audio.astype(np.float64)
    w = 2048
    lags = []
    for i in range(0, len(x) - w, 4 * w):
        seg = x[i:i + w] - x[i:i + w].mean()
        if np.abs(seg).max() < 3000:
            continue
        spec = np.fft.rfft(seg, 2 * w)
        ac = np.fft.irfft(spec * np.conj(spec))[:w]
        lag = 60 + int(np.argmax(ac[60:400]))
        if ac[lag] > 0.5 * ac[0]:
            lags.append(lag)
    return int(np.median(lags))


def glottal_marks(signal, period):
    """Upward zero crossings of the fundamental: one mark per pitch cycle where voiced."""
    x = signal.astype(np.float64)
    n = len(x)
    spec = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(n, 1.0 / SAMPLE_RATE)
    f0 = SAMPLE_RATE / period
    band = np.fft.irfft(spec * ((freqs > 0.6 * f0) & (freqs < 1.5 * f0)), n)
    ups = np.nonzero((band[:-1] < 0) & (band[1:] >= 0))[0]
    # A mark counts only where the fundamental carries a fair share of the energy.
    win = np.ones(period) / period
    e_band = np.convolve(band * band, win, mode="same")
    e_all = np.convolve(x * x, win, mode="same") + 1.0
    voiced = (e_band / e_all > 0.05) & (e_all > 1e5)
    return ups[voiced[ups]]


def align(utterances, period):
    """Yields (samples, [(symbol, start, end)]) per utterance that espeak-ng spoke as phonemized."""
    dropped = 0
    for text, phones, samples in utterances:
        spoken = "".join(name for _, name in phones)
        if symbols_of(spoken) != symbols_of(text):
            dropped += 1
            continue
        named = iter(symbols_of(text, stress=True))
        segs = []
        bounds = [p for p, _ in phones] + [len(samples)]
        for i, (start, name) in enumerate(phones):
            syms = symbols_of(name)
            if not syms:
                continue
            end = bounds[i + 1]
            step = (end - start) / len(syms)
            for j in range(len(syms)):
                segs.append((next(named), int(start + j * step), int(start + (j + 1) * step)))
        if segs:
            yield samples, segs
    if dropped:
        print(f"make_bundled_voice: {dropped} utterances spoken otherwise than phonemized, left out",
              file=sys.stderr)


def cut_units(aligned, period):
    """All examples of every symbol pair: (pair, samples, boundary within the unit)."""
    examples = collections.defaultdict(list)
    lead = int(0.04 * SAMPLE_RATE)
    for samples, segs in aligned:
        marks = glottal_marks(samples, period)

        def snap(pos):
            if len(marks):
                k = int(np.searchsorted(marks, pos))
                best = None
                for m in marks[max(0, k - 1):k + 1]:
                    if abs(int(m) - pos) <= period // 2 and (best is None or abs(m - pos) < abs(best - pos)):
                        best = int(m)
                if best is not None:
                    return best
            return pos

        n = len(samples)
        first, last = segs[0][1], segs[-1][2]
        points = [(SIL, max(0, first - lead), first)]
        points += [(s, snap((a + b) // 2), a) for s, a, b in segs]
        points.append((SIL, min(n, last + lead), last))
        for (s1, m1, _), (s2, m2, b2) in zip(points, points[1:]):
            if m2 - m1 < 16:
                continue
            boundary = min(max(b2 - m1, 0), m2 - m1)
            # The unit, and how the recording goes on after it, for the fade into the next.
            tail = np.zeros(OVERLAP, dtype=samples.dtype)
            more = samples[m2:m2 + OVERLAP]
            tail[:len(more)] = more
            examples[(s1, s2)].append((samples[m1:m2].copy(), boundary, tail))
    return examples


def pick_best(examples):
    """The example of each pair whose two halves are nearest the typical halves of that pair."""
    best = {}
    for pair in sorted(examples):
        ex = examples[pair]
        left = np.median([b for _, b, _ in ex])
        right = np.median([len(u) - b for u, b, _ in ex])
        scores = [abs(b - left) / (left + 1) + abs(len(u) - b - right) / (right + 1) for u, b, _ in ex]
        best[pair] = ex[int(np.argmin(scores))]
    return best


def rms_of(x):
    x = x.astype(np.float64)
    return float(np.sqrt((x * x).mean())) if len(x) else 0.0


def level_units(examples, best):
    """The chosen units brought to steadier levels, so that sentences of one text do not
    differ in loudness by the sounds they happen to use. espeak-ng speaks a sound louder or
    softer by where it falls in the recording, and its open vowels are louder than its close
    ones. Each vowel half of a unit is scaled to its vowel's typical level (the median over
    every example), moved part of the way towards the common level of the vowels of its
    stress class, so stressed vowels stay louder than unstressed ones; consonants keep their
    recorded level (levelling them too added clicks at matched level). The gain changes
    over 5 ms at the boundary between the two halves."""
    halves = collections.defaultdict(list)
    for (s1, s2), ex in examples.items():
        for u, b, _ in ex:
            if b >= 80:
                halves[s1].append(rms_of(u[:b]))
            if len(u) - b >= 80:
                halves[s2].append(rms_of(u[b:]))
    typical = {s: float(np.median(v)) for s, v in halves.items()}
    for stressed in (False, True):
        group = [s for s in typical if s != SIL and base_of(s)[:1] in VOWELS and s.startswith(PRIMARY) == stressed]
        if group:
            common = float(np.mean([np.log(typical[s]) for s in group]))
            for s in group:
                typical[s] = float(np.exp(np.log(typical[s]) - VOWEL_LEVELING * (np.log(typical[s]) - common)))

    def gain(symbol, half):
        if symbol == SIL or len(half) < 80 or symbol not in typical:
            return None
        if base_of(symbol) not in VOWELS:
            return 1.0
        level = rms_of(half)
        return float(np.clip(typical[symbol] / level, 0.5, 2.0)) if level > 0 else None

    leveled = {}
    ramp = int(0.005 * SAMPLE_RATE)
    for pair in sorted(best):
        u, b, tail = best[pair]
        g1, g2 = gain(pair[0], u[:b]), gain(pair[1], u[b:])
        g1 = g1 if g1 is not None else (g2 if g2 is not None else 1.0)
        g2 = g2 if g2 is not None else g1
        pos = np.arange(len(u) + len(tail), dtype=np.float64)
        t = np.clip((pos - (b - ramp / 2)) / ramp, 0.0, 1.0)
        g = g1 + (g2 - g1) * t
        whole = np.concatenate([u, tail]).astype(np.float64) * g
        whole = np.clip(np.round(whole), -32768, 32767).astype(np.int16)
        leveled[pair] = (whole[:len(u)], b, whole[len(u):])
    return leveled


# ---- The model -------------------------------------------------------------------------------

def epoch_of(unit, period):
    """Where the glottal pulses of a unit lie, as the offset of the first from its start: the
    loudest point of the pitch cycle, the unit folded onto one period (it starts on a cycle
    boundary, and espeak-ng spoke it on one pitch)."""
    x = unit.astype(np.float64)
    fold = np.zeros(period)
    for k in range(0, len(x), period):
        seg = x[k:k + period]
        fold[:len(seg)] += seg * seg
    ring = np.concatenate([fold[-15:], fold, fold[:15]])
    return int(np.argmax(np.convolve(ring, np.ones(31), mode="valid")))


def build_tables(best, phoneme_map, period):
    """Symbol numbering, id tables, the unit table and the pair table."""
    symbols = [SIL] + sorted({s for pair in best for s in pair} - {SIL})
    dense = {s: i for i, s in enumerate(symbols)}
    counts = collections.Counter(s for pair in best for s in pair)
    heard = collections.Counter(base_of(s) for pair in best for s in pair if s != SIL)
    # A sound with too few units recorded is spoken as its alias, or not at all.
    bases = sorted(b for b in heard if heard[b] >= 8)
    base_index = {b: i for i, b in enumerate(bases)}
    nb = len(bases)

    max_id = max(max(v) for v in phoneme_map.values())
    id_base = np.full(max_id + 2, -1, dtype=np.int64)
    id_mod = np.zeros(max_id + 2, dtype=np.int64)
    id_stress = np.zeros(max_id + 2, dtype=np.int64)
    for key, ids in phoneme_map.items():
        c = key
        if c == PRIMARY:
            id_stress[ids[0]] = 1
        elif c in MODIFIERS:
            id_mod[ids[0]] = MODIFIERS[c]
        elif c in base_index:
            id_base[ids[0]] = base_index[c]
        elif c in ALIASES and ALIASES[c] in base_index:
            id_base[ids[0]] = base_index[ALIASES[c]]

    # base + nb * modifier + nb * modifiers * stressed -> symbol; a combination never
    # recorded falls back to the unstressed one, then to its base.
    n_mod = 1 + max(MODIFIERS.values())
    combo = np.zeros(nb * n_mod * 2, dtype=np.int64)
    marks = [("", 0)] + sorted(MODIFIERS.items(), key=lambda kv: kv[1])
    for b, i in base_index.items():
        for mark, m in marks:
            for st, prefix in ((0, ""), (1, PRIMARY)):
                choices = [prefix + b + mark, b + mark] + [b + other for other, _ in marks]
                combo[i + nb * m + nb * n_mod * st] = next(dense[c] for c in choices if c in dense)

    # Unit table: a silence first (the unit of an empty text), then every unit followed by
    # the recording's next samples (which the fade into the next unit reads), then room for
    # the fade after the last.
    chunks = [np.zeros(int(0.05 * SAMPLE_RATE), dtype=np.int16)]
    offset = len(chunks[0])
    placed = {}
    epoch = {}
    for pair in sorted(best):
        u, boundary, tail = best[pair]
        placed[pair] = (offset, boundary, len(u))
        epoch[pair] = epoch_of(u, period)
        chunks.append(np.concatenate([u, tail]).astype(np.int16))
        offset += len(u) + len(tail)
    chunks.append(np.zeros(OVERLAP + 1, dtype=np.int16))
    table = np.concatenate(chunks)

    # Pair -> two segments of the table, with where the first glottal pulse of each lies
    # from its start. A recorded pair is one segment; any other pair is the first half of
    # the commonest unit starting with its first symbol followed by the second half of the
    # commonest unit ending with its second.
    ns = len(symbols)
    starts = collections.defaultdict(list)
    ends = collections.defaultdict(list)
    for pair in sorted(best):
        starts[pair[0]].append(pair)
        ends[pair[1]].append(pair)
    pair_seg = np.zeros((ns * ns, 4), dtype=np.int64)
    pair_epoch = np.zeros((ns * ns, 2), dtype=np.int64)
    # Where the second symbol of each pair begins, in samples from the start of its unit
    # (the durations output reads it): a made-up pair's first half ends there.
    pair_bound = np.zeros(ns * ns, dtype=np.int64)
    for a in symbols:
        for b in symbols:
            k = dense[a] * ns + dense[b]
            if (a, b) in placed:
                off, _, length = placed[(a, b)]
                pair_seg[k] = (off, length, 0, 0)
                pair_epoch[k] = (epoch[(a, b)], 0)
                pair_bound[k] = placed[(a, b)][1]
            elif a == SIL and b == SIL:
                pair_seg[k] = (0, len(chunks[0]), 0, 0)
            else:
                left = max(starts[a], key=lambda p: (counts[p[1]], p)) if starts[a] else None
                right = max(ends[b], key=lambda p: (counts[p[0]], p)) if ends[b] else None
                seg = [0, 0, 0, 0]
                if left:
                    off, boundary, _ = placed[left]
                    seg[0:2] = (off, boundary)
                    pair_epoch[k, 0] = epoch[left]
                if right:
                    off, boundary, length = placed[right]
                    seg[2:4] = (off + boundary, length - boundary)
                    pair_epoch[k, 1] = (epoch[right] - boundary) % period
                if seg[1] + seg[3] == 0:
                    seg = [0, int(0.01 * SAMPLE_RATE), 0, 0]
                pair_seg[k] = seg
                pair_bound[k] = seg[1]

    # What each symbol is: a vowel under primary stress carries an accent; a sound with
    # no voice keeps its own pitch (a raised pitch would repeat its noise into a buzz).
    sym_accent = np.array([s.startswith(PRIMARY) for s in symbols], dtype=np.float32)
    sym_voiced = np.array([s != SIL and base_of(s) not in VOICELESS for s in symbols], dtype=np.float32)
    id_punct = np.zeros(max_id + 2, dtype=np.int64)
    for c, kind in PUNCTUATION.items():
        if c in phoneme_map:
            id_punct[phoneme_map[c][0]] = kind
    tables = {"id_base": id_base, "id_mod": id_mod, "id_stress": id_stress, "id_punct": id_punct,
              "combo": combo, "units": table, "pair_seg": pair_seg, "pair_epoch": pair_epoch,
              "pair_bound": pair_bound,
              "sym_accent": sym_accent, "sym_voiced": sym_voiced}
    return symbols, tables, nb


def build_model(tables, nb, ns, period):
    P = period
    W = 2 * P
    # Rows of the overlap-add: a frame starts LEAD_ROWS rows before its mark's row at the
    # latest, and is laid into ROWS rows from a row fixed by its mark's block, starting up
    # to two rows into them.
    LEAD_ROWS = -(-P // BLOCK) + 1
    ROWS = -(-(W + (LEAD_ROWS * BLOCK - P) % BLOCK + BLOCK) // BLOCK)
    PAD_LEFT, PAD_RIGHT = W + 2 * BLOCK, W + ROWS * BLOCK
    rng = np.random.default_rng(20260101)
    jitter = np.clip(rng.standard_normal(4096), -2.5, 2.5).astype(np.float32)
    accent_var = np.clip(rng.standard_normal(4096), -2.5, 2.5).astype(np.float32)
    pitch_var = np.clip(rng.standard_normal(4096), -2.5, 2.5).astype(np.float32)
    cycle_var = np.clip(rng.standard_normal(4099), -2.5, 2.5).astype(np.float32)
    breath = rng.standard_normal(1 << 16).astype(np.float32)
    # A periodic Hann window two periods long: frames one period apart sum to one.
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(W) / W)).astype(np.float32)
    smooth = np.hanning(SMOOTH_BLOCKS + 2)[1:-1]
    smooth = (smooth / smooth.sum()).astype(np.float32)
    tune = np.array([TUNES[STATEMENT]] + [TUNES[k] for k in (STATEMENT, QUESTION, EXCLAMATION, CONTINUATION)],
                    dtype=np.float32)
    max_clip = len(tables["id_base"]) - 1

    nodes, inits = [], []

    def const(name, value):
        """An initializer; one holding the same tensor as an earlier one is that one."""
        tensor = numpy_helper.from_array(np.asarray(value), name)
        for t in inits:
            if (t.data_type, t.dims, t.raw_data) == (tensor.data_type, tensor.dims, tensor.raw_data):
                return t.name
        inits.append(tensor)
        return name

    def op(kind, inputs, outputs=None, **attrs):
        nonlocal counter
        counter += 1
        if outputs is None:
            outputs = [f"t{counter}"]
        nodes.append(helper.make_node(kind, inputs, outputs, name=f"n{counter}", **attrs))
        return outputs[0] if len(outputs) == 1 else outputs

    counter = 0
    i64 = lambda *v: np.array(v, dtype=np.int64)  # noqa: E731
    for name in ("id_base", "combo", "units", "sym_accent", "sym_voiced"):
        const(name, tables[name])
    # Per id, precomputed: whether it carries anything (a sound or a mark), and for the
    # ending's choice 8 for a punctuation id (0 for any other) and 8 plus its kind.
    const("id_keep", (tables["id_base"] >= 0) | (tables["id_mod"] > 0) | (tables["id_stress"] > 0))
    # A sound's symbol is base + nb * its modifier + nb * modifiers * stressed (build_tables).
    n_mod = 1 + max(MODIFIERS.values())
    const("id_mod_step", tables["id_mod"] * nb)
    const("id_stress_step", tables["id_stress"] * (nb * n_mod))
    is_punct = np.where(tables["id_punct"] > 0, 8, 0).astype(np.int64)
    const("id_punct8", is_punct)
    const("id_punct_tail", is_punct + tables["id_punct"])
    pair_seg = tables["pair_seg"]
    const("seg_start", np.ascontiguousarray(pair_seg[:, [0, 2]]))
    const("seg_len", np.ascontiguousarray(pair_seg[:, [1, 3]]))
    const("seg_epoch", tables["pair_epoch"].astype(np.float32))
    const("jitter", jitter)
    const("accent_var", accent_var)
    const("pitch_var", pitch_var)
    const("cycle_var", cycle_var)
    const("breath", breath)
    const("window", np.concatenate([np.zeros(2 * BLOCK), window, np.zeros(ROWS * BLOCK - W)]).astype(np.float32))
    const("smooth", smooth.reshape(1, 1, -1))
    const("tune", tune)
    fade = np.append(0.5 - 0.5 * np.cos(np.pi * np.arange(OVERLAP) / OVERLAP), 1.0).astype(np.float32)
    const("fade", fade)
    zero = const("zero", np.array(0, dtype=np.int64))
    one = const("one", np.array(1, dtype=np.int64))
    minus1 = const("minus1", i64(-1))
    zero1 = const("zero1", i64(0))
    one1 = const("one1", i64(1))
    big = const("big", i64(1 << 40))
    axis0 = const("axis0", np.array(0, dtype=np.int64))
    axis1 = const("axis1", i64(1))
    f = lambda name, v: const(name, np.array(v, dtype=np.float32))  # noqa: E731
    fzero, fone = f("fzero", 0.0), f("fone", 1.0)

    # Ids -> symbols.
    ids = op("Reshape", ["input", minus1])
    ids = op("Slice", [ids, zero1, "input_lengths"])
    ids = op("Clip", [ids, zero, const("id_hi", np.array(max_clip, dtype=np.int64))])
    # The tune is the last punctuation id's ((position + 1) * 8 + kind, the greatest wins),
    # or a statement's (0) when there is none.
    pos = op("Range", [zero, op("Squeeze", [op("Shape", [ids])]), one])
    marked = op("Add", [op("Mul", [pos, op("Gather", ["id_punct8", ids])]), op("Gather", ["id_punct_tail", ids])])
    last = op("ReduceMax", [op("Concat", [zero1, marked], axis=0)], keepdims=0)
    tune_of = op("Gather", ["tune", op("Mod", [last, const("eight", np.array(8, dtype=np.int64))])])
    start_st, fall_st, accent_st, last_accent_st, final_st = op(
        "Split", [tune_of, const("split_tune", i64(1, 1, 1, 1, 1))],
        ["start_st", "fall_st", "accent_st", "last_accent_st", "final_st"], axis=0)

    kept = op("Compress", [ids, op("Gather", ["id_keep", ids])], axis=0)
    base = op("Gather", ["id_base", kept])
    mod = op("Gather", ["id_mod_step", kept])
    stress = op("Gather", ["id_stress_step", kept])
    # A sound takes the length or syllabic mark after it and the stress mark before it.
    next_mod = op("Slice", [op("Concat", [mod, zero1], axis=0), one1, big])
    prev_stress = op("Slice", [op("Concat", [zero1, stress], axis=0), zero1, minus1])
    is_base = op("GreaterOrEqual", [base, zero])
    sym = op("Add", [op("Add", [base, next_mod]), prev_stress])
    sym = op("Compress", [sym, is_base], axis=0)
    sym = op("Gather", ["combo", sym])
    seq = op("Concat", [zero1, sym, zero1], axis=0)
    left = op("Slice", [seq, zero1, minus1])
    right = op("Slice", [seq, one1, big])
    pair = op("Add", [op("Mul", [left, const("ns", np.array(ns, dtype=np.int64))]), right])

    # Pairs -> the sample indices of their concatenated units.
    unit_segs = op("Gather", ["seg_len", pair])
    starts = op("Reshape", [op("Gather", ["seg_start", pair]), minus1])
    lens = op("Reshape", [unit_segs, minus1])
    unit_len = op("ReduceSum", [unit_segs, axis1], keepdims=0)
    nonempty = op("Greater", [lens, zero])
    starts = op("Compress", [starts, nonempty], axis=0)
    lens = op("Compress", [lens, nonempty], axis=0)
    first = op("CumSum", [lens, axis0], exclusive=1)
    total = op("ReduceSum", [lens, zero1], keepdims=1)
    # Three running counts over the samples, each stepping by one and set at the start of
    # every segment: where the sample is in the unit table, how far into its segment it is,
    # and where the segment before it ended (whose recording the fade-out reads on). One
    # scatter of the set points and one cumulative sum make all three, in 32 bits (the
    # unit table is far shorter than 2^31 samples): half the memory to fill and sum.
    ends = op("Add", [starts, lens])
    zero_j = op("Mul", [starts, zero])
    ended = op("Slice", [op("Concat", [zero1, ends], axis=0), zero1, minus1])
    at_start = op("Reshape", [op("Concat", [starts, zero_j, ended], axis=0), const("by_count", i64(3, -1))])
    # Where each count stood on the sample before a segment: the last of the segment
    # before (its value at the start plus its length less one), and 0 before the first.
    at_end = op("Add", [at_start, op("Unsqueeze", [lens, zero1])])
    before = op("Slice", [op("Concat", [const("one_col", np.ones((3, 1), dtype=np.int64)), at_end], axis=1),
                          zero1, minus1, one1])
    set_to = op("Add", [op("Sub", [at_start, before]), one1])
    three = const("three", i64(3))
    counts = op("ScatterElements", [
        op("ConstantOfShape", [op("Concat", [three, total], axis=0)],
           value=helper.make_tensor("ones", TensorProto.INT32, [1], [1])),
        op("Expand", [op("Unsqueeze", [first, zero1]), const("three_rows", i64(3, 1))]),
        op("Cast", [set_to], to=TensorProto.INT32)], axis=1)
    counts = op("CumSum", [counts, axis1])
    src, into, tail_src = op("Split", [counts, const("split3", i64(1, 1, 1))], ["src2", "into2", "tail2"], axis=0)
    src = op("Reshape", [src, minus1])
    into = op("Reshape", [into, minus1])
    near = op("Min", [into, const("overlap", np.array(OVERLAP, dtype=np.int32))])
    tail_src = op("Sub", [op("Reshape", [tail_src, minus1]), op("Sub", [into, near])])

    # The scales, made safe: a NaN becomes the voice's usual value, and each is held to a
    # range in which the voice still speaks (and its working memory stays bounded).
    # (The three at once: every node costs the session set-up more than the last.)
    safe = op("Where", [op("IsNaN", ["scales"]), const("usual", np.array([0.667, 1.0, 0.0], dtype=np.float32)),
                        "scales"])
    safe = op("Min", [op("Max", [safe, const("lowest", np.array([0.0, 0.1, 0.0], dtype=np.float32))]),
                      const("highest", np.array([4.0, 4.0, 4.0], dtype=np.float32))])
    noise_scale, length_scale, noise_w = op("Split", [safe, const("split_scales", i64(1, 1, 1))],
                                            ["noise_scale", "length_scale", "noise_w"], axis=0)

    # Each segment fades in over its first samples while the one before it fades out,
    # reading on in the recording past its end: no click where units meet.
    # GatherElements, not Gather: ONNX Runtime's Gather copies element by element through
    # a general block copy, which took half the time of a whole synthesis.
    head = op("Cast", [op("GatherElements", ["units", src], axis=0)], to=TensorProto.FLOAT)
    tail = op("Cast", [op("GatherElements", ["units", tail_src], axis=0)], to=TensorProto.FLOAT)
    fade_in = op("GatherElements", ["fade", near], axis=0)
    x = op("Mul", [op("Add", [tail, op("Mul", [fade_in, op("Sub", [head, tail])])]),
                   f("to_float", 0.7 / 32768)])

    # Per-unit pace: the length scale, jittered by the noise width.
    n_units = op("Shape", [unit_len])
    count_units = op("Squeeze", [n_units])
    unit_no = op("Range", [zero, count_units, one])
    jit = op("Gather", ["jitter", op("Mod", [unit_no, const("jmod", np.array(len(jitter), dtype=np.int64))])])
    rate = op("Mul", [length_scale, op("Exp", [op("Mul", [op("Mul", [jit, noise_w]), f("jit_depth", 0.12)])])])
    src_len = op("Cast", [unit_len], to=TensorProto.FLOAT)
    out_len = op("Mul", [src_len, rate])
    src_first = op("CumSum", [src_len, axis0], exclusive=1)
    out_first = op("CumSum", [out_len, axis0], exclusive=1)
    out_total = op("ReduceSum", [out_len, zero1], keepdims=1)
    out_count = op("Cast", [op("Floor", [out_total])], to=TensorProto.INT64)


    # The tune, as a value in semitones at the middle of every symbol (where one unit
    # ends and the next begins): a start that falls across the phrase, an accent on each
    # vowel under primary stress, the last accent as the ending chooses it, and the noise
    # scale's variation of each accent's height and of every symbol's pitch.
    tau = op("Concat", [out_first, out_total], axis=0)
    knots = op("Range", [zero, op("Add", [count_units, one]), one])
    accent = op("Gather", ["sym_accent", seq])
    voiced = op("Gather", ["sym_voiced", seq])
    first_mid = op("Gather", [tau, one])
    last_mid = op("Gather", [tau, op("Sub", [count_units, one])])
    span = op("Max", [op("Sub", [last_mid, first_mid]), fone])
    progress = op("Clip", [op("Div", [op("Sub", [tau, first_mid]), span]), fzero, fone])
    accents_so_far = op("CumSum", [accent, axis0])
    is_last = op("Mul", [accent, op("Cast", [op("Equal", [accents_so_far, op("ReduceSum", [accent, zero1],
                                                                              keepdims=1)])],
                                   to=TensorProto.FLOAT)])
    height = op("Add", [op("Mul", [accent_st, op("Sub", [fone, is_last])]), op("Mul", [last_accent_st, is_last])])
    var_at = op("Mod", [knots, const("vmod", np.array(len(accent_var), dtype=np.int64))])
    varied = op("Add", [fone, op("Mul", [op("Mul", [noise_scale, f("accent_depth", 0.3)]),
                                         op("Gather", ["accent_var", var_at])])])
    height = op("Mul", [op("Mul", [accent, height]), varied])
    wobble = op("Mul", [op("Mul", [noise_scale, f("pitch_depth", 0.4)]), op("Gather", ["pitch_var", var_at])])
    level = op("Add", [op("Sub", [start_st, op("Mul", [fall_st, progress])]), op("Add", [height, wobble])])

    # The ending moves the pitch from the last accent (or the last third of a second) to
    # just past the middle of the last sound: down for a statement, up for a question.
    last_accent = op("ReduceMax", [op("Where", [op("Greater", [is_last, fzero]), tau,
                                                op("Expand", [f("no_time", -1.0), op("Shape", [tau])])])],
                     keepdims=0)
    near_end = op("Max", [first_mid, op("Sub", [last_mid, op("Mul", [length_scale, f("end_span", 0.33 * SAMPLE_RATE)])])])
    turn = op("Where", [op("Less", [last_accent, fzero]), near_end, last_accent])
    end_mid = op("Add", [last_mid, op("Mul", [op("Sub", [op("Squeeze", [out_total]), last_mid]), f("end_at", 0.6)])])
    end_mid = op("Max", [end_mid, op("Add", [turn, fone])])

    # The contour every BLOCK samples: the knots joined by straight lines, the ending
    # added, smoothed over SMOOTH_BLOCKS, and brought back to the recorded pitch where
    # the voice is silent or voiceless.
    block = f("block", float(BLOCK))
    n_blocks = op("Add", [op("Cast", [op("Ceil", [op("Div", [out_total, block])])], to=TensorProto.INT64), one1])
    b = op("Range", [zero, op("Squeeze", [n_blocks]), one])
    t_block = op("Mul", [op("Cast", [b], to=TensorProto.FLOAT), block])
    t_mid = op("Add", [t_block, f("half_block", BLOCK / 2)])
    unit_block = op("Min", [op("Cast", [op("Ceil", [op("Div", [out_first, block])])], to=TensorProto.INT64),
                            op("Sub", [n_blocks, one1])])
    starts_here = op("ScatterElements", [
        op("ConstantOfShape", [n_blocks], value=helper.make_tensor("z2", TensorProto.INT64, [1], [0])),
        unit_block, op("Expand", [one1, n_units])], axis=0, reduction="add")
    ub = op("Max", [op("Sub", [op("CumSum", [starts_here, axis0]), one]), zero])
    frac = op("Clip", [op("Div", [op("Sub", [t_mid, op("Gather", [out_first, ub])]),
                                  op("Max", [op("Gather", [out_len, ub]), fone])]), fzero, fone])
    ub_next = op("Add", [ub, one])

    def along(values):
        a = op("Gather", [values, ub])
        return op("Add", [a, op("Mul", [op("Sub", [op("Gather", [values, ub_next]), a]), frac])])

    ending = op("Clip", [op("Div", [op("Sub", [t_mid, turn]), op("Sub", [end_mid, turn])]), fzero, fone])
    ending = op("Mul", [op("Mul", [ending, ending]), op("Sub", [f("three_f", 3.0), op("Add", [ending, ending])])])
    contour = op("Add", [along(level), op("Mul", [final_st, ending])])
    half = SMOOTH_BLOCKS // 2
    padded = op("Pad", [contour, const("smooth_pad", i64(half, half))], mode="edge")
    contour = op("Conv", [op("Reshape", [padded, const("as_signal", i64(1, 1, -1))]), "smooth"])
    contour = op("Mul", [op("Reshape", [contour, minus1]), along(voiced)])
    # The noise scale also shakes the length of every period a little, as no voice
    # repeats a period exactly.
    shake = op("Gather", ["cycle_var", op("Mod", [b, const("cmod", np.array(len(cycle_var), dtype=np.int64))])])
    shake = op("Mul", [op("Mul", [shake, noise_scale]), f("cycle_depth", CYCLE_DEPTH)])
    ratio = op("Exp", [op("Add", [op("Mul", [contour, f("per_semitone", np.log(2.0) / 12)]), shake])])


    # Pitch marks of the output: where its phase passes a whole cycle. The phase follows
    # the pulses of the recording, so that at the recorded pitch every pulse is put back
    # where it was (and a voiceless sound is copied as it is), and runs ahead or behind
    # by the contour's pitch against the pace. (Easing the jump of the pulses where one
    # segment meets the next over a few periods instead shifted the noise of voiceless
    # sounds against itself: 4 dB from the recording at its own pitch, against 14 dB.)
    seg_epochs = op("Compress", [op("Reshape", [op("Gather", ["seg_epoch", pair]), minus1]), nonempty], axis=0)
    Pf = f("Pf", float(P))
    pulse_phase = op("Neg", [op("Div", [op("Add", [op("Cast", [first], to=TensorProto.FLOAT), seg_epochs]), Pf])])
    step_in = op("Sub", [pulse_phase, op("Slice", [op("Pad", [pulse_phase, const("first_again", i64(1, 0))],
                                                      mode="edge"), zero1, minus1])])
    step_in = op("Sub", [step_in, op("Round", [step_in])])
    first_phase = op("Gather", [pulse_phase, zero1])
    offset = op("Add", [op("Sub", [first_phase, op("Round", [first_phase])]), op("CumSum", [step_in, axis0])])
    rate_b = op("Gather", [rate, ub])
    s_block = op("Add", [op("Gather", [src_first, ub]), op("Div", [op("Sub", [t_block, op("Gather", [out_first, ub])]),
                                                                   rate_b])])
    # The segment of each block's moment in the source: the segments of the units before
    # its unit, and one more if the moment lies in the second of two segments of its own.
    # (Comparing every block with every segment start cost memory that grew with the
    # square of the text.)
    seg_used = op("Cast", [op("Greater", [unit_segs, zero])], to=TensorProto.INT64)
    segs_before = op("CumSum", [op("ReduceSum", [seg_used, axis1], keepdims=0), axis0], exclusive=1)
    block_segs = op("Cast", [op("Gather", [unit_segs, ub])], to=TensorProto.FLOAT)
    block_first = op("Gather", [block_segs, zero], axis=1)
    both = op("Mul", [block_first, op("Gather", [block_segs, one], axis=1)])
    into_block = op("Sub", [s_block, op("Gather", [src_first, ub])])
    second = op("And", [op("Greater", [both, fzero]), op("GreaterOrEqual", [into_block, block_first])])
    seg_of_block = op("Add", [op("Gather", [segs_before, ub]), op("Cast", [second], to=TensorProto.INT64)])
    offset = op("Gather", [offset, op("Min", [seg_of_block, op("Sub", [op("Squeeze", [op("Shape", [first])]),
                                                                       one])])])
    ahead = op("Mul", [op("Sub", [ratio, op("Reciprocal", [rate_b])]), f("cycles_per_block", BLOCK / P)])
    phase = op("Add", [op("Add", [op("Div", [s_block, Pf]), offset]), op("CumSum", [ahead, axis0], exclusive=1)])
    phase_start = op("Slice", [phase, zero1, minus1])
    phase_end = op("Slice", [phase, one1, big])
    cycle = op("Floor", [phase_end])
    passes = op("Greater", [cycle, op("Floor", [phase_start])])
    mark = op("Add", [op("Slice", [t_block, zero1, minus1]),
                      op("Mul", [op("Div", [op("Sub", [cycle, phase_start]), op("Sub", [phase_end, phase_start])]),
                                 block])])
    mark = op("Compress", [mark, passes], ["marks"], axis=0)
    mark_block = op("Compress", [op("Slice", [b, zero1, minus1]), passes], axis=0)
    mark_unit = op("Compress", [op("Slice", [ub, zero1, minus1]), passes], axis=0)

    # Each mark takes the recorded pulse nearest the place its moment of the output maps
    # to in its unit: pulses lie one recorded period apart from the first of each segment.
    into_unit = op("Div", [op("Sub", [mark, op("Gather", [out_first, mark_unit])]), op("Gather", [rate, mark_unit])])
    into_unit = op("Min", [op("Max", [into_unit, fzero]), op("Gather", [src_len, mark_unit])])
    mark_pair = op("Gather", [pair, mark_unit])
    seg_lens = op("Cast", [op("Gather", ["seg_len", mark_pair])], to=TensorProto.FLOAT)
    epochs = op("Gather", ["seg_epoch", mark_pair])
    first_len = op("Gather", [seg_lens, zero], axis=1)
    in_second = op("GreaterOrEqual", [into_unit, first_len])
    seg_from = op("Where", [in_second, first_len, fzero])
    epoch = op("Where", [in_second, op("Gather", [epochs, one], axis=1), op("Gather", [epochs, zero], axis=1)])
    pulse = op("Add", [epoch, op("Mul", [Pf, op("Round", [op("Div", [op("Sub", [op("Sub", [into_unit, seg_from]),
                                                                                  epoch]), Pf])])])])
    centre = op("Add", [op("Add", [op("Gather", [src_first, mark_unit]), seg_from]), pulse])
    centre = op("Cast", [op("Round", [centre])], to=TensorProto.INT64)
    # Overlap-add in rows of BLOCK samples: each frame is laid into ROWS whole rows from
    # a row set by its mark's block (so no two frames start in the same row), shifted by
    # where it starts within them (the window is zero around the frame), and added a row
    # of BLOCK samples at a time (adding sample by sample cost a quarter of the whole
    # synthesis). The k-th rows of all frames are added in one scatter, from the last k to
    # the first: within one scatter no row comes twice, so ONNX Runtime's threads never
    # add into the same samples at once (which changed the sum from run to run), and every
    # sample still takes its frames in their order.
    at = op("Cast", [op("Round", [mark])], to=TensorProto.INT64)
    frame_from = op("Add", [at, const("lead_in", i64(LEAD_ROWS * BLOCK - P))])
    block_i = const("block_i", i64(BLOCK))
    row = op("Add", [mark_block, const("first_row", i64((LEAD_ROWS * BLOCK - P) // BLOCK))])
    shift = op("Sub", [frame_from, op("Mul", [row, block_i])])
    # The source is padded with silence so that a frame centred up to a period beyond
    # either end, and the rows around it, still lie inside it.
    centre = op("Min", [op("Max", [centre, const("minusP", i64(-P))]), op("Add", [total, const("Pi", i64(P))])], ["centres"])
    xpad = op("Pad", [x, const("xpad", i64(PAD_LEFT, PAD_RIGHT))], mode="constant")
    # Indices in 32 bits, laid out row of the frame by frame by sample: the two gathers
    # read a frame's rows through arrays of their size.
    i32 = lambda v: op("Cast", [v], to=TensorProto.INT32)  # noqa: E731
    by_frame = const("by_frame", i64(1, -1, 1))
    j = const("row_span", np.arange(2 * BLOCK, (ROWS + 2) * BLOCK, dtype=np.int32).reshape(ROWS, 1, BLOCK))
    at_window = op("Sub", [j, op("Reshape", [i32(shift), by_frame])])  # the window's place at each sample of the rows
    idx = op("Add", [op("Reshape", [i32(op("Add", [centre, const("src_from", i64(PAD_LEFT - P - 2 * BLOCK))])),
                                    by_frame]), at_window])
    frames = op("GatherElements", [xpad, op("Reshape", [idx, minus1])], axis=0)
    weight = op("GatherElements", ["window", op("Reshape", [at_window, minus1])], axis=0)
    frames = op("Reshape", [op("Mul", [frames, weight]), const("by_row", i64(ROWS, -1, BLOCK))])
    rows = op("Add", [op("Reshape", [row, by_frame]), const("rows", np.arange(ROWS, dtype=np.int64).reshape(-1, 1, 1))])
    ones_rows = const("one_each", i64(*([1] * ROWS)))
    frame_rows = op("Split", [frames, ones_rows], [f"frame_row{k}" for k in range(ROWS)], axis=0)
    row_at = op("Split", [rows, ones_rows], [f"row_at{k}" for k in range(ROWS)], axis=0)
    room = op("Add", [n_blocks, const("room_rows", i64(ROWS + LEAD_ROWS + 2))])
    y = op("ConstantOfShape", [op("Concat", [room, const("row_len", i64(BLOCK))], axis=0)],
           value=helper.make_tensor("zf", TensorProto.FLOAT, [1], [0.0]))
    for k in reversed(range(ROWS)):
        y = op("ScatterND", [y, row_at[k], frame_rows[k]], reduction="add")
    y = op("Slice", [op("Reshape", [y, minus1]), const("out_from", i64(LEAD_ROWS * BLOCK)),
                     op("Add", [out_count, const("out_to", i64(LEAD_ROWS * BLOCK))])])
    # A breath far below the voice, riding on it: the faint noise of air that every
    # voice carries between its harmonics.
    tiles = op("Add", [op("Div", [out_count, const("ntile", i64(len(breath)))]), one1])
    air = op("Mul", [op("Slice", [op("Tile", ["breath", tiles]), zero1, out_count]),
                     op("Mul", [noise_scale, f("breath_depth", BREATH_DEPTH)])])
    y = op("Mul", [y, op("Add", [fone, air])])
    # The last unit fades out over FINAL_FADE samples, down to silence at the last sample,
    # so that a piece never ends mid-sound with a click.
    left_count = op("Sub", [op("Sub", [out_count, one1]), op("Range", [zero, op("Squeeze", [out_count]), one])])
    fade_out = op("Min", [op("Div", [op("Cast", [left_count], to=TensorProto.FLOAT), f("final_fade", FINAL_FADE)]),
                          fone])
    half_cos = op("Mul", [f("half", 0.5), op("Cos", [op("Mul", [fade_out, f("pi", np.pi)])])])
    fade_out = op("Sub", [f("half", 0.5), half_cos])
    y = op("Mul", [y, fade_out])
    op("Reshape", [y, const("shape_out", i64(1, 1, -1))], ["output"])

    # Each id's duration in frames of one sample, for word and phoneme timings: a sound
    # lasts from where it begins in its unit (pair_bound, at the unit's pace) to where the
    # next begins; the silence before the first sound counts for the first id and what
    # follows the last for the last id; pads, marks, spaces and punctuation last 0. The
    # durations add up to the output's length. (Added after the audio: it reads the
    # audio's values and changes none of them.)
    bound = op("Cast", [op("Gather", [const("pair_bound", tables["pair_bound"]), pair])], to=TensorProto.FLOAT)
    edges = op("Cast", [op("Floor", [op("Add", [out_first, op("Mul", [bound, rate])])])], to=TensorProto.INT64)
    edges = op("Concat", [zero1, op("Min", [edges, out_count]), out_count], axis=0)
    spans = op("Sub", [op("Slice", [edges, one1, big]), op("Slice", [edges, zero1, minus1])])
    sound_at = op("Compress", [op("Compress", [pos, op("Gather", ["id_keep", ids])], axis=0), is_base], axis=0)
    n_ids = op("Shape", [ids])
    last_id = op("Max", [op("Sub", [n_ids, one1]), zero1])
    durations = op("ScatterElements", [
        op("ConstantOfShape", [op("Add", [n_ids, one1])], value=helper.make_tensor("zd", TensorProto.INT64, [1], [0])),
        op("Concat", [zero1, sound_at, last_id], axis=0), spans], axis=0, reduction="add")
    op("Reshape", [op("Slice", [durations, zero1, n_ids]), const("shape_durations", i64(1, -1))], ["durations"])

    graph = helper.make_graph(
        nodes, "velto_diphone_voice",
        [helper.make_tensor_value_info("input", TensorProto.INT64, [1, "N"]),
         helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "T"]),
         helper.make_tensor_value_info("durations", TensorProto.INT64, [1, "L"])],
        inits)
    declare_shapes(graph)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="velto make_bundled_voice")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


# ---- Declared shapes -------------------------------------------------------------------------
#
# Most lengths in the graph are decided by the text, and ONNX Runtime's allocation planner
# compares every new value with every value freed so far whose buffer it might take over:
# with no shape it can compare, nothing is taken over and the set-up grows with the square
# of the graph (a third of the whole load). Declaring each value's shape in terms of the
# lengths it shares with others (the samples, the units, the blocks, the pitch marks) lets
# the planner hand a freed buffer to the next value of the same length, which also spares
# the run fresh memory. A length is named only where the graph makes it equal by
# construction; a value whose length cannot be followed is left undeclared.

class _Lengths:
    """Lengths as sums of a constant and named lengths, so that concatenations and pads
    add up exactly: a length is (constant, sorted names)."""

    def __init__(self):
        self.names = {}

    def named(self, key):
        """The length of whatever `key` describes: the same key always gives the same name."""
        if key not in self.names:
            self.names[key] = f"len{len(self.names)}"
        return (0, (self.names[key],))


def _plus(*dims):
    return (sum(d[0] for d in dims), tuple(sorted(n for d in dims for n in d[1])))


def _times(dim, k):
    return (dim[0] * k, tuple(sorted(dim[1] * k)))


def _exact(value):
    return (int(value), ())


def _written(dim):
    """A length as value_info holds it: a number, or its sum of names (the same sum, the same text)."""
    if not dim[1]:
        return dim[0]
    terms = [n if k == 1 else f"{k}*{n}" for n, k in sorted(collections.Counter(dim[1]).items())]
    return "+".join(terms) + (f"{dim[0]:+d}" if dim[0] else "")


def _broadcast(shapes):
    if any(s is None for s in shapes):
        return None
    rank = max(len(s) for s in shapes)
    out = []
    for i in range(rank):
        dims = {s[i - rank + len(s)] for s in shapes if i - rank + len(s) >= 0} - {_exact(1)}
        if len(dims) > 1:
            return None
        out.append(dims.pop() if dims else _exact(1))
    return tuple(out)


def _numel(shape, lengths, key):
    named = [d for d in shape if d[1]]
    scale = int(np.prod([d[0] for d in shape if not d[1]]))
    if not named:
        return _exact(scale)
    if len(named) == 1:
        return _times(named[0], scale)
    return lengths.named(("numel", tuple(shape), key))


def declare_shapes(graph):
    """Declares the shape of every value of the (flat) graph that can be followed from its
    inputs, in value_info."""
    lengths = _Lengths()
    shape, content, consts = {}, {}, {}
    for t in graph.initializer:
        a = numpy_helper.to_array(t)
        consts[t.name] = a
        shape[t.name] = tuple(_exact(d) for d in a.shape)
        if a.dtype == np.int64 and a.ndim <= 1:
            content[t.name] = [_exact(v) for v in a.reshape(-1)]
    for vi in graph.input:
        shape[vi.name] = tuple(_exact(d.dim_value) if d.HasField("dim_value") else lengths.named(("input", d.dim_param))
                               for d in vi.type.tensor_type.shape.dim)

    def const_ints(name):
        return [int(v) for v in consts[name].reshape(-1)] if name in consts else None

    def value_of(name):
        """What a small integer value holds, as lengths: its own name stands for a one-element value."""
        if name in content:
            return content[name]
        s = shape.get(name)
        if s is not None and all(d == _exact(1) for d in s):
            return [lengths.named(("value", name))]
        return None

    elementwise = {"Add", "Sub", "Mul", "Div", "Min", "Max", "Mod", "Greater", "Less", "Equal", "GreaterOrEqual",
                   "And", "Or", "Where"}
    same_as_first = {"Identity", "Cast", "Neg", "Exp", "Cos", "Floor", "Ceil", "Round", "Reciprocal", "IsNaN", "CumSum",
                     "Clip", "ScatterElements", "ScatterND"}
    for node in graph.node:
        ins, out = list(node.input), node.output[0]
        attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        shapes = [shape.get(i) for i in ins]
        kind = node.op_type
        result = None
        if kind in same_as_first:
            result = shapes[0]
            if kind in ("Identity", "Cast") and ins[0] in content:
                content[out] = content[ins[0]]
        elif kind in elementwise:
            result = _broadcast(shapes)
            parts = [value_of(i) for i in ins]
            if kind == "Add" and all(p is not None and len(p) == 1 for p in parts):
                content[out] = [_plus(parts[0][0], parts[1][0])]
            elif kind == "Mul" and all(p is not None and len(p) == 1 for p in parts):
                exact = [p[0] for p in parts if not p[0][1]]
                if exact:
                    other = parts[1][0] if parts[0][0] is exact[0] else parts[0][0]
                    content[out] = [_times(other, exact[0][0])]
        elif kind == "Shape":
            result = (_exact(len(shapes[0])),) if shapes[0] is not None else None
            if shapes[0] is not None:
                content[out] = list(shapes[0])
        elif kind in ("Squeeze", "Unsqueeze"):
            axes = const_ints(ins[1]) if len(ins) > 1 else None
            if shapes[0] is not None:
                dims = list(shapes[0])
                if kind == "Unsqueeze" and axes is not None:
                    for ax in sorted(a % (len(dims) + len(axes)) for a in axes):
                        dims.insert(ax, _exact(1))
                    result = tuple(dims)
                elif kind == "Squeeze" and axes is None and all(not d[1] for d in dims if d != _exact(1)):
                    result = tuple(d for d in dims if d != _exact(1))
                elif kind == "Squeeze" and axes is not None:
                    drop = {a % len(dims) for a in axes}
                    result = tuple(d for k, d in enumerate(dims) if k not in drop)
            if ins[0] in content:
                content[out] = content[ins[0]]
        elif kind == "Gather":
            axis = attrs.get("axis", 0)
            if shapes[0] is not None and shapes[1] is not None:
                result = shapes[0][:axis] + shapes[1] + shapes[0][axis + 1:]
                index = const_ints(ins[1])
                data = content.get(ins[0])
                if data is not None and index is not None and len(index) == 1 and not shapes[1]:
                    content[out] = [data[index[0]]]
        elif kind == "GatherElements":
            result = shapes[1]
        elif kind == "Compress":
            axis = attrs.get("axis")
            if shapes[0] is not None and axis is not None:
                dims = list(shapes[0])
                dims[axis] = lengths.named(("true in", ins[1]))
                result = tuple(dims)
        elif kind == "Slice":
            starts, ends = const_ints(ins[1]), ins[2]
            axes = const_ints(ins[3]) if len(ins) > 3 else [0]
            if shapes[0] is not None and starts is not None and axes is not None and len(axes) == 1:
                dims = list(shapes[0])
                d, start, end = dims[axes[0]], starts[0], const_ints(ends)
                if end is not None and not d[1]:
                    dims[axes[0]] = _exact(len(range(d[0])[start:end[0]]))
                elif end is not None and ((start >= 0 and end[0] >= 1 << 31) or (start == 0 and end[0] < 0)):
                    # All but the first `start` or the last `-end`: the same length either way,
                    # and known when the length has at least that many to spare.
                    drop = start if start > 0 else -end[0]
                    dims[axes[0]] = _plus(d, _exact(-drop)) if d[0] >= drop else lengths.named(("drop", d, drop))
                else:
                    dims[axes[0]] = lengths.named(("slice", d, start, tuple(end) if end else value_of(ends)
                                                   and tuple(value_of(ends)) or ends))
                result = tuple(dims)
        elif kind == "Concat":
            axis = attrs["axis"]
            if all(s is not None for s in shapes) and len({len(s) for s in shapes}) == 1:
                dims = list(shapes[0])
                dims[axis] = _plus(*(s[axis] for s in shapes))
                rest = {tuple(s[:axis] + s[axis + 1:]) for s in shapes}
                result = tuple(dims) if len(rest) == 1 else None
            parts = [value_of(i) for i in ins]
            if all(p is not None for p in parts):
                content[out] = [d for p in parts for d in p]
        elif kind == "Reshape":
            target = const_ints(ins[1])
            if shapes[0] is not None and target is not None:
                fixed = [t for t in target if t != -1]
                if -1 not in target:
                    result = tuple(_exact(t) for t in target)
                else:
                    whole = _numel(shapes[0], lengths, ins[0])
                    per = int(np.prod(fixed))
                    left = (whole[0] // per, tuple(sorted(whole[1][::per])))
                    if whole[0] % per or _times(left, per) != whole:
                        left = lengths.named(("reshape", whole, per))
                    result = tuple(_exact(t) if t != -1 else left for t in target)
        elif kind in ("Expand", "ConstantOfShape"):
            dims = value_of(ins[-1])
            if dims is not None:
                result = tuple(dims) if kind == "ConstantOfShape" else _broadcast([shapes[0], tuple(dims)])
        elif kind == "Range":
            start, limit, delta = (value_of(i) for i in ins)
            if start == [_exact(0)] and delta == [_exact(1)] and limit is not None:
                result = (limit[0],)
            else:
                result = (lengths.named(("range", tuple(ins))),)
        elif kind in ("ReduceSum", "ReduceMax"):
            axes = const_ints(ins[1]) if len(ins) > 1 else attrs.get("axes")
            keep = attrs.get("keepdims", 1)
            if shapes[0] is not None:
                rank = len(shapes[0])
                drop = set(range(rank)) if axes is None else {a % rank for a in axes}
                result = tuple(_exact(1) if k in drop else d for k, d in enumerate(shapes[0]) if keep or k not in drop)
        elif kind == "Split":
            sizes, axis = const_ints(ins[1]), attrs.get("axis", 0)
            if shapes[0] is not None and sizes is not None:
                for name, size in zip(node.output, sizes):
                    dims = list(shapes[0])
                    dims[axis] = _exact(size)
                    shape[name] = tuple(dims)
                continue
        elif kind == "Pad":
            pads = const_ints(ins[1])
            if shapes[0] is not None and pads is not None:
                rank = len(shapes[0])
                result = tuple(_plus(d, _exact(pads[k] + pads[k + rank])) for k, d in enumerate(shapes[0]))
        elif kind == "Conv":
            # Stride one, no padding: each dimension shortened by the kernel less one.
            if shapes[0] is not None and shapes[1] is not None and not attrs:
                spatial = [_plus(d, _exact(1 - k[0])) for d, k in zip(shapes[0][2:], shapes[1][2:])]
                result = (shapes[0][0], shapes[1][0], *spatial)
        elif kind == "Tile":
            result = (lengths.named(("tile", tuple(ins))),) if shapes[0] is not None and len(shapes[0]) == 1 else None
        if result is not None:
            shape[out] = result

    types = {vi.name: vi.type.tensor_type.elem_type
             for vi in onnx.shape_inference.infer_shapes(helper.make_model(graph)).graph.value_info}
    del graph.value_info[:]
    for node in graph.node:
        for name in node.output:
            dims = shape.get(name)
            if dims is None or not types.get(name) or name in {o.name for o in graph.output}:
                continue
            graph.value_info.append(helper.make_tensor_value_info(name, types[name], [_written(d) for d in dims]))


def config_text(config):
    """The configuration as JSON, one phoneme per line."""
    lines = []
    for key, value in config.items():
        if key == "phoneme_id_map":
            entries = [f"    {json.dumps(k, ensure_ascii=False)}: {json.dumps(v)}" for k, v in value.items()]
            lines.append(f'  "{key}": {{\n' + ",\n".join(entries) + "\n  }")
        else:
            lines.append(f'  "{key}": {json.dumps(value, ensure_ascii=False)}')
    return "{\n" + ",\n".join(lines) + "\n}\n"


def move_out_of_the_graph(model, name, location):
    """Moves one initializer's bytes into a file beside the model (ONNX external
    data) and returns them. ONNX Runtime maps such a file into memory instead
    of reading, parsing and copying it as part of the model: the unit table
    is most of the voice, and loading it was about a third of a load. The
    file begins with the tensor, so the mapping starts on a page boundary."""
    tensor = next(t for t in model.graph.initializer if t.name == name)
    data = tensor.raw_data
    tensor.ClearField("raw_data")
    tensor.data_location = onnx.TensorProto.EXTERNAL
    for key, value in (("location", location), ("offset", "0"), ("length", str(len(data)))):
        entry = tensor.external_data.add()
        entry.key, entry.value = key, value
    return data


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--recorder", required=True, help="the espeak_record program")
    ap.add_argument("--words", required=True, help="word list, one word a line")
    ap.add_argument("--out", required=True, help="model path; the unit table (+.data) and the configuration (+.json) go beside it")
    ap.add_argument("--max-words", type=int, default=2600)
    ap.add_argument("--per-pair", type=int, default=3)
    ap.add_argument("--pitch", type=int, default=50)
    args = ap.parse_args()

    phonemize = Phonemizer()
    with open(args.words, encoding="utf-8", errors="replace") as f:
        words = sorted({w.strip() for w in f if w.strip().isascii() and w.strip().isalpha()
                        and w.strip().islower()})

    # Every code point espeak-ng emits for the word list gets an id.
    seen = set()
    for w in words:
        seen.update(phonemize(w))
    seen.update(phonemize(EXTRA_TEXT))
    chosen, seqs = choose_words(words, phonemize, args.per_pair, args.max_words)
    utterances = arrange_utterances(chosen, seqs, 8)

    with tempfile.TemporaryDirectory() as tmp:
        text_path = os.path.join(tmp, "utterances.txt")
        with open(text_path, "w", encoding="utf-8") as f:
            f.write("\n".join(utterances) + "\n")
        raw, events = os.path.join(tmp, "audio.raw"), os.path.join(tmp, "events.txt")
        subprocess.run([args.recorder, text_path, raw, events, str(args.pitch), "0"], check=True)
        recording = read_recording(raw, events)
    for _, phones, _ in recording:
        for _, name in phones:
            seen.update(name)

    period = period_of(np.concatenate([s for _, _, s in recording]))
    examples = cut_units(align(recording, period), period)
    best = level_units(examples, pick_best(examples))

    framing = {"_": 0, "^": 1, "$": 2, " ": 3}
    # The closing punctuation of a piece has an id too: it chooses the tune.
    others = sorted((seen | set(PUNCTUATION)) - set(framing), key=ord)
    phoneme_map = {c: [i] for c, i in framing.items()}
    for i, c in enumerate(others):
        phoneme_map[c] = [len(framing) + i]

    symbols, tables, nb = build_tables(best, phoneme_map, period)
    model = build_model(tables, nb, len(symbols), period)

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    units = move_out_of_the_graph(model, "units", os.path.basename(args.out) + ".data")
    with open(args.out + ".data.tmp", "wb") as f:
        f.write(units)
    os.replace(args.out + ".data.tmp", args.out + ".data")
    tmp_model = args.out + ".tmp"
    onnx.save(model, tmp_model)
    os.replace(tmp_model, args.out)
    config = {
        "audio": {"sample_rate": SAMPLE_RATE},
        "espeak": {"voice": "en-us"},
        "inference": {"noise_scale": 0.667, "length_scale": 1.0, "noise_w": 0.0},
        "num_symbols": len(phoneme_map),
        "phoneme_id_map": phoneme_map,
        "velto_voice": {
            "kind": "diphone",
            "units": len(best),
            "symbols": len(symbols),
            "pitch_period": period,
            "words_recorded": len(chosen),
        },
    }
    with open(args.out + ".json.tmp", "w", encoding="utf-8") as f:
        f.write(config_text(config))
    os.replace(args.out + ".json.tmp", args.out + ".json")
    print(f"make_bundled_voice: {len(best)} units over {len(symbols)} symbols from {len(chosen)} words, "
          f"{len(tables['units']) / SAMPLE_RATE:.1f} s of sound, {os.path.getsize(args.out) // 1024} KiB of graph "
          f"and {len(units) // 1024} KiB of units")


if __name__ == "__main__":
    main()
