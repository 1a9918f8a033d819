"""The package's build backend (PEP 517), in the tree so that installing
needs nothing from a package index.

The wheel carries the Python package and, when a velto build is found, the
native pieces beside it in velto/_native/: libvelto.so.1, ONNX Runtime
(where the library's run path $ORIGIN finds it), the phonemizer helper when
the build has one, and the bundled voice. The build directory is the
config setting "build-dir", else $VELTO_BUILD_DIR, else build/ at the top of
the source tree.

    python3 _build/velto_build.py [--build-dir DIR] [--out DIR] [--require-native]
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import re
import stat
import sys
import zipfile
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Tuple

NAME = "velto"
HERE = Path(__file__).resolve().parent.parent  # bindings/python
PACKAGE = HERE / NAME
HELPERS = ("velto-phonemizer", "velto_phonemizer")
VOICE = "velto-en-us.onnx"
# The same date on every entry, so that one tree gives the same wheel.
ZIP_DATE = (2020, 1, 1, 0, 0, 0)


def version() -> str:
    text = (PACKAGE / "__init__.py").read_text(encoding="utf-8")
    found = re.search(r'^__version__ = "([^"]+)"', text, re.M)
    if not found:
        raise RuntimeError("velto/__init__.py names no __version__")
    return found.group(1)


def metadata() -> str:
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version()}",
        "Summary: Offline text-to-speech: Python bindings for libvelto (ctypes)",
        "Requires-Python: >=3.9",
        "Provides-Extra: numpy",
        "Requires-Dist: numpy ; extra == 'numpy'",
        "Provides-Extra: dask",
        "Requires-Dist: dask ; extra == 'dask'",
        "Requires-Dist: distributed ; extra == 'dask'",
        "",
    ])


def build_dir(config_settings: Optional[Mapping[str, str]]) -> Path:
    chosen = (config_settings or {}).get("build-dir") or os.environ.get("VELTO_BUILD_DIR")
    return Path(chosen).resolve() if chosen else HERE.parent.parent / "build"


def native_files(build: Path) -> Dict[str, Path]:
    """Archive name -> file for the native pieces of a build; empty without a library."""
    library = build / "libvelto.so.1"
    if not library.is_file():
        return {}
    native = f"{NAME}/_native"
    files = {f"{native}/libvelto.so.1": library.resolve()}
    # ONNX Runtime sits where the build put it (deps/<its directory name,
    # which CMakeLists.txt sets>/lib), in the build tree or the source tree.
    ort_dirs = sorted(build.glob("deps/onnxruntime-*/lib"))
    ort_dirs = ort_dirs or sorted(HERE.parent.parent.glob("deps/onnxruntime-*/lib"))
    for ort in sorted(ort_dirs[0].glob("libonnxruntime*.so.*")) if ort_dirs else []:
        files[f"{native}/{ort.name}"] = ort.resolve()
    for helper in HELPERS:
        if (build / helper).is_file():
            files[f"{native}/{helper}"] = (build / helper).resolve()
    for name in (VOICE, VOICE + ".data", VOICE + ".json"):
        if (build / "voices" / name).is_file():
            files[f"{native}/voices/{name}"] = build / "voices" / name
    return files


def python_files() -> Dict[str, Path]:
    files = {}
    for path in sorted(PACKAGE.rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix in (".py", ".typed"):
            files[path.relative_to(HERE).as_posix()] = path
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _add(archive: zipfile.ZipFile, name: str, data: bytes, executable: bool, record: List[str]) -> None:
    info = zipfile.ZipInfo(name, ZIP_DATE)
    info.external_attr = ((0o755 if executable else 0o644) | stat.S_IFREG) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)
    record.append(_record_line(name, data))


def write_wheel(out_dir: Path, build: Path, require_native: bool = False) -> Tuple[Path, int]:
    """Writes the wheel into out_dir; returns its path and the number of native files."""
    native = native_files(build)
    if require_native and not any(n.endswith("libvelto.so.1") for n in native):
        raise SystemExit(f"velto_build: no libvelto.so.1 in {build}: build the library first")
    if require_native and not any("/voices/" in n for n in native):
        raise SystemExit(f"velto_build: no bundled voice in {build}/voices")
    tag = "py3-none-linux_x86_64" if native else "py3-none-any"
    dist_info = f"{NAME}-{version()}.dist-info"
    out_dir.mkdir(parents=True, exist_ok=True)
    wheel_path = out_dir / f"{NAME}-{version()}-{tag}.whl"
    record: List[str] = []
    with zipfile.ZipFile(wheel_path, "w") as archive:
        for name, path in {**python_files(), **native}.items():
            mode = path.stat().st_mode
            _add(archive, name, path.read_bytes(), bool(mode & stat.S_IXUSR) and not name.endswith(".so.1")
                 and "/voices/" not in name, record)
        wheel_file = f"Wheel-Version: 1.0\nGenerator: velto_build\nRoot-Is-Purelib: {'false' if native else 'true'}\n" \
                     f"Tag: {tag}\n"
        _add(archive, f"{dist_info}/WHEEL", wheel_file.encode(), False, record)
        _add(archive, f"{dist_info}/METADATA", metadata().encode(), False, record)
        record.append(f"{dist_info}/RECORD,,")
        archive.writestr(zipfile.ZipInfo(f"{dist_info}/RECORD", ZIP_DATE), "\n".join(record) + "\n")
    return wheel_path, len(native)


# ---- PEP 517 hooks -------------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[Mapping[str, str]] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[Mapping[str, str]] = None,
                metadata_directory: Optional[str] = None) -> str:
    path, _ = write_wheel(Path(wheel_directory), build_dir(config_settings))
    return path.name


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Builds the velto wheel with the native pieces of a build.")
    parser.add_argument("--build-dir", default=None, help="the velto build directory (default: build/ at the top)")
    parser.add_argument("--out", default=None, help="where the wheel goes (default: BUILD_DIR/python)")
    parser.add_argument("--require-native", action="store_true", help="fail unless the library and voice are found")
    args = parser.parse_args(argv)
    build = build_dir({"build-dir": args.build_dir} if args.build_dir else None)
    out = Path(args.out) if args.out else build / "python"
    path, count = write_wheel(out, build, args.require_native)
    print(f"velto_build: wrote {path} ({count} native files)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
