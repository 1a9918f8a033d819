#!/usr/bin/python3
"""Writes the ONNX voices that velto's tests and benchmarks run.

    make_test_models.py tests OUT_DIR   the small test voices and their configurations
    make_test_models.py bench OUT_DIR   a random-weight voice as costly as a real one

The test voices honour the engine's tensor contract (or break it on purpose)
and let a test see what the engine sent: the echo voices return their inputs
as audio. The timed voices also give each id's duration in frames, as a
training export can (a second output "durations"); the others give none, and
their word timings are estimated. Each model X.onnx comes with X.onnx.json, the configuration that
velto reads when no configuration path is given.

Needs Debian's python3-onnx and python3-numpy; opset 13 and IR version 8 load
in ONNX Runtime 1.26.
"""

import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 8

# The echo voices put this first: it is the largest magnitude they ever
# output, so normalisation scales by exactly 32767 / 32767 = 1 and every
# other value comes through as the integer it was.
ECHO_REFERENCE = 32767.0
# Scales are echoed as round(scale * 1000).
ECHO_SCALE_FACTOR = 1000.0


def phoneme_map():
    """Maps every code point espeak-ng's English IPA output can contain (and
    more) to small distinct ids; the framing symbols get 1 (^), 0 (_), 2 ($)."""
    code_points = [c for c in range(0x20, 0x7F) if chr(c) not in "\"\\"]
    code_points += [0xE6, 0xE7, 0xF0, 0xF8, 0x127, 0x14B, 0x153]
    code_points += list(range(0x250, 0x2B0))  # IPA extensions
    code_points += list(range(0x2B0, 0x300))  # spacing modifiers: stress, length
    code_points += list(range(0x300, 0x370))  # combining diacritics
    code_points += [0x3B2, 0x3B8, 0x3C7, 0x1D7B, 0x2191, 0x2193, 0x2197, 0x2198]
    framing = {ord("_"): 0, ord("^"): 1, ord("$"): 2}
    mapping = {chr(c): [framing[c]] for c in framing}
    next_id = 3
    for c in code_points:
        if c in framing:
            continue
        mapping[chr(c)] = [next_id]
        next_id += 1
    assert len(mapping) <= 512
    return mapping


def config(sample_rate=22050, scales=(0.667, 1.0, 0.8), voice="en-us", num_speakers=None, with_map=True):
    record = {
        "audio": {"sample_rate": sample_rate},
        "espeak": {"voice": voice},
        "inference": {"noise_scale": scales[0], "length_scale": scales[1], "noise_w": scales[2]},
    }
    if num_speakers is not None:
        record["num_speakers"] = num_speakers
    if with_map:
        record["phoneme_id_map"] = phoneme_map()
    return record


def contract_inputs(ids_name="input", ids_type=TensorProto.INT64, with_sid=False):
    inputs = [
        helper.make_tensor_value_info(ids_name, ids_type, [1, "N"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
    ]
    if with_sid:
        inputs.append(helper.make_tensor_value_info("sid", TensorProto.INT64, [1]))
    return inputs


def model(name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(initializers))
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                               producer_name="velto-test-models")
    result.ir_version = IR_VERSION
    onnx.checker.check_model(result)
    return result


def echo_model(with_sid=False):
    """output = [32767, N, round(1000 * scales[0..2]), (sid,) ids...], shape [1, 5 (6) + N]."""
    head = ["reference", "length_f", "scales_k"] + (["sid_f"] if with_sid else [])
    nodes = [
        helper.make_node("Constant", [], ["reference"],
                         value=numpy_helper.from_array(np.array([ECHO_REFERENCE], np.float32))),
        helper.make_node("Constant", [], ["factor"],
                         value=numpy_helper.from_array(np.array([ECHO_SCALE_FACTOR], np.float32))),
        helper.make_node("Constant", [], ["axis0"], value=numpy_helper.from_array(np.array([0], np.int64))),
        helper.make_node("Cast", ["input_lengths"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["scales", "factor"], ["scales_x"]),
        helper.make_node("Round", ["scales_x"], ["scales_k"]),
        helper.make_node("Cast", ["input"], ["ids_f"], to=TensorProto.FLOAT),
    ]
    if with_sid:
        nodes.append(helper.make_node("Cast", ["sid"], ["sid_f"], to=TensorProto.FLOAT))
    nodes += [
        helper.make_node("Concat", head, ["head"], axis=0),
        helper.make_node("Unsqueeze", ["head", "axis0"], ["head_row"]),
        helper.make_node("Concat", ["head_row", "ids_f"], ["output"], axis=1),
    ]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, None])]
    return model("sid_echo" if with_sid else "echo", nodes, contract_inputs(with_sid=with_sid), outputs)


