"""`velto serve` over HTTP, against the real server process."""

import concurrent.futures
import http.client
import json
import os
import socket
import subprocess
import time

import pytest

from serve_support import (LONG_TEXT, SHORT_TEXT, SLOW_VOICE, VELTO, Server, bundled_voice, decode, library,
                           pcm_samples, request, sentences, speech, start_speaking)

MAX_INPUT = 2000


@pytest.fixture(scope="module")
def server():
    with Server("--max-input", str(MAX_INPUT), "--request-timeout", "2", "--workers", "4", "--queue", "16") as s:
        yield s
        assert s.stop() == 0


@pytest.fixture(scope="module")
def reference():
    return library().speak_text(LONG_TEXT, bundled_voice())


# format, sample rate, the samples a codec may add (its delay and padding)
FORMATS = [
    ("wav", 22050, 0),
    ("pcm", 22050, 0),
    ("flac", 22050, 0),
    ("ogg", 22050, 0),
    ("mp3", 22050, 2 * 1152),
    ("opus", 48000, 0),
]


@pytest.mark.parametrize("response_format, rate, padding", FORMATS)
def test_each_format_decodes_to_the_text_s_duration(server, reference, response_format, rate, padding):
    status, headers, body = speech(server, LONG_TEXT, response_format)
    assert status == 200, body
    assert headers["Transfer-Encoding"] == "chunked"  # streamed, not held until the end
    if response_format == "pcm":
        got_rate, channels, samples = 22050, 1, pcm_samples(body)
    else:
        got_rate, channels, samples = decode(body, response_format)
    assert (got_rate, channels) == (rate, 1)
    expected = len(reference) / 22050
    assert expected >= 10
    seconds = len(samples) / rate
    assert expected * 0.99 <= seconds <= expected * 1.01 + padding / rate
    if response_format in ("wav", "pcm", "flac"):  # lossless: the very samples
        assert samples == reference


def test_first_bytes_arrive_before_the_whole_text_is_spoken():
    with Server("-m", SLOW_VOICE) as s:
        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=120)
        start = time.monotonic()
        connection.request("POST", "/v1/audio/speech", json.dumps({"input": sentences(3), "response_format": "pcm"}))
        response = connection.getresponse()
        first = response.read1(4096)
        first_at = time.monotonic() - start
        rest = response.read()
        total = time.monotonic() - start
        assert response.status == 200 and first and rest
        # One sentence of three, spoken before the others: well under half.
        assert first_at < total / 2, (first_at, total)


def test_ssml_is_read_when_asked(server):
    document = '<speak>Hello <break time="500ms"/> there.</speak>'
    status, _, body = speech(server, document, "pcm", text_format="ssml")
    assert status == 200
    assert pcm_samples(body) == library().speak_text(document, bundled_voice(), ssml=True)


def test_speed_is_the_speaking_rate(server):
    normal = pcm_samples(speech(server, SHORT_TEXT, "pcm")[2])
    fast = pcm_samples(speech(server, SHORT_TEXT, "pcm", speed=2)[2])
    assert 0.45 <= len(fast) / len(normal) <= 0.55


def test_requests_of_other_speeds_at_once_each_keep_their_own(server):
    alone = {speed: pcm_samples(speech(server, SHORT_TEXT, "pcm", speed=speed)[2]) for speed in (1, 2)}
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(lambda i: (i % 2 + 1, speech(server, SHORT_TEXT, "pcm", speed=i % 2 + 1)), range(8)))
    for speed, (status, _, body) in answers:
        assert status == 200 and pcm_samples(body) == alone[speed]


def test_sixteen_clients_at_once_each_get_their_own_text(server):
    texts = [f"Client number {i} asks for its own sentence, number {i}." for i in range(16)]
    expected = [library().speak_text(t, bundled_voice()) for t in texts]
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = list(pool.map(lambda t: speech(server, t, "pcm"), texts))
    for (status, _, body), want in zip(answers, expected):
        assert status == 200
        assert pcm_samples(body) == want


