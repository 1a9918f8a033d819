"""Every failing call raises VeltoError with the library's message, and
gives back the library's memory however it fails."""

import math
import re
import shutil

import pytest

import velto
from conftest import echo_config, model
from velto import _audio, _capi, _locate, _runtime


def error_of(call):
    with pytest.raises(velto.VeltoError) as caught:
        call()
    return str(caught.value)


def model_alone(directory):
    alone = directory / "alone.onnx"
    shutil.copyfile(model("echo"), alone)
    return alone


@pytest.mark.parametrize("make, message", [
    (lambda d: velto.Voice("/nonexistent/voice.onnx"), "the model /nonexistent/voice.onnx does not exist"),
    (lambda d: velto.Voice(model_alone(d)), "{d}/alone.onnx.json does not exist: a voice's configuration is "
                                            "MODEL.json beside the model, unless config= names it"),
    (lambda d: velto.Voice(model("echo"), "/nonexistent/voice.json"),
     "the configuration /nonexistent/voice.json does not exist"),
    (lambda d: velto.Voice(model("echo"), d), "Failed to parse config: "),  # there, but not a file: the library's
    (lambda d: velto.Voice(model("not_a_model")), "ONNX Runtime: Load model from "),
    (lambda d: velto.Voice("voice\0.onnx"), "model contains a NUL character"),
    (lambda d: velto.Voice(model("echo"), threads=-1), "threads must be 0 or more, not -1"),
], ids=["missing-model", "missing-config-beside", "missing-config", "config-a-directory", "not-a-model",
        "nul-in-path", "threads"])
def test_loading_errors(tmp_path, make, message):
    assert error_of(lambda: make(tmp_path)).startswith(message.format(d=tmp_path))


def test_more_voices_than_slots():
    voices = [velto.Voice(model("echo")) for _ in range(8)]
    try:
        assert error_of(lambda: velto.Voice(model("echo"))) == "Maximum voices (8) already loaded"
    finally:
        for voice in voices:
            voice.close()
    velto.Voice(model("echo")).close()  # a slot is free again


def test_message_cut_inside_a_character_still_decodes(tmp_path):
    # The library keeps 511 bytes of a message: this path ends it half-way
    # through a two-byte character.
    before = len(f"Failed to parse config: {tmp_path}/".encode())
    pad = "" if (511 - before) % 2 else "a"
    directory = tmp_path / (pad + "é" * 100) / ("é" * 100) / ("é" * 100)
    directory.mkdir(parents=True)
    path = model_alone(directory)
    (directory / "alone.onnx.json").mkdir()  # there, but the library cannot parse it
    text = error_of(lambda: velto.Voice(path))
    assert "éééé" in text and text.endswith("\ufffd")


@pytest.mark.parametrize("text, error, message", [
    ("one\0two", velto.VeltoError, "text contains a NUL character"),
    ("lone \ud800 surrogate", velto.VeltoError, "text is not valid Unicode"),
    (b"bytes", TypeError, "text must be str, not bytes"),
    (None, TypeError, "text must be str, not NoneType"),
])
@pytest.mark.parametrize("call", ["speak", "stream", "speak_to_file", "phonemize"])
def test_bad_text(echo, tmp_path, text, error, message, call):
    calls = {
        "speak": lambda: echo.speak(text),
        "stream": lambda: echo.stream(text),  # refused before the library is entered
        "speak_to_file": lambda: echo.speak_to_file(text, tmp_path / "x.wav"),
        "phonemize": lambda: velto.phonemize(text),
    }
    with pytest.raises(error, match=re.escape(message)):
        calls[call]()
    assert not (tmp_path / "x.wav").exists()


@pytest.mark.parametrize("call", ["speak", "stream", "speak_to_file"])
def test_empty_text_gives_the_library_message(echo, tmp_path, call):
    calls = {
        "speak": lambda: echo.speak(""),
        "stream": lambda: list(echo.stream("")),
        "speak_to_file": lambda: echo.speak_to_file("", tmp_path / "x.wav"),
    }
    assert error_of(calls[call]) == "Empty text"
    assert not (tmp_path / "x.wav").exists()


def test_unwritable_output(echo, tmp_path):
    text = error_of(lambda: echo.speak_to_file("Hello.", tmp_path / "missing" / "x.wav"))
    assert str(tmp_path / "missing" / "x.wav") in text


@pytest.mark.parametrize("setting, value, message", [
    ("length_scale", 0, "length_scale must be a finite number above 0, or None, not 0.0"),
    ("length_scale", -1.5, "length_scale must be a finite number above 0, or None, not -1.5"),
    ("rate", math.nan, "rate must be a finite number above 0, or None, not nan"),
    ("rate", 0, "rate must be a finite number above 0, or None, not 0.0"),
    ("noise", math.inf, "noise must be a finite number of 0 or more, or None, not inf"),
    ("noise_w", -0.5, "noise_w must be a finite number of 0 or more, or None, not -0.5"),
    ("speaker", 1, "speaker 1 out of range: the voice has 1 speaker(s)"),
    ("speaker", -1, "speaker -1 out of range: the voice has 1 speaker(s)"),
])
def test_bad_settings_change_nothing(echo, setting, value, message):
    assert error_of(lambda: setattr(echo, setting, value)) == message
    assert getattr(echo, setting) is None


