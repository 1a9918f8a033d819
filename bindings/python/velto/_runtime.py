"""The library at run time: loaded once, started (velto_init) on first use
and shut down at exit; the streams open on it; the lock its calls take; and
its failures as VeltoError.

The library keeps its state in process-wide storage and takes no locks of
its own, so no two calls into it may overlap: every entry holds CALLS. This
package's own bookkeeping (started or not, the open streams) has a lock of
its own, so that CALLS is the one thing to drop once the library lets calls
overlap.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import threading
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple, TypeVar

from . import _capi, _locate, _log
from ._errors import VeltoError, decode

__all__ = ["CALLS", "free_after_fork", "loaded", "started", "library_path", "generation", "is_current", "shutdown",
           "register_stream", "stream_is_open", "close_stream", "close_streams", "open_streams",
           "last_error", "check", "capture_errors"]

T = TypeVar("T")

L = TypeVar("L")


def free_after_fork(lock: L) -> L:
    """The lock, made free again in a child forked while another thread held
    it (os.fork copies only the forking thread, so the holder never returns
    in the child, which would wait for the lock forever)."""
    os.register_at_fork(after_in_child=lock._at_fork_reinit)  # type: ignore[attr-defined]
    return lock


# Held around every entry into the library, also by the generators that
# stream: a stream yields with it released, so threads interleave between
# pieces but never inside a call. Reentrant so that one locked operation
# may use another.
CALLS = free_after_fork(threading.RLock())

# Guards the state below; taken inside CALLS, never around it.
_STATE = free_after_fork(threading.RLock())


class _State:
    lib: Optional[ctypes.CDLL] = None
    path: Optional[Path] = None
    initialised = False
    # Bumped by every shutdown, so that a voice loaded before one does not
    # unload whichever voice took its slot afterwards.
    generation = 0
    # Open streams (handle: voice id), closed before their voice or the library goes.
    streams: Dict[int, int] = {}


def loaded() -> ctypes.CDLL:
    """The library, loaded with its lines routed into logging, started or not
    (for the calls that need no start)."""
    with _STATE:
        if _State.lib is None:
            path = _locate.find_library()
            lib = _capi.load(path)
            _log.install(lib)
            _State.lib, _State.path = lib, path
        return _State.lib


def started() -> ctypes.CDLL:
    """The library, started (velto_init) on first use."""
    with CALLS, _STATE:
        lib = loaded()
        if not _State.initialised:
            if lib.velto_init(None) != 0:
                raise VeltoError(last_error("velto_init failed"))
            _State.initialised = True
        return lib


def library_path() -> Path:
    with _STATE:
        loaded()
        assert _State.path is not None
        return _State.path


def generation() -> int:
    """Which start of the library this is; see is_current."""
    with _STATE:
        return _State.generation


def is_current(since: int) -> bool:
    """Whether the library is started and was not shut down since generation() gave since."""
    with _STATE:
        return _State.initialised and _State.generation == since


def shutdown() -> None:
    """Stops the library (velto_shutdown); the next use starts it again."""
    with CALLS, _STATE:
        lib = _State.lib
        if lib is not None and _State.initialised:
            close_streams(None)
            lib.velto_shutdown()
            _State.initialised = False
            _State.generation += 1


@atexit.register
def _at_exit() -> None:
    shutdown()
    # The shutdown's own line still reached logging; from here on nothing
    # may call back into an interpreter that is going.
    with CALLS, _STATE:
        if _State.lib is not None:
            _log.uninstall(_State.lib)


def register_stream(handle: int, voice_id: int) -> None:
    with _STATE:
        _State.streams[handle] = voice_id


def stream_is_open(handle: int) -> bool:
    with _STATE:
        return handle in _State.streams


def close_stream(handle: int) -> None:
    """Closes a stream once, however many times it is asked."""
    with CALLS, _STATE:
        if _State.streams.pop(handle, None) is not None and _State.lib is not None:
            _State.lib.velto_stream_close(handle)


def close_streams(voice_id: Optional[int]) -> None:
    """Closes the open streams of one voice, or all of them."""
    with CALLS, _STATE:
        for handle, owner in list(_State.streams.items()):
            if voice_id is None or owner == voice_id:
                close_stream(handle)


def open_streams() -> Dict[int, int]:
    """The streams open now (handle: voice id), a copy."""
    with _STATE:
        return dict(_State.streams)


def last_error(fallback: str) -> str:
    """The library's message of its latest failure, else fallback. Hold CALLS
    since the failing call, so that no other call overwrites the message."""
    address = loaded().velto_get_error()
    if not address:
        return fallback
    message = decode(ctypes.string_at(address))
    return message or fallback


def check(result: int, fallback: str) -> None:
    """Raises VeltoError with the library's message when result is negative. Hold CALLS."""
    if result < 0:
        raise VeltoError(last_error(fallback))


def capture_errors(call: Callable[[], T], fallback: str) -> Tuple[T, str]:
    """Runs a building block that reports failures as error lines rather than
    through velto_get_error, and returns its result with its error lines
    joined (else fallback) for the exception's message; its other lines go to
    logging as usual."""
    with CALLS:
        with _log.capturing_errors(loaded()) as errors:
            result = call()
    return result, _joined(errors, fallback)


def _joined(errors: List[str], fallback: str) -> str:
    return "; ".join(e for e in errors if e) or fallback
