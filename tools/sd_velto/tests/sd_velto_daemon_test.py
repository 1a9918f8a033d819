#!/usr/bin/python3
"""sd_velto under the real speech-dispatcher, started here with a
configuration directory of its own (nothing of the system's or the user's
is read or touched) and ALSA's null device as its audio output, which needs
no sound card: spd-say speaks through it to the end, and a client receives
begin, index-mark and end events for SSML with marks, and a cancel event
when it stops a long message.

Usage: sd_velto_daemon_test.py SD_VELTO VOICE_DIR
"""
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import speechd

SD_VELTO, VOICE_DIR = map(os.path.abspath, sys.argv[1:3]) if len(sys.argv) >= 3 else (None, None)


class DaemonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        root = cls.directory.name
        conf = os.path.join(root, "conf")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "modules", "velto.conf"), "w") as f:
            f.write(f'VeltoVoiceDir "{VOICE_DIR}"\n')
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(f'LogLevel 3\nLogDir "{root}"\nAudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                    f'AddModule "velto" "{SD_VELTO}" "velto.conf"\nDefaultModule velto\nDisableAutoSpawn\n')
        cls.socket = os.path.join(root, "speechd.sock")
        cls.env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=root, XDG_CONFIG_HOME=root,
                       SPEECHD_ADDRESS=f"unix_socket:{cls.socket}")
        cls.daemon = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf, "--socket-path",
             cls.socket, "--pid-file", os.path.join(root, "speechd.pid"), "--log-dir", root],
            env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not os.path.exists(cls.socket):
            if time.monotonic() > deadline or cls.daemon.poll() is not None:
                cls.daemon.kill()
                log = os.path.join(root, "speech-dispatcher.log")
                log = open(log).read()[-3000:] if os.path.exists(log) else ""
                raise RuntimeError(f"speech-dispatcher did not start: {cls.daemon.communicate()[0].decode()}{log}")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.terminate()
        try:
            cls.daemon.wait(20)
        except subprocess.TimeoutExpired:
            cls.daemon.kill()
            cls.daemon.wait()
        cls.directory.cleanup()

    def client(self):
        c = speechd.SSIPClient("sd_velto_test", address=f"unix_socket:{self.socket}", autospawn=False)
        self.addCleanup(c.close)
        c.set_output_module("velto")
        return c

    def test_spd_say_speaks_to_the_end(self):
        said = subprocess.run(["spd-say", "-o", "velto", "-w", "Hello world"], env=self.env, timeout=60,
                              capture_output=True, text=True)
        self.assertEqual(said.returncode, 0, said.stderr)

    def test_the_voices_are_listed(self):
        self.assertIn(("velto-en-us", "en-us", "none"), self.client().list_synthesis_voices())

    def speak_with_events(self, client, text, after_begin=None):
        events, done = [], threading.Event()

        def callback(kind, index_mark=None):
            events.append(index_mark if kind == speechd.CallbackType.INDEX_MARK else kind)
            if kind == speechd.CallbackType.BEGIN and after_begin is not None:
                threading.Thread(target=after_begin).start()
            if kind in (speechd.CallbackType.END, speechd.CallbackType.CANCEL):
                done.set()

        client.speak(text, callback=callback,
                     event_types=(speechd.CallbackType.BEGIN, speechd.CallbackType.END,
                                  speechd.CallbackType.CANCEL, speechd.CallbackType.INDEX_MARK))
        self.assertTrue(done.wait(60), events)
        return events

    def test_ssml_marks_arrive_between_begin_and_end(self):
        client = self.client()
        client.set_data_mode(speechd.DataMode.SSML)
        events = self.speak_with_events(
            client, '<speak><mark name="a"/>Once <mark name="b"/>upon <mark name="c"/>a time.</speak>')
        self.assertEqual(events, [speechd.CallbackType.BEGIN, "a", "b", "c", speechd.CallbackType.END])

    def test_a_cancelled_message_reports_its_cancel(self):
        client = self.client()
        text = " ".join(f"Sentence number {i} of a message that is cancelled long before its end." for i in range(80))
        events = self.speak_with_events(client, text, after_begin=client.cancel)
        self.assertEqual(events[0], speechd.CallbackType.BEGIN)
        self.assertEqual(events[-1], speechd.CallbackType.CANCEL)
        # The module is free again: the next message is spoken whole.
        self.assertEqual(self.speak_with_events(client, "After the cancel.")[-1], speechd.CallbackType.END)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
