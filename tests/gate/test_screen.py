#!/usr/bin/env python3
"""The real program under Xvfb keeps the screen on: the screen saver is off
after start and is switched off again when something switches it on. Xvfb has
no DPMS, so the program says that it cannot switch off power saving."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import Display, wait_for  # noqa: E402


def saver_timeout(display):
    out = subprocess.run(["xset", "-display", display, "q"], capture_output=True, text=True,
                         check=True).stdout
    return int(re.search(r"timeout:\s+(\d+)", out).group(1))


class ScreenKeeping(unittest.TestCase):
    def test_saver_stays_off(self):
        d = Display(config="host: 127.0.0.1\nport: {port}\n")
        self.addCleanup(d.close)
        d.wait_healthy()
        self.assertEqual(saver_timeout(d.display), 0)
        d.wait_log(r"Screen: the X server has no DPMS, so its power saving cannot be switched off")

        subprocess.run(["xset", "-display", d.display, "s", "on", "s", "300"], check=True)
        self.assertTrue(wait_for(lambda: saver_timeout(d.display) == 0, 15),
                        "the saver stayed on after something switched it on")
        d.wait_log(r"Screen: the screen saver or power saving was switched on again, switched it off")


if __name__ == "__main__":
    unittest.main()
