"""Resident memory stays flat over many calls, also calls that fail and
streams left half-way."""

import gc

import pytest

import velto
from conftest import model

CALLS = 1000
# A leak of the one_second voice's buffer would be 44 kB a call, 44 MB in all.
ALLOWED_GROWTH = 4 * 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def abandon_stream(voice, _path):
    stream = voice.stream("One. Two. Three.")
    next(stream)
    stream.close()


def failing_call(voice, _path):
    with pytest.raises(velto.VeltoError):
        velto.Voice("/nonexistent/voice.onnx")


def read_back(voice, path):
    velto.read_wav(path)


@pytest.mark.parametrize("call", [
    pytest.param(lambda v, p: v.speak("Hello there."), id="speak"),
    pytest.param(abandon_stream, id="abandoned-stream"),
    pytest.param(lambda v, p: v.speak_to_file("Hello there.", p), id="speak_to_file"),
    pytest.param(failing_call, id="failing-load"),
    pytest.param(lambda v, p: velto.phonemize("Hello there."), id="phonemize"),
    pytest.param(read_back, id="read_wav"),
    pytest.param(lambda v, p: velto.Voice(model("echo")).close(), id="load-unload"),
])
def test_no_growth_over_many_calls(tmp_path, call):
    path = tmp_path / "out.wav"
    velto.Audio([1000] * 22050, 22050).save(path)
    with velto.Voice(model("one_second")) as voice:
        for _ in range(50):  # the allocators reach their working size
            call(voice, path)
        gc.collect()
        before = resident_bytes()
        for _ in range(CALLS):
            call(voice, path)
        gc.collect()
        growth = resident_bytes() - before
    assert growth < ALLOWED_GROWTH, f"resident memory grew by {growth} bytes over {CALLS} calls"
