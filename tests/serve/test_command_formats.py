"""`velto -o FILE.flac|.ogg|.opus|.mp3` and `--format`: the command's files
in the encoders' formats, decoded back with libsndfile."""

import os
import subprocess

import pytest

from serve_support import LONG_TEXT, VELTO, bundled_voice, decode, library

# extension, sample rate, the samples a codec may add
FORMATS = [("flac", 22050, 0), ("ogg", 22050, 0), ("opus", 48000, 0), ("mp3", 22050, 2 * 1152)]


def velto(*args, stdin=None):
    return subprocess.run([VELTO, "-q", *args], input=stdin, capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def reference():
    return library().speak_text(LONG_TEXT, bundled_voice())


@pytest.mark.parametrize("extension, rate, padding", FORMATS)
def test_the_extension_names_the_format(tmp_path, reference, extension, rate, padding):
    out = tmp_path / ("speech." + extension.upper())
    run = velto(LONG_TEXT, "-o", str(out))
    assert run.returncode == 0, run.stderr
    got_rate, channels, samples = decode(out.read_bytes(), extension)
    assert (got_rate, channels) == (rate, 1)
    expected = len(reference) / 22050
    assert expected * 0.99 <= len(samples) / rate <= expected * 1.01 + padding / rate
    if extension == "flac":
        assert samples == reference
    assert os.listdir(tmp_path) == [out.name]  # no temporary file left


def test_format_names_it_whatever_the_name_and_streams_to_stdout(tmp_path):
    run = velto("Hello there.", "--format", "flac", "-o", "-")
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(b"fLaC")
    assert decode(run.stdout, "flac")[2] == library().speak_text("Hello there.", bundled_voice())
    out = tmp_path / "speech.bin"
    assert velto("Hello there.", "--format", "mp3", "-o", str(out)).returncode == 0
    assert decode(out.read_bytes(), "mp3")[0] == 22050


@pytest.mark.parametrize("args, words", [
    (["-o", "{dir}/x.aac"], "velto writes .wav, .flac, .ogg, .opus and .mp3 files"),
    (["--format", "aac", "-o", "{dir}/x.mp3"], "--format aac: velto writes wav, pcm, flac, ogg, opus, mp3"),
    (["--format", "mp3"], "--format needs -o FILE"),
])
def test_formats_it_cannot_write_are_refused(tmp_path, args, words):
    old = tmp_path / "x.mp3"
    old.write_bytes(b"old")
    run = velto("Hi.", *[a.format(dir=tmp_path) for a in args])
    assert run.returncode != 0
    assert words in run.stderr.decode()
    assert old.read_bytes() == b"old" and not (tmp_path / "x.aac").exists()
