"""Threads that share the library: their calls run at the same time, and a
voice closed from one thread stops the stream another reads."""

import threading

import velto
from conftest import model

LONG = " ".join(["The quick brown fox jumps over the lazy dog."] * 40)


def test_calls_of_two_threads_overlap(bundled):
    long_started, done = threading.Event(), []

    def speak_long():
        long_started.set()
        bundled.speak(LONG)
        done.append("long")

    worker = threading.Thread(target=speak_long)
    worker.start()
    long_started.wait()
    # Under one lock this short call would wait for the long one to end.
    bundled.speak("Hi.")
    done.append("short")
    worker.join()
    assert done == ["short", "long"]


def test_closing_the_voice_stops_a_stream_another_thread_reads():
    voice = velto.Voice(model("one_second"))
    reading, outcome = threading.Event(), []

    def read():
        try:
            for _piece in voice.stream(LONG):
                reading.set()
        except velto.VeltoError as error:
            outcome.append(str(error))
        else:
            outcome.append("finished")

    reader = threading.Thread(target=read)
    reader.start()
    assert reading.wait(60)
    voice.close()
    reader.join(60)
    assert not reader.is_alive() and outcome == ["the voice is closed"]

