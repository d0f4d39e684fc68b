#!/usr/bin/env python3
"""The window host under Xvfb with a test page: event delivery (held until the
page subscribes, in order, exact payloads, nothing runs as script), limited
subscriptions, the delivery report on SIGUSR1, the asset tree's boundary,
local storage, recovery when the web process dies, and which addresses it
opens in the system browser."""
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import SLOW, wait_for  # noqa: E402

PROBE = os.environ.get("HOST_PROBE", "host_probe")
HOSTILE = ("\"quoted\" </script><script>window.injected=1</script> back\\slash \u2028line\u2029para "
           "${x} `tick` '); window.injected=2; ('")


class Probe:
    def __init__(self, data_dir, env=None, mode="deliver"):
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1368x768x24", PROBE, mode, data_dir],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True, env=env)
        self.reports = queue.Queue()
        self.synced = queue.Queue()
        self.held = threading.Event()
        self.syncs = 0
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("REPORT "):
                self.reports.put(json.loads(line[7:]))
            elif line.startswith("SYNCED "):
                self.synced.put(json.loads(line[7:]))
            elif line == "HELD\n":
                self.held.set()

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append(line.rstrip("\n"))

    def collect(self, until, timeout=60):
        got = []
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            try:
                item = self.reports.get(timeout=0.5)
            except queue.Empty:
                continue
            got.append(item)
            if until(got):
                return got
        raise AssertionError(f"timed out; got {len(got)} reports, last: {got[-3:]}")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def sync(self):
        """Returns once the probe has taken every line sent before and the
        window's thread has run what they handed it, with the host's counts
        so far: {"delivered": N, "superseded": N}. By then every report and
        log line written before has been read, too."""
        self.send("SYNC")
        self.syncs += 1
        counts = self.synced.get(timeout=30 * SLOW)
        marker = f"host probe: synced {self.syncs}"
        if not wait_for(lambda: any(line.endswith(marker) for line in self.log), timeout=30, every=0.01):
            raise AssertionError(f"no {marker!r} in the log:\n" + "\n".join(self.log))
        return counts

    def lines(self, text):
        """The log lines read so far that contain `text`."""
        return [line for line in self.log if text in line]

    def delivery_report(self):
        """Has the host log its delivery report (SIGUSR1) and waits for it.
        The page answers it after everything the host handed it before, so
        from then on the page holds no batch of events."""
        def reports():
            return sum(1 for line in self.log if "events emitted" in line)
        before = reports()
        (host,) = processes(self.proc.pid, "host_probe")
        os.kill(host, signal.SIGUSR1)
        if not wait_for(lambda: reports() > before, timeout=30, every=0.01):
            raise AssertionError("no delivery report:\n" + "\n".join(self.log))

    def quit(self):
        self.send("QUIT")
        return self.proc.wait(timeout=30 * SLOW)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def processes(root_pid, name):
    """The processes under root_pid whose name starts with `name`."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children, names = {}, {}
    for line in out.splitlines():
        pid, ppid, comm = line.split(None, 2)
        children.setdefault(int(ppid), []).append(int(pid))
        names[int(pid)] = comm
    found, stack = [], [root_pid]
    while stack:
        pid = stack.pop()
        for child in children.get(pid, []):
            if names[child].startswith(name):
                found.append(child)
            stack.append(child)
    return found


def web_processes(root_pid):
    return processes(root_pid, "WebKitWebProces")


def signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def stop_all(pids, timeout=10):
    """SIGSTOP to every process, then waits until each is seen stopped: a
    process busy in the kernel (paging on a loaded machine) stops only when it
    gets back, and a page still running would take the burst meant for a
    stopped one. Gives the states seen."""
    signal_all(pids, signal.SIGSTOP)
    deadline = time.monotonic() + timeout * SLOW
    while True:
        states = {}
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    states[pid] = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                states[pid] = "gone"
        if all(state in ("T", "t", "gone") for state in states.values()):
            return states
        if time.monotonic() > deadline:
            raise AssertionError(f"web processes not stopped: {states}")
        time.sleep(0.01)


def count(reports, name):
    return sum(1 for r in reports if r.get("event") == name)


def message(line):
    """A log line without its date and time."""
    return line.split(" ", 2)[2]


def silence_ms(line):
    """How long the page had been silent, by the watchdog's log line."""
    return int(line.split("the page has not answered for ")[1].split(" ms")[0])


def delivered(reports):
    """The scenario's first page has heard everything the probe sent it."""
    return count(reports, "wait") == 1000 and count(reports, "escape2") == 1 and count(reports, "escape") == 1


