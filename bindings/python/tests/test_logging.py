"""The library's lines in Python's logging: the logger "velto", its levels,
logging's defaults in a fresh interpreter, and the library's own filter."""

import logging
import os
import subprocess
import sys

import pytest

import velto
from conftest import BUILD_DIR, PYTHON_DIR, model

# A text that ends the test-only phonemizer helper with probes until it is
# retried in the plainer form: the call succeeds, and the library says why it
# spoke less than the text.
RETRIED = "veltoprobe crash-unless-plain hello नमस्ते"
RETRY_LINE = "speaking it with only the voice's script and plain punctuation"


def test_lines_reach_the_logger_at_their_levels(all_lines, caplog):
    with caplog.at_level(logging.DEBUG, logger="velto"):
        with velto.Voice(model("echo")) as voice:
            with pytest.raises(velto.VeltoError, match="Empty text"):
                voice.speak("")
            voice.speak("Hi.")
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert ("velto", logging.DEBUG, "Empty text") in records, records  # raised: not told twice
    assert any(r[:2] == ("velto", logging.INFO) and r[2].endswith(" loaded successfully") for r in records), records
    assert all(not message.startswith("[velto]") and not message.endswith("\n") for _, _, message in records)


@pytest.mark.parametrize("setup, shown, hidden", [
    ("", [RETRY_LINE], ["Initialized", "Empty text", "[velto]"]),
    ("import logging; logging.basicConfig(level=logging.INFO)",
     ["INFO:velto:Initialized", "INFO:velto:Voice 0 loaded successfully", "WARNING:velto:espeak-ng phonemizer"],
     ["Empty text"]),
    ("velto.set_log_level('off')", [], None),
], ids=["logging-defaults", "info-configured", "library-off"])
def test_a_fresh_interpreter_shows_what_logging_lets_through(setup, shown, hidden):
    script = (f"import sys; sys.path.insert(0, {str(PYTHON_DIR)!r}); import velto\n"
              f"{setup}\n"
              f"voice = velto.Voice({str(model('echo'))!r})\n"
              f"voice.speak({RETRIED!r})\n"
              "try:\n    voice.speak('')\nexcept velto.VeltoError as error:\n    print(error)\n")
    env = {**os.environ, "VELTO_PHONEMIZER": str(BUILD_DIR / "velto-phonemizer-probes")}
    env.pop("VELTO_LOG_LEVEL", None)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                            check=True, env=env)
    assert result.stdout == "Empty text\n"
    for line in shown:
        assert line in result.stderr
    if hidden is None:
        assert result.stderr == ""
    for line in hidden or []:
        assert line not in result.stderr


def test_a_failing_building_block_raises_its_line_and_logs_nothing(caplog, tmp_path):
    with caplog.at_level(logging.DEBUG, logger="velto"):
        with pytest.raises(velto.VeltoError, match="Cannot open WAV file"):
            velto.read_wav(tmp_path / "missing.wav")
    assert caplog.records == []


@pytest.mark.parametrize("level, name", [("off", "off"), (0, "off"), ("errors", "errors"), (1, "errors"),
                                         ("ALL", "all"), (2, "all")])
def test_log_levels(all_lines, level, name):
    velto.set_log_level(level)
    assert velto.get_log_level() == name
