"""Shared fixtures: where the build, its test voices and the bundled voice are.

Run against a build tree: `VELTO_BUILD_DIR` (default: build/ at the top of the
source tree) holds libvelto.so.1, voices/ and tests/models/; `VELTO_LIBRARY`
may name the library itself. The package is imported from this source tree.
"""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path
from typing import Iterator

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
TOP = PYTHON_DIR.parent.parent
sys.path.insert(0, str(PYTHON_DIR))

import velto  # noqa: E402
from velto import _runtime  # noqa: E402

BUILD_DIR = Path(os.environ.get("VELTO_BUILD_DIR", TOP / "build")).resolve()
if "VELTO_LIBRARY" not in os.environ and (BUILD_DIR / "libvelto.so.1").is_file():
    os.environ["VELTO_LIBRARY"] = str(BUILD_DIR / "libvelto.so.1")
MODELS_DIR = Path(os.environ.get("VELTO_TEST_MODELS_DIR", BUILD_DIR / "tests" / "models"))
BUNDLED_VOICE = BUILD_DIR / "voices" / "velto-en-us.onnx"


def model(stem: str) -> Path:
    path = MODELS_DIR / f"{stem}.onnx"
    if not path.is_file():
        pytest.skip(f"no test voice {path}: build the tests first")
    return path


def echo_config(directory: Path, espeak_voice: str) -> Path:
    """The echo voice's configuration with another espeak-ng voice, written in directory."""
    path = directory / f"echo-{espeak_voice}.onnx.json"
    config = Path(str(model("echo")) + ".json").read_text(encoding="utf-8")
    path.write_text(re.sub(r'"voice"\s*:\s*"[^"]*"', f'"voice": "{espeak_voice}"', config), encoding="utf-8")
    return path


@pytest.fixture
def bundled() -> "velto.Voice":
    if not BUNDLED_VOICE.is_file():
        pytest.skip("the build has no bundled voice")
    with velto.Voice() as voice:
        yield voice


@pytest.fixture
def echo() -> "velto.Voice":
    with velto.Voice(model("echo")) as voice:
        yield voice


@pytest.fixture
def all_lines() -> Iterator[None]:
    """Every line of the library, progress too, for the test's length."""
    before = velto.get_log_level()
    velto.set_log_level("all")
    yield
    velto.set_log_level(before)


@pytest.fixture(autouse=True)
def no_stream_left_open():
    yield
    assert _runtime.open_streams() == {}, "a stream was left open"
