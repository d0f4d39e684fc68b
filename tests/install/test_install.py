#!/usr/bin/env python3
"""The amd64 package on a machine that has nothing else: a fresh Debian 12
minbase root, where apt-get installs the package without its Recommends
(resolving its Depends from the mirror, so a missing dependency fails here); the installed program then
runs there as the user kestrova against a test Xvfb, answers /health and shows
the Home screen. The monitoring files are where the README says, as in the
source tree. The units pass systemd-analyze verify there, and a purge
takes away everything the package made.

  test_install.py <kestrova-display_<version>_amd64.deb>
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import free_port, start_xvfb, wait_for  # noqa: E402

UNITS = ["kestrova-display.service", "kestrova-display-kiosk.service"]
MONITORING = os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "monitoring")


def apt_sources():
    """The machine's own apt sources, which name the mirror."""
    found = glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list") + \
        glob.glob("/etc/apt/sources.list.d/*.sources")
    return [f for f in found if os.path.getsize(f) > 0]


def enter(root, command, user=None, env=None, cwd="/"):
    """The command line that runs command inside root, as root or as (uid,
    gid), sharing this machine's network (the test's loopback) and X socket
    folder."""
    sandbox = ["bwrap", "--bind", root, "/", "--proc", "/proc", "--dev", "/dev", "--ro-bind", "/sys", "/sys",
               "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf",
               "--ro-bind", "/tmp/.X11-unix", "/tmp/.X11-unix", "--die-with-parent",
               "--chdir", cwd]
    prefix = []
    if user:
        prefix = ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups"]
    base_env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
                "DEBIAN_FRONTEND": "noninteractive"}
    return prefix + ["env", "-i"] + [f"{k}={v}" for k, v in {**base_env, **(env or {})}.items()] + \
        sandbox + command


def run_in(root, command, **kwargs):
    return subprocess.run(enter(root, command), check=True, **kwargs)


def passwd_entry(root, name):
    with open(os.path.join(root, "etc/passwd")) as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if fields[0] == name:
                return fields
    return None


def mean_brightness(path, geometry):
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray",
                          "-format", "%[fx:mean]", "info:"], capture_output=True, text=True,
                         check=True)
    return float(out.stdout)


class InstallOnFreshMachine(unittest.TestCase):
    deb = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrova-install-root-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root",
                        "--skip=cleanup/apt/lists", "bookworm", self.root, *apt_sources()],
                       check=True)

    def test_install_run_verify_purge(self):
        name = os.path.basename(self.deb)
        shutil.copy(self.deb, os.path.join(self.root, "tmp", name))
        run_in(self.root, ["apt-get", "install", "-y", "-q", "--no-install-recommends",
                           f"/tmp/{name}"], stdout=subprocess.DEVNULL)

        kestrova = passwd_entry(self.root, "kestrova")
        self.assertIsNotNone(kestrova, "no user kestrova")
        self.assertEqual(kestrova[5:], ["/var/lib/kestrova-display", "/usr/sbin/nologin"])
        # Without a display manager the bare kiosk is the unit that fits.
        wants = os.path.join(self.root, "etc/systemd/system/graphical.target.wants")
        self.assertEqual(sorted(os.listdir(wants)), ["kestrova-display-kiosk.service"])

        self.check_program_runs((int(kestrova[2]), int(kestrova[3])))

        shipped = os.path.join(self.root, "usr/share/kestrova-display/monitoring")
        names = ["kestrova-display-dashboard.json", "kestrova-display-rules.yml"]
        self.assertEqual(sorted(os.listdir(shipped)), names)
        for name in names:
            with open(os.path.join(shipped, name), "rb") as got, \
                    open(os.path.join(MONITORING, name), "rb") as source:
                self.assertEqual(got.read(), source.read(), name)

        # The units name systemd's targets.
        run_in(self.root, ["apt-get", "install", "-y", "-q", "--no-install-recommends", "systemd"],
               stdout=subprocess.DEVNULL)
        subprocess.run(["systemd-analyze", f"--root={self.root}", "verify", *UNITS], check=True)

        purge = run_in(self.root, ["apt-get", "purge", "-y", "-q", "kestrova-display"],
                       capture_output=True, text=True)
        self.assertNotIn("could not remove", purge.stderr)
        self.assertIsNone(passwd_entry(self.root, "kestrova"), purge.stderr)
        for left in ["var/lib/kestrova-display", "etc/kestrova-display", "usr/share/kestrova-display",
                     "etc/systemd/system/kestrova-display.service.d",
                     "etc/systemd/system/graphical.target.wants/kestrova-display-kiosk.service"]:
            self.assertFalse(os.path.lexists(os.path.join(self.root, left)), left)

    def check_program_runs(self, user):
        port = free_port()
        # As an installer would: the installed config.yaml, edited.
        with open(os.path.join(self.root, "etc/kestrova-display/config.yaml"), "w") as f:
            f.write(f"host: 127.0.0.1\nport: {port}\n")
        xvfb, display = start_xvfb()
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        log = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(log.close)
        program = subprocess.Popen(
            enter(self.root, ["/usr/bin/kestrova-display"], user=user, cwd="/etc/kestrova-display",
                  env={"DISPLAY": display, "HOME": "/var/lib/kestrova-display"}),
            stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: program.poll() is None and (program.kill(), program.wait()))

        def output():
            log.seek(0)
            return log.read()

        # This test runs beside the others at the lowest priority, so the
        # program may take minutes to come up: each wait ends on its event (the
        # reply, the screen) and its limit only keeps a broken program from
        # holding up the run.
        reply = {}

        def answered():
            self.assertIsNone(program.poll(), output())
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=30) as r:
                    reply["health"] = json.load(r)
                    return True
            except OSError:
                return False
        wait_for(answered, timeout=300, every=0.5)
        self.assertEqual(reply.get("health"), {"message": "API server is running"}, output())

        # Home: a light page above the dark status strip.
        shot = os.path.join(self.root, "tmp", "home.png")

        def home_shown():
            subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
            return mean_brightness(shot, "400x300+0+0") > 0.8 and \
                mean_brightness(shot, "1368x40+0+728") < 0.05
        if not wait_for(home_shown, timeout=300, every=0.5):
            self.fail("the Home screen did not show\n" + output())

        # Stopped as the unit would be before a removal: a process still
        # running as kestrova would keep the purge from removing the user.
        # The sandbox's own process passes the program's exit status on.
        subprocess.run(["pkill", "-TERM", "-u", str(user[0]), "-f", "^/usr/bin/kestrova-display"], check=True)
        self.assertEqual(program.wait(timeout=30), 0, output())


if __name__ == "__main__":
    InstallOnFreshMachine.deb = os.path.abspath(sys.argv.pop(1))
    unittest.main()
