"""Speaking many texts on a Dask cluster.

    from distributed import Client
    import velto.dask

    with Client("tcp://scheduler:8786") as client:
        results = velto.dask.speak_files([("Hello.", "out/0001.wav")], client)

Each worker process loads the voice once, with one thread for a model run
(the cluster's processes and threads are the parallelism), and keeps it for
every later job (with the fast session profile, unless the workers'
VELTO_PROFILE says otherwise); a worker's threads (--nthreads) share it and speak at the
same time. The model
path, and every output path, must be reachable from every worker; with
``model=None`` each worker uses the bundled voice of its own installed
package. Each file is replaced whole, and the batch's files are synced to
disk once, before its results come back; the library's lines
go into each worker's logging. Needs ``dask`` and ``distributed`` (Debian:
python3-dask, python3-distributed), and workers that import velto (started
from a virtual environment that has it: see the README).

Dask starts its worker processes with MALLOC_TRIM_THRESHOLD_=65536, which
also fixes glibc's mmap threshold at 128 kB: every large buffer of a
synthesis then becomes a fresh mapping of zeroed pages, and speech is about
five times slower. The first voice of a worker therefore raises both
thresholds (mmap 4 MB, trim 8 MB), so that a worker holds on to at most a few
megabytes it could give back.
"""

from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from ._batch_files import sync_file_systems, write_unsynced
from ._fork import free_after_fork

__all__ = ["SpeakResult", "speak_files", "speak_job"]

PathLike = Union[str, "os.PathLike[str]"]
VoiceKey = Tuple[Optional[str], Optional[str]]

# One voice per worker process and (model, config), shared by the worker's
# threads, whose calls overlap.
_VOICES: Dict[VoiceKey, Any] = {}
_VOICES_LOCK = free_after_fork(threading.Lock())


@dataclass(frozen=True)
class SpeakResult:
    """The outcome of one job: ``error`` is None and ``duration`` the seconds
    written when it succeeded; otherwise ``error`` says why and nothing was written."""

    output: str
    duration: Optional[float] = None
    error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.error is None


TASKS_PER_WORKER = 4
MAX_AUTO_BATCH = 64
M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3  # glibc's mallopt parameters


def _tune_malloc() -> None:
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # not glibc: nothing to undo
        return
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024)
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024)


def _voice(model: Optional[str], config: Optional[str]) -> Any:
    from . import Voice

    key = (model, config)
    with _VOICES_LOCK:
        voice = _VOICES.get(key)
        if voice is None:
            if not _VOICES:
                _tune_malloc()
            voice = Voice(model, config, threads=1)
            _VOICES[key] = voice
        return voice


def speak_job(text: str, output: str, model: Optional[str] = None, config: Optional[str] = None) -> SpeakResult:
    """Speaks one job in this process with its cached voice, its file replaced
    whole and synced to disk; never raises."""
    return _speak_batch([(text, output)], model, config)[0]


def _speak_unsynced(text: str, output: str, model: Optional[str], config: Optional[str]) -> SpeakResult:
    try:
        audio = _voice(model, config).speak(text)
        write_unsynced(output, audio.to_wav_bytes())
        return SpeakResult(output, duration=audio.duration)
    except Exception as error:  # every failure is the job's value, not the batch's end
        return SpeakResult(output, error=f"{type(error).__name__}: {error}" if not _is_velto(error) else str(error))


def _is_velto(error: BaseException) -> bool:
    from . import VeltoError

    return isinstance(error, VeltoError)


def _speak_batch(jobs: Sequence[Tuple[str, str]], model: Optional[str], config: Optional[str]) -> List[SpeakResult]:
    """The jobs' results once every file written is on disk: one sync for the
    batch (see _batch_files); a job whose file could not be synced failed."""
    results = [_speak_unsynced(text, output, model, config) for text, output in jobs]
    unsynced = sync_file_systems(r.output for r in results if r.ok)
    return [SpeakResult(r.output, error=unsynced[r.output]) if r.output in unsynced else r for r in results]


def speak_files(jobs: Iterable[Tuple[str, PathLike]], client: Any, model: Optional[PathLike] = None,
                config: Optional[PathLike] = None, *, batch_size: Optional[int] = None) -> List[SpeakResult]:
    """Speaks every (text, output) job on the cluster behind client, writing
    each output as a WAV file, and returns one SpeakResult per job, in the
    jobs' order. A job that fails, or whose worker was lost, gives a result
    with its error; the others go on.

    batch_size jobs travel together as one task, which saves the scheduler's
    cost of a task (about as much as speaking a short sentence) on all but
    the first job. None chooses about four tasks per worker, at most 64 jobs
    each, so that the work stays spread when jobs differ in length.
    """
    if batch_size is not None and (isinstance(batch_size, bool) or not isinstance(batch_size, int)
                                   or batch_size < 1):
        raise ValueError(f"batch_size must be a positive int or None, not {batch_size!r}")
    pairs = [(text, os.fspath(output)) for text, output in jobs]
    if batch_size is None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        batch_size = max(1, min(MAX_AUTO_BATCH, len(pairs) // (TASKS_PER_WORKER * workers)))
    model_path = None if model is None else os.fspath(model)
    config_path = None if config is None else os.fspath(config)
    batches = [pairs[i:i + batch_size] for i in range(0, len(pairs), batch_size)]
    futures = client.map(_speak_batch, batches, model=model_path, config=config_path, pure=False)
    results: List[SpeakResult] = []
    for batch, future in zip(batches, futures):
        try:
            results.extend(future.result())
        except Exception as error:  # the task itself failed: a lost worker, say
            results.extend(SpeakResult(output, error=f"{type(error).__name__}: {error}") for _, output in batch)
    return results
