"""`velto serve --wyoming-port` with a Wyoming client written here over plain
sockets. The client only shows our own reading of the protocol, so every
event the server sends is checked against the schemas below, written from
the protocol's description as data."""

import json
import socket
import time

import pytest

from serve_support import LONG_TEXT, SLOW_VOICE, Server, bundled_voice, library, sentences


class Nullable:
    def __init__(self, schema):
        self.schema = schema


ATTRIBUTION = {"name": str, "url": str}
VOICE = {"name": str, "description": str, "attribution": ATTRIBUTION, "installed": bool, "version": str,
         "languages": [str], "speakers": Nullable([{"name": str}])}
PROGRAM = {"name": str, "description": str, "attribution": ATTRIBUTION, "installed": bool, "version": str,
           "voices": [VOICE], "supports_synthesize_streaming": bool}
AUDIO_FORMAT = {"rate": int, "width": int, "channels": int}
SCHEMAS = {
    "info": {"tts": [PROGRAM]},
    "audio-start": AUDIO_FORMAT,
    "audio-chunk": AUDIO_FORMAT,
    "audio-stop": {},
    "synthesize-stopped": {},
    "pong": {},
    "error": {"text": str},
}
HEADER = {"type": str}  # and optionally data, data_length, payload_length, version


def check(value, schema, where="data"):
    if isinstance(schema, Nullable):
        if value is not None:
            check(value, schema.schema, where)
    elif isinstance(schema, dict):
        assert isinstance(value, dict), where
        for key, sub in schema.items():
            assert key in value, f"{where}.{key} is missing"
            check(value[key], sub, f"{where}.{key}")
    elif isinstance(schema, list):
        assert isinstance(value, list) and value, where
        for i, item in enumerate(value):
            check(item, schema[0], f"{where}[{i}]")
    else:
        assert isinstance(value, schema) and not (schema is int and isinstance(value, bool)), f"{where}: {value!r}"


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buffer = b""

    def send(self, kind, data=None, payload=b"", inline=False):
        header = {"type": kind, "version": "1.7.2"}
        extra = json.dumps(data).encode() if data is not None else b""
        if inline and data is not None:
            header["data"] = data
            extra = b""
        elif extra:
            header["data_length"] = len(extra)
        if payload:
            header["payload_length"] = len(payload)
        self.sock.sendall(json.dumps(header).encode() + b"\n" + extra + payload)

    def _read(self, n):
        while len(self.buffer) < n:
            more = self.sock.recv(65536)
            if not more:
                raise EOFError
            self.buffer += more
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        """(type, data, payload) of the next event, checked against its schema."""
        while b"\n" not in self.buffer:
            more = self.sock.recv(65536)
            if not more:
                raise EOFError
            self.buffer += more
        line, self.buffer = self.buffer.split(b"\n", 1)
        header = json.loads(line)
        check(header, HEADER, "header")
        data = dict(header.get("data") or {})
        if header.get("data_length"):
            data.update(json.loads(self._read(header["data_length"])))
        payload = self._read(header["payload_length"]) if header.get("payload_length") else b""
        kind = header["type"]
        assert kind in SCHEMAS, kind
        check(data, SCHEMAS[kind], kind)
        return kind, data, payload

    def audio(self):
        """The samples of audio-start ... audio-stop, each chunk at most a second."""
        kind, start, _ = self.receive()
        assert kind == "audio-start", (kind, start)
        assert (start["width"], start["channels"]) == (2, 1)
        samples = []
        while True:
            kind, data, payload = self.receive()
            if kind == "audio-stop":
                return start["rate"], samples
            assert kind == "audio-chunk", (kind, data)
            assert data == {"rate": start["rate"], "width": 2, "channels": 1}
            assert 0 < len(payload) <= 2 * start["rate"]
            samples.extend(memoryview(payload).cast("h"))

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True


@pytest.fixture(scope="module")
def server():
    with Server("--wyoming-port", "0", "--request-timeout", "2") as s:
        yield s
        assert s.stop() == 0


def test_describe_tells_the_voices(server):
    client = Client(server.wyoming_port)
    client.send("describe")
    kind, data, _ = client.receive()
    assert kind == "info"
    program = data["tts"][0]
    assert program["supports_synthesize_streaming"] is True
    assert [v["name"] for v in program["voices"]] == ["velto-en-us"]
    assert program["voices"][0]["languages"] == ["en-us"]


@pytest.mark.parametrize("voice", [None, {"name": "velto-en-us"}, {"language": "en_US"}, {"language": "en"}])
def test_synthesize_speaks_the_text(server, voice):
    client = Client(server.wyoming_port)
    text = sentences(2)
    client.send("synthesize", {"text": text, **({"voice": voice} if voice else {})})
    rate, samples = client.audio()
    assert rate == 22050
    assert samples == library().speak_text(text, bundled_voice())


