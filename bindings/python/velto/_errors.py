"""The package's one exception, and how the library's text becomes str."""

from __future__ import annotations

__all__ = ["VeltoError", "decode"]


class VeltoError(Exception):
    """A velto call failed; the message is the library's own where it gave one."""


VeltoError.__module__ = "velto"


def decode(data: bytes) -> str:
    # A message cut inside a multi-byte character still reads.
    return data.decode("utf-8", errors="replace")
