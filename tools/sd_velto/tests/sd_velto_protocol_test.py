#!/usr/bin/python3
"""sd_velto driven directly over its standard input and output: the session
speech-dispatcher held with sd_espeak-ng, replayed, must get the same
replies and events; the faults sd_dummy was given, the same errors; marks
come in order at increasing places in the audio; STOP and PAUSE end a
message at once and at its next mark; and the module goes on after each.

Usage: sd_velto_protocol_test.py SD_VELTO VELTO VOICE_DIR
"""
import array
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from module_session import ModuleSession, lines_of, samples_of  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
SD_VELTO, VELTO, VOICE_DIR = map(os.path.abspath, sys.argv[1:4]) if len(sys.argv) >= 4 else (None, None, None)
VOICE = "velto-en-us"
VALGRIND_ERROR = 99  # the status of a module run in which valgrind found an error
BLOCK_COMMANDS = {"AUDIO", "LOGLEVEL", "SET", "SPEAK", "CHAR", "KEY", "SOUND_ICON"}
FINAL_LINES = ("299 OK LOADED SUCCESSFULLY", "399 ERR CANT INIT MODULE", "203 OK AUDIO INITIALIZED",
               "300 MODULE ERROR", "203 OK LOGLEVEL SET", "200 OK VOICE LIST SENT", "203 OK SETTINGS RECEIVED",
               "302 ERROR BAD SYNTAX", "303 ERROR INVALID PARAMETER OR VALUE", "702 END", "703 STOP", "704 PAUSE",
               "301 ERROR CANT SPEAK", "305 DATA MORE THAN ONE LINE", "300 ERR UNKNOWN COMMAND", "210 OK QUIT")


def read_fixture(name):
    """A transcript's steps: (lines sent, lines received), in order."""
    steps = []
    with open(os.path.join(FIXTURES, name)) as f:
        for line in f.read().splitlines():
            if line.startswith("#"):
                continue
            direction, text = line[:1], line[2:]
            if direction == ">" and (not steps or steps[-1][1]):
                steps.append(([], []))
            steps[-1][0 if direction == ">" else 1].append(text)
    return steps


def commands_of(lines):
    """The lines speech-dispatcher sent, cut into commands with their blocks."""
    commands, i = [], 0
    while i < len(lines):
        end = i + 1
        if lines[i] in BLOCK_COMMANDS:
            end = lines.index(".", i) + 1
        commands.append(lines[i:end])
        i = end
    return commands


def protocol_lines(lines):
    """Replies and events without what differs by engine: the text of INIT,
    the voices listed, the audio."""
    return [line for line in lines if not (line.startswith("299-") or line.startswith("200-") or line == "<audio>"
                                           or line.startswith("705"))]


def without_marks(lines):
    return [line for line in lines if not line.startswith("700")]


def write_config(directory, extra=""):
    path = os.path.join(directory, "velto.conf")
    with open(path, "w") as f:
        f.write(f'VeltoVoiceDir "{VOICE_DIR}"\nSoundIconFolder "{directory}"\n{extra}')
    return path


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.config = write_config(self.directory.name)
        self.module = ModuleSession(SD_VELTO, self.config)

    def tearDown(self):
        status = self.module.close()
        self.directory.cleanup()
        finding = "\nvalgrind found an error: see build/tests/valgrind-logs/" if status == VALGRIND_ERROR else ""
        self.assertEqual(status, 0, self.module.stderr.decode(errors="replace") + finding)

    def start(self):
        self.assertEqual(self.module.command("INIT\n", *FINAL_LINES)[-1].line, "299 OK LOADED SUCCESSFULLY")
        self.assertEqual(self.module.command("AUDIO\naudio_output_method=server\n.\n", *FINAL_LINES)[-1].line,
                         "203 OK AUDIO INITIALIZED")

    def set(self, *settings):
        return self.module.command("SET\n" + "".join(s + "\n" for s in settings) + ".\n", *FINAL_LINES)[-1].line

    def assert_spoken(self, events):
        lines = lines_of(events)
        self.assertEqual((lines[0], lines[1], lines[-1]), ("200 OK SPEAKING", "701 BEGIN", "702 END"), lines)
        self.assertGreater(len(samples_of(events)), 0, lines)


