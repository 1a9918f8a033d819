"""velto: offline text-to-speech.

    import velto

    with velto.Voice() as voice:              # the bundled English voice
        voice.speak("Hello from velto.").save("hello.wav")

``Voice`` loads a voice (an ONNX model with its JSON configuration) and
speaks text of any length into ``Audio`` (16-bit samples with the buffer
protocol), piece by piece with ``Voice.stream`` (a ``Stream``, which also
tells the pieces of the text it left out), or into a WAV file.
``velto.dask`` spreads many texts over a Dask cluster.

Every failure raises ``VeltoError`` with the library's message. The library's
lines go into ``logging`` (logger ``"velto"``: progress at INFO, trouble it
worked around at WARNING). Threads may share voices, and their calls run at
the same time. The library starts on first use and shuts down when the
interpreter exits.
"""

from ._audio import Audio
from ._errors import VeltoError
from ._functions import get_log_level, library_version, phonemize, read_wav, set_log_level
from ._stream import Stream
from ._voice import Voice
from ._words import Mark, Word

__version__ = "1.0.0"

__all__ = ["Audio", "Voice", "Stream", "VeltoError", "Word", "Mark", "phonemize", "read_wav", "set_log_level",
           "get_log_level", "library_version", "__version__"]
