"""The package as a user installs it: pip into a fresh virtual environment
with no package index, from the tree or from the wheel, then run from
another directory with an empty environment."""

import os
import subprocess
import sys
import wave
from pathlib import Path

import pytest

from conftest import BUILD_DIR, PYTHON_DIR, TOP

sys.path.insert(0, str(PYTHON_DIR / "_build"))
import velto_build  # noqa: E402

README = TOP / "README.md"
SECTION = "## The Python package"


def readme_block(section, language, index=0):
    text = README.read_text(encoding="utf-8")
    start = text.index(section)
    end = text.find("\n## ", start + len(section))
    body = text[start:end if end > 0 else len(text)]
    blocks = body.split(f"```{language}\n")[1:]
    return blocks[index].split("```", 1)[0]


def run(args, cwd, env=None, timeout=300):
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module", params=["tree", "wheel"])
def venv(request, tmp_path_factory):
    if not (BUILD_DIR / "libvelto.so.1").is_file() or not (BUILD_DIR / "voices").is_dir():
        pytest.skip(f"no library and bundled voice in {BUILD_DIR}")
    root = tmp_path_factory.mktemp(f"venv-{request.param}")
    run([sys.executable, "-m", "venv", str(root / "env")], cwd=root)
    pip = [str(root / "env" / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-cache-dir", "-q"]
    env = {**os.environ, "VELTO_BUILD_DIR": str(BUILD_DIR)}
    env.pop("VELTO_LIBRARY", None)
    if request.param == "tree":
        run(pip + [str(PYTHON_DIR)], cwd=root, env=env)
    else:
        wheel, native = velto_build.write_wheel(root / "dist", BUILD_DIR, require_native=True)
        assert native >= 4 and wheel.name == "velto-1.0.0-py3-none-linux_x86_64.whl"
        run(pip + [str(wheel)], cwd=root, env=env)
    return root / "env" / "bin" / "python"


def clean_run(python, script, cwd):
    # No environment at all: the installed package finds everything itself.
    return run(["env", "-i", str(python), "-c", script], cwd=cwd)


def test_installed_package_uses_its_own_pieces(venv, tmp_path):
    script = """if True:
        import os, velto, velto._runtime as runtime
        v = velto.Voice()
        print(runtime.library_path()); print(v.model); print(v.sample_rate); print(velto.phonemize('Hello'))
        children = []
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open(f'/proc/{pid}/stat') as stat:
                    if stat.read().rsplit(')', 1)[1].split()[1] == str(os.getpid()):
                        children.append(os.readlink(f'/proc/{pid}/exe'))
            except OSError:  # gone meanwhile
                pass
        print(children)
    """
    lines = clean_run(venv, script, tmp_path).stdout.splitlines()
    site = venv.parent.parent
    assert Path(lines[0]).is_relative_to(site) and Path(lines[1]).is_relative_to(site)
    assert lines[2:4] == ["22050", "həlˈoʊ"]
    # The phonemizer helper, when the build has one, travels beside the
    # library, and that copy is the one the library runs.
    helper = Path(lines[0]).with_name("velto-phonemizer")
    assert helper.is_file() == (BUILD_DIR / "velto-phonemizer").is_file()
    if helper.is_file():
        assert os.access(helper, os.X_OK) and lines[4] == repr([str(helper)])


def test_readme_example_speaks_into_a_wav(venv, tmp_path):
    result = clean_run(venv, readme_block(SECTION, "python"), tmp_path)
    with wave.open(str(tmp_path / "hello.wav")) as wav:
        assert (wav.getnchannels(), wav.getsampwidth(), wav.getframerate()) == (1, 2, 22050)
        seconds = wav.getnframes() / 22050
    assert f"wrote hello.wav ({seconds:.2f} seconds at 22050 Hz)" in result.stdout
    assert "a piece of" in result.stdout and result.stdout.rstrip().endswith("həlˈoʊ")


def test_package_alone_uses_an_installed_library(tmp_path):
    """Installed without a build (a fresh clone), the package finds a library
    installed by `make install`, and the bundled voice under its share/."""
    if not (BUILD_DIR / "libvelto.so.1").is_file() or not (BUILD_DIR / "voices" / "velto-en-us.onnx").is_file():
        pytest.skip(f"no library and bundled voice in {BUILD_DIR}")
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)], cwd=tmp_path)
    library = next(prefix.rglob("libvelto.so.1"))
    wheel, native = velto_build.write_wheel(tmp_path / "dist", tmp_path / "no-build")
    assert native == 0 and wheel.name == "velto-1.0.0-py3-none-any.whl"
    run([sys.executable, "-m", "venv", str(tmp_path / "env")], cwd=tmp_path)
    python = tmp_path / "env" / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-index", "--no-cache-dir", "-q", str(wheel)], cwd=tmp_path)
    script = "import velto\nv = velto.Voice()\nprint(v.model)\nprint(v.speak('Hello.').duration > 0.2)\n"
    result = run(["env", "-i", f"VELTO_LIBRARY={library}", str(python), "-c", script], cwd=tmp_path)
    assert result.stdout.split() == [str(prefix / "share" / "velto" / "voices" / "velto-en-us.onnx"), "True"]