@pytest.mark.parametrize("setting, value", [("rate", "fast"), ("speaker", 1.0), ("noise", True)])
def test_settings_of_the_wrong_type(echo, setting, value):
    with pytest.raises(TypeError):
        setattr(echo, setting, value)


@pytest.mark.parametrize("call", [
    lambda v, p: v.speak("Hi."),
    lambda v, p: next(v.stream("Hi.")),
    lambda v, p: v.speak_to_file("Hi.", p),
    lambda v, p: setattr(v, "rate", 2.0),
    lambda v, p: setattr(v, "noise", None),
], ids=["speak", "stream", "speak_to_file", "rate", "noise"])
def test_closed_voice(tmp_path, call):
    voice = velto.Voice(model("echo"))
    voice.close()
    assert error_of(lambda: call(voice, tmp_path / "x.wav")) == "the voice is closed"


@pytest.mark.parametrize("voice, message", [
    ("xx-no-such-voice", "Failed to set espeak voice: xx-no-such-voice"),
    ("en-us\0", "text contains a NUL character"),
])
def test_phonemize_errors(voice, message):
    assert error_of(lambda: velto.phonemize("Hello.", voice=voice)) == message


def test_phonemize_error_even_when_the_log_is_off():
    before = velto.get_log_level()
    velto.set_log_level("off")
    try:
        assert error_of(lambda: velto.phonemize("Hi.", voice="xx")) == "Failed to set espeak voice: xx"
    finally:
        velto.set_log_level(before)
    assert velto.get_log_level() == before


@pytest.mark.parametrize("content, message", [
    (None, "Cannot open WAV file: {path}"),
    (b"", "Failed to read WAV header: {path}"),
    (b"RIFF\x24\0\0\0JUNKfmt " + b"\0" * 40, "Not a WAV file: {path}"),
    (b"RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x03\0\x01\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x20\0data\0\0\0\0",
     "Not PCM WAV: {path} (format=3)"),
], ids=["missing", "empty", "not-wave", "float"])
def test_read_wav_errors(tmp_path, content, message):
    path = tmp_path / "in.wav"
    if content is not None:
        path.write_bytes(content)
    assert error_of(lambda: velto.read_wav(path)) == message.format(path=path)


@pytest.mark.parametrize("level", ["loud", 3, -1, None, True])
def test_bad_log_level(level):
    assert error_of(lambda: velto.set_log_level(level)).startswith(f"unknown log level {level!r}")


def test_missing_library(monkeypatch, tmp_path):
    monkeypatch.setattr(_locate, "source_build_dirs", lambda: iter([tmp_path]))
    monkeypatch.setattr(_locate, "native_dir", lambda: tmp_path / "_native")
    monkeypatch.setenv("VELTO_LIBRARY", str(tmp_path / "nothing.so"))
    text = error_of(_locate.find_library)
    assert text.startswith("cannot find libvelto.so.1") and "set VELTO_LIBRARY" in text


class Failing(Exception):
    pass


def counting_free(monkeypatch, name):
    """Counts the releases of library memory through the function name."""
    freed = []
    lib = _runtime.loaded()
    if name == "velto_free_audio":
        real = lib.velto_free_audio
        monkeypatch.setattr(lib, "velto_free_audio", lambda pointer: (freed.append(pointer), real(pointer)))
    else:
        real = _capi.libc_free
        monkeypatch.setattr(_capi, "libc_free", lambda pointer: (freed.append(pointer), real(pointer)))
    return freed


def fail_conversion(monkeypatch):
    def fail(*_args, **_kwargs):
        raise Failing("conversion failed")

    monkeypatch.setattr(_audio.Audio, "_from_pointer", classmethod(fail))
    monkeypatch.setattr(_audio.Audio, "__init__", fail)


def test_speak_releases_the_buffer_when_the_conversion_fails(echo, monkeypatch):
    freed = counting_free(monkeypatch, "velto_free_audio")
    fail_conversion(monkeypatch)
    with pytest.raises(Failing):
        echo.speak("Hello.")
    assert len(freed) == 1


def test_read_wav_releases_the_buffer_when_the_conversion_fails(tmp_path, monkeypatch):
    path = tmp_path / "a.wav"
    velto.Audio([1, 2, 3], 8000).save(path)
    freed = counting_free(monkeypatch, "free")
    fail_conversion(monkeypatch)
    with pytest.raises(Failing):
        velto.read_wav(path)
    assert len(freed) == 1


def test_stream_closed_when_the_conversion_fails(echo, monkeypatch):
    fail_conversion(monkeypatch)
    with pytest.raises(Failing):
        next(echo.stream("Hello. There."))
    assert _runtime.open_streams() == {}


def test_stream_open_failure_closes_nothing(echo):
    # An invalid voice id is the library's to refuse.
    echo._id, real = 7, echo._id
    try:
        with pytest.raises(velto.VeltoError):
            next(echo.stream("Hello."))
    finally:
        echo._id = real
    assert _runtime.open_streams() == {}


def test_a_voice_espeak_ng_cannot_select_is_refused_at_load(tmp_path):
    config = echo_config(tmp_path, "chr-US-Qaaa-x-west")
    with pytest.raises(velto.VeltoError, match="espeak-ng cannot select the voice chr-US-Qaaa-x-west"):
        velto.Voice(model("echo"), config)
    with velto.Voice(model("echo")) as voice:  # the slot was freed
        assert len(voice.speak("Hi.")) > 0
