"""Where each word of a text, and each SSML mark, is in its speech."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Tuple

from . import _capi

__all__ = ["Word", "Mark", "TextPositions", "words_and_marks"]


@dataclass(frozen=True)
class Word:
    """A word of the text and where the stream's audio says it.

    ``offset`` and ``length`` count characters of the text given to
    ``Voice.stream``, so ``text[offset:offset + length]`` is ``word``;
    ``first_sample`` and ``num_samples`` count samples of the stream's whole
    audio, from its first piece's first sample. ``estimated`` is True where
    the voice's model gives no durations, and the piece's audio was spread
    over its words in proportion to their phonemes.
    """

    word: str
    offset: int
    length: int
    first_sample: int
    num_samples: int
    sample_rate: int
    estimated: bool

    @property
    def start(self) -> float:
        """Seconds into the stream's audio where the word begins."""
        return self.first_sample / self.sample_rate

    @property
    def end(self) -> float:
        """Seconds into the stream's audio where the word ends."""
        return (self.first_sample + self.num_samples) / self.sample_rate


@dataclass(frozen=True)
class Mark:
    """An SSML ``<mark name=...>`` and the sample of the stream's audio where
    it stands (counted as Word.first_sample is)."""

    name: str
    offset: int
    sample: int
    sample_rate: int

    @property
    def time(self) -> float:
        """Seconds into the stream's audio."""
        return self.sample / self.sample_rate


class TextPositions:
    """Byte offsets in a text's UTF-8 as character offsets. Words come in
    order, so each is counted on from the last one."""

    def __init__(self, data: bytes) -> None:
        self._data = data
        self._byte = 0
        self._char = 0

    def character(self, byte: int) -> int:
        if byte < self._byte:
            self._byte = self._char = 0
        self._char += len(self._data[self._byte:byte].decode("utf-8", errors="replace"))
        self._byte = byte
        return self._char

    def text(self, byte: int, length: int) -> str:
        return self._data[byte:byte + length].decode("utf-8", errors="replace")


def words_and_marks(events: Any, count: int, positions: TextPositions,
                    sample_rate: int) -> Tuple[Tuple[Word, ...], Tuple[Mark, ...]]:
    """The words and the marks among count library events (velto_event) of
    one piece, in one pass (positions count on from one event to the next)."""
    words, marks = [], []
    for index in range(count):
        event = events[index]
        if event.kind == _capi.EVENT_WORD:
            start = positions.character(event.text_offset)
            end = positions.character(event.text_offset + event.text_length)
            words.append(Word(positions.text(event.text_offset, event.text_length), start, end - start,
                              int(event.first_sample), int(event.num_samples), sample_rate,
                              bool(event.flags & _capi.EVENT_ESTIMATED)))
        elif event.kind == _capi.EVENT_MARK:
            name = (event.name or b"").decode("utf-8", errors="replace")
            marks.append(Mark(name, positions.character(event.text_offset), int(event.first_sample), sample_rate))
    return tuple(words), tuple(marks)
