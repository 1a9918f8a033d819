"""velto.dask on a local cluster of two worker processes, and the README's
cluster started as it says, from a virtual environment."""

import os
import shlex
import signal
import socket
import subprocess

import pytest

pytest.importorskip("distributed")

from distributed import Client, LocalCluster  # noqa: E402

import velto  # noqa: E402
import velto.dask  # noqa: E402
from conftest import BUILD_DIR, BUNDLED_VOICE, TOP, model  # noqa: E402
from test_install import readme_block, run  # noqa: E402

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


def test_a_worker_with_several_threads_shares_its_voice(tmp_path):
    with LocalCluster(n_workers=1, threads_per_worker=4, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            jobs = [(f"Job {i}.", tmp_path / f"{i}.wav") for i in range(16)]
            results = velto.dask.speak_files(jobs, client, model=model("one_second"), batch_size=1)
            assert [r.error for r in results] == [None] * 16
            [voices] = client.run(lambda: len(velto.dask._VOICES)).values()
    assert voices == 1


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def test_readme_cluster_from_a_virtual_environment(tmp_path):
    """The README's commands as written (its address, a free port and two
    worker processes apart), then its program with the environment's Python."""
    if not BUNDLED_VOICE.is_file() or not (BUILD_DIR / "libvelto.so.1").is_file():
        pytest.skip("the build has no library and bundled voice")
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    env_dir = tmp_path / "velto-dask"

    def command(line):
        line = line.split("  #", 1)[0].replace("~/velto-dask", str(env_dir))
        return shlex.split(line.replace("tcp://scheduler.example:8786", address))

    make_env, install, scheduler, worker = [command(line) for line in
                                            readme_block(SECTION, "sh").strip().splitlines()]
    # The package's own pieces, not the build's library the tests name.
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELTO_")}
    run(make_env, cwd=tmp_path, env=env)
    run(install, cwd=TOP, env={**env, "VELTO_BUILD_DIR": str(BUILD_DIR)})
    scheduler += ["--port", str(port), "--no-dashboard"]
    worker[worker.index("--nworkers") + 1] = "2"
    worker += ["--no-dashboard"]
    python = str(env_dir / "bin" / "python")
    logs = [open(tmp_path / name, "w+") for name in ("scheduler.log", "worker.log")]
    processes = [subprocess.Popen(scheduler, cwd=tmp_path, env=env, stdout=logs[0], stderr=subprocess.STDOUT)]
    try:
        processes.append(subprocess.Popen(worker, cwd=tmp_path, env=env, stdout=logs[1], stderr=subprocess.STDOUT))
        wait = (f"from distributed import Client\nwith Client({address!r}, timeout=60) as c:\n"
                "    c.wait_for_workers(2, timeout=120)\n    print(sorted(c.run(lambda: __import__('velto').__file__).values()))\n")
        paths = run([python, "-c", wait], cwd=tmp_path, env=env).stdout
        assert paths.count(str(env_dir)) == 2, paths  # two worker processes, with the environment's velto
        out_dir = tmp_path / "out"
        out_dir.mkdir()
        result = run([python, "-c", readme_program(address, out_dir)], cwd=tmp_path, env=env)
        assert "20 written, 0 failed" in result.stdout
        assert len(list(out_dir.glob("*.wav"))) == 20
    finally:
        for process in reversed(processes):
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    logs[1].seek(0)
    worker_log = logs[1].read()
    for log in logs:
        log.close()
    # The library's progress lines stay in the workers' logging, at INFO.
    assert "Generated" not in worker_log and "[velto]" not in worker_log, worker_log
