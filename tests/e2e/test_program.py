#!/usr/bin/env python3
"""The real program under Xvfb: start-up order and fallbacks, the window, and
the ways it ends."""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kestrova import Display, free_port  # noqa: E402

DATE = r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def index_of(lines, pattern):
    for i, line in enumerate(lines):
        if re.search(pattern, line):
            return i
    raise AssertionError(f"no line matches {pattern!r}:\n" + "\n".join(lines))


class StartUp(unittest.TestCase):
    def run_display(self, **kwargs):
        d = Display(**kwargs)
        self.addCleanup(d.close)
        return d

    def test_without_config_file(self):
        # Port 6000 is the service default; the test only reads the log and window.
        d = self.run_display()
        d.wait_log(r"Config loaded: ")
        title, width, height, x, y, _ = d.window()
        lines = d.log()
        order = [
            index_of(lines, DATE + r"Swagger init: Could not read config\.yaml: .*no such file"),
            index_of(lines, DATE + r"(WARNING: FFmpeg validation failed: .*\. Screen streaming may not work\.|FFmpeg validation successful: ffmpeg command is available and runnable\.)$"),
            index_of(lines, DATE + r"Warning: Could not read config\.yaml: .*, using defaults$"),
            index_of(lines, DATE + r"Warning: Could not read config\.yaml: open config\.yaml: no such file or directory$"),
            index_of(lines, DATE + r"Config loaded: Host=0\.0\.0\.0, Port=6000, AdminURL=http://\S+:3333, Interface=eth0$"),
        ]
        self.assertEqual(order, sorted(order), "\n".join(lines))
        self.assertEqual(title, "KESTROVA MANLESS")
        self.assertEqual((width, height, x, y), (1368, 768, 0, 0))

    def test_configured_title_and_closing_the_window(self):
        d = self.run_display(config="host: 127.0.0.1\nport: {port}\ntitle: Gate 7 Exit\nwindow_width: 10\n")
        d.wait_healthy()
        title, width, height, *_ , window_id = d.window()
        self.assertEqual((title, width, height), ("Gate 7 Exit", 1368, 768))
        self.assertFalse(any("Could not" in l for l in d.log()), d.log())
        d.close_window(window_id)
        self.assertEqual(d.wait_exit(), 0)

    def test_config_without_title_and_quoted_port(self):
        d = self.run_display(config='host: 127.0.0.1\nport: "6001"\n')
        d.wait_log(r"Config loaded: Host=127\.0\.0\.1, Port=0,")
        title, *_ = d.window()
        self.assertEqual(title, "")
        self.assertEqual(sum(1 for l in d.log() if "Could not parse config.yaml" in l), 3, d.log())

    def test_sigterm_ends_with_status_zero(self):
        d = self.run_display(config="host: 127.0.0.1\nport: {port}\n")
        d.wait_healthy()
        d.window()
        d.proc.send_signal(signal.SIGTERM)
        self.assertEqual(d.wait_exit(), 0)

    def test_taken_port_is_fatal(self):
        import socket
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        self.addCleanup(holder.close)
        d = self.run_display(config="host: 127.0.0.1\nport: {port}\n", port=holder.getsockname()[1])
        self.assertEqual(d.wait_exit(), 1)
        d.wait_log(DATE + r"Failed to start API server: ")

    def test_ipv6_host_is_fatal(self):
        d = self.run_display(config="host: \"::1\"\nport: {port}\n")
        self.assertEqual(d.wait_exit(), 1)
        d.wait_log(DATE + r"Failed to start API server: ")

    def test_restart_request_quits_with_status_zero(self):
        d = self.run_display(config="host: 127.0.0.1\nport: {port}\n")
        d.wait_healthy()
        status, body = d.request("POST", "/restart-service")
        self.assertEqual((status, body), (200, '{"message":"Restart service event received"}'))
        self.assertEqual(d.wait_exit(), 0)

    def test_ffmpeg_exe_in_working_directory_is_probed(self):
        d = self.run_display(extra_files={"ffmpeg.exe": "#!/bin/sh\nexit 3\n"})
        d.wait_log(r"WARNING: FFmpeg validation failed: .*3.*\. Screen streaming may not work\.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
