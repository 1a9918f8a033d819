"""Voices, and the library's functions that need none."""

from __future__ import annotations

import ctypes
import math
import os
import weakref
from pathlib import Path
from typing import Any, Iterator, Optional, Union

from . import _lib
from ._audio import Audio
from ._lib import LOCK, VeltoError

__all__ = ["Voice", "phonemize", "read_wav", "set_log_level", "get_log_level"]

PathLike = Union[str, "os.PathLike[str]"]

LOG_LEVELS = {"off": 0, "errors": 1, "all": 2}

# phonemize_text reads at most 8191 bytes, and less when its guard against
# espeak-ng's faults has to insert characters: parts well below that keep
# every word.
PHONEMIZE_PART_BYTES = 2048


def _text_bytes(text: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    if "\0" in text:
        # C would see the text end there: refuse rather than speak a part.
        raise VeltoError("text contains a NUL character")
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise VeltoError(f"text is not valid Unicode: {error}") from None


def _path_bytes(path: PathLike, what: str) -> bytes:
    try:
        data = os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be a path, not {type(path).__name__}") from None
    if b"\0" in data:
        raise VeltoError(f"{what} contains a NUL character")
    return data


def _free(lib: ctypes.CDLL, samples: Any) -> None:
    if samples:
        lib.velto_free_audio(ctypes.cast(samples, ctypes.c_void_p))


def _restored_thread_count() -> int:
    # The count the library would use had this package never set one.
    try:
        value = int(os.environ.get("VELTO_NUM_THREADS", "0"))
    except ValueError:
        return 0
    return value if value >= 0 else 0


# The library takes 0 for "the configuration's value"; a noise of 0 means no
# noise, which this millionth is to any ear (as the velto command does).
NO_NOISE = 1e-6


def _scale(value: Optional[float], name: str, zero_allowed: bool = False) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number or None, not {type(value).__name__}")
    value = float(value)
    # The library takes less than 0 (and NaN) to mean its default: refuse
    # them rather than silently speak with another value than the one asked for.
    if not math.isfinite(value) or value < 0 or (value == 0 and not zero_allowed):
        bound = "of 0 or more" if zero_allowed else "above 0"
        raise VeltoError(f"{name} must be a finite number {bound}, or None, not {value!r}")
    return value


def _noise_setting(value: Optional[float]) -> float:
    if value is None:
        return 0.0
    return NO_NOISE if value == 0 else value


def _unload(voice_id: int, generation: int) -> None:
    with LOCK:
        if _lib.generation() == generation and _lib._State.initialised:
            _lib.close_streams(voice_id)
            _lib.raw().velto_unload_voice(voice_id)


class Voice:
    """A loaded voice: an ONNX model and its JSON configuration.

    ``Voice()`` loads the bundled voice; ``Voice("voice.onnx")`` reads
    ``voice.onnx.json`` beside the model unless ``config`` names another
    file. ``threads`` sets how many threads ONNX Runtime may use inside one
    run of this voice (None: the library's setting, else ONNX Runtime's own
    choice). At most eight voices are loaded at once; ``close()`` (or leaving
    a ``with`` block) frees one.

    Threads: every call into the library, from any voice, is made under one
    process-wide lock, so voices and the module's functions may be used from
    several threads at once; the calls run one after another.
    """

    def __init__(self, model: Optional[PathLike] = None, config: Optional[PathLike] = None, *,
                 threads: Optional[int] = None) -> None:
        self._id = -1
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)):
            raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
        if threads is not None and threads < 0:
            raise VeltoError(f"threads must be 0 or more, not {threads}")
        with LOCK:
            model_path = _lib.bundled_voice_path() if model is None else model
            model_bytes = _path_bytes(model_path, "model")
            config_bytes = None if config is None else _path_bytes(config, "config")
            lib = _lib.library()
            if threads is not None:
                lib.velto_set_num_threads(threads)
            try:
                voice_id = lib.velto_load_voice(model_bytes, config_bytes)
                _lib.check(voice_id, f"cannot load the voice {os.fsdecode(model_bytes)}")
            finally:
                if threads is not None:
                    lib.velto_set_num_threads(_restored_thread_count())
            self._id = voice_id
            self._model = Path(os.fsdecode(model_bytes))
            self._sample_rate = lib.velto_get_voice_sample_rate(voice_id)
            self._num_speakers = lib.velto_get_num_speakers(voice_id)
            self._generation = _lib.generation()
            self._finalizer = weakref.finalize(self, _unload, voice_id, self._generation)
        self._speed: Optional[float] = None
        self._speaker: Optional[int] = None
        self._noise: Optional[float] = None
        self._noise_w: Optional[float] = None

    # ---- lifecycle ----------------------------------------------------------

    def close(self) -> None:
        """Closes the voice's open streams and unloads it. Safe to call again."""
        with LOCK:
            if self._id < 0:
                return
            _lib.close_streams(self._id)
            self._finalizer()
            self._id = -1

    def __enter__(self) -> "Voice":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._id < 0

    def _voice_id(self) -> int:
        """The library's id of the voice. Hold LOCK."""
        if self._id < 0:
            raise VeltoError("the voice is closed")
        if self._generation != _lib.generation():
            raise VeltoError("the library was shut down since the voice was loaded")
        return self._id

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self._sample_rate} Hz"
        return f"<velto.Voice {str(getattr(self, '_model', '?'))!r} {state}>"

    # ---- properties ---------------------------------------------------------

    @property
    def model(self) -> Path:
        """The model file the voice was loaded from."""
        return self._model

    @property
    def sample_rate(self) -> int:
        """Hz of the voice's audio."""
        return self._sample_rate

    @property
    def num_speakers(self) -> int:
        """Speakers of the voice (at least 1)."""
        return self._num_speakers

    @property
    def speed(self) -> Optional[float]:
        """The length scale in use: greater is slower (2.0 speaks half as fast);
        None for the voice's own."""
        return self._speed

    @speed.setter
    def speed(self, value: Optional[float]) -> None:
        value = _scale(value, "speed")
        with LOCK:
            _lib.raw().velto_set_speed(self._voice_id(), 0.0 if value is None else value)
            self._speed = value

    @property
    def speaker(self) -> Optional[int]:
        """The speaker of a multi-speaker voice, 0..num_speakers-1; None for none."""
        return self._speaker

    @speaker.setter
    def speaker(self, value: Optional[int]) -> None:
        if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
            raise TypeError(f"speaker must be an int or None, not {type(value).__name__}")
        if value is not None and not 0 <= value < self._num_speakers:
            raise VeltoError(f"speaker {value} out of range: the voice has {self._num_speakers} speaker(s)")
        with LOCK:
            _lib.raw().velto_set_speaker(self._voice_id(), -1 if value is None else value)
            self._speaker = value

    @property
    def noise(self) -> Optional[float]:
        """The noise scale in use (0 or more); None for the voice's own."""
        return self._noise

    @noise.setter
    def noise(self, value: Optional[float]) -> None:
        self._set_noise(_scale(value, "noise", zero_allowed=True), self._noise_w)

    @property
    def noise_w(self) -> Optional[float]:
        """The noise width in use (0 or more); None for the voice's own."""
        return self._noise_w

    @noise_w.setter
    def noise_w(self, value: Optional[float]) -> None:
        self._set_noise(self._noise, _scale(value, "noise_w", zero_allowed=True))

    def _set_noise(self, noise: Optional[float], noise_w: Optional[float]) -> None:
        with LOCK:
            _lib.raw().velto_set_noise(self._voice_id(), _noise_setting(noise), _noise_setting(noise_w))
            self._noise, self._noise_w = noise, noise_w

    # ---- speaking -----------------------------------------------------------

    def speak(self, text: str) -> Audio:
        """Speaks text of any length (cut into paragraphs, sentences and
        clauses with pauses between them; nothing is left out) into one Audio.
        Raises VeltoError with the library's message on failure. Takes the
        process-wide lock for the whole call."""
        data = _text_bytes(text)
        with LOCK:
            lib = _lib.library()
            samples, count = _lib.Samples(), ctypes.c_size_t()
            try:
                result = lib.velto_speak_text(self._voice_id(), data, ctypes.byref(samples), ctypes.byref(count))
                _lib.check(result, "speaking failed")
                return Audio._from_pointer(samples, count.value, self._sample_rate)
            finally:
                _free(lib, samples)

    def stream(self, text: str) -> Iterator[Audio]:
        """Yields the speech of text piece by piece (each piece with the pause
        after it) as soon as each is spoken; joined, the pieces are what
        speak() returns. The text is checked at once; the library is entered
        from the first next(). Leaving the loop early, or dropping the
        generator, closes the stream. The process-wide lock is held while a
        piece is made, not between pieces."""
        data = _text_bytes(text)
        return self._pieces(data)

    def _pieces(self, data: bytes) -> Iterator[Audio]:
        handle: Optional[int] = None
        try:
            with LOCK:
                lib = _lib.library()
                handle = lib.velto_stream_open(self._voice_id(), data)
                if not handle:
                    raise VeltoError(_lib.last_error("cannot open the stream"))
                _lib.open_stream(handle, self._id)
            while True:
                with LOCK:
                    if not _lib.stream_is_open(handle):
                        raise VeltoError("the voice is closed")
                    samples, count = _lib.ConstSamples(), ctypes.c_size_t()
                    result = _lib.raw().velto_stream_next(handle, ctypes.byref(samples), ctypes.byref(count), None)
                    _lib.check(result, "speaking failed")
                    if result == 0:
                        return
                    # The samples belong to the stream until its next call: copy them now.
                    piece = Audio._from_pointer(samples, count.value, self._sample_rate)
                yield piece
        finally:
            if handle:
                with LOCK:
                    _lib.close_stream(handle)

    def speak_to_file(self, text: str, path: PathLike) -> None:
        """Speaks text of any length into a mono 16-bit WAV file at path
        (overwritten if it exists). Takes the process-wide lock for the whole call."""
        data = _text_bytes(text)
        path_bytes = _path_bytes(path, "path")
        with LOCK:
            lib = _lib.library()
            _lib.check(lib.velto_speak_text_to_file(self._voice_id(), data, path_bytes),
                       f"cannot write {os.fsdecode(path_bytes)}")


