#!/usr/bin/python3
"""Records what speech-dispatcher and its shipped output modules say to each
other, as the fixtures the protocol tests replay (tests/fixtures/*.txt).

Run by hand (as any user, nothing of the system's touched):
    /usr/bin/python3 tools/sd_velto/tests/record_peer_transcripts.py tools/sd_velto/tests/fixtures

Three transcripts: the daemon driving sd_espeak-ng (which takes the server's
audio) and sd_dummy (which does not, and is offered the configured output
next), both through a tap that copies each module's standard input and
output; and sd_dummy driven directly with the faults the daemon never sends.
Audio is written as "<N samples>", the voice list cut to its first lines.
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

import speechd

MODULES = "/usr/lib/speech-dispatcher-modules"


def summarise(raw):
    """The module's output as lines, each 705 AUDIO block as one line."""
    lines, out, voices = raw.split(b"\n"), [], 0
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(b"705-AUDIO"):
            # The data may hold escaped newlines only, so it ends at "705 AUDIO".
            while not lines[i].startswith(b"705 AUDIO"):
                i += 1
            out.append("705-AUDIO<data>")
            out.append("705 AUDIO")
        elif line.startswith(b"200-") and b"\t" in line:
            voices += 1
            if voices <= 3:
                out.append(line.decode())
            elif voices == 4:
                out.append("200-...")
        else:
            out.append(line.decode("utf-8", "replace"))
        i += 1
    return out


def tap_script(directory, name, real):
    path = os.path.join(directory, name + ".tap")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write(f'tee -a "{directory}/{name}.in" | "{real}" "$@" | tee -a "{directory}/{name}.out"\n')
    os.chmod(path, 0o755)
    return path


def daemon_session(directory):
    conf = os.path.join(directory, "conf")
    os.makedirs(os.path.join(conf, "modules"))
    with open(os.path.join(conf, "modules", "espeak-ng.conf"), "w") as f:
        f.write("EspeakIndexing 1\n")
    espeak = tap_script(directory, "espeak-ng", f"{MODULES}/sd_espeak-ng")
    dummy = tap_script(directory, "dummy", f"{MODULES}/sd_dummy")
    with open(os.path.join(conf, "speechd.conf"), "w") as f:
        f.write(f'LogLevel 1\nLogDir "{directory}"\nAudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                f'AddModule "espeak-ng" "{espeak}" "espeak-ng.conf"\nAddModule "dummy" "{dummy}" ""\n'
                'DefaultModule espeak-ng\n')
    sock = os.path.join(directory, "sock")
    env = dict(os.environ, HOME=directory, XDG_RUNTIME_DIR=directory, XDG_CONFIG_HOME=directory)
    daemon = subprocess.Popen(["speech-dispatcher", "-s", "-t", "0", "-C", conf, "-S", sock,
                               "-P", os.path.join(directory, "pid"), "-L", directory], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        client = speechd.SSIPClient("record", address=f"unix_socket:{sock}", autospawn=False)
        done = threading.Event()

        def event(kind, index_mark=None):
            if kind in ("end", "cancel"):
                done.set()

        def wait(call):
            done.clear()
            call(callback=event, event_types=(speechd.CallbackType.END, speechd.CallbackType.CANCEL))
            done.wait(10)
            time.sleep(0.2)

        for module in ("espeak-ng", "dummy"):
            client.set_output_module(module)
            client.set_language("en")
            client.list_synthesis_voices()
            client.set_data_mode(speechd.DataMode.SSML)
            wait(lambda **kw: client.speak('<speak>One <mark name="m1"/>two.</speak>', **kw))
            client.set_data_mode(speechd.DataMode.TEXT)
            wait(lambda **kw: client.speak("First sentence. Second sentence.", **kw))
            client.set_rate(50)
            client.set_pitch(-20)
            client.set_volume(-50)
            client.set_punctuation(speechd.PunctuationMode.ALL)
            client.set_cap_let_recogn("icon")
            client.set_synthesis_voice("English (America)")
            # These take no callback: the client has no message id for them.
            for call in (lambda: client.char("a"), lambda: client.key("shift_a"),
                         lambda: client.sound_icon("message")):
                call()
                time.sleep(0.5)
            client.set_voice("female1")
            client.set_spelling(True)
            wait(lambda **kw: client.speak("Hi", **kw))
            client.set_spelling(False)
        client.close()
    finally:
        daemon.terminate()
        daemon.wait(10)
    for module in ("espeak-ng", "dummy"):
        with open(os.path.join(directory, module + ".in"), "rb") as f:
            sent = f.read().decode()
        with open(os.path.join(directory, module + ".out"), "rb") as f:
            got = summarise(f.read())
        yield module, sent, got


def direct_session():
    """sd_dummy given the faults: unknown commands, bad settings, two lines for CHAR."""
    steps = ["INIT\n", "BOGUS\n", "INIT\n", "AUDIO\naudio_output_method=alsa\naudio_alsa_device=null\n.\n",
             "LOGLEVEL\nlog_level=3\n.\n", "SET\nrate=20\nnonsense=3\n.\n", "SET\nrate=abc\n.\n",
             "SET\nrate=500\n.\n", "SET\nvoice\n.\n", "CHAR\na\nb\n.\n", "STOP\n", "PAUSE\n", "QUIT\n"]
    module = subprocess.Popen([f"{MODULES}/sd_dummy"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    os.set_blocking(module.stdout.fileno(), False)
    transcript = []
    for step in steps:
        module.stdin.write(step.encode())
        module.stdin.flush()
        time.sleep(0.3)
        transcript += ["> " + line for line in step.rstrip("\n").split("\n")]
        reply = module.stdout.read() or b""
        transcript += ["< " + line for line in summarise(reply.rstrip(b"\n")) if reply]
    module.wait(10)
    return transcript


def main():
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as directory:
        for module, sent, got in daemon_session(directory):
            with open(os.path.join(out, f"daemon_{module}.txt"), "w") as f:
                f.write(f"# speech-dispatcher 0.11 driving sd_{module}: what it sent, then what the module wrote.\n")
                f.writelines("> " + line + "\n" for line in sent.rstrip("\n").split("\n"))
                f.writelines("< " + line + "\n" for line in got if line)
    with open(os.path.join(out, "direct_dummy.txt"), "w") as f:
        f.write("# sd_dummy driven directly: each command, then the module's reply.\n")
        f.writelines(line + "\n" for line in direct_session())


if __name__ == "__main__":
    main()
