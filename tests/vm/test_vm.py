#!/usr/bin/env python3
"""The gate package on a booted gate: a Debian 12 guest (systemd, udev, the
kernel, the X server; guest-root.sh) where apt installs the package, which
enables and starts the bare X kiosk on tty7. Checked from the host through
the forwarded API port, QEMU's screen dumps and the guest agent: the first
screen after power-on, who runs what and where (user, sandbox, VT, the
unit's control group and journal), the screens, every way the display can
fall over and come back, a reboot, an upgrade that keeps the configuration,
a purge that leaves nothing, and a journal without false alarms. Prints the
times it measures.

  test_vm.py ARCH DEB                 install, first boot, who runs what and where,
                                      a clean journal
  test_vm.py ARCH DEB NEXT_DEB        all of it (NEXT_DEB: the same package, a
                                      higher version)
  test_vm.py ARCH DEB --boot-only     power-on to the standby screen only
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "screens"))
from guest import SCREEN, Guest, slowdown  # noqa: E402
from test_screens import SHORT_QRIS as QRIS  # noqa: E402
from test_screens import mean_brightness, pixels_differing as differing, read_qr  # noqa: E402
from test_sizes import PAYMENT as SIZES_PAYMENT  # noqa: E402

UNIT = "kestrova-display-kiosk.service"
CGROUP = "/sys/fs/cgroup/system.slice/" + UNIT
# Lines of a clean boot and start that read like a fault but are none; each
# is explained in the README ("Install on a gate").
EXPLAINED = [re.compile(p) for p in (
    # The virtual machine's screen (bochs) has no 3D driver: Mesa says so,
    # and the X server and WebKit draw in software.
    r"^pci id for fd \d+: 1234:1111, driver \(null\)$",
    r"^MESA-LOADER: failed to open bochs-drm",
    r"^failed to load driver: bochs-drm$",
    r"^kmsro: driver missing$",
    r"^libEGL warning: DRI2: failed to authenticate$",
    r"^libEGL warning: pci id for fd \d+: 1234:1111, driver \(null\)$",
    # No accessibility bus on a gate (no screen reader): WebKit's web
    # process says so once when it starts.
    r"^Can't connect to a11y bus: ",
    # The X server's banner names its markers.
    r"^\s*\(WW\) warning, \(EE\) error, ",
)]
FAULT = re.compile(r"error|fail|warn|critical|\(EE\)|denied|cannot|can't|assert|abort|trap|segfault",
                   re.IGNORECASE)
PAYMENT = dict(SIZES_PAYMENT, qris=QRIS)  # a short QR code reads back from a screen dump
TIMES = []


def timed(name, seconds):
    TIMES.append((name, seconds))
    print(f"vm: {name}: {seconds:.1f} s", flush=True)


class Gate(unittest.TestCase):
    arch = deb = next_deb = None
    boot_only = False
    slow = 1.0  # how many times longer each wait may take: see guest.slowdown

    @classmethod
    def setUpClass(cls):
        made = time.monotonic()
        cls.folder = subprocess.run(["bash", os.path.join(HERE, "guest-root.sh"), cls.arch, cls.deb],
                                    capture_output=False, stdout=subprocess.PIPE, text=True,
                                    check=True).stdout.strip()
        timed("guest root ready (cached after the first run)", time.monotonic() - made)
        # The packages reach the guest on a disk of their own.
        cls.packages = tempfile.mkdtemp(prefix="kestrova-vm-debs-")
        for deb in filter(None, (cls.deb, cls.next_deb)):
            os.link(deb, os.path.join(cls.packages, os.path.basename(deb))) \
                if os.stat(deb).st_dev == os.stat(cls.packages).st_dev else \
                subprocess.run(["cp", deb, cls.packages], check=True)
        cls.debs_disk = cls.packages + ".img"
        subprocess.run(["mkfs.ext4", "-q", "-d", cls.packages, cls.debs_disk, "256M"], check=True,
                       stdout=subprocess.DEVNULL)
        cls.guest = Guest(cls.folder, cls.arch, disks=[cls.debs_disk])
        cls.slow = slowdown(cls.folder, cls.arch)
        print(f"vm: each wait may take {cls.slow:g} times as long", flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.guest.close()
        subprocess.run(["rm", "-rf", cls.packages, cls.debs_disk])
        if TIMES:
            print("vm: times (" + cls.arch + ")")
            for name, seconds in TIMES:
                print(f"  {name:<58} {seconds:6.1f} s")

    # Helpers ---------------------------------------------------------------

    def shot(self, name):
        return self.guest.screendump(os.path.join(self.guest.work, f"{name}.png"))

    def is_home(self, path):
        w, h = SCREEN
        # Home: a light page above the dark status strip.
        return mean_brightness(path, f"{w // 3}x{h // 3}+0+0") > 0.8 and \
            mean_brightness(path, f"{w}x30+0+{h - 30}") < 0.1

    def wait_screen(self, name, ready, timeout):
        deadline = time.monotonic() + timeout * self.slow
        path = None
        while time.monotonic() < deadline:
            path = self.shot(name)
            if ready(path):
                return path
            time.sleep(0.5)
        self.fail(f"{name}: not on the guest's screen within {timeout} s\n{self.journal()[-4000:]}")

    def wait_healthy(self, timeout):
        try:
            self.guest.wait_healthy(timeout * self.slow)
        except TimeoutError as e:
            self.fail(f"{e}\n{self.journal()[-4000:]}")

    def journal(self, since_boot=True):
        try:
            return self.guest.run(f"journalctl -u {UNIT} {'-b' if since_boot else ''} --no-pager -o cat",
                                  check=False)[1]
        except (OSError, RuntimeError, TimeoutError) as e:
            return f"(no journal: {e})"

    def pids(self, comm):
        # By process name: a full command line would also match the sandbox
        # (bwrap) that starts the process, and the shell running pgrep.
        code, out = self.guest.run(f"pgrep -x '{comm}' || true")
        return [int(p) for p in out.split()]

    def post_ok(self, path, body):
        status, reply = self.guest.request("POST", path, body)
        self.assertEqual(status, 200, reply)

    def show_payment(self):
        self.post_ok("/payment", PAYMENT)
        return self.wait_screen("payment", lambda p: read_qr(p) == QRIS, 60)

    def power_on_to_home(self, label):
        self.guest.power_on()
        self.wait_healthy(300)
        timed(f"{label}: power-on -> /health answering", time.monotonic() - self.guest.powered_on)
        home = self.wait_screen("home", self.is_home, 120)
        timed(f"{label}: power-on -> Home painted", time.monotonic() - self.guest.powered_on)
        if os.environ.get("KESTROVA_SAVE_SCREENS") == "1" and self.arch == "amd64":
            subprocess.run(["convert", home, "-resize", "800x", "-colors", "256", "-strip",
                            "PNG8:" + os.path.join(HERE, "..", "..", "docs", "screens", "gate-first-boot.png")],
                           check=True)
        return home

    # The run, in order: each step starts from where the one before left it.

    def test_gate(self):
        g = self.guest
        g.power_on()
        g.wait_agent(300 * self.slow)
        if self.boot_only:
            self.install()
            g.power_off()
            home = self.power_on_to_home("boot")
            started = time.monotonic()
            self.post_ok("/standby", {})
            # Home and standby share their light page and dark strip: what
            # tells them apart is how much of the screen changed.
            self.wait_screen("standby", lambda p: differing(p, home) > 3000, 60)
            timed("boot: standby posted -> on the screen", time.monotonic() - started)
            return
        self.install()
        self.check_huge_pages("install")
        g.power_off()
        self.power_on_to_home("first boot")
        self.check_huge_pages("first boot")
        self.check_processes()
        self.check_journal_clean()
        self.check_security()
        if not self.next_deb:
            return
        self.check_screens()
        self.check_recovery()
        self.check_reboot()
        self.check_upgrade_and_purge()

    def install(self):
        g = self.guest
        name = os.path.basename(self.deb)
        started = time.monotonic()
        self.mount_debs()
        code, out = g.run(f"DEBIAN_FRONTEND=noninteractive apt-get install -y -q /mnt/debs/{name}",
                          timeout=600 * self.slow, check=False)
        self.assertEqual(code, 0, out)
        # apt installed nothing but the package: the guest holds its Depends
        # and Recommends already, and has no network to fetch more.
        self.assertIn("0 upgraded, 1 newly installed", out)
        code, out = g.run(f"systemctl is-enabled {UNIT}; systemctl is-active {UNIT}", check=False)
        self.assertEqual(out.split(), ["enabled", "active"], out)
        self.wait_healthy(300)
        timed("install -> /health answering", time.monotonic() - started)

    def mount_debs(self):
        # Mounted again after each boot.
        self.guest.run("mkdir -p /mnt/debs && { mountpoint -q /mnt/debs || mount -o ro /dev/vdb /mnt/debs; }")

    def check_huge_pages(self, when):
        # The package's tmpfiles.d line: huge pages for the frames WebKit
        # hands to the window, set by the install and again at every boot.
        _, mode = self.guest.run("cat /sys/kernel/mm/transparent_hugepage/shmem_enabled")
        self.assertIn("[within_size]", mode, f"shared memory huge pages after {when}")

    def check_processes(self):
        g = self.guest
        _, ps = g.run("ps -eo pid=,user:16=,tty=,comm=,args= --sort=pid")
        rows = [line.split(None, 4) for line in ps.splitlines() if line.strip()]
        by_comm = {}
        for pid, user, tty, comm, *args in rows:
            by_comm.setdefault(comm, []).append((int(pid), user, tty))
        for comm in ("kiosk-session", "Xorg", "kestrova-displa", "WebKitWebProces", "WebKitNetworkPr"):
            self.assertIn(comm, by_comm, ps)
            for pid, user, tty in by_comm[comm]:
                self.assertEqual(user, "kestrova", f"{comm} runs as {user}\n{ps}")
        self.assertEqual([tty for _, _, tty in by_comm["Xorg"]], ["tty7"], ps)
        # The web process runs inside WebKit's sandbox: a bubblewrap child
        # with a mount namespace of its own.
        web = by_comm["WebKitWebProces"][0][0]
        program = by_comm["kestrova-displa"][0][0]
        _, parent = g.run(f"ps -o comm= -p $(ps -o ppid= -p {web})")
        self.assertEqual(parent.strip(), "bwrap", ps)
        _, spaces = g.run(f"readlink /proc/{web}/ns/mnt /proc/{program}/ns/mnt")
        self.assertEqual(len(set(spaces.split())), 2, spaces)
        # Every process of the display is in the unit's own control group, so
        # the unit's limits bind them.
        _, members = g.run(f"cat {CGROUP}/cgroup.procs; find {CGROUP} -mindepth 2 -name cgroup.procs "
                           "-exec cat {} +")
        members = {int(p) for p in members.split()}
        for comm in ("kiosk-session", "Xorg", "kestrova-displa", "WebKitWebProces", "WebKitNetworkPr"):
            for pid, _, _ in by_comm[comm]:
                self.assertIn(pid, members, f"{comm} ({pid}) is outside {CGROUP}")
        _, limits = g.run(f"cat {CGROUP}/memory.max {CGROUP}/pids.max {CGROUP}/memory.current "
                          f"{CGROUP}/pids.current")
        memory_max, pids_max, memory_now, pids_now = limits.split()
        self.assertEqual(int(memory_max), 1536 * 2**20)
        self.assertEqual(int(pids_max), 1024)
        print(f"vm: the unit's control group holds {len(members)} processes, {pids_now} tasks, "
              f"{int(memory_now) / 2**20:.0f} MB", flush=True)
        # The program's own lines are in the unit's journal.
        self.assertIn("Starting API server on", self.journal())

    def check_journal_clean(self):
        faults = [line for line in self.journal().splitlines()
                  if FAULT.search(line) and not any(e.search(line) for e in EXPLAINED)]
        self.assertEqual(faults, [], "lines of a clean start that read like a fault")

    def check_screens(self):
        home = self.shot("home-again")
        self.post_ok("/standby", {})
        standby = self.wait_screen("standby", lambda p: differing(p, home) > 3000, 60)
        # The clock runs: once the fade is over, a second later only its
        # digits have changed.
        deadline = time.monotonic() + 30 * self.slow
        changes = []
        while time.monotonic() < deadline:
            time.sleep(1.1)
            # A file of its own each time: the one before is still compared.
            later = self.shot(f"standby-{len(changes)}")
            changes.append(differing(later, standby))
            if 0 < changes[-1] < 3000:
                break
            standby = later
        else:
            self.fail(f"the standby clock does not tick: pixels changed a second apart {changes}\n"
                      f"{self.journal()[-4000:]}")
        self.show_payment()

    def check_recovery(self):
        g = self.guest
        # The web process killed: the program replaces the page and the
        # payment screen comes back.
        web = self.pids("WebKitWebProces")
        self.assertTrue(web)
        started = time.monotonic()
        g.run(f"kill -KILL {' '.join(map(str, web))}")
        self.wait_screen("payment-again", lambda p: read_qr(p) == QRIS, 60)
        timed("web process killed -> payment screen back", time.monotonic() - started)

        # The program killed: the unit brings the whole session back.
        restarts = self.restarts()
        started = time.monotonic()
        g.run("pkill -KILL -x kestrova-displa")
        self.wait_back(started, "program killed")
        self.assertEqual(self.restarts(), restarts + 1)

        # The unit killed: nothing of the old session survives, and the first
        # new start succeeds.
        restarts = self.restarts()
        started = time.monotonic()
        g.run(f"systemctl kill -s KILL {UNIT}")
        self.wait_back(started, "unit killed (systemctl kill -s KILL)")
        self.assertEqual(self.restarts(), restarts + 1, self.journal()[-3000:])
        self.assertNotIn("server already running", self.journal())
        _, ps = g.run("ps -eo user=,comm= | grep -c -E '(Xorg|kestrova-displa)$' || true")
        self.assertEqual(ps.strip(), "2", "an X server or program survived the kill")

        # The controller's restart request.
        started = time.monotonic()
        self.post_ok("/restart-service", None)
        self.wait_back(started, "restart request")

    def restarts(self):
        _, out = self.guest.run(f"systemctl show -P NRestarts {UNIT}")
        return int(out)

    def wait_back(self, started, what):
        deadline = time.monotonic() + 10
        # The old program may still answer for a moment.
        while self.guest.healthy() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.wait_healthy(120)
        timed(f"{what} -> /health answering", time.monotonic() - started)
        self.wait_screen("home-back", self.is_home, 120)
        timed(f"{what} -> Home painted", time.monotonic() - started)

    def check_security(self):
        _, out = self.guest.run(f"systemd-analyze security --no-pager {UNIT} | tail -n 1", check=False)
        print(f"vm: systemd-analyze security {UNIT}: {out.strip()}", flush=True)
        self.assertIn("Overall exposure level", out)

    def check_reboot(self):
        g = self.guest
        started = time.monotonic()
        # The agent goes down with the guest: the request has no answer.
        g.agent_call("guest-shutdown", {"mode": "reboot"}, reply=False)
        deadline = time.monotonic() + 60
        while g.healthy() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.wait_healthy(300)
        timed("reboot -> /health answering", time.monotonic() - started)
        self.wait_screen("home-rebooted", self.is_home, 120)
        timed("reboot -> Home painted", time.monotonic() - started)

    def check_upgrade_and_purge(self):
        g = self.guest
        g.wait_agent(120 * self.slow)
        next_version = subprocess.run(["dpkg-deb", "--field", self.next_deb, "Version"],
                                      capture_output=True, text=True, check=True).stdout.strip()
        g.run("sed -i 's/^title: .*/title: \"GATE 7 EXIT\"/' /etc/kestrova-display/config.yaml")
        name = os.path.basename(self.next_deb)
        self.mount_debs()
        started = time.monotonic()
        code, out = g.run(f"DEBIAN_FRONTEND=noninteractive apt-get install -y -q /mnt/debs/{name}",
                          timeout=600 * self.slow, check=False)
        self.assertEqual(code, 0, out)
        _, config = g.run("grep '^title:' /etc/kestrova-display/config.yaml")
        self.assertEqual(config.strip(), 'title: "GATE 7 EXIT"')
        deadline = time.monotonic() + 180 * self.slow
        running = None
        while time.monotonic() < deadline:
            try:
                status, metrics = g.request("GET", "/metrics", timeout=5)
                found = re.search(r'kestrova_build_info\{[^}]*version="([^"]+)"', metrics)
                running = found and found.group(1)
                if running == next_version:
                    break
            except OSError:
                pass
            time.sleep(0.5)
        self.assertEqual(running, next_version, "the unit does not run the new version")
        timed("upgrade -> new version answering", time.monotonic() - started)
        self.assertIn("Config loaded", self.journal())

        code, out = g.run("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrova-display",
                          timeout=300 * self.slow, check=False)
        self.assertEqual(code, 0, out)
        self.assertNotIn("could not remove", out)
        _, left = g.run("getent passwd kestrova; getent group kestrova; "
                        "ls -d /var/lib/kestrova-display /etc/kestrova-display "
                        "/etc/systemd/system/*/kestrova-display* /usr/lib/kestrova-display 2>/dev/null; "
                        "pgrep -l -x Xorg; pgrep -l -x kestrova-displa; true", check=False)
        self.assertEqual(left.strip(), "", "left behind by the purge")


if __name__ == "__main__":
    Gate.arch = sys.argv.pop(1)
    Gate.deb = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1] == "--boot-only":
        sys.argv.pop(1)
        Gate.boot_only = True
    elif len(sys.argv) > 1:
        Gate.next_deb = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