def test_connections_coming_and_going_disturb_no_other():
    # Each connection's watch (deadline, byte limit, hang-up) must see its own
    # socket, however fast others close and their numbers are reused.
    with Server("-m", SLOW_VOICE, "--workers", "1", "--queue", "8") as s:
        speaking = True

        def come_and_go(_):
            answers = []
            while speaking:
                answers.append(request(s, "GET", "/health")[0])
            return answers

        with concurrent.futures.ThreadPoolExecutor(22) as pool:
            others = [pool.submit(come_and_go, i) for i in range(16)]
            try:
                answers = list(pool.map(lambda _: speech(s, "Wait for it. Wait for it.", "pcm"), range(6)))
            finally:
                speaking = False
            assert all(status == 200 for other in others for status in other.result())
        want = answers[0][2]
        assert len(want) > 22050 and all(a[0] == 200 and a[2] == want for a in answers)


def test_a_client_that_hangs_up_stops_the_work():
    with Server("-m", SLOW_VOICE, "--workers", "1") as s:
        connection = socket.create_connection(("127.0.0.1", s.port))
        text = LONG_TEXT * 3  # a minute of speech, some 30 s of work
        body = json.dumps({"input": text, "response_format": "pcm"}).encode()
        connection.sendall(b"POST /v1/audio/speech HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                           % (len(body), body))
        assert connection.recv(4096)  # speaking has begun
        hung_up = time.monotonic()
        connection.close()
        # The request ends (its log line) in the middle of the piece being
        # spoken (a piece of this voice takes a second or more) ...
        while "POST /v1/audio/speech" not in s.log():
            assert time.monotonic() - hung_up < 0.8, s.log()
            time.sleep(0.01)
        line = next(l for l in s.log().splitlines() if "POST /v1/audio/speech" in l)
        assert float(line.split("audio=")[1].split("s ")[0]) < 20, line
        # ... and nothing more is worked on.
        before = s.cpu_seconds()
        time.sleep(1.0)
        assert s.cpu_seconds() - before < 0.1
        # The worker is free again.
        status, _, _ = speech(s, "Still here.", "pcm")
        assert status == 200


BAD_REQUESTS = [
    # body (bytes or JSON), status, words of the message
    (b"{not json", 400, "not JSON"),
    (b"[1, 2]", 400, "must be a JSON object"),
    ({"voice": "velto-en-us"}, 400, 'missing "input"'),
    ({"input": 42}, 400, '"input" must be a string'),
    ({"input": "   "}, 400, '"input" is empty'),
    ({"input": "a" * (MAX_INPUT + 1)}, 400, f"at most {MAX_INPUT}"),
    ({"input": "Hi.", "voice": "nobody"}, 400, 'unknown voice "nobody"; this service has velto-en-us'),
    ({"input": "Hi.", "voice": 7}, 400, '"voice" must be a string'),
    ({"input": "Hi.", "response_format": "aac"}, 400, "no AAC encoder"),
    ({"input": "Hi.", "response_format": "midi"}, 400, 'unknown response_format "midi"'),
    ({"input": "Hi.", "speed": 10}, 400, "from 0.25 to 4"),
    ({"input": "Hi.", "speed": "fast"}, 400, "from 0.25 to 4"),
    ({"input": "Hi.", "model": None}, 400, '"model" must be a string'),
    ({"input": "Hi.", "text_format": "html"}, 400, '"text_format" must be "text" or "ssml"'),
    ({"input": "<speak>Hi.</spek>", "text_format": "ssml"}, 400, "cannot speak the input: "),
    (b'{"input": "\xff\xfe"}', 400, "not valid UTF-8"),
    (b'{"input": "a\\u0000b"}', 400, "\\u0000 is not allowed"),
    (b"[" * 100 + b"]" * 100, 400, "nested too deeply"),
    (b'{"input": "Hi.", "input": "Ho."}', 400, "appears twice"),
    (b"x" * (MAX_INPUT * 20), 413, ""),
]


@pytest.mark.parametrize("body, status, words", BAD_REQUESTS)
def test_bad_requests_are_refused_and_the_service_goes_on(server, body, status, words):
    got, headers, content = request(server, "POST", "/v1/audio/speech", body)
    assert got == status, content
    if words:
        error = json.loads(content)["error"]
        assert words in error["message"]
    assert speech(server, "And the next one is answered.", "pcm")[0] == 200


def test_voices_health_and_unknown_pages(server):
    status, _, body = request(server, "GET", "/v1/voices")
    assert status == 200
    assert json.loads(body) == {"voices": [{"name": "velto-en-us", "languages": ["en-us"], "sample_rate": 22050,
                                            "speakers": 1}]}
    status, _, body = request(server, "GET", "/health")
    assert status == 200 and json.loads(body)["status"] == "ok"
    status, _, body = request(server, "GET", "/etc/passwd")
    assert status == 404 and "root:" not in body.decode()
    status, headers, body = request(server, "GET", "/")
    assert status == 200 and b"<textarea" in body
    assert "Access-Control-Allow-Origin" not in headers  # no CORS unless asked


@pytest.mark.parametrize("args, fast", [((), True), (("--exact-session",), False)])
def test_voices_load_with_the_fast_profile_unless_asked(args, fast):
    with Server("-v", *args) as s:
        assert ("[velto] Session profile: fast" in s.log()) == fast
        assert s.stop() == 0


def test_the_token_is_needed_for_the_api_only():
    with Server("--token", "s3cret") as s:
        assert request(s, "GET", "/v1/voices")[0] == 401
        assert request(s, "GET", "/v1/voices", headers={"Authorization": "Bearer wrong"})[0] == 401
        assert request(s, "GET", "/v1/voices", headers={"Authorization": "Bearer s3cret0"})[0] == 401
        assert request(s, "GET", "/v1/voices", headers={"Authorization": "Bearer s3cret"})[0] == 200
        assert request(s, "GET", "/health")[0] == 200
    with Server(env={"VELTO_SERVE_TOKEN": "from-env"}) as s:
        assert speech(s, "Hi.")[0] == 401
        status, _, _ = request(s, "POST", "/v1/audio/speech", {"input": "Hi."},
                               headers={"Authorization": "Bearer from-env"})
        assert status == 200


def test_cors_only_for_the_origin_given():
    with Server("--cors", "http://example.test") as s:
        status, headers, _ = request(s, "OPTIONS", "/v1/audio/speech", headers={"Origin": "http://example.test"})
        assert status == 204
        assert headers["Access-Control-Allow-Origin"] == "http://example.test"


@pytest.mark.parametrize("kept_alive", [False, True])
def test_a_client_sending_a_byte_at_a_time_is_cut_off(server, kept_alive):
    if kept_alive:  # the deadline holds for a connection's later requests too
        first = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        first.request("GET", "/health")
        response = first.getresponse()
        assert response.status == 200 and response.read()
        connection = first.sock
    else:
        connection = socket.create_connection(("127.0.0.1", server.port))
    start = time.monotonic()
    answer = b""
    try:
        for byte in b"POST /v1/audio/speech HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + b"x" * 100:
            connection.sendall(bytes([byte]))
            time.sleep(0.2)  # within the library's timeout for each read
            if time.monotonic() - start > 10:
                break
    except (BrokenPipeError, ConnectionResetError):
        pass
    connection.settimeout(5)
    try:
        answer = connection.recv(4096)
    except (ConnectionResetError, socket.timeout):
        pass
    assert time.monotonic() - start < 6  # the 2 s deadline, and a little
    assert answer == b"" or answer.startswith(b"HTTP/1.1 408")
    assert speech(server, "Served after the slow one.", "pcm")[0] == 200


def test_a_full_queue_answers_503_with_retry_after():
    with Server("-m", SLOW_VOICE, "--workers", "1", "--queue", "1") as s:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            answers = list(pool.map(lambda _: speech(s, SHORT_TEXT, "pcm"), range(4)))
        statuses = sorted(a[0] for a in answers)
        assert statuses.count(200) >= 2 and 503 in statuses
        busy = next(a for a in answers if a[0] == 503)
        assert busy[1]["Retry-After"] == "1"


def test_sigterm_lets_the_request_in_flight_finish():
    with Server("-m", SLOW_VOICE) as s:
        response, first = start_speaking(s, SHORT_TEXT)
        s.terminate()
        body = first + response.read()
        assert s.stop() == 0
        assert len(body) > 22050 * 2 * 3
        assert "stopped" in s.log()


def test_one_log_line_per_request(server):
    speech(server, "Logged once.", "wav")
    until = time.monotonic() + 5  # the line follows the answer's last byte
    while not (lines := [line for line in server.log().splitlines() if "chars=12 " in line]):
        assert time.monotonic() < until
        time.sleep(0.02)
    time.sleep(0.2)
    lines = [line for line in server.log().splitlines() if "chars=12 " in line]
    assert len(lines) == 1
    assert lines[0].startswith("velto: POST /v1/audio/speech 200 voice=velto-en-us chars=12 audio=")


def test_voices_from_a_directory_and_their_limit(tmp_path):
    for name in ("alpha", "beta"):
        os.symlink(SLOW_VOICE, tmp_path / f"{name}.onnx")
        os.symlink(SLOW_VOICE + ".json", tmp_path / f"{name}.onnx.json")
    (tmp_path / "lonely.onnx").write_bytes(b"")  # no configuration: not a voice
    with Server("--voices", str(tmp_path)) as s:
        names = [v["name"] for v in json.loads(request(s, "GET", "/v1/voices")[2])["voices"]]
        assert names == ["alpha", "beta"]
        status, _, body = speech(s, "Hi.", "pcm", voice="gamma")
        assert status == 400 and "this service has alpha, beta" in json.loads(body)["error"]["message"]
        assert speech(s, "Hi.", "pcm", voice="beta")[0] == 200
    for i in range(7):
        os.symlink(SLOW_VOICE, tmp_path / f"v{i}.onnx")
        os.symlink(SLOW_VOICE + ".json", tmp_path / f"v{i}.onnx.json")
    run = subprocess.run([VELTO, "serve", "--voices", str(tmp_path), "--port", "0"], capture_output=True, timeout=60)
    assert run.returncode == 1
    assert b"9 voices given; velto holds at most 8" in run.stderr


def test_the_grace_period_ends_what_is_still_spoken():
    with Server("-m", SLOW_VOICE, "--grace", "0.5") as s:
        response, _ = start_speaking(s, LONG_TEXT * 3)
        start = time.monotonic()
        assert s.stop() == 0
        assert time.monotonic() - start < 3
        with pytest.raises((http.client.IncompleteRead, ConnectionError)):
            response.read()  # cut: the chunked answer has no end
        assert "the grace period is over" in s.log()


def test_a_connection_idle_past_the_deadline_is_served(server):
    # The deadline runs from a request's first byte: before the first request
    # (a connection opened ahead) and between requests (kept alive) the wait
    # is the keep-alive's.
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    connection.connect()
    for _ in range(2):
        time.sleep(2.5)  # past the 2 s deadline, within the 5 s keep-alive wait
        connection.request("POST", "/v1/audio/speech", json.dumps({"input": "Again.", "response_format": "pcm"}))
        response = connection.getresponse()
        assert response.status == 200 and response.read()
    connection.close()


def test_a_flood_of_header_lines_is_cut_off(server):
    def rss_kb():
        with open(f"/proc/{server.process.pid}/status") as f:
            return int(f.read().split("VmRSS:")[1].split()[0])

    before = rss_kb()
    connection = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    answer = b""
    start = time.monotonic()
    try:
        connection.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
        for _ in range(200):  # 22 MB of header lines, each within the library's limit for one
            connection.sendall((b"X-More: " + b"b" * 100 + b"\r\n") * 1000)
        answer = connection.recv(4096)
    except (BrokenPipeError, ConnectionResetError):
        pass
    assert time.monotonic() - start < 5
    connection.close()
    assert answer == b"" or answer.startswith(b"HTTP/1.1 413")
    assert rss_kb() - before < 50 * 1024
    assert speech(server, "Served after the flood.", "pcm")[0] == 200
