"""Where a stream's pieces say their words: exact with a model that gives
durations, estimated without, in characters of the text and samples of the
stream's audio; and which pieces of the text a stream left out."""

import logging
import pickle

import pytest

import velto
from conftest import echo_config, model

TEXT = "Café au lait, 1984 times. Naïve words!"
WORDS = ["Café", "au", "lait", "1984", "times", "Naïve", "words"]


@pytest.mark.parametrize("stem, estimated", [("timed", False), ("echo", True)])
def test_the_words_of_a_known_text(stem, estimated):
    with velto.Voice(model(stem)) as voice:
        pieces = list(voice.stream(TEXT))
    words = [w for piece in pieces for w in piece.words]
    assert [w.word for w in words] == WORDS
    assert all(TEXT[w.offset:w.offset + w.length] == w.word for w in words)
    assert {w.estimated for w in words} == {estimated}
    # Each word lies inside its own piece, counted from the stream's first sample.
    first = 0
    for piece in pieces:
        for word in piece.words:
            assert first <= word.first_sample and word.first_sample + word.num_samples <= first + len(piece)
            assert word.start == word.first_sample / voice.sample_rate and word.end > word.start
        first += len(piece)
    starts = [w.first_sample for w in words]
    assert starts == sorted(starts)


def test_audio_that_no_stream_gave_has_no_words(echo):
    assert echo.speak(TEXT).words == () and velto.Audio([1, 2]).words == ()


def test_words_survive_pickling(echo):
    piece = next(echo.stream("Hello there."))
    back = pickle.loads(pickle.dumps(piece))
    assert back == piece and back.words == piece.words and [w.word for w in back.words] == ["Hello", "there"]


def test_ssml_marks_stand_between_the_words_around_them():
    document = '<speak>Hello <mark name="here"/> world. Once <mark name="ünïcode"/>more.</speak>'
    with velto.Voice(model("timed")) as voice:
        pieces = list(voice.stream(document, ssml=True))
    words = {w.word: w for piece in pieces for w in piece.words}
    marks = [m for piece in pieces for m in piece.marks]
    assert [m.name for m in marks] == ["here", "ünïcode"]
    assert [document[m.offset:m.offset + 5] for m in marks] == ["<mark"] * 2  # characters of the document
    assert words["Hello"].first_sample + words["Hello"].num_samples <= marks[0].sample <= words["world"].first_sample
    assert words["Once"].first_sample < marks[1].sample <= words["more"].first_sample
    assert marks[1].time == marks[1].sample / voice.sample_rate


# Bengali text with an Armenian sentence, whose letters the Bengali voice reads as nothing.
HELLO_BN = "নমস্কার."
ARMENIAN = "\n\nԲարեւ."


@pytest.mark.parametrize("text, left_out", [
    (HELLO_BN + ARMENIAN + "\n\n" + HELLO_BN, [ARMENIAN]),
    (HELLO_BN + ARMENIAN, [ARMENIAN]),  # the last piece: told when the stream ends
    (HELLO_BN + "\n\n" + HELLO_BN, []),
])
def test_a_stream_tells_the_pieces_it_left_out(tmp_path, caplog, text, left_out):
    with velto.Voice(model("echo"), echo_config(tmp_path, "bn")) as voice:
        stream = voice.stream(text)
        with caplog.at_level(logging.WARNING, logger="velto"):
            pieces = list(stream)
    assert [text[start:end] for start, end in stream.skipped] == left_out
    assert len(pieces) == text.count(HELLO_BN)
    assert all(text[w.offset:w.offset + w.length] == w.word for piece in pieces for w in piece.words)
    assert ("give no speech and are skipped" in caplog.text) == bool(left_out)
