"""Speaking many texts on a Dask cluster.

    from distributed import Client
    import velto.dask

    with Client("tcp://scheduler:8786") as client:
        results = velto.dask.speak_files([("Hello.", "out/0001.wav")], client)

Each worker process loads the voice once, single-threaded (the cluster's
processes are the parallelism), and keeps it for every later job. The model
path, and every output path, must be reachable from every worker; with
``model=None`` each worker uses the bundled voice of its own installed
package. Needs ``dask`` and ``distributed`` (Debian: python3-dask,
python3-distributed).
"""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

__all__ = ["SpeakResult", "speak_files", "speak_job"]

PathLike = Union[str, "os.PathLike[str]"]
VoiceKey = Tuple[Optional[str], Optional[str]]

# One voice per worker process and (model, config); a worker's threads share
# it under the package's lock.
_VOICES: Dict[VoiceKey, Any] = {}
_VOICES_LOCK = threading.Lock()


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


def _voice(model: Optional[str], config: Optional[str]) -> Any:
    from . import Voice

    key = (model, config)
    with _VOICES_LOCK:
        voice = _VOICES.get(key)
        if voice is None:
            voice = Voice(model, config, threads=1)
            _VOICES[key] = voice
        return voice


def speak_job(text: str, output: str, model: Optional[str] = None, config: Optional[str] = None) -> SpeakResult:
    """Speaks one job in this process with its cached voice; never raises."""
    try:
        audio = _voice(model, config).speak(text)
        audio.save(output)
        return SpeakResult(output, duration=audio.duration)
    except Exception as error:  # every failure is the job's value, not the batch's end
        return SpeakResult(output, error=f"{type(error).__name__}: {error}" if not _is_velto(error) else str(error))


def _is_velto(error: BaseException) -> bool:
    from . import VeltoError

    return isinstance(error, VeltoError)


def _speak_batch(jobs: Sequence[Tuple[str, str]], model: Optional[str], config: Optional[str]) -> List[SpeakResult]:
    return [speak_job(text, output, model, config) for text, output in jobs]


def speak_files(jobs: Iterable[Tuple[str, PathLike]], client: Any, model: Optional[PathLike] = None,
                config: Optional[PathLike] = None, *, batch_size: int = 1) -> List[SpeakResult]:
    """Speaks every (text, output) job on the cluster behind client, writing
    each output as a WAV file, and returns one SpeakResult per job, in the
    jobs' order. A job that fails, or whose worker was lost, gives a result
    with its error; the others go on.

    batch_size jobs travel together as one task: more than 1 saves the
    scheduler's per-task cost on very short texts.
    """
    if isinstance(batch_size, bool) or not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive int, not {batch_size!r}")
    pairs = [(text, os.fspath(output)) for text, output in jobs]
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