class Delivery(unittest.TestCase):
    """What the first page heard of the probe's scenario, each part checked on
    its own; one probe serves them all, as none of them changes it."""

    @classmethod
    def setUpClass(cls):
        cls.probe = Probe(tempfile.mkdtemp())
        cls.addClassCleanup(cls.probe.kill)
        cls.reports = cls.probe.collect(delivered)
        cls.events = [r for r in cls.reports if r["event"] not in ("loaded", "escape", "escape2")]

    def test_events_emitted_before_subscribing_arrive_first_in_order_intact(self):
        events = self.events
        self.assertEqual([e["event"] for e in events[:3]], ["config", "indicator", "payment"])
        self.assertEqual(events[0]["payload"], {"mode": "dark"})
        self.assertEqual(events[1]["payload"]["loop_1"], True)
        self.assertEqual(events[1]["payload"]["version"], "1.2")
        self.assertEqual(events[2]["payload"]["message"], "early")
        self.assertEqual(events[2]["type"], "object")

    def test_limited_subscriptions_stop_after_their_count_and_removed_ones_get_nothing(self):
        self.assertEqual([e["count"] for e in self.events if e["event"] == "limited"], [1, 2])
        self.assertEqual(count(self.reports, "unsub"), 0)

    def test_hostile_text_arrives_as_text_and_none_of_it_runs(self):
        # In a small event and in one large enough to be handed over as data.
        alerts = [e["payload"] for e in self.events if e["event"] == "alert"]
        self.assertEqual([a["message"] for a in alerts],
                         [HOSTILE, HOSTILE + "x" * 100000 + HOSTILE])
        self.assertEqual([a["custom_code"] for a in alerts], ["7", "8"])
        # Every event the page heard after them (the burst) says so too.
        self.assertEqual({e["injected"] for e in self.events if "payload" in e}, {"undefined"})

    def test_a_burst_arrives_complete_and_in_order(self):
        codes = [e["payload"]["custom_code"] for e in self.events if e["event"] == "wait"]
        self.assertEqual(codes, [str(i) for i in range(1000)])

    def test_sigusr1_logs_what_the_host_and_the_page_counted(self):
        self.probe.delivery_report()
        [line] = [line for line in self.probe.log if "events emitted" in line]
        host, page = line.split(" ", 2)[2].split("; this page got ")
        self.assertEqual(host, "Window host: 1009 events emitted, 0 superseded while the page was "
                               "behind, 0 hung pages replaced")
        self.assertEqual(json.loads(page),
                         {"delivered": 1009, "skipped": 0, "outOfOrder": 0, "lastSeq": 1009})

    def test_paths_that_leave_the_asset_tree_are_refused(self):
        for name in ("escape", "escape2"):
            with self.subTest(name):
                report = next(r for r in self.reports if r["event"] == name)
                self.assertFalse(report["leaked"], report)
                self.assertNotEqual(report["status"], 200, report)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.data_dir = tempfile.mkdtemp()
        self.probe = Probe(self.data_dir)
        self.addCleanup(self.probe.kill)

    def test_a_dead_web_process_is_replaced_and_gets_the_last_state_again(self):
        self.probe.collect(delivered)
        # The web process dies: the page comes back and gets the last
        # configuration, status and screen again, in their order.
        ended = "Window host: the page's web process ended (crashed)"
        victims = web_processes(self.probe.proc.pid)
        self.assertTrue(victims, "no web process found")
        first_kill = time.monotonic()
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        replay = self.probe.collect(lambda r: count(r, "wait") == 1)
        replayed = [r["event"] for r in replay if r["event"] not in ("escape", "escape2")]
        self.assertEqual(replayed, ["loaded", "config", "indicator", "wait"])
        self.assertEqual(replay[-1]["payload"]["custom_code"], "999")
        loaded = next(r for r in replay if r["event"] == "loaded")
        self.assertEqual(loaded["injected"], "undefined")
        # A page that had not been reloaded before comes back at once.
        self.probe.sync()
        self.assertEqual([message(line) for line in self.probe.lines(ended)],
                         [ended + ", reloading the page"])

        # It dies again soon after: the page still comes back with the same
        # replay, but the host pauses first, so a crashing page cannot spin.
        for pid in web_processes(self.probe.proc.pid):
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: len(self.probe.lines(ended)) == 2, timeout=30, every=0.01),
                        "\n".join(self.probe.log))
        # "Soon" is within 10 s of the reload, on the host's clock; from before
        # the first kill to the second end's log line being read is longer
        # than that, so below 10 s the host had to pause. A machine too slow
        # for it leaves only the replay to check.
        up_at_most = time.monotonic() - first_kill
        again = self.probe.collect(lambda r: count(r, "wait") == 1)
        self.assertEqual([r["event"] for r in again if r["event"] not in ("escape", "escape2")],
                         ["loaded", "config", "indicator", "wait"])
        if up_at_most < 10:
            self.assertEqual(message(self.probe.lines(ended)[1]),
                             ended + " again, reloading the page in 1000 ms")

        # A clean quit ends the process with status 0.
        self.assertEqual(self.probe.quit(), 0)

    def test_slow_page_gets_the_newest_and_hung_page_is_replaced(self):
        self.probe.collect(lambda r: count(r, "wait") == 1000)

        # The page falls behind (its process stopped) while 3000 screens
        # arrive: it gets them in order, ending with the newest; the older
        # ones it missed were superseded, and one log line counts them. The
        # watchdog is paused meanwhile: it would take a page stopped longer
        # than its limit for hung, and writing the burst may take that long
        # on a busy machine.
        def emit(code):
            self.probe.send('EMIT wait {"message":"behind","custom_code":"%d"}' % code)
        pages = web_processes(self.probe.proc.pid)
        self.assertTrue(pages, "no web process found")
        self.probe.send("WATCHDOG pause")
        self.probe.sync()
        # The page has run every batch it was given, and stops. The first
        # screen is handed to it: it holds that batch, unanswered, and what
        # comes after waits in the host.
        self.probe.delivery_report()
        stop_all(pages)
        before = self.probe.sync()
        emit(0)
        self.assertTrue(wait_for(lambda: self.probe.sync()["delivered"] > before["delivered"], every=0.01),
                        "the first screen was not handed to the page")
        # The rest, more than the host holds for a page: once they have
        # reached it, it has superseded the older ones. The page is behind,
        # and need stay stopped no longer.
        for i in range(1, 3000):
            emit(i)
        self.assertGreater(self.probe.sync()["superseded"], before["superseded"], "\n".join(
            self.probe.log + [f"stopped: {pages}, now: {web_processes(self.probe.proc.pid)}"]))
        signal_all(pages, signal.SIGCONT)
        reports = self.probe.collect(
            lambda r: any(e["event"] == "wait" and e["payload"]["custom_code"] == "2999" for e in r))
        self.probe.send("WATCHDOG resume")
        codes = [int(e["payload"]["custom_code"]) for e in reports if e["event"] == "wait"]
        self.assertEqual(codes, sorted(codes))
        self.assertLess(len(codes), 3000, "\n".join(self.probe.log +
                                                    [f"stopped: {pages}, now: {web_processes(self.probe.proc.pid)}"]))
        self.probe.sync()
        superseded = self.probe.lines("older events were superseded")
        self.assertEqual(len(superseded), 1, self.probe.log)
        self.assertIn(f"; {3000 - len(codes)} older events", superseded[0])
        self.assertEqual(web_processes(self.probe.proc.pid), pages, "the slow page was replaced")

        # The page hangs (its process stopped for good): the watchdog ends
        # it, a new page is loaded, and that page shows the last
        # configuration, status and screen, including what arrived during
        # the hang. How soon is bench/host/bench_host.py recovery's figure.
        stop_all(pages)
        self.addCleanup(signal_all, pages, signal.SIGKILL)
        self.probe.send('EMIT config {"mode":"light"}')
        self.probe.send('EMIT alert {"message":"after the hang","custom_code":"9"}')
        replay = self.probe.collect(lambda r: count(r, "alert") == 1)
        replay = [r for r in replay if r["event"] not in ("escape", "escape2")]
        self.assertEqual([r["event"] for r in replay], ["loaded", "indicator", "config", "alert"])
        self.assertEqual(replay[2]["payload"], {"mode": "light"})
        self.assertEqual(replay[3]["payload"]["message"], "after the hang")
        # In that order: the watchdog gave up on the page after its limit
        # (4 s), then the ended web process reloaded the page; a page that
        # reports now is a new one, in a new web process.
        self.probe.sync()
        [hung] = self.probe.lines("the page has not answered for")
        self.assertGreaterEqual(silence_ms(hung), 4000, hung)
        ended = self.probe.lines("the page's web process ended")
        self.assertEqual([message(line) for line in ended],
                         ["Window host: the page's web process ended (terminated), reloading the page"])
        self.assertLess(self.probe.log.index(hung), self.probe.log.index(ended[0]))
        self.assertFalse(set(web_processes(self.probe.proc.pid)) & set(pages))
        # One page replaced, the hung one: the slow one was not.
        self.probe.delivery_report()
        self.assertIn(", 1 hung pages replaced;", self.probe.lines("events emitted")[-1])
        self.assertEqual(self.probe.quit(), 0)

    def test_local_storage_persists(self):
        first = self.probe.collect(lambda r: count(r, "loaded") == 1)
        self.assertIsNone(next(r for r in first if r["event"] == "loaded")["storage"])
        self.assertEqual(self.probe.quit(), 0)
        second = Probe(self.data_dir)
        self.addCleanup(second.kill)
        again = second.collect(lambda r: count(r, "loaded") == 1)
        self.assertEqual(next(r for r in again if r["event"] == "loaded")["storage"], "stored")
        self.assertEqual(second.quit(), 0)


