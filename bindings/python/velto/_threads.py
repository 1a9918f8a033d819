"""How many threads a voice's model runs on when it is loaded."""

from __future__ import annotations

import ctypes
import os
import threading
from contextlib import contextmanager
from typing import Iterator, Optional

from ._fork import free_after_fork
from ._load_setting import set_for_load

__all__ = ["DEFAULT_THREADS", "for_load", "threads_of_load"]

# The velto command's default (tools/velto/main.cpp): ONNX Runtime's own
# pool spins a thread per core after every run, which for one short call
# costs many times the CPU it saves; four threads are as fast for the
# bundled voice's model.
DEFAULT_THREADS = 4
ENVIRONMENT = "VELTO_NUM_THREADS"


def for_load(threads: Optional[int]) -> Optional[int]:
    """The count to set for a load: threads when given; else, unless the host
    set VELTO_NUM_THREADS (which the library reads), the command's default,
    at most the CPUs this process may use. None leaves the library's."""
    if threads is not None:
        return threads
    if ENVIRONMENT in os.environ:
        return None
    return min(DEFAULT_THREADS, len(os.sched_getaffinity(0)) or 1)


# The count is the library's for the next load, whichever thread makes it:
# one load at a time sets it, loads and gives it back.
_LOADING = free_after_fork(threading.Lock())


@contextmanager
def threads_of_load(lib: ctypes.CDLL, threads: Optional[int]) -> Iterator[None]:
    """Sets the count for a load inside the block, and gives the library back
    the count it had after it. Loads take turns through the block, so other
    settings of a load may be set inside it too."""
    with _LOADING, set_for_load(lib.velto_get_num_threads, lib.velto_set_num_threads, for_load(threads)):
        yield
