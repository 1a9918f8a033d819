"""Finding, loading and entering the native library.

Every call into libvelto goes through this module: it holds the one
process-wide lock (the library keeps its state in process-wide storage and
takes no locks of its own, so no two calls may overlap), starts the library
on first use and shuts it down when the interpreter exits.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import threading
from pathlib import Path
from typing import Callable, Iterator, List, Optional, TypeVar

__all__ = ["VeltoError", "LOCK", "library", "native_dir", "bundled_voice_path", "last_error", "check",
           "capture_errors", "generation"]

LIBRARY_NAME = "libvelto.so.1"
LIBRARY_ENV = "VELTO_LIBRARY"
BUNDLED_VOICE = "velto-en-us.onnx"

# Taken around every entry into the library, also by the generators that
# stream: a stream yields with the lock released, so threads interleave
# between pieces but never inside a call. Reentrant so that one locked
# operation may use another.
LOCK = threading.RLock()

T = TypeVar("T")


class VeltoError(Exception):
    """A velto call failed; the message is the library's own where it gave one."""


VeltoError.__module__ = "velto"


class _State:
    lib: Optional[ctypes.CDLL] = None
    path: Optional[Path] = None
    initialised = False
    # Bumped by every shutdown, so that a voice loaded before one does not
    # unload whichever voice took its slot afterwards.
    generation = 0
    # Open streams (handle: voice id), closed before their voice or the library goes.
    streams: "dict[int, int]" = {}


def _package_dir() -> Path:
    return Path(__file__).resolve().parent


def native_dir() -> Path:
    """Where an installed wheel keeps the library, ONNX Runtime, the helper and the voice."""
    return _package_dir() / "_native"


def _source_build_dirs() -> Iterator[Path]:
    # bindings/python/velto inside a source tree: the build directories at its top.
    top = _package_dir().parent.parent.parent
    for name in ("build", "build-release", "build-bench"):
        yield top / name


# Where `make install` puts the library (GNUInstallDirs: lib under /usr/local,
# the multiarch directory under /usr).
INSTALLED_LIBRARY_DIRS = (Path("/usr/local/lib"), Path("/usr/lib/x86_64-linux-gnu"), Path("/usr/lib"))


def find_library() -> Path:
    """The libvelto.so.1 this package uses: its own copy inside the installed
    package, else the file named by VELTO_LIBRARY, else the source tree's
    build, else an installed library."""
    candidates: List[Path] = [native_dir() / LIBRARY_NAME]
    env = os.environ.get(LIBRARY_ENV)
    if env:
        candidates.append(Path(env))
    candidates.extend(d / LIBRARY_NAME for d in _source_build_dirs())
    candidates.extend(d / LIBRARY_NAME for d in INSTALLED_LIBRARY_DIRS)
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    looked = ", ".join(str(c) for c in candidates)
    raise VeltoError(f"cannot find {LIBRARY_NAME} (looked at {looked}); set {LIBRARY_ENV} to its path")


def bundled_voice_path() -> Path:
    """The bundled voice's model, with its configuration beside it (+ ".json")."""
    lib_dir = library_path().parent
    candidates = [native_dir() / "voices" / BUNDLED_VOICE, lib_dir / "voices" / BUNDLED_VOICE]
    # An installed library: <prefix>/lib[/multiarch]/ and <prefix>/share/velto/voices/.
    candidates += [prefix / "share" / "velto" / "voices" / BUNDLED_VOICE for prefix in (lib_dir.parent, lib_dir.parent.parent)]
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    looked = ", ".join(str(c) for c in candidates)
    raise VeltoError(f"the bundled voice is not installed (looked at {looked}); pass a model path")


Samples = ctypes.POINTER(ctypes.c_int16)
ConstSamples = ctypes.POINTER(ctypes.c_int16)
Floats = ctypes.POINTER(ctypes.c_float)
LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)

_SIGNATURES = {
    # name: (result, arguments)
    "velto_version": (ctypes.c_char_p, []),
    "velto_get_error": (ctypes.c_void_p, []),
    "velto_init": (ctypes.c_int, [ctypes.c_char_p]),
    "velto_shutdown": (None, []),
    "velto_load_voice": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p]),
    "velto_unload_voice": (None, [ctypes.c_int]),
    "velto_get_voice_sample_rate": (ctypes.c_int, [ctypes.c_int]),
    "velto_get_num_speakers": (ctypes.c_int, [ctypes.c_int]),
    "velto_set_speed": (None, [ctypes.c_int, ctypes.c_float]),
    "velto_set_speaker": (None, [ctypes.c_int, ctypes.c_int]),
    "velto_set_noise": (None, [ctypes.c_int, ctypes.c_float, ctypes.c_float]),
    "velto_free_audio": (None, [ctypes.c_void_p]),
    "velto_set_log_level": (None, [ctypes.c_int]),
    "velto_get_log_level": (ctypes.c_int, []),
    "velto_set_log_callback": (None, [LOG_FN, ctypes.c_void_p]),
    "velto_set_num_threads": (ctypes.c_int, [ctypes.c_int]),
    "velto_stream_open": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_char_p]),
    "velto_stream_next": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(ConstSamples),
                                         ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]),
    "velto_stream_close": (None, [ctypes.c_void_p]),
    "velto_speak_text": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(Samples),
                                        ctypes.POINTER(ctypes.c_size_t)]),
    "velto_speak_text_to_file": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]),
    "phonemize_text": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32),
                                      ctypes.c_int]),
    "wav_read_float": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(Floats), ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.POINTER(ctypes.c_int)]),
}


