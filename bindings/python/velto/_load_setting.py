"""A process-wide library setting changed for one voice load only."""

from __future__ import annotations

from contextlib import contextmanager
from typing import Callable, Iterator, Optional

__all__ = ["set_for_load"]


@contextmanager
def set_for_load(get: Callable[[], int], put: Callable[[int], int], value: Optional[int]) -> Iterator[None]:
    """Puts value inside the block (nothing when None) and gives the library
    back the value it had (asked, not remembered here) after it."""
    if value is None:
        yield
        return
    before = get()
    put(value)
    try:
        yield
    finally:
        put(before)