def fixed_model(name, values, dims, elem_type=TensorProto.FLOAT, output_name="output",
                ids_name="input", ids_type=TensorProto.INT64):
    """Ignores its inputs and returns one constant tensor."""
    tensor = helper.make_tensor("value", elem_type, dims, values)
    nodes = [helper.make_node("Constant", [], [output_name], value=tensor)]
    outputs = [helper.make_tensor_value_info(output_name, elem_type, dims)]
    return model(name, nodes, contract_inputs(ids_name, ids_type), outputs)


def filled_model(name, value, dims):
    """Returns a tensor of the given shape filled with one value."""
    nodes = [
        helper.make_node("Constant", [], ["shape"], value=numpy_helper.from_array(np.array(dims, np.int64))),
        helper.make_node("ConstantOfShape", ["shape"], ["output"],
                         value=numpy_helper.from_array(np.array([value], np.float32))),
    ]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, dims)]
    return model(name, nodes, contract_inputs(), outputs)


TIMED_FRAME = 8  # samples per frame of the timed voice


def timed_model(name="timed", count_delta=0):
    """A voice that times its ids as a VITS export does: each id lasts 1 + id % 4 frames
    of TIMED_FRAME samples ("durations", floats shaped [1, 1, N]), and the audio is that
    many samples of 0.5. With count_delta the durations have that many values more than
    there are ids, which the engine must not trust."""
    def const(name, value):
        return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(value)))

    nodes = [
        const("four", np.array(4, np.int64)), const("one", np.array(1, np.int64)),
        const("frame", np.array(TIMED_FRAME, np.int64)), const("axis0", np.array([0], np.int64)),
        const("shape3", np.array([1, 1, -1], np.int64)),
        helper.make_node("Mod", ["input", "four"], ["rest"]),
        helper.make_node("Add", ["rest", "one"], ["frames"]),
        helper.make_node("ReduceSum", ["frames"], ["total_frames"], keepdims=0),
        helper.make_node("Mul", ["total_frames", "frame"], ["total"]),
        helper.make_node("Unsqueeze", ["total", "axis0"], ["total1"]),
        helper.make_node("ConstantOfShape", ["total1"], ["flat"],
                         value=numpy_helper.from_array(np.array([0.5], np.float32))),
        helper.make_node("Unsqueeze", ["flat", "axis0"], ["output"]),
        helper.make_node("Reshape", ["frames", "shape3"], ["frames3"]),
    ]
    if count_delta:
        nodes += [const("extra", np.ones((1, 1, count_delta), np.int64)),
                  helper.make_node("Concat", ["frames3", "extra"], ["frames_out"], axis=2)]
    else:
        nodes.append(helper.make_node("Identity", ["frames3"], ["frames_out"]))
    nodes.append(helper.make_node("Cast", ["frames_out"], ["durations"], to=TensorProto.FLOAT))
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, None]),
               helper.make_tensor_value_info("durations", TensorProto.FLOAT, [1, 1, None])]
    return model(name, nodes, contract_inputs(), outputs)


def test_voices():
    """(file stem, model or raw bytes, configuration) of every test voice."""
    nan, inf = math.nan, math.inf
    echo_config = config(sample_rate=16000, scales=(0.333, 1.5, 0.25))
    voices = [
        ("echo", echo_model(), echo_config),
        ("sid_echo", echo_model(with_sid=True), config(num_speakers=4)),
        # Normalisation cases.
        ("mixed", fixed_model("mixed", [0.5, -0.5, 0.25, -0.25, 0.0], [1, 5]), config()),
        ("quiet", fixed_model("quiet", [0.005, -0.005, 0.0025], [1, 3]), config()),
        ("silent", fixed_model("silent", [0.0, 0.0, 0.0], [1, 3]), config()),
        ("nan", fixed_model("nan", [0.5, nan, -0.25], [1, 3]), config()),
        ("inf", fixed_model("inf", [0.5, inf, -0.25], [1, 3]), config()),
        ("minus_inf", fixed_model("minus_inf", [0.5, -inf, -0.25], [1, 3]), config()),
        ("empty", fixed_model("empty", [], [1, 0]), config()),
        ("flat", fixed_model("flat", [0.5, -0.25], [2]), config()),
        ("rows", fixed_model("rows", [0.25, -0.5, 0.125, 1.0, 1.0, 1.0], [2, 3]), config()),
        ("cube", fixed_model("cube", [0.5, 0.25, 4.0, 4.0], [1, 2, 2]), config()),
        ("one_second", filled_model("one_second", 0.125, [1, 22050]), config(sample_rate=22050)),
        # Timings: durations as a VITS export gives them, and durations not to be trusted.
        ("timed", timed_model(), config(sample_rate=16000)),
        ("timed_miscounted", timed_model("timed_miscounted", count_delta=2), config(sample_rate=16000)),
        # Outputs outside the contract.
        ("int64_output", fixed_model("int64_output", [1, 2, 3], [1, 3], TensorProto.INT64), config()),
        ("scalar_output", fixed_model("scalar_output", [0.5], []), config()),
        ("hollow_output", fixed_model("hollow_output", [], [0, 5]), config()),
        ("huge_output", fixed_model("huge_output", [], [0, 3000000000]), config()),
        ("misnamed_output", fixed_model("misnamed_output", [0.5], [1, 1], output_name="audio"), config()),
        # Inputs outside the contract.
        ("misnamed_input", fixed_model("misnamed_input", [0.5], [1, 1], ids_name="ids"), config()),
        ("float_ids", fixed_model("float_ids", [0.5], [1, 1], ids_type=TensorProto.FLOAT), config()),
        ("not_a_model", b"This file is not an ONNX model.\n", config()),
    ]
    return voices


