"""Voice: a loaded voice, speaking."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
import weakref
from pathlib import Path
from typing import Optional

from . import _capi, _locate, _runtime
from ._args import PathLike, optional_int, path_bytes, scale, text_bytes
from ._audio import Audio
from ._errors import VeltoError, decode
from ._fork import free_after_fork
from ._profile import for_load as profile_for_load
from ._profile import profile_of_load
from ._stream import Stream
from ._threads import threads_of_load

__all__ = ["Voice"]

# A voice's setting and its record change together.
_SETTINGS = free_after_fork(threading.Lock())

# The library takes 0 for "the configuration's value"; a noise of 0 means no
# noise, which this millionth is to any ear (as the velto command does).
NO_NOISE = 1e-6


def _noise_setting(value: Optional[float]) -> float:
    if value is None:
        return 0.0
    return NO_NOISE if value == 0 else value


def _missing(path: bytes) -> bool:
    try:
        os.stat(path)
    except FileNotFoundError:
        return True
    except OSError:  # there, but unreadable: the library's message says how
        return False
    return False


def _check_files(model: bytes, config: Optional[bytes]) -> bytes:
    """The configuration's path; a file that is not there is told as such
    (the library reads the configuration first, and only says it could not
    parse it). Returns the configuration's path."""
    if _missing(model):
        raise VeltoError(f"the model {os.fsdecode(model)} does not exist")
    path = model + b".json" if config is None else config
    if _missing(path):
        if config is None:
            raise VeltoError(f"{os.fsdecode(path)} does not exist: a voice's configuration is MODEL.json beside "
                             "the model, unless config= names it")
        raise VeltoError(f"the configuration {os.fsdecode(path)} does not exist")
    return path


def _config_record(config: bytes) -> Optional[_capi.ModelConfig]:
    """The configuration as the library reads it, or None."""
    record = _capi.ModelConfig()
    result, _message = _runtime.capture_errors(
        lambda: int(_runtime.loaded().parse_model_config(config, ctypes.byref(record))), "")
    return record if result == 0 else None


def _own_length_scale(record: Optional[_capi.ModelConfig]) -> float:
    """The configuration's length scale, which rate divides (1 where it has none)."""
    return float(record.length_scale) if record is not None and record.length_scale > 0 else 1.0


def _check_espeak_voice(lib: ctypes.CDLL, record: Optional[_capi.ModelConfig], config: bytes) -> None:
    """The library loads a voice whatever espeak-ng voice it names, and then
    fails every text in one espeak-ng cannot select; said at once instead. An
    empty text only selects the voice."""
    if record is None:
        return
    name = record.espeak_voice
    count, message = _runtime.capture_errors(lambda: int(lib.phonemize_text(name, b"", None, 0)), "")
    if count < 0:
        raise VeltoError(f"espeak-ng cannot select the voice {decode(name)} that {os.fsdecode(config)} names"
                         + (f" ({message})" if message else ""))


