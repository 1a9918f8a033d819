"""The library's functions that need no voice."""

from __future__ import annotations

import ctypes
import os
from typing import Iterable, Iterator, Union

from . import _capi, _runtime
from ._args import PathLike, path_bytes, text_bytes
from ._audio import Audio
from ._errors import VeltoError, decode

__all__ = ["phonemize", "read_wav", "set_log_level", "get_log_level", "library_version"]

LOG_LEVELS = {"off": 0, "errors": 1, "all": 2}

# phonemize_text reads at most 8191 bytes, and less when its guard against
# espeak-ng's faults has to insert characters: parts well below that keep
# every word.
PHONEMIZE_PART_BYTES = 2048


def library_version() -> str:
    """The version of the native library in use (velto_version)."""
    return decode(_runtime.loaded().velto_version())


def phonemize(text: str, voice: str = "en-us") -> str:
    """The IPA phonemes espeak-ng gives for text with the espeak-ng voice
    ``voice``. Text longer than one call of the library takes is phonemized
    in parts cut at line breaks or spaces."""
    data = text_bytes(text)
    voice_bytes = text_bytes(voice)
    if not data.strip():
        return ""
    return " ".join(_phonemize_part(part, voice_bytes) for part in _parts(data, PHONEMIZE_PART_BYTES))


def _parts(data: bytes, limit: int) -> Iterator[bytes]:
    while len(data) > limit:
        cut = max(data.rfind(b"\n", 0, limit), data.rfind(b" ", 0, limit))
        if cut <= 0:
            cut = limit
            while cut > 0 and (data[cut] & 0xC0) == 0x80:  # not inside a character
                cut -= 1
        yield data[:cut]
        data = data[cut:].lstrip(b" \n")
    if data:
        yield data


def _phonemize_part(data: bytes, voice: bytes) -> str:
    capacity = 4 * len(data) + 64
    lib = _runtime.started()
    while True:
        out = (ctypes.c_int32 * capacity)()
        count, message = _runtime.capture_errors(
            lambda: int(lib.phonemize_text(voice, data, out, capacity)),
            f"cannot phonemize with the espeak-ng voice {decode(voice)}")
        if count < 0:
            raise VeltoError(message)
        if count < capacity:
            return "".join(chr(c) for c in out[:count])
        capacity *= 2


def read_wav(path: PathLike) -> Audio:
    """Reads the first channel of a 16-bit PCM WAV file, with the library's
    reader."""
    path_data = path_bytes(path, "path")
    floats, count, rate = _capi.Floats(), ctypes.c_size_t(), ctypes.c_int()
    try:
        result, message = _runtime.capture_errors(
            lambda: int(_runtime.loaded().wav_read_float(path_data, ctypes.byref(floats), ctypes.byref(count),
                                                          ctypes.byref(rate))),
            f"cannot read {os.fsdecode(path_data)}")
        if result != 0:
            raise VeltoError(message)
        values: Iterable[float] = ()
        if count.value:
            values = (ctypes.c_float * count.value).from_address(ctypes.addressof(floats.contents))
        # The reader scales by exactly 2^-15: scaling back is exact.
        return Audio([int(v * 32768.0) for v in values], rate.value if rate.value > 0 else 1)
    finally:
        if floats:
            _capi.libc_free(floats)


def set_log_level(level: Union[int, str]) -> None:
    """Sets which lines the library writes into logging (logger "velto"):
    "off" (0), "errors" (1) or "all" (2, the default)."""
    if isinstance(level, str):
        if level.lower() not in LOG_LEVELS:
            raise VeltoError(f"unknown log level {level!r}: use one of {', '.join(LOG_LEVELS)}")
        value = LOG_LEVELS[level.lower()]
    elif isinstance(level, int) and not isinstance(level, bool) and 0 <= level <= 2:
        value = level
    else:
        raise VeltoError(f"unknown log level {level!r}: use 0, 1, 2 or one of {', '.join(LOG_LEVELS)}")
    _runtime.loaded().velto_set_log_level(value)


def get_log_level() -> str:
    """The library's log level in force: "off", "errors" or "all"."""
    value = int(_runtime.loaded().velto_get_log_level())
    return {v: k for k, v in LOG_LEVELS.items()}.get(value, str(value))
