"""The library's lines in Python's logging, under the logger "velto".

Progress lines are INFO, so logging's defaults (warnings and above on
standard error) hide them; lines about trouble the library worked around or
explains (a phonemizer helper that died, espeak-ng that would not start) are
WARNING and show. A failing velto_* call writes its message as an error line
too; the package raises that message as VeltoError, so the line is only
DEBUG, lest every error be told twice. Lines are written without the
library's "[velto] " mark: the logger's name says where they come from.
"""

from __future__ import annotations

import ctypes
import logging
import threading
from contextlib import contextmanager
from typing import Iterator, List, Optional

from ._capi import LOG_FN
from ._errors import decode
from ._fork import free_after_fork

__all__ = ["LOGGER", "install", "uninstall", "capturing_errors"]

LOGGER = logging.getLogger("velto")

# The library's levels of a line (velto.h: VELTO_LOG_ERRORS, VELTO_LOG_ALL).
ERROR_LINE = 1
MARK = "[velto] "
CALL_ERROR = MARK + "ERROR: "

_capture = threading.local()


def _forward(level: int, line: Optional[bytes], _data: Optional[int]) -> None:
    # An exception cannot cross back into C: a line that fails to log is lost,
    # never the call that wrote it.
    try:
        text = decode(line or b"").rstrip("\n")
        errors: Optional[List[str]] = getattr(_capture, "errors", None)
        if level <= ERROR_LINE and errors is not None:
            errors.append(text.strip())
        elif level > ERROR_LINE:
            LOGGER.info("%s", text.removeprefix(MARK))
        elif text.startswith(CALL_ERROR):
            LOGGER.debug("%s", text[len(CALL_ERROR):])
        else:
            LOGGER.warning("%s", text.removeprefix(MARK))
    except Exception:  # noqa: BLE001 - see above
        pass


_CALLBACK = LOG_FN(_forward)


def install(lib: ctypes.CDLL) -> None:
    """Routes every line of lib into logging, from its first one on."""
    lib.velto_set_log_callback(_CALLBACK, None)


def uninstall(lib: ctypes.CDLL) -> None:
    """Gives the lines back to standard error (at exit, before the interpreter
    that runs the callback goes)."""
    lib.velto_set_log_callback(LOG_FN(0), None)


class _Raised:
    """The library's level raised to let error lines through while any thread
    captures them, and put back when the last one is done."""

    lock = free_after_fork(threading.Lock())
    capturing = 0
    level_before = ERROR_LINE


@contextmanager
def capturing_errors(lib: ctypes.CDLL) -> Iterator[List[str]]:
    """Collects the error lines this thread's calls write inside the block,
    instead of logging them, for a building block that reports its failures
    only as lines. They are let through even when the host turned the
    library's lines off."""
    errors: List[str] = []
    with _Raised.lock:
        if _Raised.capturing == 0:
            _Raised.level_before = lib.velto_get_log_level()
            if _Raised.level_before < ERROR_LINE:
                lib.velto_set_log_level(ERROR_LINE)
        _Raised.capturing += 1
    _capture.errors = errors
    try:
        yield errors
    finally:
        _capture.errors = None
        with _Raised.lock:
            _Raised.capturing -= 1
            if _Raised.capturing == 0 and _Raised.level_before < ERROR_LINE:
                lib.velto_set_log_level(_Raised.level_before)