class Voice:
    """A loaded voice: an ONNX model and its JSON configuration.

    ``Voice()`` loads the bundled voice; ``Voice("voice.onnx")`` reads
    ``voice.onnx.json`` beside the model unless ``config`` names another
    file. ``threads`` sets how many threads ONNX Runtime may use inside one
    run of this voice; None takes VELTO_NUM_THREADS when it is set, else 4
    (or the CPUs this process may use, if fewer), and 0 ONNX Runtime's own
    pool. ``profile`` is ``"fast"`` (optimised graph and memory arena, up
    to twice as fast on long pieces, the same audio) or ``"exact"`` (the
    library's exact session options); None takes VELTO_PROFILE when it is
    set, else fast.
    ``lexicon`` names a pronunciation file (one ``word IPA`` per line)
    whose words the stream calls (speak, stream, speak_to_file) say with
    their IPA. At most eight voices are loaded at once; ``close()`` (or
    leaving a ``with`` block) frees one.

    Threads: a voice may be used from several threads at once, and their
    calls run at the same time (also on one voice); ``close()`` from one
    thread stops a stream another is reading and waits for calls running on
    the voice.
    """

    def __init__(self, model: Optional[PathLike] = None, config: Optional[PathLike] = None, *,
                 threads: Optional[int] = None, profile: Optional[str] = None,
                 lexicon: Optional[PathLike] = None) -> None:
        self._id = -1
        threads = optional_int(threads, "threads")
        if threads is not None and threads < 0:
            raise VeltoError(f"threads must be 0 or more, not {threads}")
        profile_code = profile_for_load(profile)
        model_path = _locate.bundled_voice(_runtime.library_path()) if model is None else model
        model_bytes = path_bytes(model_path, "model")
        config_bytes = None if config is None else path_bytes(config, "config")
        config_path = _check_files(model_bytes, config_bytes)
        lib = _runtime.started()
        since = _runtime.generation()
        with threads_of_load(lib, threads), profile_of_load(lib, profile_code):
            voice_id = lib.velto_load_voice(model_bytes, config_bytes)
            _runtime.check(voice_id, f"cannot load the voice {os.fsdecode(model_bytes)}")
        self._id = voice_id
        self._model = Path(os.fsdecode(model_bytes))
        self._sample_rate = int(lib.velto_get_voice_sample_rate(voice_id))
        self._num_speakers = int(lib.velto_get_num_speakers(voice_id))
        self._generation = since
        self._finalizer = weakref.finalize(self, _runtime.unload_voice, voice_id, self._generation)
        record = _config_record(config_path)
        self._own_length_scale = _own_length_scale(record)
        self._lexicon: Optional[Path] = None
        try:
            _check_espeak_voice(lib, record, config_path)
            if lexicon is not None:
                self._set_lexicon(lexicon)
        except BaseException:
            self._finalizer()
            self._id = -1
            raise
        self._length_scale: Optional[float] = None
        self._speaker: Optional[int] = None
        self._noise: Optional[float] = None
        self._noise_w: Optional[float] = None

    # ---- lifecycle ----------------------------------------------------------

    def close(self) -> None:
        """Closes the voice's open streams and unloads it, once the calls
        running on it end. Safe to call again."""
        if self._id >= 0:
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
        """The library's id of the voice."""
        if self._id < 0:
            raise VeltoError("the voice is closed")
        if not _runtime.is_current(self._generation):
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
    def rate(self) -> Optional[float]:
        """How fast the voice speaks against its own pace: 2.0 is twice as
        fast, 0.5 half as fast (what the velto command's --speed means); None
        for the voice's own. Sets length_scale to the configuration's divided
        by the rate."""
        if self._length_scale is None:
            return None
        return self._own_length_scale / self._length_scale

    @rate.setter
    def rate(self, value: Optional[float]) -> None:
        rate = scale(value, "rate")
        self._set_length_scale(None if rate is None else self._own_length_scale / rate)

    @property
    def length_scale(self) -> Optional[float]:
        """The model's length scale in use: greater is slower (2.0 takes twice
        as long); None for the configuration's own."""
        return self._length_scale

    @length_scale.setter
    def length_scale(self, value: Optional[float]) -> None:
        self._set_length_scale(scale(value, "length_scale"))

    @property
    def speed(self) -> Optional[float]:
        """Deprecated: the length scale (greater is slower), the opposite of the
        command's --speed. Use length_scale, or rate for how fast."""
        _warn_speed()
        return self.length_scale

    @speed.setter
    def speed(self, value: Optional[float]) -> None:
        _warn_speed()
        self._set_length_scale(scale(value, "speed"))

    def _set_length_scale(self, value: Optional[float]) -> None:
        with _SETTINGS:
            _runtime.loaded().velto_set_speed(self._voice_id(), 0.0 if value is None else value)
            self._length_scale = value

    @property
    def speaker(self) -> Optional[int]:
        """The speaker of a multi-speaker voice, 0..num_speakers-1; None for none."""
        return self._speaker

    @speaker.setter
    def speaker(self, value: Optional[int]) -> None:
        value = optional_int(value, "speaker")
        if value is not None and not 0 <= value < self._num_speakers:
            raise VeltoError(f"speaker {value} out of range: the voice has {self._num_speakers} speaker(s)")
        with _SETTINGS:
            _runtime.loaded().velto_set_speaker(self._voice_id(), -1 if value is None else value)
            self._speaker = value

    @property
    def noise(self) -> Optional[float]:
        """The noise scale in use (0 or more); None for the voice's own."""
        return self._noise

    @noise.setter
    def noise(self, value: Optional[float]) -> None:
        self._set_noise(scale(value, "noise", zero_allowed=True), self._noise_w)

    @property
    def noise_w(self) -> Optional[float]:
        """The noise width in use (0 or more); None for the voice's own."""
        return self._noise_w

    @noise_w.setter
    def noise_w(self, value: Optional[float]) -> None:
        self._set_noise(self._noise, scale(value, "noise_w", zero_allowed=True))

    def _set_noise(self, noise: Optional[float], noise_w: Optional[float]) -> None:
        with _SETTINGS:
            _runtime.loaded().velto_set_noise(self._voice_id(), _noise_setting(noise), _noise_setting(noise_w))
            self._noise, self._noise_w = noise, noise_w

    @property
    def lexicon(self) -> Optional[Path]:
        """The pronunciation file in use, or None. Setting it reads the file
        (VeltoError with its line when it is refused, and the old one stays);
        None removes it. Streams opened before keep the one they had."""
        return self._lexicon

    @lexicon.setter
    def lexicon(self, path: Optional[PathLike]) -> None:
        self._set_lexicon(path)

    def _set_lexicon(self, path: Optional[PathLike]) -> None:
        data = None if path is None else path_bytes(path, "lexicon")
        with _SETTINGS:
            _runtime.check(_runtime.loaded().velto_set_lexicon(self._voice_id(), data), "cannot use the lexicon")
            self._lexicon = None if data is None else Path(os.fsdecode(data))

    # ---- speaking -----------------------------------------------------------

    def speak(self, text: str, *, ssml: bool = False) -> Audio:
        """Speaks text of any length (cut into paragraphs, sentences and
        clauses with pauses between them; nothing is left out) into one Audio.
        With ``ssml=True`` the text is an SSML document (``<speak>...</speak>``),
        read whole first: markup that is not well-formed raises VeltoError with
        its line and column, and nothing is spoken. Raises VeltoError with the
        library's message on failure."""
        data = text_bytes(text)
        lib = _runtime.started()
        speak_call = lib.velto_speak_ssml if ssml else lib.velto_speak_text
        samples, count = _capi.Samples(), ctypes.c_size_t()
        try:
            result = speak_call(self._voice_id(), data, ctypes.byref(samples), ctypes.byref(count))
            _runtime.check(result, "speaking failed")
            return Audio._from_pointer(samples, count.value, self._sample_rate)
        finally:
            if samples:
                lib.velto_free_audio(ctypes.cast(samples, ctypes.c_void_p))

    def stream(self, text: str, *, ssml: bool = False) -> Stream:
        """Yields the speech of text piece by piece (each piece with the pause
        after it) as soon as each is spoken; joined, the pieces are what
        speak() returns. Each piece's ``words`` say where its words are, and
        the stream's ``skipped`` which pieces of the text were left out. The
        text is checked at once; the library is entered from the first next().
        Leaving the loop early, or dropping or closing the stream, closes
        it; closing the voice from another thread stops a piece being
        spoken, and the stream raises VeltoError. With ``ssml=True`` the
        text is an SSML document, as for speak(), and word offsets count
        characters of the document."""
        return Stream(self._voice_id, text_bytes(text), ssml, self._sample_rate)

    def speak_to_file(self, text: str, path: PathLike, *, ssml: bool = False) -> None:
        """Speaks text of any length (an SSML document with ``ssml=True``)
        into a mono 16-bit WAV file at path, replaced whole (see Audio.save)."""
        data = text_bytes(text)
        path_data = path_bytes(path, "path")
        lib = _runtime.started()
        to_file = lib.velto_speak_ssml_to_file if ssml else lib.velto_speak_text_to_file
        _runtime.check(to_file(self._voice_id(), data, path_data),
                       f"cannot write {os.fsdecode(path_data)}")


def _warn_speed() -> None:
    # FutureWarning rather than DeprecationWarning: it must show by default
    # wherever the old name is used (a script's imported module, a notebook,
    # a Dask worker), since a program reading speed as the command's meaning
    # speaks at the wrong pace without any other sign.
    warnings.warn("Voice.speed is the length scale (greater is slower) and goes in the next release: "
                  "use Voice.length_scale, or Voice.rate for how fast (2.0 is twice as fast)",
                  FutureWarning, stacklevel=3)
