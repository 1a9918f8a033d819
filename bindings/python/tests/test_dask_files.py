"""velto.dask's files, in this process: each replaced whole, and the batch
synced once before its results say so."""

import errno
import os

import pytest

import velto
import velto.dask
from conftest import model
from velto import _batch_files


@pytest.fixture
def voice_path():
    yield str(model("one_second"))
    # The worker's cache would hold a slot for the rest of the session.
    for voice in velto.dask._VOICES.values():
        voice.close()
    velto.dask._VOICES.clear()


def test_files_replaced_whole(tmp_path, voice_path):
    path = tmp_path / "a.wav"
    path.write_bytes(b"old contents")
    path.chmod(0o640)
    link = tmp_path / "link.wav"
    link.symlink_to(path)
    with open(path, "rb") as reader:
        [result] = velto.dask._speak_batch([("Hello.", str(link))], voice_path, None)
        assert result.ok, result.error
        # Renamed over the old file, not written into it.
        assert reader.read() == b"old contents"
    assert link.is_symlink() and velto.read_wav(path).duration == pytest.approx(result.duration)
    assert path.stat().st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["a.wav", "link.wav"]


def test_one_sync_for_the_batch(tmp_path, voice_path, monkeypatch):
    synced = []
    real = _batch_files._syncfs
    monkeypatch.setattr(_batch_files, "_syncfs", lambda fd: (synced.append(fd), real(fd))[1])
    jobs = [(f"Job {i}.", str(tmp_path / f"{i}.wav")) for i in range(5)] + [("Hi.", os.devnull)]
    assert all(r.ok for r in velto.dask._speak_batch(jobs, voice_path, None))
    assert len(synced) == 1  # one file system; the device holds nothing to sync


def test_a_failing_sync_fails_the_jobs_it_held(tmp_path, voice_path, monkeypatch):
    def failing(_fd):
        raise OSError(errno.EIO, os.strerror(errno.EIO))

    monkeypatch.setattr(_batch_files, "_syncfs", failing)
    jobs = [("One.", str(tmp_path / "1.wav")), ("", str(tmp_path / "empty.wav")), ("Two.", str(tmp_path / "2.wav"))]
    results = velto.dask._speak_batch(jobs, voice_path, None)
    assert [r.error for r in results] == [f"cannot sync {tmp_path}/1.wav to disk: Input/output error", "Empty text",
                                          f"cannot sync {tmp_path}/2.wav to disk: Input/output error"]
    assert velto.dask.speak_job("Three.", str(tmp_path / "3.wav"), voice_path).error.startswith("cannot sync")


def test_an_unwritable_destination_is_the_jobs_error(tmp_path, voice_path):
    [result] = velto.dask._speak_batch([("Hello.", str(tmp_path / "missing" / "a.wav"))], voice_path, None)
    missing = tmp_path / "missing" / "a.wav"
    assert result.error == f"FileNotFoundError: [Errno 2] No such file or directory: '{missing}'"
    assert os.listdir(tmp_path) == []
