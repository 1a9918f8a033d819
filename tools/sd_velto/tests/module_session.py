"""Drives an output module over its standard input and output, as
speech-dispatcher does, and reads what it writes back as whole replies and
events: status lines, and each 705 AUDIO block decoded to its samples.

VELTO_E2E_WRAPPER, when set, is a command put in front of the module (valgrind
in `make check-valgrind`); every wait is then SLOWDOWN times as long."""
import array
import os
import select
import shlex
import subprocess
import time

WRAPPER = shlex.split(os.environ.get("VELTO_E2E_WRAPPER", ""))
SLOWDOWN = 20 if WRAPPER else 1


class Event:
    """One line the module wrote, or one 705 AUDIO block (samples set)."""

    def __init__(self, line, samples=None, sample_rate=None):
        self.line = line
        self.samples = samples
        self.sample_rate = sample_rate

    def __repr__(self):
        return f"<{len(self.samples)} samples>" if self.samples is not None else repr(self.line)


def unescape(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == 0x7D and i + 1 < len(data):
            out.append(data[i + 1] ^ 0x20)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


class ModuleSession:
    def __init__(self, program, config=None, env=None):
        args = WRAPPER + [program] + ([config] if config else [])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.buffer = b""
        self.stderr = b""

    def send(self, text):
        self.process.stdin.write(text.encode() if isinstance(text, str) else text)
        self.process.stdin.flush()

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.process.stdout], [], [], remaining)
        if not ready:
            return False
        chunk = os.read(self.process.stdout.fileno(), 1 << 16)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def next_event(self, timeout=30.0):
        """The next line or audio block, or None when nothing comes in time."""
        return self._next_by(time.monotonic() + timeout * SLOWDOWN)

    def _next_by(self, deadline):
        while True:
            event = self._take()
            if event is not None:
                return event
            if not self._fill(deadline):
                return None

    def _take(self):
        if self.buffer.startswith(b"705-bits="):
            marker = self.buffer.find(b"705-AUDIO\0")
            end = self.buffer.find(b"\n705 AUDIO\n", marker + 1) if marker >= 0 else -1
            if end < 0:
                return None
            header = dict(line[4:].split("=", 1) for line in self.buffer[:marker].decode().splitlines())
            data = unescape(self.buffer[marker + len(b"705-AUDIO\0"):end])
            self.buffer = self.buffer[end + len(b"\n705 AUDIO\n"):]
            samples = array.array("h", data)
            assert len(samples) == int(header["num_samples"]), header
            return Event("705 AUDIO", samples, int(header["sample_rate"]))
        newline = self.buffer.find(b"\n")
        if newline < 0:
            return None
        line, self.buffer = self.buffer[:newline].decode("utf-8", "replace"), self.buffer[newline + 1:]
        return Event(line)

    def until(self, *finals, timeout=30.0):
        """Events up to and including the first line that is one of finals."""
        events = []
        while True:
            event = self.next_event(timeout)
            if event is None:
                raise AssertionError(f"no {finals} within {timeout} s after {events[-8:]}")
            events.append(event)
            if event.line in finals:
                return events

    def quiet_for(self, seconds):
        """Whatever arrives within seconds (nothing, if the module keeps quiet)."""
        events = []
        deadline = time.monotonic() + seconds * SLOWDOWN
        while (event := self._next_by(deadline)) is not None:
            events.append(event)
        return events

    def command(self, text, *finals, timeout=30.0):
        self.send(text)
        return self.until(*finals, timeout=timeout)

    def speak(self, kind, text, final="702 END", timeout=60.0):
        """A SPEAK (or CHAR, KEY, SOUND_ICON) to its end event."""
        self.send(f"{kind}\n")
        assert self.until("202 OK RECEIVING MESSAGE")[-1].line == "202 OK RECEIVING MESSAGE"
        return self.command(f"{text}\n.\n", final, "301 ERROR CANT SPEAK", "305 DATA MORE THAN ONE LINE",
                            timeout=timeout)

    def close(self):
        if self.process.poll() is None:
            try:
                self.send("QUIT\n")
            except BrokenPipeError:
                pass
        try:
            _, self.stderr = self.process.communicate(timeout=30 * SLOWDOWN)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, self.stderr = self.process.communicate()
        return self.process.returncode


def samples_of(events):
    out = array.array("h")
    for event in events:
        if event.samples is not None:
            out.extend(event.samples)
    return out


def lines_of(events):
    """The status lines, each run of audio blocks as one "<audio>"."""
    out = []
    for event in events:
        line = "<audio>" if event.samples is not None else event.line
        if not (out and out[-1] == line == "<audio>"):
            out.append(line)
    return out