def write_voice(out_dir, stem, content, configuration):
    path = os.path.join(out_dir, stem + ".onnx")
    if isinstance(content, bytes):
        with open(path, "wb") as f:
            f.write(content)
    else:
        onnx.save(content, path)
    with open(path + ".json", "w", encoding="utf-8") as f:
        json.dump(configuration, f, ensure_ascii=False, indent=1)


def without_punctuation(record):
    """The same configuration with no ids for the marks that close a phrase."""
    record["phoneme_id_map"] = {k: v for k, v in record["phoneme_id_map"].items() if k not in ",.?!;:"}
    return record


def write_tests(out_dir):
    for stem, content, configuration in test_voices():
        write_voice(out_dir, stem, content, configuration)
    # Configurations that go with the echo model under another name.
    extra = {
        "no_map.json": config(with_map=False),
        "unknown_espeak_voice.json": config(voice="xx-no-such-voice"),
        "rate_8000.json": config(sample_rate=8000),
        "echo_no_punctuation.json": without_punctuation(config(sample_rate=16000, scales=(0.333, 1.5, 0.25))),
    }
    for name, configuration in extra.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            json.dump(configuration, f, ensure_ascii=False, indent=1)


# ---- The benchmark voice -----------------------------------------------------
#
# Shaped like a medium VITS voice at 22050 Hz: a token embedding and a small
# convolutional text encoder, one duration per token scaled by the length
# scale and used to repeat each token's frame, and a HiFi-GAN-style decoder (512 initial channels,
# upsampling 8-8-2-2 to 256 samples per frame, multi-receptive-field
# resblocks with kernels 3/7/11 and dilations 1/3/5). The weights are random:
# the audio is noise, the cost is a real voice's. Like a VITS export with
# durations, it also gives each id's frames ("durations", [1, N]).

BENCH_HIDDEN = 192
BENCH_CHANNELS = 512
BENCH_UPSAMPLE = [(8, 16), (8, 16), (2, 4), (2, 4)]  # (rate, kernel)
BENCH_KERNELS = [3, 7, 11]
BENCH_DILATIONS = [1, 3, 5]
BENCH_VOCAB = 512
BENCH_ENCODER_LAYERS = 3
BENCH_FRAMES_PER_TOKEN = 2.0  # 256 samples each: about 21 code points (43 ids) a second


