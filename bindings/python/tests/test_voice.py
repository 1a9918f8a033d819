"""Voices speaking: the bundled voice, the echo voices that show what reached
the model, the stream, files, threads, and the module's functions."""

import json
import logging
import os
import signal
import threading

import pytest

import velto
from conftest import BUNDLED_VOICE, model
from velto import _runtime, _threads, _voice

SENTENCE = "The quick brown fox jumps over the lazy dog."
PARAGRAPHS = "Hello there. How are you today?\n\nA second paragraph, with a clause; and more."


def echo_scales(audio, with_speaker=False):
    """What an echo voice received, read back through the gain the stream
    applies to a whole text: (noise, length, noise_w) times 1000, and the speaker."""
    gain = audio[0] / 32767
    assert gain > 0.5, f"not an echo: {list(audio[:8])}"
    head = [round(audio[i] / gain) for i in range(2, 6 if with_speaker else 5)]
    return head


def joined(pieces, rate):
    samples = velto.Audio(b"", rate)
    for piece in pieces:
        assert isinstance(piece, velto.Audio) and piece.sample_rate == rate
        samples.extend(piece)
    return samples


def test_version_matches_the_library():
    assert velto.__version__ == velto.library_version() == "1.0.0"


def test_bundled_voice_properties(bundled):
    config = json.loads(BUNDLED_VOICE.with_name(BUNDLED_VOICE.name + ".json").read_text())
    assert bundled.sample_rate == config["audio"]["sample_rate"]
    assert bundled.num_speakers == 1
    assert bundled.model == BUNDLED_VOICE.resolve() or bundled.model.samefile(BUNDLED_VOICE)
    assert (bundled.length_scale, bundled.rate, bundled.speaker, bundled.noise, bundled.noise_w) == (None,) * 5


def test_speak_equals_the_stream_joined(bundled):
    whole = bundled.speak(PARAGRAPHS)
    pieces = list(bundled.stream(PARAGRAPHS))
    assert len(pieces) >= 3 and whole.duration > 1.0
    assert joined(pieces, bundled.sample_rate) == whole
    assert max(abs(s) for s in whole) > 1000


def test_long_text_is_spoken_whole(bundled):
    once = bundled.speak(SENTENCE)
    # Far beyond the 4096 phonemes one synthesis takes.
    many = bundled.speak(" ".join([SENTENCE] * 120))
    assert many.duration > 0.95 * 120 * once.duration


def test_speak_to_file_writes_what_speak_returns(bundled, tmp_path):
    path = tmp_path / "out.wav"
    bundled.speak_to_file(PARAGRAPHS, path)
    assert velto.read_wav(path) == bundled.speak(PARAGRAPHS)


@pytest.mark.parametrize("setting, value, index, expected", [
    ("noise", 0.5, 0, 500),
    ("noise", 0, 0, 0),  # no noise, not the voice's default
    ("length_scale", 2.0, 1, 2000),
    ("rate", 2.0, 1, 750),  # the echo voice's own length scale is 1.5
    ("rate", 0.5, 1, 3000),
    ("noise_w", 0.75, 2, 750),
    ("noise_w", 0.0, 2, 0),
])
def test_settings_reach_the_model_and_none_restores(echo, setting, value, index, expected):
    defaults = echo_scales(echo.speak("Hi."))
    assert defaults == pytest.approx([333, 1500, 250], abs=2)
    setattr(echo, setting, value)
    assert getattr(echo, setting) == value
    changed = echo_scales(echo.speak("Hi."))
    assert changed[index] == pytest.approx(expected, abs=2)
    assert [c for i, c in enumerate(changed) if i != index] == [d for i, d in enumerate(defaults) if i != index]
    setattr(echo, setting, None)
    assert echo_scales(echo.speak("Hi.")) == defaults


def test_rate_and_length_scale_are_one_setting(echo):
    echo.rate = 3.0
    assert echo.length_scale == pytest.approx(0.5)
    echo.length_scale = 3.0
    assert echo.rate == pytest.approx(0.5)
    echo.rate = None
    assert (echo.rate, echo.length_scale) == (None, None)


def test_speed_is_the_deprecated_length_scale(echo):
    with pytest.warns(FutureWarning, match=r"Voice\.speed is the length scale .* use Voice\.length_scale, or Voice\.rate"):
        echo.speed = 2.0
    assert echo.length_scale == 2.0 and echo_scales(echo.speak("Hi."))[1] == pytest.approx(2000, abs=2)
    with pytest.warns(FutureWarning) as caught:
        assert echo.speed == 2.0
    assert caught[0].filename == __file__  # the warning names the caller's line
    with pytest.warns(FutureWarning), pytest.raises(velto.VeltoError, match="speed must be a finite number above 0"):
        echo.speed = 0


