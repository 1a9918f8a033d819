"""Locks that a child of fork finds free."""

from __future__ import annotations

import os
from typing import TypeVar

__all__ = ["free_after_fork"]

L = TypeVar("L")


def free_after_fork(lock: L) -> L:
    """The lock, made free again in a child forked while another thread held
    it (os.fork copies only the forking thread, so the holder never returns
    in the child, which would wait for the lock forever)."""
    os.register_at_fork(after_in_child=lock._at_fork_reinit)  # type: ignore[attr-defined]
    return lock
