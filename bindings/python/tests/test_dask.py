"""velto.dask on a local cluster of two worker processes."""

import os

import pytest

pytest.importorskip("distributed")

from distributed import Client, LocalCluster  # noqa: E402

import velto  # noqa: E402
import velto.dask  # noqa: E402
from conftest import BUNDLED_VOICE, model  # noqa: E402
from test_install import readme_block  # noqa: E402

SECTION = "### Many files on a Dask cluster"


@pytest.fixture(scope="module")
def client():
    # The workers inherit VELTO_LIBRARY and import velto from this tree.
    os.environ["VELTO_LOG_LEVEL"] = "errors"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


@pytest.mark.parametrize("batch_size", [1, 3, None])
def test_jobs_written_in_order_with_errors_as_values(client, tmp_path, batch_size):
    jobs = [(f"Job number {i}.", tmp_path / f"{i:02d}.wav") for i in range(12)]
    jobs.insert(5, ("Into a missing directory.", tmp_path / "missing" / "x.wav"))
    jobs.insert(8, ("", tmp_path / "empty.wav"))
    results = velto.dask.speak_files(jobs, client, model=model("one_second"), batch_size=batch_size)
    assert [r.output for r in results] == [str(output) for _, output in jobs]
    failed = {r.output: r.error for r in results if not r.ok}
    assert failed.keys() == {str(tmp_path / "missing" / "x.wav"), str(tmp_path / "empty.wav")}
    assert failed[str(tmp_path / "empty.wav")] == "Empty text"
    for result in results:
        if result.ok:
            assert velto.read_wav(result.output).duration == pytest.approx(result.duration)
        else:
            assert result.duration is None and result.error and not os.path.exists(result.output)


def test_one_voice_per_worker_process(client, tmp_path):
    client.run(velto.dask._VOICES.clear)  # each worker's own cache
    jobs = [(f"Job {i}.", tmp_path / f"{i}.wav") for i in range(20)]
    assert all(r.ok for r in velto.dask.speak_files(jobs, client, model=model("one_second")))
    cached = client.run(lambda: [(key, voice._id) for key, voice in velto.dask._VOICES.items()])
    assert len(cached) == 2
    assert all(len(voices) == 1 for voices in cached.values()), cached


def test_a_voice_that_cannot_load_fails_every_job(client, tmp_path):
    jobs = [("Hello.", tmp_path / f"{i}.wav") for i in range(4)]
    results = velto.dask.speak_files(jobs, client, model=tmp_path / "missing.onnx")
    assert [r.error for r in results] == [f"the model {tmp_path}/missing.onnx does not exist"] * 4


def test_bad_batch_size(client):
    with pytest.raises(ValueError, match="batch_size must be a positive int or None, not 0"):
        velto.dask.speak_files([], client, batch_size=0)


def _library_lines(voice):
    import logging

    lines = []
    handler = logging.Handler()
    handler.emit = lambda record: lines.append((record.levelname, record.getMessage()))
    logger = logging.getLogger("velto")
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    before = velto.get_log_level()
    velto.set_log_level("all")
    try:
        velto.dask.speak_job("Hi.", os.devnull, voice)
        velto.dask.speak_job("", os.devnull, voice)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
        velto.set_log_level(before)
    return lines


def test_library_lines_reach_each_workers_logging(client):
    for lines in client.run(_library_lines, str(model("one_second"))).values():
        assert any(level == "INFO" and message.startswith("Generated ") for level, message in lines), lines
        assert ("DEBUG", "Empty text") in lines


def readme_program(address, out_dir):
    return (readme_block(SECTION, "python").replace("tcp://scheduler.example:8786", address)
            .replace("/shared/out", str(out_dir))
            .replace("/shared/voices/velto-en-us.onnx", str(BUNDLED_VOICE))
            .replace("range(500)", "range(20)"))


def test_readme_example_on_a_local_cluster(client, tmp_path, capsys):
    if not BUNDLED_VOICE.is_file():
        pytest.skip("the build has no bundled voice")
    exec(compile(readme_program(client.scheduler.address, tmp_path), "README.md", "exec"), {})
    assert "20 written, 0 failed" in capsys.readouterr().out
    assert len(list(tmp_path.glob("*.wav"))) == 20

