"""What the tests of `velto serve` share: the server process, HTTP requests,
audio decoded back with libsndfile, and velto_speak_text as the reference."""

import ctypes
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

VELTO = os.environ["VELTO_BIN"]
LIBRARY = os.environ["VELTO_LIB"]
SLOW_VOICE = os.environ["VELTO_SLOW_VOICE"]  # the benchmarks' VITS-sized model

# Ten seconds and more of speech, for durations and streaming.
LONG_TEXT = " ".join([
    "The quick brown fox jumps over the lazy dog, and the dog does not mind at all.",
    "Speech services answer many clients at once, each with a voice of its own.",
    "A long text is cut into sentences and clauses; each piece is spoken as it comes.",
    "Nothing that you type here leaves this machine, which is the whole point of it.",
    "When the client hangs up, the work stops at once, and the next client is served.",
    "Five sentences make a paragraph of speech that lasts for quite a few seconds.",
])




def sentences(count):
    """The first count sentences of LONG_TEXT."""
    return ". ".join(LONG_TEXT.split(". ")[:count]) + "."


# A few seconds of the slow voice's work.
SHORT_TEXT = sentences(2)


class Server:
    """A `velto serve` process on free ports; stopped with SIGTERM."""

    def __init__(self, *args, env=None):
        self.stderr = tempfile.TemporaryFile()
        self.terminated = False
        self.process = subprocess.Popen([VELTO, "serve", "--port", "0", *args], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr,
                                        env={**os.environ, **(env or {})})
        self.port = int(self._wait_for(r"serving http://127\.0\.0\.1:(\d+)/"))
        self.wyoming_port = int(self._wait_for(r"Wyoming on tcp://127\.0\.0\.1:(\d+)")) if "--wyoming-port" in args else None

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def _wait_for(self, pattern, seconds=30):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            found = re.search(pattern, self.log())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                raise AssertionError("velto serve ended: " + self.log())
            time.sleep(0.02)
        raise AssertionError("velto serve did not start: " + self.log())

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def terminate(self):
        """SIGTERM, once: a second one ends the requests in flight at once."""
        if not self.terminated and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.terminated = True

    def stop(self, timeout=30):
        self.terminate()
        return self.process.wait(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def request(server, method, path, body=None, headers=None, timeout=60):
    """(status, headers, body bytes) of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
    connection.request(method, path, body=data, headers=headers or {})
    response = connection.getresponse()
    content = response.read()
    connection.close()
    return response.status, dict(response.getheaders()), content


def start_speaking(server, text):
    """(response, its first bytes) of a pcm request whose audio has begun."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    connection.request("POST", "/v1/audio/speech", json.dumps({"input": text, "response_format": "pcm"}))
    response = connection.getresponse()
    first = response.read1(65536)
    assert response.status == 200 and first
    return response, first


def speech(server, text, response_format="wav", **members):
    return request(server, "POST", "/v1/audio/speech",
                   {"model": "velto", "input": text, "response_format": response_format, **members})


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_sndfile = ctypes.CDLL("libsndfile.so.1")
_sndfile.sf_open.restype = ctypes.c_void_p
_sndfile.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
_sndfile.sf_readf_short.restype = ctypes.c_int64
_sndfile.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
_sndfile.sf_close.argtypes = [ctypes.c_void_p]
_sndfile.sf_strerror.restype = ctypes.c_char_p
_sndfile.sf_strerror.argtypes = [ctypes.c_void_p]


def decode(data, suffix):
    """(sample rate, channels, samples as a list) of an encoded file."""
    with tempfile.NamedTemporaryFile(suffix="." + suffix) as f:
        f.write(data)
        f.flush()
        info = _SfInfo()
        handle = _sndfile.sf_open(f.name.encode(), 0x10, ctypes.byref(info))  # SFM_READ
        assert handle, _sndfile.sf_strerror(None).decode()
        samples = []
        chunk = (ctypes.c_short * 8192)()
        # Streamed files do not know their length: read to the end.
        while True:
            n = _sndfile.sf_readf_short(handle, chunk, 8192 // max(info.channels, 1))
            if n <= 0:
                break
            samples.extend(chunk[:n * info.channels])
        _sndfile.sf_close(handle)
        return info.samplerate, info.channels, samples


def pcm_samples(data):
    return list(memoryview(data).cast("h")) if len(data) % 2 == 0 else None


def library():
    """The one Library of the test process (the library starts once)."""
    global _library
    if _library is None:
        _library = Library()
    return _library


_library = None


class Library:
    """velto_speak_text in this process, for the reference audio."""

    def __init__(self):
        self.lib = ctypes.CDLL(LIBRARY)
        self.lib.velto_speak_text.argtypes = [ctypes.c_int, ctypes.c_char_p,
                                              ctypes.POINTER(ctypes.POINTER(ctypes.c_int16)),
                                              ctypes.POINTER(ctypes.c_size_t)]
        self.lib.velto_load_voice.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.lib.velto_free_audio.argtypes = [ctypes.c_void_p]
        self.lib.velto_get_error.restype = ctypes.c_char_p
        self.lib.velto_set_log_level.argtypes = [ctypes.c_int]
        self.lib.velto_set_log_level(0)
        assert self.lib.velto_init(None) == 0
        self.voices = {}

    def speak_text(self, text, model, ssml=False):
        speak = self.lib.velto_speak_ssml if ssml else self.lib.velto_speak_text
        speak.argtypes = self.lib.velto_speak_text.argtypes
        if model not in self.voices:
            self.voices[model] = self.lib.velto_load_voice(model.encode(), None)
            assert self.voices[model] >= 0, self.lib.velto_get_error()
        samples = ctypes.POINTER(ctypes.c_int16)()
        count = ctypes.c_size_t()
        assert speak(self.voices[model], text.encode(), ctypes.byref(samples), ctypes.byref(count)) == 0, \
            self.lib.velto_get_error()
        out = samples[:count.value]
        self.lib.velto_free_audio(samples)
        return out


def bundled_voice():
    return os.path.join(os.path.dirname(VELTO), "voices", "velto-en-us.onnx")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
