#!/usr/bin/env python3
"""The bare kiosk's X session (deploy/kiosk-session) with a real Xvfb: the
program starts only once the server takes connections, and the session ends
as soon as either ends, leaving neither behind."""
import os
import subprocess
import tempfile
import time
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import SLOW, free_display  # noqa: E402

SESSION = os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "kiosk-session")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class KioskSession(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kiosk-session-")
        self.display = free_display(150, 250)

    def client(self, body):
        path = os.path.join(self.dir, "client")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def start(self, program, server="Xvfb"):
        return subprocess.Popen([SESSION, program, "--", server, self.display, "-screen", "0",
                                 "640x480x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def server_pid(self, session):
        out = subprocess.run(["pgrep", "-P", str(session.pid), "-x", "Xvfb"],
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def test_the_program_ends_the_session_and_takes_the_server_down(self):
        # The client asks the server at once: it must already take connections.
        program = self.client(f'echo "$DISPLAY" > {self.dir}/display\n'
                              f'xdpyinfo > {self.dir}/info || exit 9\nexit 3\n')
        session = self.start(program)
        self.assertEqual(session.wait(timeout=20 * SLOW), 3, session.stderr.read())
        with open(os.path.join(self.dir, "display")) as f:
            self.assertEqual(f.read().strip(), self.display)
        with open(os.path.join(self.dir, "info")) as f:
            self.assertIn("screen #0", f.read())
        self.assertFalse(os.path.exists(f"/tmp/.X{self.display[1:]}-lock"), "the server is still there")

    def running_program(self, session):
        """The session's program, once it runs: (its pid, the server's pid)."""
        marker = os.path.join(self.dir, "running")
        deadline = time.monotonic() + 20 * SLOW
        while not os.path.exists(marker) or not open(marker).read().strip():
            self.assertLess(time.monotonic(), deadline, "the program did not start")
            time.sleep(0.05)
        with open(marker) as f:
            return int(f.read()), self.server_pid(session)

    def test_the_server_ending_or_a_stop_ends_both(self):
        for stop in ("the server ends", "the session is stopped"):
            with self.subTest(stop):
                marker = os.path.join(self.dir, "running")
                if os.path.exists(marker):
                    os.remove(marker)
                session = self.start(self.client(f"echo $$ > {marker}\nexec sleep 600\n"))
                program, server = self.running_program(session)
                if stop == "the server ends":
                    os.kill(server, 15)
                else:
                    session.terminate()
                session.wait(timeout=10 * SLOW)
                self.assertFalse(alive(program), "the program outlived the session")
                self.assertFalse(alive(server), "the server outlived the session")

    def test_the_rotate_setting_turns_the_picture_before_the_program_starts(self):
        # Xvfb cannot turn its screen; Xephyr (an X server in a window of an
        # Xvfb) can, as a real server with RandR does.
        host = subprocess.Popen(["Xvfb", free_display(250, 350), "-screen", "0", "1600x1600x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (host.terminate(), host.wait()))
        host_display = host.args[1]
        deadline = time.monotonic() + 10 * SLOW
        while not os.path.exists(f"/tmp/.X11-unix/X{host_display[1:]}"):
            self.assertLess(time.monotonic(), deadline, "Xvfb did not start")
            time.sleep(0.05)
        program = self.client(f"xdpyinfo | sed -n 's/ *dimensions: *\\([0-9x]*\\) .*/\\1/p' > {self.dir}/size\n")
        for rotate, size, complaint in (
            (None, "1368x768", ""),
            ("normal", "1368x768", ""),
            ("left", "768x1368", ""),
            ("right", "768x1368", ""),
            ("inverted", "1368x768", ""),
            ("sideways; touch /tmp/x", "1368x768", "KESTROVA_ROTATE must be normal, left, right or inverted"),
        ):
            with self.subTest(rotate=rotate):
                env = dict(os.environ, DISPLAY=host_display)
                env.pop("KESTROVA_ROTATE", None)
                if rotate is not None:
                    env["KESTROVA_ROTATE"] = rotate
                session = subprocess.Popen([SESSION, program, "--", "Xephyr", self.display, "-screen", "1368x768",
                                            "-nolisten", "tcp"], env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual(session.wait(timeout=30 * SLOW), 0)
                with open(os.path.join(self.dir, "size")) as f:
                    self.assertEqual(f.read().strip(), size)
                stderr = session.stderr.read()
                if complaint:
                    self.assertIn(complaint, stderr)
                else:
                    self.assertNotIn("kiosk-session:", stderr)

    def test_a_server_that_cannot_start(self):
        session = self.start(self.client("exit 0\n"), server="/bin/false")
        self.assertEqual(session.wait(timeout=40 * SLOW), 1)
        self.assertIn("did not start", session.stderr.read())


if __name__ == "__main__":
    unittest.main()
