"""The library at run time: loaded once, started (velto_init) on first use
and shut down at exit; the streams open on it; and its failures as
VeltoError.

The library lets calls overlap from any thread (velto.h), and ctypes lets go
of the GIL during each, so nothing here serialises them. What this package
keeps of its own (started or not, which streams are open) is under one lock,
taken around that bookkeeping and never around a call that speaks.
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
from ._fork import free_after_fork

__all__ = ["Stream", "loaded", "started", "library_path", "generation", "is_current", "unload_voice", "shutdown",
           "open_stream", "close_stream", "close_streams", "open_streams", "last_error", "check",
           "capture_errors"]

T = TypeVar("T")

_STATE = free_after_fork(threading.RLock())


class Stream:
    """An open velto_stream. One thread uses it at a time (under lock); any
    thread may close it, which cancels what it is speaking first."""

    def __init__(self, handle: int, voice_id: int) -> None:
        self.handle = handle
        self.voice_id = voice_id
        self.lock = threading.Lock()
        # Set when the stream was closed for its owner: by its voice's close
        # or the library's shutdown.
        self.closed = False


class _State:
    lib: Optional[ctypes.CDLL] = None
    path: Optional[Path] = None
    initialised = False
    # Bumped by every shutdown, so that a voice loaded before one does not
    # unload whichever voice took its slot afterwards.
    generation = 0
    # Open streams by handle, closed before their voice or the library goes.
    streams: Dict[int, Stream] = {}


def _free_streams_after_fork() -> None:
    # A stream in use by another thread at the fork is never let go of in
    # the child, which closes it at exit.
    for stream in _State.streams.values():
        stream.lock = threading.Lock()


os.register_at_fork(after_in_child=_free_streams_after_fork)


def loaded() -> ctypes.CDLL:
    """The library, loaded with its lines routed into logging, started or not
    (for the calls that need no start). Takes no lock once loaded: a stream's
    user may ask it while a closer holds the state's lock and waits for it."""
    lib = _State.lib
    if lib is not None:
        return lib
    with _STATE:
        if _State.lib is None:
            path = _locate.find_library()
            lib = _capi.load(path)
            _log.install(lib)
            _State.lib, _State.path = lib, path
        return _State.lib


def started() -> ctypes.CDLL:
    """The library, started (velto_init) on first use."""
    lib = _State.lib
    if lib is not None and _State.initialised:
        return lib
    with _STATE:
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


def unload_voice(voice_id: int, since: int) -> None:
    """Closes the voice's streams and unloads it, unless the library was shut
    down since generation() gave since (the slot may be another voice's now).
    The library waits for the calls still running on the voice."""
    with _STATE:
        if _State.lib is not None and is_current(since):
            close_streams(voice_id)
            _State.lib.velto_unload_voice(voice_id)


def shutdown() -> None:
    """Stops the library (velto_shutdown), once the calls running on it end;
    the next use starts it again."""
    with _STATE:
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
    with _STATE:
        if _State.lib is not None:
            _log.uninstall(_State.lib)


def open_stream(voice_id: int, text: bytes, ssml: bool = False) -> Stream:
    """Opens a stream of text (an SSML document with ssml) on the voice, or
    raises VeltoError."""
    lib = started()
    handle = (lib.velto_stream_open_ssml if ssml else lib.velto_stream_open)(voice_id, text)
    if not handle:
        raise VeltoError(last_error("cannot open the stream"))
    stream = Stream(handle, voice_id)
    with _STATE:
        _State.streams[handle] = stream
    return stream


def close_stream(stream: Stream, for_owner: bool = False) -> None:
    """Closes a stream once, however many times it is asked: cancels what it
    is speaking, then waits for its user to let go. for_owner marks it
    closed on its owner's behalf, so that the owner's next use fails."""
    with _STATE:
        if _State.streams.pop(stream.handle, None) is None or _State.lib is None:
            return
        lib = _State.lib
    stream.closed = for_owner
    lib.velto_stream_cancel(stream.handle)
    with stream.lock:
        lib.velto_stream_close(stream.handle)


def close_streams(voice_id: Optional[int]) -> None:
    """Closes the open streams of one voice, or all of them."""
    with _STATE:
        streams = [s for s in _State.streams.values() if voice_id is None or s.voice_id == voice_id]
    for stream in streams:
        close_stream(stream, for_owner=True)


def open_streams() -> Dict[int, int]:
    """The streams open now (handle: voice id)."""
    with _STATE:
        return {handle: stream.voice_id for handle, stream in _State.streams.items()}


def last_error(fallback: str) -> str:
    """The library's message of this thread's latest failure, else fallback."""
    address = loaded().velto_get_error()
    if not address:
        return fallback
    message = decode(ctypes.string_at(address))
    return message or fallback


def check(result: int, fallback: str) -> None:
    """Raises VeltoError with the library's message when result is negative."""
    if result < 0:
        raise VeltoError(last_error(fallback))


def capture_errors(call: Callable[[], T], fallback: str) -> Tuple[T, str]:
    """Runs a building block that reports failures as error lines rather than
    through velto_get_error, and returns its result with its error lines
    joined (else fallback) for the exception's message; its other lines go to
    logging as usual."""
    with _log.capturing_errors(loaded()) as errors:
        result = call()
    return result, _joined(errors, fallback)


def _joined(errors: List[str], fallback: str) -> str:
    return "; ".join(e for e in errors if e) or fallback