def _load() -> ctypes.CDLL:
    path = find_library()
    try:
        lib = ctypes.CDLL(str(path))
    except OSError as error:
        raise VeltoError(f"cannot load {path}: {error}") from None
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    _State.lib, _State.path = lib, path
    return lib


def raw() -> ctypes.CDLL:
    """The loaded library, started or not (for the calls that need no start). Hold LOCK."""
    return _State.lib if _State.lib is not None else _load()


def library_path() -> Path:
    with LOCK:
        raw()
        assert _State.path is not None
        return _State.path


def library() -> ctypes.CDLL:
    """The library, started (velto_init) on first use. Hold LOCK."""
    lib = raw()
    if not _State.initialised:
        if lib.velto_init(None) != 0:
            raise VeltoError(last_error("velto_init failed"))
        _State.initialised = True
    return lib


def generation() -> int:
    return _State.generation


@atexit.register
def shutdown() -> None:
    """Stops the library (velto_shutdown); the next use starts it again."""
    with LOCK:
        if _State.lib is not None and _State.initialised:
            close_streams(None)
            _State.lib.velto_shutdown()
            _State.initialised = False
            _State.generation += 1


def open_stream(handle: int, voice_id: int) -> None:
    _State.streams[handle] = voice_id


def stream_is_open(handle: int) -> bool:
    return handle in _State.streams


def close_stream(handle: int) -> None:
    """Closes a stream once, however many times it is asked. Hold LOCK."""
    if _State.streams.pop(handle, None) is not None and _State.lib is not None:
        _State.lib.velto_stream_close(handle)


def close_streams(voice_id: Optional[int]) -> None:
    """Closes the open streams of one voice, or all of them. Hold LOCK."""
    for handle, owner in list(_State.streams.items()):
        if voice_id is None or owner == voice_id:
            close_stream(handle)


_LIBC: Optional[ctypes.CDLL] = None


def free_malloced(pointer: object) -> None:
    """Releases memory the building blocks hand over for free()."""
    global _LIBC
    if _LIBC is None:
        _LIBC = ctypes.CDLL(None)
        _LIBC.free.argtypes = [ctypes.c_void_p]
        _LIBC.free.restype = None
    _LIBC.free(ctypes.cast(pointer, ctypes.c_void_p))


def decode(data: bytes) -> str:
    # A message cut inside a multi-byte character still reads.
    return data.decode("utf-8", errors="replace")


def last_error(fallback: str) -> str:
    """The library's message of its latest failure, else fallback. Hold LOCK."""
    address = raw().velto_get_error()
    if not address:
        return fallback
    message = decode(ctypes.string_at(address))
    return message or fallback


def check(result: int, fallback: str) -> None:
    """Raises VeltoError with the library's message when result is -1. Hold LOCK."""
    if result < 0:
        raise VeltoError(last_error(fallback))


def capture_errors(call: Callable[[], T], fallback: str) -> "tuple[T, str]":
    """Runs a building block that reports failures as error lines rather than
    through velto_get_error, catching its error lines for the exception's
    message; its other lines still reach standard error. Hold LOCK."""
    lib = raw()
    errors: List[str] = []

    def receive(level: int, line: Optional[bytes], _data: Optional[int]) -> None:
        text = decode(line or b"")
        if level <= 1:
            errors.append(text.strip())
        else:
            os.write(2, text.encode("utf-8", errors="replace"))

    callback = LOG_FN(receive)
    level = lib.velto_get_log_level()
    # With the callback in place nothing reaches standard error, so the
    # error lines may be let through even when the host silenced them.
    lib.velto_set_log_callback(callback, None)
    lib.velto_set_log_level(max(level, 1))
    try:
        result = call()
    finally:
        lib.velto_set_log_level(level)
        lib.velto_set_log_callback(LOG_FN(), None)
    message = "; ".join(e for e in errors if e) or fallback
    return result, message
