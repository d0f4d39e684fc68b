#!/usr/bin/env python3
"""keep_config: the real program under Xvfb keeps the display configuration
in its state folder ($STATE_DIRECTORY, as systemd gives it) and shows it again
after being killed, before the controller sends it; a record cut short is set
aside; a folder that cannot be written costs a log line and nothing else."""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kestrova import Display, wait_for  # noqa: E402

KEEP = "host: 127.0.0.1\nport: {port}\nkeep_config: true\n"
DATE = r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
# Parts of the standby screen (1368 x 768): the top edge, the logo, the
# banner's left end.
TOP_EDGE = "300x60+400+0"
LOGO = "200x120+584+160"
BANNER = "40x40+80+620"


def solid_png(colour, size):
    png = subprocess.run(["convert", "-size", size, f"xc:{colour}", "png:-"],
                         capture_output=True, check=True).stdout
    return "data:image/png;base64," + base64.b64encode(png).decode()


def mean(path, geometry, fx):
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-format", f"%[fx:{fx}]",
                          "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout)


LOOK = {"ads_status": True, "ads_source": [solid_png("red", "1237x103")], "ads_width": 1237,
        "ads_height": 103, "logo_url": solid_png("blue", "300x200"), "mode": "dark"}


class KeepConfig(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="kestrova-state-")
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)
        self.kept = os.path.join(self.state, "display-config.json")

    def start(self, config=KEEP, state=None):
        d = Display(config=config, environment={"STATE_DIRECTORY": state or self.state})
        self.addCleanup(d.close)
        d.wait_healthy()
        return d

    def get_config(self, d):
        status, body = d.request("GET", "/config")
        self.assertEqual(status, 200)
        return json.loads(body)

    def wait_screen(self, d, check, timeout=30):
        """A screenshot on which check(path) holds, once the page got there
        (the last one taken, if it never did)."""
        path = os.path.join(d.dir, "screen.png")

        def shown():
            d.screenshot(path)
            return check(path)
        wait_for(shown, timeout, every=0.3)
        return path

    def test_killed_display_comes_back_with_its_own_look(self):
        first = self.start()
        self.assertEqual(first.request("POST", "/config", LOOK)[0], 200)
        kept = self.get_config(first)
        with open(self.kept) as f:
            self.assertEqual(json.load(f), kept)
        first.close()  # SIGKILL: no chance to write anything on the way out

        again = self.start()
        again.wait_log(DATE + re.escape(f"Display config restored from {self.kept}") + "$")
        self.assertEqual(self.get_config(again), kept)
        # The controller's first command after the restart is a screen, not
        # the configuration: the screen already has the gate's own look.
        self.assertEqual(again.request("POST", "/standby", {})[0], 200)

        def own_look(path):
            return (mean(path, TOP_EDGE, "mean") < 0.2 and mean(path, LOGO, "mean.b-mean.r") > 0.5
                    and mean(path, BANNER, "mean.r-mean.g") > 0.5)
        shot = self.wait_screen(again, own_look)
        self.assertTrue(own_look(shot), "dark theme, blue logo and red banner expected on " + shot)

        # Without the key (the default) nothing is read or written.
        again.close()
        plain = self.start(config="host: 127.0.0.1\nport: {port}\n")
        self.assertEqual(self.get_config(plain), {})
        self.assertEqual(plain.request("POST", "/config", {"mode": "light"})[0], 200)
        with open(self.kept) as f:
            self.assertEqual(json.load(f), kept)
        self.assertEqual(os.listdir(self.state), ["display-config.json"])

    def test_record_cut_short_by_a_power_cut_is_set_aside(self):
        whole = json.dumps(LOOK)
        with open(self.kept, "w") as f:
            f.write(whole[:len(whole) // 2])
        d = self.start()
        line = DATE + re.escape("Warning: Could not load the kept display config: decode "
                                f"{self.kept}: ") + ".*" + \
            re.escape(f"; set aside as {self.kept}.damaged, using defaults") + "$"
        d.wait_log(line)
        self.assertEqual(len([l for l in d.log() if re.search("kept display config", l)]), 1)
        self.assertEqual(self.get_config(d), {})
        self.assertEqual(sorted(os.listdir(self.state)), ["display-config.json.damaged"])
        # The display keeps the next configuration as usual.
        self.assertEqual(d.request("POST", "/config", {"mode": "dark"})[0], 200)
        with open(self.kept) as f:
            self.assertEqual(json.load(f), {"mode": "dark"})

    def test_state_folder_that_cannot_be_written_costs_a_log_line(self):
        not_a_folder = os.path.join(self.state, "file")
        open(not_a_folder, "w").close()
        d = self.start(state=not_a_folder)
        self.assertEqual(d.request("POST", "/config", {"mode": "dark", "ads_status": False})[0], 200)
        d.wait_log(DATE + re.escape("Error saving display config: open "
                                    f"{not_a_folder}/display-config.json.tmp: not a directory") + "$")
        self.assertEqual(self.get_config(d), {"mode": "dark", "ads_status": False})
        self.assertEqual(d.request("POST", "/standby", {})[0], 200)
        d.wait_log(r"Event emitted: standby")
        self.assertEqual(d.request("GET", "/health")[0], 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)
