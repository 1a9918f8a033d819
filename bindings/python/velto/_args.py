"""Arguments as the C interface takes them, refused here when C would
misread them."""

from __future__ import annotations

import math
import os
from typing import Optional, Union

from ._errors import VeltoError

__all__ = ["PathLike", "text_bytes", "path_bytes", "optional_int", "scale"]

PathLike = Union[str, "os.PathLike[str]"]


def text_bytes(text: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    if "\0" in text:
        # C would see the text end there: refuse rather than speak a part.
        raise VeltoError("text contains a NUL character")
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise VeltoError(f"text is not valid Unicode: {error}") from None


def path_bytes(path: PathLike, what: str) -> bytes:
    try:
        data = os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be a path, not {type(path).__name__}") from None
    if b"\0" in data:
        raise VeltoError(f"{what} contains a NUL character")
    return data


def optional_int(value: Optional[int], name: str) -> Optional[int]:
    if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    return value


def scale(value: Optional[float], name: str, zero_allowed: bool = False) -> Optional[float]:
    """A finite number above 0 (or of 0 or more), or None."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number or None, not {type(value).__name__}")
    number = float(value)
    # The library takes less than 0 (and NaN) to mean its default: refuse
    # them rather than silently speak with another value than the one asked for.
    if not math.isfinite(number) or number < 0 or (number == 0 and not zero_allowed):
        bound = "of 0 or more" if zero_allowed else "above 0"
        raise VeltoError(f"{name} must be a finite number {bound}, or None, not {number!r}")
    return number
