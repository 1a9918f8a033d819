"""Audio: 16-bit mono samples with their sample rate."""

from __future__ import annotations

import array
import base64
import ctypes
import io
import os
import sys
import wave
from typing import TYPE_CHECKING, Any, Iterable, Tuple, Union

from . import _capi, _runtime
from ._args import PathLike, path_bytes
from ._errors import VeltoError
from ._words import Mark, Word

if TYPE_CHECKING:  # NumPy is optional: only .numpy() needs it, and imports it then.
    import numpy as _numpy

    _Samples = array.array[int]
else:
    _Samples = array.array

__all__ = ["Audio"]

# A WAV header's sample rate, and the C interface's int.
MAX_SAMPLE_RATE = 0x7FFFFFFF


class Audio(_Samples):
    """Speech as 16-bit signed mono samples at ``sample_rate`` Hz.

    An ``array.array`` of typecode ``"h"``: ``len(audio)`` is the number of
    samples, indexing gives them as ints, and the buffer protocol exposes
    them in place, so ``numpy.frombuffer(audio, dtype=numpy.int16)`` and
    ``memoryview(audio)`` copy nothing. A piece of ``Voice.stream`` also has
    ``words``, the ``Word`` records of what it says, and ``marks``, the
    SSML ``Mark`` records in it.
    """

    sample_rate: int
    # The words a piece of Voice.stream says and the SSML marks in it; empty
    # for other audio.
    words: Tuple[Word, ...] = ()
    marks: Tuple[Mark, ...] = ()

    def __new__(cls, samples: Union[bytes, Iterable[int]] = b"", sample_rate: int = 22050) -> "Audio":
        # typeshed gives array's typecode to __init__, where C takes it in __new__.
        if isinstance(samples, (bytes, bytearray, memoryview)):
            audio = array.array.__new__(cls, "h")  # type: ignore[call-arg]
            audio.frombytes(samples)
        else:
            audio = array.array.__new__(cls, "h", samples)  # type: ignore[call-arg]
        return audio

    def __init__(self, samples: Union[bytes, Iterable[int]] = b"", sample_rate: int = 22050) -> None:
        if not isinstance(sample_rate, int) or isinstance(sample_rate, bool) or sample_rate <= 0:
            raise ValueError(f"sample_rate must be a positive int, not {sample_rate!r}")
        self.sample_rate = sample_rate

    @classmethod
    def _from_pointer(cls, address: Any, count: int, sample_rate: int) -> "Audio":
        """Copies count samples from library memory (one copy, no bytes object in between)."""
        audio = cls(b"", sample_rate)
        if count:
            view = (ctypes.c_int16 * count).from_address(ctypes.addressof(address.contents))
            audio.frombytes(memoryview(view).cast("B"))
        return audio

    @property
    def duration(self) -> float:
        """Length in seconds."""
        return len(self) / self.sample_rate

    def numpy(self) -> _numpy.ndarray[Any, Any]:
        """The samples as a NumPy int16 array sharing this object's memory
        (NumPy is imported here, on first use)."""
        import numpy as np

        return np.frombuffer(self, dtype=np.int16)

    def to_wav_bytes(self) -> bytes:
        """A complete mono 16-bit PCM WAV file."""
        out = io.BytesIO()
        with wave.open(out, "wb") as wav:
            wav.setnchannels(1)
            wav.setsampwidth(2)
            wav.setframerate(self.sample_rate)
            wav.writeframes(self._little_endian())
        return out.getvalue()

    def save(self, path: PathLike) -> None:
        """Writes the audio as a mono 16-bit WAV file at path with the
        library's writer: a file is replaced whole (written to a temporary file
        beside it, flushed to disk and renamed over it), so a reader sees the
        old file or the new one and a failed write keeps the old one; a link is
        written through, a device or FIFO directly. Raises VeltoError with the
        library's message."""
        path_data = path_bytes(path, "path")
        if self.sample_rate > MAX_SAMPLE_RATE:
            raise VeltoError(f"cannot write {os.fsdecode(path_data)}: a WAV file holds at most "
                             f"{MAX_SAMPLE_RATE} Hz, not {self.sample_rate}")
        samples = ctypes.cast((ctypes.c_int16 * len(self)).from_buffer(self), _capi.Samples) if self else None
        result, message = _runtime.capture_errors(
            lambda: int(_runtime.loaded().wav_write(path_data, samples, len(self), self.sample_rate)),
            f"cannot write {os.fsdecode(path_data)}")
        if result != 0:
            raise VeltoError(message)

    def _little_endian(self) -> bytes:
        if sys.byteorder == "little":
            return self.tobytes()
        swapped = array.array("h", self)
        swapped.byteswap()
        return swapped.tobytes()

    def _repr_html_(self) -> str:
        data = base64.b64encode(self.to_wav_bytes()).decode("ascii")
        return f'<audio controls src="data:audio/wav;base64,{data}"></audio>'

    def __repr__(self) -> str:
        return f"<velto.Audio {len(self)} samples at {self.sample_rate} Hz, {self.duration:.2f} s>"

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Audio) and other.sample_rate != self.sample_rate:
            return False
        return super().__eq__(other)

    def __ne__(self, other: object) -> bool:
        return not self.__eq__(other)

    def __getitem__(self, index: Any) -> Any:
        item = super().__getitem__(index)
        if isinstance(index, slice):
            return Audio(item.tobytes(), self.sample_rate)
        return item

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> Any:
        return (_rebuild, (self.tobytes(), self.sample_rate, self.words, self.marks))


def _rebuild(data: bytes, sample_rate: int, words: Tuple[Word, ...] = (), marks: Tuple[Mark, ...] = ()) -> Audio:
    audio = Audio(data, sample_rate)
    audio.words, audio.marks = words, marks
    return audio