class GraphBuilder:
    def __init__(self, seed):
        self.nodes, self.initializers = [], []
        self.rng = np.random.default_rng(seed)
        self.count = 0
        self.weights = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, array, hint="c"):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def weight(self, shape, fan_in):
        self.weights += int(np.prod(shape))
        values = self.rng.standard_normal(shape, dtype=np.float32) / np.float32(math.sqrt(fan_in))
        return self.const(values, "w")

    def op(self, op_type, inputs, **attrs):
        out = self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def conv(self, x, c_in, c_out, kernel, dilation=1):
        w = self.weight([c_out, c_in, kernel], c_in * kernel)
        b = self.const(np.zeros(c_out, np.float32), "b")
        pad = dilation * (kernel - 1) // 2
        return self.op("Conv", [x, w, b], dilations=[dilation], pads=[pad, pad], kernel_shape=[kernel])

    def conv_transpose(self, x, c_in, c_out, rate, kernel):
        w = self.weight([c_in, c_out, kernel], c_in * kernel // rate)
        b = self.const(np.zeros(c_out, np.float32), "b")
        pad = (kernel - rate) // 2
        return self.op("ConvTranspose", [x, w, b], strides=[rate], pads=[pad, pad], kernel_shape=[kernel])

    def leaky(self, x):
        return self.op("LeakyRelu", [x], alpha=0.1)


def bench_model():
    g = GraphBuilder(seed=22050)
    # Durations: one per token, from a per-id table, times the length scale.
    embedding = g.weight([BENCH_VOCAB, BENCH_HIDDEN], 1)
    durations_table = g.const(
        (BENCH_FRAMES_PER_TOKEN * (0.5 + g.rng.random(BENCH_VOCAB))).astype(np.float32), "durations")
    ids = g.op("Squeeze", ["input", g.const(np.array([0], np.int64))])  # [N]
    ids = g.op("Clip", [ids, g.const(np.array(0, np.int64)), g.const(np.array(BENCH_VOCAB - 1, np.int64))])
    length_scale = g.op("Gather", ["scales", g.const(np.array(1, np.int64))], axis=0)
    base = g.op("Gather", [durations_table, ids], axis=0)  # [N] float
    frames = g.op("Ceil", [g.op("Mul", [base, length_scale])])
    frames = g.op("Max", [frames, g.const(np.array(1.0, np.float32))])
    frames = g.op("Cast", [frames], to=TensorProto.INT64)
    ends = g.op("CumSum", [frames, g.const(np.array(0, np.int64))])  # [N]
    total = g.op("ReduceSum", [frames], keepdims=0)
    frame_index = g.op("Range", [g.const(np.array(0, np.int64)), total, g.const(np.array(1, np.int64))])  # [T]
    # Token of frame t: how many tokens end at or before t.
    passed = g.op("GreaterOrEqual", [g.op("Unsqueeze", [frame_index, g.const(np.array([1], np.int64))]),
                                     g.op("Unsqueeze", [ends, g.const(np.array([0], np.int64))])])  # [T, N]
    token = g.op("ReduceSum", [g.op("Cast", [passed], to=TensorProto.INT64), g.const(np.array([1], np.int64))],
                 keepdims=0)  # [T]
    encoded = g.op("Gather", [embedding, ids], axis=0)  # [N, H]
    encoded = g.op("Unsqueeze", [g.op("Transpose", [encoded], perm=[1, 0]), g.const(np.array([0], np.int64))])
    for _ in range(BENCH_ENCODER_LAYERS):  # [1, H, N]
        encoded = g.op("Add", [encoded, g.conv(g.leaky(encoded), BENCH_HIDDEN, BENCH_HIDDEN, 5)])
    x = g.op("Gather", [encoded, token], axis=2)  # [1, H, T]: each token's frame repeated

    x = g.conv(x, BENCH_HIDDEN, BENCH_CHANNELS, 7)
    channels = BENCH_CHANNELS
    for rate, kernel in BENCH_UPSAMPLE:
        x = g.conv_transpose(g.leaky(x), channels, channels // 2, rate, kernel)
        channels //= 2
        branches = []
        for k in BENCH_KERNELS:
            y = x
            for d in BENCH_DILATIONS:
                t = g.conv(g.leaky(y), channels, channels, k, d)
                t = g.conv(g.leaky(t), channels, channels, k, 1)
                y = g.op("Add", [y, t])
            branches.append(y)
        x = g.op("Div", [g.op("Sum", branches), g.const(np.array(float(len(BENCH_KERNELS)), np.float32))])
    x = g.conv(g.leaky(x), channels, 1, 7)
    audio = g.op("Tanh", [x])  # [1, 1, samples]
    g.nodes.append(helper.make_node("Squeeze", [audio, g.const(np.array([1], np.int64))], ["output"]))
    # Each id's frames, as a training export adds them for exact word timings.
    g.nodes.append(helper.make_node("Unsqueeze", [frames, g.const(np.array([0], np.int64))], ["durations"]))

    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, None]),
               helper.make_tensor_value_info("durations", TensorProto.INT64, [1, None])]
    result = model("bench_voice", g.nodes, contract_inputs(), outputs, g.initializers)
    return result, g.weights


def write_bench(out_dir):
    result, weights = bench_model()
    write_voice(out_dir, "bench_voice", result, config(sample_rate=22050))
    print(f"bench_voice.onnx: {weights} weights")


def main(argv):
    if len(argv) != 3 or argv[1] not in ("tests", "bench"):
        sys.exit(__doc__)
    out_dir = argv[2]
    os.makedirs(out_dir, exist_ok=True)
    if argv[1] == "tests":
        write_tests(out_dir)
    else:
        write_bench(out_dir)


if __name__ == "__main__":
    main(sys.argv)