class FirstLoadTest(unittest.TestCase):
    def test_page_hung_in_its_first_load_is_loaded_again(self):
        # The web process stops before its first page has loaded (a slow
        # board at power-on): the probe holds that page short of subscribing
        # until the test has stopped it. Once the loading allowance (15 s) is
        # over it is ended, and the page loads in a new one.
        probe = Probe(tempfile.mkdtemp(), mode="held-start")
        self.addCleanup(probe.kill)
        self.assertTrue(probe.held.wait(timeout=60 * SLOW), "the first page did not start")
        pages = web_processes(probe.proc.pid)
        self.assertTrue(pages, "no web process found")
        stop_all(pages)
        self.addCleanup(signal_all, pages, signal.SIGKILL)
        probe.collect(lambda r: count(r, "loaded") == 1)
        probe.sync()
        [hung] = probe.lines("the page has not answered for")
        self.assertGreaterEqual(silence_ms(hung), 15000, hung)
        self.assertTrue(set(web_processes(probe.proc.pid)) - set(pages), "no new web process")
        self.assertEqual(probe.quit(), 0)


def stub_browser(root):
    """An environment whose system browser for http and https is a script that
    appends each address it is given to a file; returns (env, the script,
    that file)."""
    opened = os.path.join(root, "opened")
    apps = os.path.join(root, "data", "applications")
    os.makedirs(apps)
    os.makedirs(os.path.join(root, "config"))
    script = os.path.join(root, "browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
    os.chmod(script, 0o755)
    with open(os.path.join(apps, "stub-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stub browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
                "x-scheme-handler/https=stub-browser.desktop\n")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_DIRS=os.path.join(root, "none"))
    return env, script, opened


def running(program):
    """Whether a live process has `program` among its arguments: a script
    runs as its interpreter's argument (and GIO's launcher's before that). A
    process that has ended, reaped or not, has no command line any more."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if os.fsencode(program) in args:
            return True
    return False


class OpenInBrowserTest(unittest.TestCase):
    """Only well-formed http(s) addresses reach the system browser; every
    other one is refused with a log line and nothing is started."""

    OPENED = ["http://127.0.0.1:3333/", "HTTPS://127.0.0.2/admin?x=1"]
    REFUSED = ["file:///etc/passwd", "javascript:alert(1)", "http://", "ftp://127.0.0.1/",
               "data:text/html,<b>x</b>", "/admin", "127.0.0.1:3333", "http:/127.0.0.1/", ""]

    def test_only_http_addresses_are_opened(self):
        root = tempfile.mkdtemp()
        env, browser, opened = stub_browser(root)
        probe = Probe(root, env)
        self.addCleanup(probe.kill)
        probe.collect(lambda r: count(r, "loaded") == 1)
        def addresses():
            if not os.path.exists(opened):
                return []
            with open(opened) as f:
                return f.read().splitlines()
        for address in self.REFUSED + self.OPENED:
            probe.send("OPEN " + address)
        # Once synced, the host has decided on every address, and started
        # the browser for each it let through; once no browser it started
        # runs any more, each has written down its address.
        probe.sync()
        self.assertTrue(wait_for(lambda: not running(browser), timeout=30, every=0.05),
                        "the stub browser does not end")
        self.assertEqual(sorted(addresses()), sorted(self.OPENED))
        refusals = [message(line) for line in probe.lines("refusing to open")]
        self.assertEqual(refusals, [f'Window host: refusing to open "{a}": not an http(s) address'
                                    for a in self.REFUSED], probe.log)
        self.assertEqual(probe.quit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
