"""Where the native pieces are: the package's own copies, the file named by
VELTO_LIBRARY, a source tree's build, or an installed library."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator, List

from ._errors import VeltoError

__all__ = ["LIBRARY_NAME", "native_dir", "find_library", "bundled_voice"]

LIBRARY_NAME = "libvelto.so.1"
LIBRARY_ENV = "VELTO_LIBRARY"
BUNDLED_VOICE = "velto-en-us.onnx"

# Where `make install` puts the library (GNUInstallDirs: lib under /usr/local,
# the multiarch directory under /usr).
INSTALLED_LIBRARY_DIRS = (Path("/usr/local/lib"), Path("/usr/lib/x86_64-linux-gnu"), Path("/usr/lib"))


def _package_dir() -> Path:
    return Path(__file__).resolve().parent


def native_dir() -> Path:
    """Where an installed wheel keeps the library, ONNX Runtime, the helper and the voice."""
    return _package_dir() / "_native"


def source_build_dirs() -> Iterator[Path]:
    # bindings/python/velto inside a source tree: the build directories at its top.
    top = _package_dir().parent.parent.parent
    for name in ("build", "build-release", "build-bench"):
        yield top / name


def _first_file(candidates: List[Path], failure: str) -> Path:
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    looked = ", ".join(str(c) for c in candidates)
    raise VeltoError(failure.format(looked=looked))


def find_library() -> Path:
    """The libvelto.so.1 this package uses: its own copy inside the installed
    package, else the file named by VELTO_LIBRARY, else the source tree's
    build, else an installed library."""
    candidates: List[Path] = [native_dir() / LIBRARY_NAME]
    env = os.environ.get(LIBRARY_ENV)
    if env:
        candidates.append(Path(env))
    candidates.extend(d / LIBRARY_NAME for d in source_build_dirs())
    candidates.extend(d / LIBRARY_NAME for d in INSTALLED_LIBRARY_DIRS)
    return _first_file(candidates, f"cannot find {LIBRARY_NAME} (looked at {{looked}}); set {LIBRARY_ENV} to its path")


def bundled_voice(library: Path) -> Path:
    """The bundled voice's model that goes with the library at library, with
    its configuration beside it (+ ".json")."""
    lib_dir = library.parent
    candidates = [native_dir() / "voices" / BUNDLED_VOICE, lib_dir / "voices" / BUNDLED_VOICE]
    # An installed library: <prefix>/lib[/multiarch]/ and <prefix>/share/velto/voices/.
    candidates += [prefix / "share" / "velto" / "voices" / BUNDLED_VOICE for prefix in (lib_dir.parent, lib_dir.parent.parent)]
    return _first_file(candidates, "the bundled voice is not installed (looked at {looked}); pass a model path")