class ReplayTest(ModuleTest):
    def test_the_daemon_session_gets_the_replies_sd_espeak_ng_gave(self):
        sent, received = read_fixture("daemon_espeak-ng.txt")[0]
        expected = protocol_lines(received)
        got = []
        for command in commands_of(sent):
            if command[0] in ("STOP", "PAUSE"):
                self.module.send(command[0] + "\n")
                got += lines_of(self.module.quiet_for(0.3))
                continue
            events = self.module.command("\n".join(command) + "\n", *FINAL_LINES)
            if command[0] in ("SPEAK", "CHAR", "KEY", "SOUND_ICON"):
                self.assertGreater(len(samples_of(events)), 0, command)
                # Every mark sent is reported (sd_espeak-ng drops some, such as one after a sentence).
                marks = [line[4:] for line in lines_of(events) if line.startswith("700-")]
                self.assertEqual(marks, re.findall(r'<mark name="([^"]*)"/>', "\n".join(command)))
            got += lines_of(events)
        self.assertEqual(without_marks(protocol_lines(got)), without_marks(expected))

    def test_the_faults_get_the_errors_sd_dummy_gave(self):
        # Where velto answers otherwise on purpose: it plays through the
        # server only, so another output is refused and the server offers its own.
        differences = {"AUDIO": ["207 OK RECEIVING AUDIO SETTINGS",
                                 "300-velto plays through speech-dispatcher only (audio_output_method=server)",
                                 "300 MODULE ERROR"]}
        for sent, received in read_fixture("direct_dummy.txt"):
            with self.subTest(sent=sent):
                expected = differences.get(sent[0], [line for line in received if not line.startswith("299-")])
                got = []
                for command in commands_of(sent):
                    self.module.send("\n".join(command) + "\n")
                    if command[0] in ("STOP", "PAUSE"):
                        got += lines_of(self.module.quiet_for(0.3))
                    else:
                        got += [line for line in lines_of(self.module.until(*FINAL_LINES))
                                if not line.startswith("299-")]
                self.assertEqual(got, expected)


