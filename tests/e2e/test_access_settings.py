#!/usr/bin/env python3
"""The real program with access settings it cannot use as written: it ends
with status 1 and a line naming the key and why, before any port listens; a
file without access settings starts as before, whatever its mistakes."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kestrova import Display  # noqa: E402

DATE = r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
def fatal(why):
    return DATE + r"Access settings: config\.yaml: " + why + \
        r": the display does not start without the access control it was given$"


PLACE = "host: 127.0.0.1\nport: {port}\noperator_port: 0\n"


class FailClosed(unittest.TestCase):
    def run_display(self, config):
        d = Display(config=config)
        self.addCleanup(d.close)
        return d

    def test_unusable_access_settings_stop_the_program(self):
        cases = [
            ("a tab in a file that sets a token",
             'api_token: "0123456789abcdef0"\n\t' + PLACE,
             r"the file does not parse \(yaml: line 2: .*\) and it sets api_token"),
            ("a list where a token is expected",
             PLACE + 'api_token: ["s3cret-s3cret-s3cret"]\n',
             r"api_token \(line 4\): a list where a text is expected"),
            ("a mapping for the allow-list",
             PLACE + "allowed_clients: {{10.0.0.5: yes}}\n",  # braces doubled for the port filling
             r"allowed_clients \(line 4\): a mapping where a list of addresses is expected \(write \[\] to allow every address\)"),
            ("a token with blanks around it",
             PLACE + 'viewer_token: " 0123456789abcdef"\n',
             r"viewer_token \(line 4\): leading or trailing blanks, which no client's token carries, so it could never match"),
            ("a short token",
             PLACE + "api_token: s3cret\n",
             r"api_token \(line 4\): 6 characters; a token needs at least 16"),
        ]
        for name, config, why in cases:
            with self.subTest(name):
                d = self.run_display(config)
                self.assertEqual(d.wait_exit(), 1, d.log())
                lines = d.log()
                self.assertTrue(any(re.search(fatal(why), line) for line in lines), "\n".join(lines))
                self.assertFalse(any("Starting API server" in line for line in lines), "\n".join(lines))

    def test_a_file_without_access_settings_starts_as_before(self):
        # The tab spoils the whole file, as before: warnings, then the API on
        # whatever the reader decoded.
        d = self.run_display("title: Gate\n\thost: 127.0.0.1\n# api_token: 0123456789abcdef\n")
        d.wait_log(DATE + r"Starting API server on :0$")
        lines = d.log()
        self.assertEqual(sum(1 for line in lines if "Could not parse config.yaml" in line), 3, lines)
        self.assertIsNone(d.proc.poll())
        self.assertFalse(any("Access settings" in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
