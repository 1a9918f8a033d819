"""Stream: a voice's speech piece by piece, and the pieces it left out."""

from __future__ import annotations

import ctypes
from typing import Callable, Generator, Iterator, List, Optional, Tuple

from . import _capi, _runtime
from ._audio import Audio
from ._errors import VeltoError
from ._words import TextPositions, words_and_marks

__all__ = ["Stream"]

Range = Tuple[int, int]


class Stream(Iterator[Audio]):
    """The speech of ``Voice.stream``, an iterator of ``Audio`` pieces.

    ``skipped`` holds the pieces of the text left out so far as
    ``(start, end)`` character offsets, so ``text[start:end]`` is the
    piece: each one espeak-ng could not get through (on every retry) or
    whose letters the voice reads as nothing, logged at WARNING while the
    stream went on. It grows as the pieces come, and is whole once the
    iteration ends. ``close()`` closes the stream, as dropping it does.
    """

    def __init__(self, voice_id: Callable[[], int], data: bytes, ssml: bool, sample_rate: int) -> None:
        # The generator holds the list, not this object, so that dropping
        # the stream closes it at once (no cycle to wait for).
        self._skipped: List[Range] = []
        self._pieces = _pieces(voice_id, data, ssml, sample_rate, self._skipped)

    def __next__(self) -> Audio:
        return next(self._pieces)

    def close(self) -> None:
        """Closes the library's stream; the iteration ends. Safe to call again."""
        self._pieces.close()

    @property
    def skipped(self) -> Tuple[Range, ...]:
        """The ``(start, end)`` character ranges of the text left out so far."""
        return tuple(self._skipped)


def _pieces(voice_id: Callable[[], int], data: bytes, ssml: bool, sample_rate: int,
            skipped: List[Range]) -> Generator[Audio, None, None]:
    stream: Optional[_runtime.Stream] = None
    positions = TextPositions(data)
    try:
        stream = _runtime.open_stream(voice_id(), data, ssml)
        while True:
            piece = _next_piece(stream, positions, sample_rate, skipped)
            if piece is None:
                return
            yield piece
    finally:
        if stream is not None:
            _runtime.close_stream(stream)


def _next_piece(stream: _runtime.Stream, positions: TextPositions, sample_rate: int,
                skipped: List[Range]) -> Optional[Audio]:
    lib = _runtime.loaded()
    with stream.lock:
        if not stream.closed:
            samples, count = _capi.Samples(), ctypes.c_size_t()
            result = lib.velto_stream_next(stream.handle, ctypes.byref(samples), ctypes.byref(count), None)
            # Before the check: what was left out before a failure stays told.
            _add_skipped(lib, stream.handle, positions, skipped)
            _runtime.check(result, "speaking failed")
        if stream.closed:
            raise VeltoError("the voice is closed")
        if result == 0:
            return None
        # The samples and events belong to the stream until its next call: copy them now.
        piece = Audio._from_pointer(samples, count.value, sample_rate)
        events, num_events = _capi.Events(), ctypes.c_size_t()
        lib.velto_stream_events(stream.handle, ctypes.byref(events), ctypes.byref(num_events))
        piece.words, piece.marks = words_and_marks(events, num_events.value, positions, sample_rate)
    return piece


def _add_skipped(lib: ctypes.CDLL, handle: int, positions: TextPositions, skipped: List[Range]) -> None:
    """Appends the pieces the library left out since the last call, in
    characters. They lie before the piece just spoken, so they are counted
    before its words."""
    offset, length = ctypes.c_size_t(), ctypes.c_size_t()
    count = int(lib.velto_stream_skipped(handle, 0, None, None))
    for index in range(len(skipped), count):
        lib.velto_stream_skipped(handle, index, ctypes.byref(offset), ctypes.byref(length))
        start = positions.character(offset.value)
        skipped.append((start, positions.character(offset.value + length.value)))