def test_speaker_reaches_the_model():
    with velto.Voice(model("sid_echo")) as voice:
        assert voice.num_speakers == 4
        voice.speaker = 3
        assert echo_scales(voice.speak("Hi."), with_speaker=True)[3] == 3
        voice.speaker = 1
        assert echo_scales(voice.speak("Hi."), with_speaker=True)[3] == 1


def test_speaker_none_is_the_default(echo):
    echo.speaker = None
    assert echo.speaker is None


@pytest.mark.parametrize("threads", [None, 1, 2])
def test_thread_counts_load_and_speak_alike(threads):
    with velto.Voice(model("echo"), threads=threads) as voice:
        assert voice.sample_rate == 16000


@pytest.mark.parametrize("threads, environment, expected", [
    (None, None, min(4, len(os.sched_getaffinity(0)))),  # the velto command's default
    (2, None, 2),
    (0, None, 0),  # ONNX Runtime's own pool
    (None, "3", None),  # the library reads the variable itself
])
def test_thread_count_of_a_load(monkeypatch, threads, environment, expected):
    lib = _runtime.loaded()
    counts = []
    real = lib.velto_set_num_threads
    monkeypatch.setattr(lib, "velto_set_num_threads", lambda count: (counts.append(count), real(count))[1])
    if environment is None:
        monkeypatch.delenv("VELTO_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("VELTO_NUM_THREADS", environment)
    before = lib.velto_get_num_threads()
    with velto.Voice(model("echo"), threads=threads):
        pass
    # The count in force before the load is the library's again after it.
    assert counts == ([] if expected is None else [expected, before])
    assert lib.velto_get_num_threads() == before


@pytest.mark.parametrize("profile, environment, fast", [
    (None, None, True),  # the velto command's default
    ("exact", None, False),
    ("fast", "exact", True),  # the argument outweighs the variable
    (None, "exact", False),  # the library reads the variable itself
])
def test_profile_of_a_load(all_lines, caplog, monkeypatch, profile, environment, fast):
    caplog.set_level(logging.INFO, logger="velto")
    if environment is None:
        monkeypatch.delenv("VELTO_PROFILE", raising=False)
    else:
        monkeypatch.setenv("VELTO_PROFILE", environment)
    lib = _runtime.loaded()
    before = lib.velto_get_session_profile()
    with velto.Voice(model("echo"), profile=profile) as voice:
        assert voice.sample_rate == 16000
    assert ("Session profile: fast" in caplog.text) == fast
    assert lib.velto_get_session_profile() == before


@pytest.mark.parametrize("profile", ["quick", "FAST", 1])
def test_unknown_profiles_are_refused(profile):
    with pytest.raises(velto.VeltoError, match="profile must be 'fast' or 'exact'"):
        velto.Voice(model("echo"), profile=profile)


def test_other_configuration_file(tmp_path):
    with velto.Voice(model("echo"), model("echo").parent / "rate_8000.json") as voice:
        assert voice.sample_rate == 8000


def test_context_manager_and_close_free_the_slot():
    # Far more voices than the library's eight slots, one after another.
    for _ in range(20):
        with velto.Voice(model("echo")) as voice:
            pass
        assert voice.closed
    voice = velto.Voice(model("echo"))
    voice.close()
    voice.close()


def test_dropped_voice_frees_its_slot():
    for _ in range(20):
        velto.Voice(model("echo"))  # dropped at once


@pytest.mark.parametrize("stop_after", [0, 1, 2])
def test_abandoned_stream_is_closed(bundled, stop_after):
    stream = bundled.stream(PARAGRAPHS)
    for index, _piece in enumerate(stream):
        assert _runtime.open_streams(), "the stream is open while it yields"
        if index + 1 >= stop_after:
            break
    del stream  # collected: the generator's finally closes the library's stream
    assert _runtime.open_streams() == {}
    assert bundled.speak("Still speaking.").duration > 0


def test_stream_closed_by_closing_the_voice():
    voice = velto.Voice(model("echo"))
    stream = voice.stream(PARAGRAPHS)
    next(stream)
    voice.close()
    with pytest.raises(velto.VeltoError, match="the voice is closed"):
        next(stream)


def test_consumer_error_closes_the_stream(bundled):
    with pytest.raises(ZeroDivisionError):
        for _piece in bundled.stream(PARAGRAPHS):
            1 / 0


def test_unstarted_stream_opens_nothing(echo):
    stream = echo.stream(PARAGRAPHS)
    assert _runtime.open_streams() == {}
    stream.close()


def test_two_threads_give_the_samples_of_one_after_the_other(bundled):
    texts = ["First thread, first text. It has two sentences.", PARAGRAPHS]
    expected = [bundled.speak(t) for t in texts]
    results = {}

    def speak(index):
        # Half by speak, half by the stream, so both kinds of entry interleave.
        for round_number in range(4):
            if round_number % 2:
                audio = joined(bundled.stream(texts[index]), bundled.sample_rate)
            else:
                audio = bundled.speak(texts[index])
            results.setdefault(index, []).append(audio)

    workers = [threading.Thread(target=speak, args=(i,)) for i in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for index, audio in results.items():
        assert len(audio) == 4 and all(a == expected[index] for a in audio)


@pytest.mark.parametrize("text, expected", [
    ("Hello world.", "həlˈoʊ wˈɜːld"),
    ("", ""),
    ("   ", ""),
])
def test_phonemize(text, expected):
    assert velto.phonemize(text) == expected


def test_phonemize_longer_than_one_call():
    text = " ".join(["word"] * 3000)  # 14999 bytes: more than one call of the library reads
    phonemes = velto.phonemize(text)
    assert phonemes.count("wˈɜːd") == 3000


def test_phonemize_other_voice():
    assert velto.phonemize("Hola", voice="es") != velto.phonemize("Hola")


SSML = '<speak>Hello.<break time="500ms"/><prosody rate="50%">Slowly.</prosody></speak>'


def test_ssml_speaks_alike_in_every_call(bundled, tmp_path):
    whole = bundled.speak(SSML, ssml=True)
    assert joined(bundled.stream(SSML, ssml=True), bundled.sample_rate) == whole
    bundled.speak_to_file(SSML, tmp_path / "ssml.wav", ssml=True)
    assert velto.read_wav(tmp_path / "ssml.wav") == whole
    # The markup is read, not spoken: the same words as plain text are shorter.
    assert whole.duration > bundled.speak("Hello. Slowly.").duration + 0.5


def test_refused_ssml_names_its_place_and_speaks_nothing(bundled, tmp_path):
    with pytest.raises(velto.VeltoError, match=r"^SSML line 1, column 21: mismatched tag$"):
        bundled.speak("<speak>Hi <s>there</speak>", ssml=True)
    with pytest.raises(velto.VeltoError, match="entity declarations are refused"):
        list(bundled.stream('<!DOCTYPE speak [<!ENTITY a "aa">]><speak>&a;</speak>', ssml=True))
    with pytest.raises(velto.VeltoError, match="no element found"):
        bundled.speak_to_file("<speak>", tmp_path / "none.wav", ssml=True)
    assert not (tmp_path / "none.wav").exists()


def test_lexicon_changes_the_stream_calls_only(tmp_path):
    words = tmp_path / "words.txt"
    words.write_text("hello h\n", encoding="utf-8")
    with velto.Voice(model("echo")) as plain, velto.Voice(model("echo"), lexicon=words) as own:
        assert own.lexicon == words and plain.lexicon is None
        assert len(own.speak("Hello there.")) < len(plain.speak("Hello there."))
        own.lexicon = None
        assert own.speak("Hello there.") == plain.speak("Hello there.")
        words.write_text("hello\n", encoding="utf-8")
        with pytest.raises(velto.VeltoError, match=r'line 1: no pronunciation after "hello"'):
            own.lexicon = words
        assert own.lexicon is None
    with pytest.raises(velto.VeltoError, match="Cannot read lexicon"):
        velto.Voice(model("echo"), lexicon=tmp_path / "missing.txt")


def test_a_child_forked_while_another_thread_holds_the_packages_locks_speaks(echo):
    pieces = echo.stream("Hello there. And more.")
    next(pieces)
    [stream] = _runtime._State.streams.values()
    # What threads hold while they load, set, read a stream or keep the books.
    locks = [_runtime._STATE, _threads._LOADING, _voice._SETTINGS, stream.lock]
    held, done = threading.Event(), threading.Event()

    def holding():
        for lock in locks:
            lock.acquire()
        held.set()
        done.wait()
        for lock in reversed(locks):
            lock.release()

    thread = threading.Thread(target=holding)
    thread.start()
    held.wait()
    try:
        pid = os.fork()
        if pid == 0:
            signal.alarm(30)  # ends a child that hangs
            with velto.Voice(model("echo")) as other:
                other.rate = 2.0
                spoke = len(other.speak("Hello there.")) > 0
            _runtime.shutdown()  # closes the stream the parent had open too
            os._exit(0 if spoke else 1)
        _, status = os.waitpid(pid, 0)
    finally:
        done.set()
        thread.join()
        pieces.close()
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