def test_a_text_that_is_an_ssml_document_is_read_as_one(server):
    client = Client(server.wyoming_port)
    document = '<speak>Hello <break time="500ms"/> there.</speak>'
    client.send("synthesize", {"text": document})
    assert client.audio()[1] == library().speak_text(document, bundled_voice(), ssml=True)
    client.send("synthesize", {"text": "<speak>Hello"})
    kind, data, _ = client.receive()
    assert kind == "error" and data["text"].startswith("cannot speak: ")
    client.send("ping")
    assert client.receive()[0] == "pong"


def test_data_in_the_header_line_is_read_too(server):
    client = Client(server.wyoming_port)
    client.send("ping", {"text": "hello"}, inline=True)
    assert client.receive()[:2] == ("pong", {"text": "hello"})


def test_streamed_text_is_spoken_as_each_sentence_completes(server):
    client = Client(server.wyoming_port)
    client.send("synthesize-start", {"voice": {"name": "velto-en-us"}})
    first, rest = sentences(2), LONG_TEXT[len(sentences(2)):]
    for at in range(0, len(first), 7):
        client.send("synthesize-chunk", {"text": first[at:at + 7]})
    client.send("synthesize-chunk", {"text": " And"})  # the third sentence begins: the first two are whole
    kind, start, _ = client.receive()
    assert kind == "audio-start"
    kind, _, payload = client.receive()
    assert kind == "audio-chunk" and payload  # before the text has ended
    for at in range(0, len(rest), 11):
        client.send("synthesize-chunk", {"text": rest[at:at + 11]})
    # A client also sends the whole text for servers that cannot stream.
    client.send("synthesize", {"text": first + " And" + rest})
    client.send("synthesize-stop")
    samples = list(memoryview(payload).cast("h"))
    while True:
        kind, _, payload = client.receive()
        if kind == "audio-stop":
            break
        assert kind == "audio-chunk"
        samples.extend(memoryview(payload).cast("h"))
    assert client.receive()[0] == "synthesize-stopped"
    whole = library().speak_text(first + " And" + rest, bundled_voice())
    assert abs(len(samples) - len(whole)) / len(whole) < 0.05


BAD_EVENTS = [
    # what the client sends, whether the connection stays, words of the error
    (lambda c: c.send("synthesize", {"text": "Hi.", "voice": {"name": "nobody"}}), True, 'unknown voice "nobody"'),
    (lambda c: c.send("synthesize", {"text": "Hi.", "voice": {"language": "xx"}}), True, 'no voice speaks "xx"'),
    (lambda c: c.send("synthesize", {"text": "Hi.", "voice": {"speaker": "3"}}), True, 'unknown speaker "3"'),
    (lambda c: c.send("synthesize", {"words": "Hi."}), True, 'needs "text"'),
    (lambda c: c.send("synthesize-chunk", {"text": "Hi."}), True, 'after "synthesize-start"'),
    (lambda c: c.send("transcribe", {}), True, 'does not take "transcribe"'),
    (lambda c: c.sock.sendall(b"not json\n"), False, "not JSON"),
    (lambda c: c.sock.sendall(b'{"data": {}}\n'), False, 'needs a "type"'),
    (lambda c: c.sock.sendall(b'{"type": "ping", "data_length": -1}\n'), False, "whole number"),
    (lambda c: c.sock.sendall(b'{"type": "ping", "payload_length": 99999999}\n'), False, "more than"),
    (lambda c: c.sock.sendall(b'{"type": "ping", "data_length": 2}\n[]'), False, "must be a JSON object"),
    (lambda c: c.sock.sendall(b"x" * 70000), False, "longer than"),
]


@pytest.mark.parametrize("send, stays, words", BAD_EVENTS)
def test_bad_events_get_an_error_and_the_service_goes_on(server, send, stays, words):
    client = Client(server.wyoming_port)
    send(client)
    kind, data, _ = client.receive()
    assert kind == "error" and words in data["text"]
    if stays:
        client.send("ping")
        assert client.receive()[0] == "pong"
    else:
        assert client.closed()
    other = Client(server.wyoming_port)
    other.send("ping")
    assert other.receive()[0] == "pong"


def test_an_event_that_trickles_in_is_cut_off(server):
    client = Client(server.wyoming_port)
    start = time.monotonic()
    client.sock.sendall(b'{"type": "pi')
    kind, data, _ = client.receive()
    assert kind == "error" and "too long" in data["text"]
    assert client.closed()
    assert time.monotonic() - start < 5


def test_a_client_that_hangs_up_mid_text_stops_the_work():
    with Server("-m", SLOW_VOICE, "--wyoming-port", "0") as s:
        client = Client(s.wyoming_port)
        client.send("synthesize", {"text": LONG_TEXT * 3})
        assert client.receive()[0] == "audio-start"
        assert client.receive()[0] == "audio-chunk"
        hung_up = time.monotonic()
        client.sock.close()
        while "synthesize wyoming" not in s.log():
            assert time.monotonic() - hung_up < 0.8, s.log()
            time.sleep(0.01)
        before = s.cpu_seconds()
        time.sleep(1.0)
        assert s.cpu_seconds() - before < 0.1