class SpeakingTest(ModuleTest):
    def setUp(self):
        super().setUp()
        self.start()

    def test_list_voices_names_each_voice_with_its_language(self):
        lines = lines_of(self.module.command("LIST VOICES\n", "200 OK VOICE LIST SENT"))
        self.assertEqual(lines, [f"200-{VOICE}\ten-us\tnone", "200 OK VOICE LIST SENT"])

    def test_the_audio_is_the_velto_commands_own(self):
        text = "Hello there, my friend. How are you?"
        events = self.module.speak("SPEAK", f"<speak>{text}</speak>")
        self.assert_spoken(events)
        raw = subprocess.run([VELTO, "--raw", "-q", "-m", os.path.join(VOICE_DIR, VOICE + ".onnx"), text],
                             check=True, capture_output=True).stdout
        self.assertEqual(samples_of(events).tobytes(), raw)
        self.assertEqual({e.sample_rate for e in events if e.samples is not None}, {22050})

    def test_marks_come_in_order_at_increasing_places(self):
        # velto reads the first document and places its marks; it refuses the
        # second (an entity it does not know), which the module reads itself.
        words = "one two three four five six seven eight nine ten".split()
        marked = " ".join(f'<mark name="w{i}"/>{w}' for i, w in enumerate(words))
        for tail in (". And more after it, and then some.", ". And &unknown; after it, and then some."):
            with self.subTest(tail=tail):
                events = self.module.speak("SPEAK", f'<speak>{marked}{tail}<mark name="__spd_0"/></speak>')
                self.assert_spoken(events)
                marks, position = [], 0
                for i, event in enumerate(events):
                    if event.samples is not None:
                        position += len(event.samples)
                    elif event.line.startswith("700-"):
                        self.assertEqual(events[i + 1].line, "700 INDEX MARK")
                        marks.append((event.line[4:], position))
                self.assertEqual([name for name, _ in marks], [f"w{i}" for i in range(len(words))] + ["__spd_0"])
                places = [place for _, place in marks]
                self.assertEqual(places, sorted(set(places)), marks)
                after = samples_of(events)[places[-1]:]
                self.assertLessEqual(len(after), 0.25 * 22050, "the closing mark stands after all the speech")
                self.assertFalse(any(after), "only the closing silence follows it")

    def test_ssml_is_spoken_as_velto_reads_it(self):
        plain = samples_of(self.module.speak("SPEAK", "<speak>Wait for it.</speak>"))
        paused = samples_of(self.module.speak("SPEAK", '<speak>Wait <break time="1s"/>for it.</speak>'))
        self.assertGreater(len(paused) - len(plain), 0.9 * 22050)

    def test_markup_that_does_not_parse_is_spoken_as_text(self):
        cases = [("<speak>a < b and &unknown; &amp; c</speak>", "a < b and &unknown; & c"),
                 ("<speak>half a tag <mark name='x' and on</speak>", "half a tag <mark name='x' and on"),
                 ("no speak element, &#65;&#x42; c", "no speak element, AB c")]
        for ssml, text in cases:
            with self.subTest(ssml=ssml):
                events = self.module.speak("SPEAK", ssml)
                self.assert_spoken(events)
                raw = subprocess.run([VELTO, "--raw", "-q", "-m", os.path.join(VOICE_DIR, VOICE + ".onnx"), text],
                                     check=True, capture_output=True).stdout
                self.assertEqual(samples_of(events).tobytes(), raw)

    def test_stop_ends_a_long_message_at_once_and_the_module_goes_on(self):
        text = " ".join(f"Sentence number {i} goes on for a little while." for i in range(60))
        self.module.send(f"SPEAK\n{text}\n.\n")
        self.module.until("705 AUDIO")
        self.module.send("STOP\n")
        stopped = self.module.until("703 STOP", "702 END")
        self.assertEqual(stopped[-1].line, "703 STOP")
        self.assertEqual(lines_of(self.module.quiet_for(1.0)), [], "nothing of the stopped message after 703 STOP")
        self.assert_spoken(self.module.speak("SPEAK", "Next."))

    def test_stop_before_any_audio_still_begins_first(self):
        self.module.send("SPEAK\nA message stopped before its first audio.\n.\nSTOP\n")
        lines = [line for line in lines_of(self.module.until("703 STOP", "702 END")) if line != "<audio>"]
        self.assertEqual(lines, ["202 OK RECEIVING MESSAGE", "200 OK SPEAKING", "701 BEGIN", "703 STOP"])
        self.assertEqual(lines_of(self.module.quiet_for(0.5)), [])

    def test_pause_ends_the_message_after_its_next_mark(self):
        text = "".join(f"Sentence {i} is here.<mark name=\"__spd_{i}\"/> " for i in range(30))
        self.module.send(f"SPEAK\n<speak>{text}</speak>\n.\n")
        self.module.until("705 AUDIO")
        self.module.send("PAUSE\n")
        lines = lines_of(self.module.until("704 PAUSE", "702 END"))
        self.assertEqual(lines[-3:], [lines[-3], "700 INDEX MARK", "704 PAUSE"])
        self.assertTrue(lines[-3].startswith("700-__spd_"), lines)
        self.assertEqual(lines_of(self.module.quiet_for(0.5)), [])

    def test_no_event_comes_inside_an_exchange(self):
        # Audio made far ahead, so that the message would go on writing.
        self.module.close()
        self.module = ModuleSession(SD_VELTO, write_config(self.directory.name, "AudioAhead 600\n"))
        self.start()
        text = " ".join(f"Sentence {i} of a long text." for i in range(200))
        self.module.send(f"SPEAK\n{text}\n.\n")
        self.module.until("705 AUDIO")
        self.module.send("SET\nrate=10\n")
        self.module.until("203 OK RECEIVING SETTINGS")
        self.assertEqual(lines_of(self.module.quiet_for(0.5)), [], "the block is not ended yet")
        self.module.send(".\n")
        self.module.until("203 OK SETTINGS RECEIVED")
        self.assertIn("<audio>", lines_of(self.module.quiet_for(0.3)), "the message goes on after the exchange")
        self.module.send("STOP\n")
        self.module.until("703 STOP")

    def test_a_second_speak_while_speaking_is_refused(self):
        text = " ".join(f"Sentence {i} of a long text." for i in range(40))
        self.module.send(f"SPEAK\n{text}\n.\n")
        self.module.until("200 OK SPEAKING")
        self.assertEqual(self.module.speak("SPEAK", "Another.")[-1].line, "301 ERROR CANT SPEAK")
        self.module.send("STOP\n")
        self.module.until("703 STOP")

    def test_char_key_and_icon_are_spoken(self):
        with wave.open(os.path.join(self.directory.name, "bell.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(array.array("h", [0, 1000, -1000, 10, 0x7D, 0x0A]).tobytes())
        icon = self.module.speak("SOUND_ICON", "bell")
        self.assertEqual(list(samples_of(icon)), [0, 1000, -1000, 10, 0x7D, 0x0A])
        self.assertEqual({e.sample_rate for e in icon if e.samples is not None}, {16000})
        for kind, data in [("CHAR", "?"), ("CHAR", "a"), ("CHAR", " "), ("KEY", "shift_a"), ("KEY", "kp-enter"),
                           ("KEY", "underscore"), ("SOUND_ICON", "no-such-icon")]:
            with self.subTest(kind=kind, data=data):
                self.assert_spoken(self.module.speak(kind, data))

    def test_settings_change_what_is_said(self):
        text = "The quick brown fox jumps over the lazy dog."
        plain = samples_of(self.module.speak("SPEAK", text))
        cases = [
            (["rate=100"], lambda s: len(s) < 0.6 * len(plain)),
            (["rate=-100"], lambda s: len(s) > 1.8 * len(plain)),
            (["volume=-100"], lambda s: max(map(abs, s)) <= 0.11 * max(map(abs, plain)) + 1),
            (["pitch=80", "pitch_range=50"], lambda s: s == plain),  # velto's voices have no pitch input
            (["punctuation_mode=all"], lambda s: len(s) > len(plain)),  # "dot" said at the end
            (["spelling_mode=on"], lambda s: len(s) > 2 * len(plain)),
        ]
        neutral = ["rate=0", "volume=0", "pitch=0", "pitch_range=0", "punctuation_mode=none", "spelling_mode=off"]
        for settings, holds in cases:
            with self.subTest(settings=settings):
                self.assertEqual(self.set(*settings), "203 OK SETTINGS RECEIVED")
                self.assertTrue(holds(samples_of(self.module.speak("SPEAK", text))))
                self.assertEqual(self.set(*neutral), "203 OK SETTINGS RECEIVED")
        self.assertEqual(samples_of(self.module.speak("SPEAK", text)), plain)

    def test_a_bad_setting_keeps_the_old_value(self):
        text = "Steady as she goes."
        self.assertEqual(self.set("rate=50"), "203 OK SETTINGS RECEIVED")
        fast = samples_of(self.module.speak("SPEAK", text))
        self.assertEqual(self.set("rate=500", "volume=-100"), "303 ERROR INVALID PARAMETER OR VALUE")
        self.assertEqual(self.set("volume=0"), "203 OK SETTINGS RECEIVED")
        self.assertEqual(samples_of(self.module.speak("SPEAK", text)), fast)

    def test_a_line_without_its_end_and_a_huge_line_are_refused(self):
        self.module.send("SPEAK\n" + "x" * (5 * 1024 * 1024) + "\n.\n")
        lines = lines_of(self.module.until(*FINAL_LINES))
        self.assertEqual(lines, ["202 OK RECEIVING MESSAGE", "301 ERROR CANT SPEAK"])
        self.assert_spoken(self.module.speak("SPEAK", "Still here."))


class InitTest(unittest.TestCase):
    def test_without_a_configuration_file_the_installed_voices_speak(self):
        # In the build tree, "installed" is the bundled voice beside the program.
        module = ModuleSession(SD_VELTO, "/nonexistent/velto.conf")
        self.addCleanup(module.close)
        self.assertEqual(lines_of(module.command("INIT\n", *FINAL_LINES))[-1], "299 OK LOADED SUCCESSFULLY")

    def test_voices_load_with_the_fast_profile_unless_velto_conf_asks_for_the_exact_one(self):
        env = {name: value for name, value in os.environ.items() if name != "VELTO_PROFILE"}
        for setting, fast in [("", True), ('SessionProfile "exact"\n', False), ('SessionProfile "fast"\n', True)]:
            with self.subTest(setting=setting), tempfile.TemporaryDirectory() as directory:
                module = ModuleSession(SD_VELTO, write_config(directory, setting), env=env)
                self.assertEqual(lines_of(module.command("INIT\n", *FINAL_LINES))[-1], "299 OK LOADED SUCCESSFULLY")
                self.assertEqual(module.close(), 0)
                self.assertEqual(b"[velto] Session profile: fast" in module.stderr, fast, module.stderr)

    def test_a_configuration_that_is_wrong_is_reported_and_the_module_goes_on(self):
        cases = [('VeltoVoice "x"\n', ":1: VeltoVoice takes a name, a model and an optional configuration"),
                 ('Volume 3\n', ":1: unknown setting Volume"),
                 ('# nothing\nVeltoVoiceDir "/nonexistent"\n', "no voice found"),
                 (f'VeltoVoiceDir "{VOICE_DIR}"\nDefaultVoice "nobody"\n', "DefaultVoice nobody is none"),
                 ('AudioAhead 0\n', ":1: AudioAhead takes seconds"),
                 ('SessionProfile "quick"\n', ":1: SessionProfile takes fast or exact")]
        for text, message in cases:
            with self.subTest(config=text), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "velto.conf")
                with open(path, "w") as f:
                    f.write(text)
                module = ModuleSession(SD_VELTO, path)
                self.addCleanup(module.close)
                lines = lines_of(module.command("INIT\n", *FINAL_LINES))
                self.assertEqual(lines[-1], "399 ERR CANT INIT MODULE")
                self.assertIn(message, lines[0])
                self.assertEqual(lines_of(module.speak("SPEAK", "Hello")), ["301 ERROR CANT SPEAK"])
                self.assertEqual(module.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