def phonemize(text: str, voice: str = "en-us") -> str:
    """The IPA phonemes espeak-ng gives for text with the espeak-ng voice
    ``voice``. Text longer than one call of the library takes is phonemized
    in parts cut at line breaks or spaces. Runs under the process-wide lock."""
    data = _text_bytes(text)
    voice_bytes = _text_bytes(voice)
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
    with LOCK:
        lib = _lib.library()
        while True:
            out = (ctypes.c_int32 * capacity)()
            count, message = _lib.capture_errors(lambda: lib.phonemize_text(voice, data, out, capacity),
                                                 f"cannot phonemize with the espeak-ng voice {_lib.decode(voice)}")
            if count < 0:
                raise VeltoError(message)
            if count < capacity:
                return "".join(chr(c) for c in out[:count])
            capacity *= 2


def read_wav(path: PathLike) -> Audio:
    """Reads the first channel of a 16-bit PCM WAV file, with the library's
    reader. Runs under the process-wide lock."""
    path_bytes = _path_bytes(path, "path")
    with LOCK:
        lib = _lib.raw()
        floats, count, rate = _lib.Floats(), ctypes.c_size_t(), ctypes.c_int()
        try:
            result, message = _lib.capture_errors(
                lambda: lib.wav_read_float(path_bytes, ctypes.byref(floats), ctypes.byref(count), ctypes.byref(rate)),
                f"cannot read {os.fsdecode(path_bytes)}")
            if result != 0:
                raise VeltoError(message)
            values = (ctypes.c_float * count.value).from_address(ctypes.addressof(floats.contents)) \
                if count.value else ()
            # The reader scales by exactly 2^-15: scaling back is exact.
            audio = Audio([int(v * 32768.0) for v in values], rate.value if rate.value > 0 else 1)
        finally:
            if floats:
                _lib.free_malloced(floats)
    return audio


def set_log_level(level: Union[int, str]) -> None:
    """Sets which lines the library writes on standard error: "off" (0),
    "errors" (1) or "all" (2, the default). Runs under the process-wide lock."""
    if isinstance(level, str):
        if level.lower() not in LOG_LEVELS:
            raise VeltoError(f"unknown log level {level!r}: use one of {', '.join(LOG_LEVELS)}")
        value = LOG_LEVELS[level.lower()]
    elif isinstance(level, int) and not isinstance(level, bool) and 0 <= level <= 2:
        value = level
    else:
        raise VeltoError(f"unknown log level {level!r}: use 0, 1, 2 or one of {', '.join(LOG_LEVELS)}")
    with LOCK:
        _lib.raw().velto_set_log_level(value)


def get_log_level() -> str:
    """The library's log level in force: "off", "errors" or "all"."""
    with LOCK:
        value = _lib.raw().velto_get_log_level()
    return {v: k for k, v in LOG_LEVELS.items()}.get(value, str(value))
