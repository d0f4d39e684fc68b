#!/usr/bin/env python3
"""The window host run as an unprivileged user: WebKit's web process runs in
its sandbox (its own user and PID namespaces, a seccomp filter), and the page
cannot leave the built-in page by any of the usual ways: the loopback host it
aims at sees no request and the page stays where it was."""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import process_tree, start_xvfb, wait_for  # noqa: E402

PROBE = os.environ.get("CONFINEMENT_PROBE", "confinement_probe")
UNPRIVILEGED = 65534  # nobody


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        RecordingHandler.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<p>left the built-in page</p>")

    def log_message(self, *args):
        pass


def user_namespaces_allowed():
    return subprocess.run(["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}",
                           "--clear-groups", "unshare", "--user", "true"]).returncode == 0


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def seccomp_mode(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("Seccomp:"))


def web_processes(pid):
    found = []
    for p in process_tree(pid):
        try:
            # Its name, not its command line: bwrap's names the web process too.
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    found.append(p)
        except OSError:
            pass
    return found


class Confinement(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RecordingHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.shutdown)
        self.xvfb, self.display = start_xvfb()
        self.addCleanup(self.xvfb.kill)
        self.home = tempfile.mkdtemp(prefix="kestrova-confine-")
        os.chmod(self.home, 0o755)
        os.chown(self.home, UNPRIVILEGED, UNPRIVILEGED)

    def run_probe(self):
        target = f"http://127.0.0.1:{self.server.server_address[1]}"
        env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        for name in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        self.log_path = os.path.join(self.home, "log")
        with open(self.log_path, "w") as log:
            probe = subprocess.Popen(
                ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups",
                 PROBE, target, os.path.join(self.home, "data")],
                env=env, stdout=subprocess.PIPE, stderr=log, text=True)
        self.addCleanup(probe.stdout.close)
        self.addCleanup(lambda: probe.poll() is None and (probe.terminate(), probe.wait(30)))
        return probe

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def first_report(self, probe):
        """The page's first report, read on a thread of its own so that a page
        that never reports fails the test when the wait is over."""
        reports = []

        def read():
            for line in probe.stdout:
                if line.startswith("REPORT "):
                    reports.append(json.loads(line[7:]))
                    return
        threading.Thread(target=read, daemon=True).start()
        wait_for(lambda: reports, timeout=60)
        return reports[0] if reports else None

    def test_unprivileged_page_is_sandboxed_and_stays(self):
        probe = self.run_probe()
        # The page tries each way out once the host has refused the one before
        # (the probe passes the refusals it logs on to the page), and reports
        # after the last.
        report = self.first_report(probe)
        self.assertIsNotNone(report, self.log())
        self.assertEqual(report["event"], "stayed")
        self.assertEqual(report["href"], "kestrova://app/index.html")
        # The host decides before any request is made.
        self.assertEqual(RecordingHandler.requests, [])
        # window.open is stopped earlier, by WebKit's pop-up blocking.
        refusals = [f"Window host: refused to leave the built-in page for "
                    f"http://127.0.0.1:{self.server.server_address[1]}/{way}"
                    for way in ("assign", "replace", "link", "form", "frame")]
        wait_for(lambda: all(line in self.log() for line in refusals), timeout=10)
        for line in refusals:
            self.assertIn(line, self.log())

        web = web_processes(probe.pid)
        self.assertTrue(web, "no web process found")
        if user_namespaces_allowed():
            for pid in web:
                self.assertNotEqual(namespace(pid, "user"), namespace(probe.pid, "user"))
                self.assertNotEqual(namespace(pid, "pid"), namespace(probe.pid, "pid"))
                self.assertEqual(seccomp_mode(pid), 2, "no seccomp filter")
        else:
            self.assertIn("Window host: user namespaces are not available, so the page's web "
                          "process runs without its sandbox", self.log())


if __name__ == "__main__":
    unittest.main()
