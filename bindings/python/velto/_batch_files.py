"""Many files replaced whole, with one sync for all of them.

The library's writer (Audio.save) syncs every file before renaming it into
place, which on ext4 costs a journal commit per file: a batch of short jobs
spoke at about 0.6 of the rate it reaches without. A batch instead writes
each file whole beside its destination and renames it into place unsynced,
then syncs each file system it wrote to once (syncfs) before it reports
success. A crash before that sync leaves, at each path, the old file or the
new one whole, though maybe not yet on disk; never a part.
"""

from __future__ import annotations

import contextlib
import ctypes
import itertools
import os
import stat
from typing import Dict, Iterable, List, Optional

__all__ = ["write_unsynced", "sync_file_systems"]


def write_unsynced(path: str, data: bytes) -> None:
    """Replaces the file at path with data whole, as the library's writer does
    (a link is followed, the old file's permission bits kept, a device or FIFO
    written directly), but without syncing it. Raises OSError."""
    target = os.path.realpath(path)
    try:
        old: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode):
        with open(target, "wb") as direct:
            direct.write(data)
        return
    directory, name = os.path.split(target)
    for attempt in itertools.count():
        temporary = os.path.join(directory, f".{name}.{os.getpid()}.{attempt}.tmp")
        try:
            # 0666 less the umask: the mode a plain open would give the file.
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:  # another thread's, or a crashed run's
            continue
        except OSError as error:  # told of the destination, not of a name it never chose
            raise OSError(error.errno, error.strerror, path) from None
    try:
        with os.fdopen(fd, "wb") as out:
            if old is not None:
                with contextlib.suppress(OSError):  # best effort, as the old file's owner may differ
                    os.fchmod(out.fileno(), stat.S_IMODE(old.st_mode))
            out.write(data)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def _syncfs(fd: int) -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syncfs(fd) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def sync_file_systems(paths: Iterable[str]) -> Dict[str, str]:
    """Syncs, once each, the file systems that hold paths. Returns the paths
    whose file system failed to sync, each with why."""
    by_device: Dict[int, List[str]] = {}
    for path in paths:
        with contextlib.suppress(OSError):  # gone meanwhile: nothing of it to sync
            info = os.stat(path)
            if stat.S_ISREG(info.st_mode):  # a device or FIFO holds nothing to sync
                by_device.setdefault(info.st_dev, []).append(path)
    failed: Dict[str, str] = {}
    for device_paths in by_device.values():
        try:
            fd = os.open(device_paths[0], os.O_RDONLY | os.O_CLOEXEC)
            try:
                _syncfs(fd)
            finally:
                os.close(fd)
        except OSError as error:
            failed.update((p, f"cannot sync {p} to disk: {error.strerror}") for p in device_paths)
    return failed
