"""Audio as a value: its buffer, its WAV form, and reading WAV files back."""

import array
import base64
import io
import os
import pickle
import struct
import wave

import pytest

import velto

SAMPLES = [0, 1, -1, 32767, -32768, 12345, -12345]


@pytest.fixture
def audio():
    return velto.Audio(SAMPLES, 16000)


def test_samples_and_duration(audio):
    assert list(audio) == SAMPLES
    assert audio.sample_rate == 16000
    assert audio.duration == pytest.approx(len(SAMPLES) / 16000)
    assert audio[1:3] == velto.Audio([1, -1], 16000)


def test_buffer_is_shared_not_copied(audio):
    view = memoryview(audio)
    assert (view.format, view.itemsize, len(view)) == ("h", 2, len(SAMPLES))
    numpy = pytest.importorskip("numpy")
    array_view = numpy.frombuffer(audio, dtype=numpy.int16)
    array_view_too = audio.numpy()
    assert array_view_too.tolist() == SAMPLES
    audio[0] = 777  # both NumPy arrays look at the same memory
    assert array_view[0] == 777 and array_view_too[0] == 777


def test_wav_bytes_are_a_mono_16_bit_file(audio):
    with wave.open(io.BytesIO(audio.to_wav_bytes())) as wav:
        assert (wav.getnchannels(), wav.getsampwidth(), wav.getframerate()) == (1, 2, 16000)
        frames = wav.readframes(wav.getnframes())
    assert list(struct.unpack(f"<{len(SAMPLES)}h", frames)) == SAMPLES


def test_notebook_player_holds_the_wav(audio):
    html = audio._repr_html_()
    assert html.startswith("<audio controls") and html.endswith("</audio>")
    encoded = html.split("base64,", 1)[1].split('"', 1)[0]
    assert base64.b64decode(encoded) == audio.to_wav_bytes()


@pytest.mark.parametrize("samples", [SAMPLES, [], [5] * 100_000], ids=["values", "empty", "long"])
def test_save_and_read_back(tmp_path, samples):
    audio = velto.Audio(samples, 22050)
    path = tmp_path / "a.wav"
    audio.save(path)
    back = velto.read_wav(path)
    assert back == audio and back.sample_rate == 22050


def test_save_replaces_the_file_whole(tmp_path):
    path = tmp_path / "a.wav"
    old, new = velto.Audio([1] * 10, 8000), velto.Audio([2] * 20, 8000)
    old.save(path)
    with open(path, "rb") as reader:
        new.save(path)
        # A reader of the old file still reads all of it: the new one was
        # written beside it and renamed over it, not written into it.
        assert reader.read() == old.to_wav_bytes()
    assert path.read_bytes() == new.to_wav_bytes()
    assert os.listdir(tmp_path) == ["a.wav"]


def test_save_failure_raises_the_library_message(tmp_path):
    with pytest.raises(velto.VeltoError, match=f"^Cannot create WAV file: {tmp_path}/missing/a.wav$"):
        velto.Audio([1], 8000).save(tmp_path / "missing" / "a.wav")
    with pytest.raises(velto.VeltoError, match="a WAV file holds at most 2147483647 Hz, not 2147483648"):
        velto.Audio([1], 2**31).save(tmp_path / "a.wav")
    assert os.listdir(tmp_path) == []


def test_read_wav_takes_the_first_channel(tmp_path):
    path = tmp_path / "stereo.wav"
    with wave.open(str(path), "wb") as wav:
        wav.setnchannels(2)
        wav.setsampwidth(2)
        wav.setframerate(8000)
        wav.writeframes(struct.pack("<6h", 1, -1, 2, -2, 3, -3))
    assert velto.read_wav(path) == velto.Audio([1, 2, 3], 8000)


def test_pickles_with_its_rate(audio):
    back = pickle.loads(pickle.dumps(audio))
    assert isinstance(back, velto.Audio) and back == audio and back.sample_rate == 16000


def test_equality_counts_the_rate(audio):
    assert audio != velto.Audio(SAMPLES, 8000)
    assert audio == array.array("h", SAMPLES)


@pytest.mark.parametrize("rate", [0, -1, 1.5, True])
def test_rejects_a_bad_rate(rate):
    with pytest.raises(ValueError, match="sample_rate must be a positive int"):
        velto.Audio([], rate)


@pytest.mark.parametrize("samples", [SAMPLES, []], ids=["values", "empty"])
def test_copied_out_of_library_memory(samples):
    import ctypes

    memory = (ctypes.c_int16 * max(len(samples), 1))(*samples)
    audio = velto.Audio._from_pointer(ctypes.cast(memory, ctypes.POINTER(ctypes.c_int16)), len(samples), 8000)
    assert audio == velto.Audio(samples, 8000)
    memory[0] = 99  # a copy: the library may reuse its memory at once
    assert list(audio) == samples
