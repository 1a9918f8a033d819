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
   looks up the unit of each adjacent pair, joins them with a 4 ms fade (each
   unit carries the samples that followed it in the recording), and stretches
   each unit by the length scale with a pitch-keeping overlap-add of windowed
   frames one pitch period apart. The noise width jitters the duration of each
   unit, the noise scale mixes breath noise into the voice, both from fixed
   tables so that a text always gives the same samples.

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
OVERLAP = 96  # samples over which a unit fades into the next (4.4 ms)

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


# ---- The model -------------------------------------------------------------------------------

def build_tables(best, phoneme_map):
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
    for pair in sorted(best):
        u, boundary, tail = best[pair]
        placed[pair] = (offset, boundary, len(u))
        chunks.append(np.concatenate([u, tail]).astype(np.int16))
        offset += len(u) + len(tail)
    chunks.append(np.zeros(OVERLAP + 1, dtype=np.int16))
    table = np.concatenate(chunks)

    # Pair -> two segments of the table. A recorded pair is one segment; any other pair is
    # the first half of the commonest unit starting with its first symbol followed by the
    # second half of the commonest unit ending with its second.
    ns = len(symbols)
    starts = collections.defaultdict(list)
    ends = collections.defaultdict(list)
    for pair in sorted(best):
        starts[pair[0]].append(pair)
        ends[pair[1]].append(pair)
    pair_seg = np.zeros((ns * ns, 4), dtype=np.int64)
    for a in symbols:
        for b in symbols:
            k = dense[a] * ns + dense[b]
            if (a, b) in placed:
                off, _, length = placed[(a, b)]
                pair_seg[k] = (off, length, 0, 0)
            elif a == SIL and b == SIL:
                pair_seg[k] = (0, len(chunks[0]), 0, 0)
            else:
                left = max(starts[a], key=lambda p: (counts[p[1]], p)) if starts[a] else None
                right = max(ends[b], key=lambda p: (counts[p[0]], p)) if ends[b] else None
                seg = [0, 0, 0, 0]
                if left:
                    off, boundary, _ = placed[left]
                    seg[0:2] = (off, boundary)
                if right:
                    off, boundary, length = placed[right]
                    seg[2:4] = (off + boundary, length - boundary)
                if seg[1] + seg[3] == 0:
                    seg = [0, int(0.01 * SAMPLE_RATE), 0, 0]
                pair_seg[k] = seg
    return symbols, id_base, id_mod, id_stress, combo, table, pair_seg, nb


def build_model(id_base, id_mod, id_stress, combo, table, pair_seg, nb, ns, period):
    P = period
    W = 2 * P
    rng = np.random.default_rng(20260101)
    noise = rng.standard_normal(1 << 16).astype(np.float32)
    jitter = np.clip(rng.standard_normal(4096), -2.5, 2.5).astype(np.float32)
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(W) / W)).astype(np.float32)
    max_clip = len(id_base) - 1

    nodes, inits = [], []
    sink = [nodes]  # where op() puts its node: the graph, or a branch being built

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def op(kind, inputs, outputs=None, **attrs):
        nonlocal counter
        counter += 1
        if outputs is None:
            outputs = [f"t{counter}"]
        sink[-1].append(helper.make_node(kind, inputs, outputs, name=f"n{counter}", **attrs))
        return outputs[0] if len(outputs) == 1 else outputs

    counter = 0
    i64 = lambda *v: np.array(v, dtype=np.int64)  # noqa: E731
    f32 = lambda *v: np.array(v, dtype=np.float32)  # noqa: E731
    const("id_base", id_base)
    const("id_mod", id_mod)
    const("id_stress", id_stress)
    const("combo", combo)
    const("units", table)
    const("seg_start", np.ascontiguousarray(pair_seg[:, [0, 2]]))
    const("seg_len", np.ascontiguousarray(pair_seg[:, [1, 3]]))
    const("noise", noise)
    const("jitter", jitter)
    const("window", window.reshape(1, 2, P))
    fade = np.append(0.5 - 0.5 * np.cos(np.pi * np.arange(OVERLAP) / OVERLAP), 1.0).astype(np.float32)
    const("fade", fade)

    # Ids -> symbols.
    ids = op("Reshape", ["input", const("flat", i64(-1))])
    ids = op("Slice", [ids, const("zero1", i64(0)), "input_lengths"])
    ids = op("Clip", [ids, const("id_lo", np.array(0, dtype=np.int64)),
                      const("id_hi", np.array(max_clip, dtype=np.int64))])
    base = op("Gather", ["id_base", ids])
    mod = op("Gather", ["id_mod", ids])
    stress = op("Gather", ["id_stress", ids])
    zero = const("zero", np.array(0, dtype=np.int64))
    is_base = op("GreaterOrEqual", [base, zero])
    keep = op("Or", [op("Or", [is_base, op("Greater", [mod, zero])]), op("Greater", [stress, zero])])
    base = op("Compress", [base, keep], axis=0)
    mod = op("Compress", [mod, keep], axis=0)
    stress = op("Compress", [stress, keep], axis=0)
    big = const("big", i64(1 << 40))
    one1 = const("one1", i64(1))
    # A sound takes the length or syllabic mark after it and the stress mark before it.
    next_mod = op("Concat", [op("Slice", [mod, one1, big]), const("zero1b", i64(0))], axis=0)
    prev_stress = op("Concat", [const("zero1h", i64(0)), op("Slice", [stress, const("zero1i", i64(0)),
                                                                     const("minus1c", i64(-1))])], axis=0)
    is_base = op("GreaterOrEqual", [base, zero])
    n_mod = 1 + max(MODIFIERS.values())
    sym = op("Add", [base, op("Mul", [next_mod, const("nb", np.array(nb, dtype=np.int64))])])
    sym = op("Add", [sym, op("Mul", [prev_stress, const("nbm", np.array(nb * n_mod, dtype=np.int64))])])
    sym = op("Compress", [sym, is_base], axis=0)
    sym = op("Gather", ["combo", sym])
    sil = const("sil", i64(0))
    seq = op("Concat", [sil, sym, sil], axis=0)
    left = op("Slice", [seq, const("zero1c", i64(0)), const("minus1", i64(-1))])
    right = op("Slice", [seq, one1, big])
    pair = op("Add", [op("Mul", [left, const("ns", np.array(ns, dtype=np.int64))]), right])

    # Pairs -> the sample indices of their concatenated units.
    starts = op("Reshape", [op("Gather", ["seg_start", pair]), const("flat2", i64(-1))])
    lens = op("Reshape", [op("Gather", ["seg_len", pair]), const("flat3", i64(-1))])
    unit_len = op("ReduceSum", [op("Gather", ["seg_len", pair]), const("axis1", i64(1))], keepdims=0)
    nonempty = op("Greater", [lens, zero])
    starts = op("Compress", [starts, nonempty], axis=0)
    lens = op("Compress", [lens, nonempty], axis=0)
    first = op("CumSum", [lens, const("axis0", np.array(0, dtype=np.int64))], exclusive=1)
    total = op("ReduceSum", [lens, const("axis0b", i64(0))], keepdims=1)
    # Three running counts over the samples, each stepping by one and set at the start of
    # every segment: where the sample is in the unit table, how far into its segment it is,
    # and where the segment before it ended (whose recording the fade-out reads on). One
    # scatter of the set points and one cumulative sum make all three.
    ends = op("Add", [starts, lens])
    zero_j = op("Mul", [starts, zero])
    ended = op("Concat", [const("zero1j", i64(0)), op("Slice", [ends, const("zero1k", i64(0)),
                                                                 const("minus1d", i64(-1))])], axis=0)
    at_start = op("Concat", [op("Unsqueeze", [v, const(f"ax0_{v}", i64(0))]) for v in (starts, zero_j, ended)],
                  axis=0)
    before = op("Concat", [const("zero_col", np.zeros((3, 1), dtype=np.int64)),
                           op("Slice", [at_start, const("zero1e", i64(0)), const("minus1b", i64(-1)),
                                        const("ax1t", i64(1))])], axis=1)
    len_before = op("Concat", [const("one1b", i64(1)), op("Slice", [lens, const("zero1l", i64(0)),
                                                                   const("minus1e", i64(-1))])], axis=0)
    set_to = op("Add", [op("Sub", [op("Sub", [at_start, before]),
                                   op("Unsqueeze", [len_before, const("ax0s", i64(0))])]), const("one1c", i64(1))])
    n_seg = op("Shape", [first])
    counts = op("ScatterElements", [
        op("ConstantOfShape", [op("Concat", [const("three", i64(3)), total], axis=0)],
           value=helper.make_tensor("ones", TensorProto.INT64, [1], [1])),
        op("Expand", [op("Unsqueeze", [first, "ax0s"]), op("Concat", ["three", n_seg], axis=0)]),
        set_to], axis=1)
    counts = op("CumSum", [counts, const("axis1c", np.array(1, dtype=np.int64))])
    src, into, tail_src = op("Split", [counts, const("split3", i64(1, 1, 1))], ["src2", "into2", "tail2"], axis=0)
    src = op("Reshape", [src, const("flat6", i64(-1))])
    into = op("Reshape", [into, "flat6"])
    near = op("Min", [into, const("overlap", np.array(OVERLAP, dtype=np.int64))])
    tail_src = op("Sub", [op("Reshape", [tail_src, "flat6"]), op("Sub", [into, near])])

    # The scales, made safe: a NaN becomes the voice's usual value, and each is held to a
    # range in which the voice still speaks (and its working memory stays bounded).
    def scale(index, usual, lo, hi):
        v = op("Gather", ["scales", const(f"scale{index}", np.array(index, dtype=np.int64))])
        v = op("Where", [op("IsNaN", [v]), const(f"usual{index}", np.array(usual, dtype=np.float32)), v])
        return op("Min", [op("Max", [v, const(f"lo{index}", np.array(lo, dtype=np.float32))]),
                          const(f"hi{index}", np.array(hi, dtype=np.float32))])

    noise_scale = scale(0, 0.667, 0.0, 4.0)
    length_scale = scale(1, 1.0, 0.1, 4.0)
    noise_w = scale(2, 0.0, 0.0, 4.0)

    # Breath: the voice modulated by white noise, so the noise follows its loudness.
    tiles = op("Add", [op("Div", [total, const("ntile", i64(len(noise)))]), const("one_t", i64(1))])
    hiss = op("Slice", [op("Tile", ["noise", tiles]), const("zero1f", i64(0)), total])
    breath = op("Mul", [noise_scale, const("breath_depth", np.array(0.085 * 0.7 / 32768, dtype=np.float32))])
    gain = op("Add", [op("Mul", [hiss, breath]), const("to_float", np.array(0.7 / 32768, dtype=np.float32))])
    # Each segment fades in over its first samples while the one before it fades out,
    # reading on in the recording past its end: no click where units meet.
    # GatherElements, not Gather: ONNX Runtime's Gather copies element by element through
    # a general block copy, which took half the time of a whole synthesis.
    head = op("Cast", [op("GatherElements", ["units", src], axis=0)], to=TensorProto.FLOAT)
    tail = op("Cast", [op("GatherElements", ["units", tail_src], axis=0)], to=TensorProto.FLOAT)
    fade = op("GatherElements", ["fade", near], axis=0)
    x = op("Mul", [op("Add", [tail, op("Mul", [fade, op("Sub", [head, tail])])]), gain])

    # At the usual pace and an even rhythm the units are the output; otherwise each is
    # stretched (a branch of its own, since the stretch costs more than all the rest).
    even = op("And", [op("Equal", [length_scale, const("unit_scale", np.array(1.0, dtype=np.float32))]),
                      op("Equal", [noise_w, const("no_jitter", np.array(0.0, dtype=np.float32))])])
    sink.append([])
    op("Identity", [x], ["as_recorded"])
    then_nodes = sink.pop()
    sink.append([])


    # Per-unit stretch: the length scale, jittered by the noise width.
    n_units = op("Shape", [unit_len])
    unit_no = op("Range", [zero, op("Squeeze", [n_units]), const("one_b", np.array(1, dtype=np.int64))])
    unit_no = op("Mod", [unit_no, const("jmod", np.array(len(jitter), dtype=np.int64))])
    jit = op("Gather", ["jitter", unit_no])
    rate = op("Mul", [length_scale, op("Exp", [op("Mul", [op("Mul", [jit, noise_w]),
                                                        const("jit_depth", np.array(0.12, dtype=np.float32))])])])
    src_len = op("Cast", [unit_len], to=TensorProto.FLOAT)
    out_len = op("Mul", [src_len, rate])
    src_first = op("CumSum", [src_len, const("axis0d", np.array(0, dtype=np.int64))], exclusive=1)
    out_first = op("CumSum", [out_len, const("axis0e", np.array(0, dtype=np.int64))], exclusive=1)
    out_total = op("ReduceSum", [out_len, const("axis0f", i64(0))], keepdims=1)
    out_count = op("Cast", [op("Floor", [out_total])], to=TensorProto.INT64)

    # Output frames every P samples; each takes the source frame one whole number of periods
    # into its unit, so overlapping frames stay in phase and the pitch is kept.
    Pf = const("P", np.array(float(P), dtype=np.float32))
    frames = op("Add", [op("Cast", [op("Ceil", [op("Div", [out_total, Pf])])], to=TensorProto.INT64),
                        const("two1", i64(2))])
    k = op("Range", [zero, op("Squeeze", [frames]), const("one_c", np.array(1, dtype=np.int64))])
    t = op("Mul", [op("Cast", [k], to=TensorProto.FLOAT), Pf])
    # The unit of each frame: count the units that start at or before it.
    unit_frame = op("Cast", [op("Ceil", [op("Div", [out_first, Pf])])], to=TensorProto.INT64)
    starts_here = op("ScatterElements", [
        op("ConstantOfShape", [frames], value=helper.make_tensor("z2", TensorProto.INT64, [1], [0])),
        unit_frame, op("Expand", [const("one_f", i64(1)), n_units])], axis=0, reduction="add")
    u = op("Sub", [op("CumSum", [starts_here, const("axis0g", np.array(0, dtype=np.int64))]),
                   const("one_d", np.array(1, dtype=np.int64))])
    u = op("Max", [u, zero])
    into = op("Sub", [t, op("Gather", [out_first, u])])
    whole = op("Floor", [op("Add", [op("Div", [into, Pf]), const("half", np.array(0.5, dtype=np.float32))])])
    phase = op("Sub", [into, op("Mul", [whole, Pf])])
    in_src = op("Div", [op("Sub", [into, phase]), op("Gather", [rate, u])])
    in_src = op("Mul", [op("Floor", [op("Add", [op("Div", [in_src, Pf]), "half"])]), Pf])
    centre = op("Add", [op("Add", [op("Gather", [src_first, u]), in_src]), phase])
    centre = op("Cast", [op("Floor", [op("Add", [centre, "half"])])], to=TensorProto.INT32)
    # The source is padded by a window of silence on each side; a frame centred up to half
    # a window beyond either end still lies inside it.
    beyond = op("Cast", [op("Add", [total, const("Pi", i64(P))])], to=TensorProto.INT32)
    centre = op("Min", [op("Max", [centre, const("minusP", np.array(-P, dtype=np.int32))]), beyond])
    xpad = op("Pad", [x, const("Wpad", i64(W, W))], mode="constant")
    offsets = const("offsets", (np.arange(W, dtype=np.int32) + P).reshape(1, W))
    idx = op("Add", [op("Unsqueeze", [centre, const("ax1", i64(1))]), offsets])
    fr = op("GatherElements", [xpad, op("Reshape", [idx, const("flat5", i64(-1))])], axis=0)
    fr = op("Mul", [op("Reshape", [fr, const("halves", i64(-1, 2, P))]), "window"])

    # Overlap-add at a hop of half a window: the first half of each frame onto the second
    # half of the one before. (The first frame's first half lies before the start.)
    a = op("Slice", [fr, const("a_from", i64(1, 0)), const("a_to", i64(1 << 40, 1)), const("axes01", i64(0, 1))])
    b = op("Slice", [fr, const("b_from", i64(0, 1)), const("b_to", i64(-1, 2)), "axes01"])
    y = op("Reshape", [op("Add", [a, b]), const("flat4", i64(-1))])
    op("Slice", [y, const("zero1g", i64(0)), out_count], ["stretched"])
    else_nodes = sink.pop()

    def branch(name, body, out):
        return helper.make_graph(body, name, [], [helper.make_tensor_value_info(out, TensorProto.FLOAT, None)])

    y = op("If", [even], then_branch=branch("as_recorded", then_nodes, "as_recorded"),
           else_branch=branch("stretched", else_nodes, "stretched"))
    op("Reshape", [y, const("shape_out", i64(1, 1, -1))], ["output"])

    graph = helper.make_graph(
        nodes, "velto_diphone_voice",
        [helper.make_tensor_value_info("input", TensorProto.INT64, [1, "N"]),
         helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "T"])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="velto make_bundled_voice")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--recorder", required=True, help="the espeak_record program")
    ap.add_argument("--words", required=True, help="word list, one word a line")
    ap.add_argument("--out", required=True, help="model path; the configuration goes beside it (+.json)")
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
    best = pick_best(cut_units(align(recording, period), period))

    framing = {"_": 0, "^": 1, "$": 2, " ": 3}
    others = sorted(seen - set(framing), key=ord)
    phoneme_map = {c: [i] for c, i in framing.items()}
    for i, c in enumerate(others):
        phoneme_map[c] = [len(framing) + i]

    symbols, id_base, id_mod, id_stress, combo, table, pair_seg, nb = build_tables(best, phoneme_map)
    model = build_model(id_base, id_mod, id_stress, combo, table, pair_seg, nb, len(symbols), period)

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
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
          f"{len(table) / SAMPLE_RATE:.1f} s of sound, {os.path.getsize(args.out) // 1024} KiB")


if __name__ == "__main__":
    main()
