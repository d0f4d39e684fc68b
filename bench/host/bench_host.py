#!/usr/bin/env python3
"""Window host benchmarks, on the real WebKitGTK under Xvfb:
  1. event latency, emit to page listener and back (host_probe latency);
  2. start-up: exec to /health answering and to the Home screen painted;
  3. memory (PSS over the whole process tree) on the Home screen, beside
     Debian's Chromium in kiosk mode showing the same built page;
  4. page recovery: the web process killed, or stopped (a hung page), to the
     last screen back on the X screen (tests/host only checks the order of
     what happens; how soon is measured here);
  5. restart as in the bare kiosk unit: its session (deploy/kiosk-session)
     runs an X server (Xvfb here) and the program, and is started again
     0.2 s after it ends (the unit's Restart=always, RestartSec=200ms); POST
     /restart-service to /health answering and to the Home screen painted on
     the new X server; then the same with xinit as the session, for
     reference (when installed: bench/setup.sh).
The load average is printed at the start and the end: figures taken above
2 on these 2 cores are not a quiet machine's.
Usage: bench/host/bench_host.py [build dir] [latency|startup|recovery|restart ...]
       (default: build, every section but restart)"""
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
SECTIONS = sys.argv[2:] or ["latency", "startup", "recovery"]
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("KESTROVA_PROGRAM", os.path.join(BUILD, "kestrova-display"))
import kestrova  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "bench"))
from xscreen import XScreen  # noqa: E402


class _Screen(XScreen):
    def painted(self):
        """True once the middle of the screen shows something other than black."""
        size = 64
        pixels = self.pixels(1368 // 2 - size // 2, 768 // 2 - size // 2, size, size)
        return pixels.count(0) < len(pixels) * 0.9

    def region(self):
        """The screen's middle band, where a message screen shows its text."""
        return self.pixels(184, 200, 1000, 360)


def same_picture(a, b):
    """Equal but for a few pixels (antialiasing of a repaint)."""
    if len(a) != len(b):
        return False
    step = 4 * 97  # every 97th pixel is plenty for whole text lines
    differing = sum(1 for i in range(0, len(a), step) if a[i:i + 4] != b[i:i + 4])
    return differing <= len(a) // step // 200


def event_latency():
    print("== event latency (host_probe latency, real WebKitGTK under Xvfb)", flush=True)
    probe = os.path.join(BUILD, "tests", "host", "host_probe")
    data = tempfile.mkdtemp()
    out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1368x768x24", probe, "latency", data],
                         capture_output=True, text=True, timeout=300).stdout
    print(out.strip())


def settled_pss(pid):
    """PSS of the process tree once the page has settled: WebKit and Chromium
    both give memory back a few seconds after loading, so wait, then take the
    median of five samples a second apart."""
    time.sleep(8)
    samples = []
    for _ in range(5):
        samples.append(kestrova.pss_mb(pid))
        time.sleep(1)
    return statistics.median(samples)


def startup_and_memory(rounds=3):
    print("== start-up and memory (real program under Xvfb)", flush=True)
    health, paint, memory, reference = [], [], [], []
    for _ in range(rounds):
        d = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n")
        try:
            screen = _Screen(d.display)
            healthy = shown = None
            while healthy is None or shown is None:
                if healthy is None and d.healthy():
                    healthy = time.monotonic() - d.started
                if shown is None and screen.painted():
                    shown = time.monotonic() - d.started
                time.sleep(0.005)
            screen.close()
            health.append(healthy)
            paint.append(shown)
            memory.append(settled_pss(d.proc.pid))
        finally:
            d.close()
        reference.append(chromium_pss())
    print(f"exec to /health answering: median {statistics.median(health):.2f} s "
          f"(best {min(health):.2f}, worst {max(health):.2f}, {rounds} runs)")
    print(f"exec to the Home screen painted: median {statistics.median(paint):.2f} s "
          f"(best {min(paint):.2f}, worst {max(paint):.2f}, {rounds} runs)")
    program, chromium = statistics.median(memory), statistics.median(reference)
    print(f"PSS on the Home screen (median of {rounds} runs): program {program:.0f} MB, "
          f"Chromium kiosk {chromium:.0f} MB, ratio {program / chromium:.2f}x")


def chromium_pss():
    """Debian's Chromium in kiosk mode on the same built page, with the same
    page runtime injected first (its host calls go nowhere)."""
    dist = os.path.join(ROOT, "frontend", "dist")
    with open(os.path.join(ROOT, "backend", "host", "runtime.js"), "rb") as f:
        runtime = f.read()

    class Page(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=dist, **k)

        def do_GET(self):
            if self.path in ("/", "/index.html"):
                with open(os.path.join(dist, "index.html"), "rb") as f:
                    page = f.read().replace(b"<head>", b"<head><script>" + runtime + b"</script>", 1)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)
                return
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = kestrova.start_xvfb()
    profile = tempfile.mkdtemp()
    env = dict(os.environ, DISPLAY=display)
    proc = subprocess.Popen(
        ["chromium", "--kiosk", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--user-data-dir={profile}", "--window-size=1368,768",
         f"http://127.0.0.1:{server.server_address[1]}/index.html"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        screen = _Screen(display)
        deadline = time.time() + 30
        while not screen.painted() and time.time() < deadline:
            time.sleep(0.1)
        screen.close()
        return settled_pss(proc.pid)
    finally:
        proc.terminate()
        proc.wait()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


def web_process(pid):
    for p in kestrova.process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return p
        except OSError:
            pass
    return None


def alert(d, message):
    status, _ = d.request("POST", "/alert", {"message": message, "custom_code": "B1", "icon_url": ""})
    assert status == 200, status


def wait_for_picture(screen, reference, shown=True, timeout=30):
    """The moment the screen shows `reference` (or, with shown False, stops
    showing it), polled every 10 ms."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if same_picture(screen.region(), reference) == shown:
            return time.monotonic()
        time.sleep(0.01)
    return float("inf")


def settled_picture(screen, before):
    """The screen once it has changed from `before` and held still for 1 s."""
    wait_for_picture(screen, before, shown=False)
    picture = screen.region()
    while True:
        time.sleep(1)
        now = screen.region()
        if same_picture(now, picture):
            return now
        picture = now


def page_recovery(rounds=5):
    """A fresh program per round, so every kill is a first one (a second one
    within a minute waits on purpose)."""
    print("== page recovery (real program under Xvfb)", flush=True)
    killed, hung = [], []
    for _ in range(rounds):
        d = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n")
        try:
            d.wait_healthy()
            screen = _Screen(d.display)
            time.sleep(1)
            home = settled_picture(screen, b"")
            d.request("POST", "/config", {"mode": "dark"})
            d.request("POST", "/indicator", {"loop_1": True, "version": "1.0"})
            alert(d, "Sesudah macet")
            after_hang = settled_picture(screen, home)
            alert(d, "Layar terakhir")
            last = settled_picture(screen, after_hang)

            # Killed: the page leaves the screen, then comes back.
            os.kill(web_process(d.proc.pid), signal.SIGKILL)
            started = time.monotonic()
            wait_for_picture(screen, last, shown=False, timeout=5)
            killed.append(wait_for_picture(screen, last) - started)
            time.sleep(1)

            # Hung, and a command arrives meanwhile: from the stop to that
            # command's screen.
            os.kill(web_process(d.proc.pid), signal.SIGSTOP)
            started = time.monotonic()
            alert(d, "Sesudah macet")
            hung.append(wait_for_picture(screen, after_hang) - started)
            screen.close()
        finally:
            d.close()
    for name, values in (("web process killed", killed), ("page hung (stopped)", hung)):
        print(f"{name} to the last screen back: median {statistics.median(values):.2f} s "
              f"(best {min(values):.2f}, worst {max(values):.2f}, {rounds} runs)", flush=True)


KIOSK_SESSION = os.path.join(ROOT, "deploy", "kiosk-session")


class KioskSupervisor:
    """The kiosk session (or xinit) with the program and an X server, started
    again 0.2 s after it ends, like systemd does with the kiosk unit."""

    def __init__(self, port, session=KIOSK_SESSION):
        self.session = session
        self.dir = tempfile.mkdtemp(prefix="kestrova-kiosk-")
        with open(os.path.join(self.dir, "config.yaml"), "w") as f:
            f.write(f"host: 127.0.0.1\nport: {port}\n")
        self.display = None
        self.stopping = False
        self.proc = None
        self.started = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        env.pop("WAYLAND_DISPLAY", None)
        while not self.stopping:
            self.display = kestrova.free_display()
            self.proc = subprocess.Popen(
                [self.session, os.environ["KESTROVA_PROGRAM"], "--", shutil.which("Xvfb"), self.display,
                 "-screen", "0", "1368x768x24", "-nolisten", "tcp"],
                cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started.set()
            self.proc.wait()
            time.sleep(0.2)

    def close(self):
        self.stopping = True
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.thread.join()
        shutil.rmtree(self.dir, ignore_errors=True)


def healthy(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=1):
            return True
    except OSError:
        return False


def home_painted(display):
    """The Home screen on the given X server, or False while it is not up.
    Read in a child process: Xlib ends the process whose connection the
    server breaks, and the kiosk's server may end at any moment here."""
    child = os.fork()
    if child == 0:
        try:
            screen = _Screen(display)
            os._exit(0 if screen.painted() else 1)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    return os.waitstatus_to_exitcode(status) == 0


def restart(session, rounds=5):
    print(f"== restart request under {os.path.basename(session)}, started again like the kiosk unit",
          flush=True)
    port = kestrova.free_port()
    kiosk = KioskSupervisor(port, session)
    health, paint = [], []
    try:
        deadline = time.monotonic() + 60
        while not (healthy(port) and home_painted(kiosk.display)):
            if time.monotonic() > deadline:
                raise RuntimeError("the kiosk did not come up")
            time.sleep(0.1)
        for _ in range(rounds):
            time.sleep(6)  # the page settled, streaming prepared (3 s after start)
            old = kiosk.proc
            request = urllib.request.Request(f"http://127.0.0.1:{port}/restart-service", method="POST",
                                             data=b"")
            sent = time.monotonic()
            with urllib.request.urlopen(request, timeout=10):
                pass
            answered = shown = None
            looked = 0.0
            while answered is None or shown is None:
                now = time.monotonic()
                if now - sent > 30:
                    raise RuntimeError("the kiosk did not come back")
                if kiosk.proc is not old and kiosk.started.is_set():
                    if answered is None and healthy(port):
                        answered = time.monotonic() - sent
                    # A look at the screen costs a process: every 50 ms.
                    if shown is None and now - looked >= 0.05:
                        looked = now
                        if home_painted(kiosk.display):
                            shown = time.monotonic() - sent
                time.sleep(0.01)
            health.append(answered)
            paint.append(shown)
    finally:
        kiosk.close()
    print(f"restart request to /health answering: median {statistics.median(health):.2f} s "
          f"(worst {max(health):.2f}, {rounds} runs)")
    print(f"restart request to the Home screen painted: median {statistics.median(paint):.2f} s "
          f"(worst {max(paint):.2f}, {rounds} runs)")


def print_load(when):
    load = os.getloadavg()
    print(f"load average at the {when}: {load[0]:.1f} (5 min {load[1]:.1f}) on {os.cpu_count()} cores",
          flush=True)
    if load[0] > 2:
        print(f"warning: load average above 2 at the {when}: these figures are not a quiet machine's",
              flush=True)


if __name__ == "__main__":
    print_load("start")
    if "latency" in SECTIONS:
        event_latency()
    if "startup" in SECTIONS:
        startup_and_memory()
    if "recovery" in SECTIONS:
        page_recovery()
    if "restart" in SECTIONS:
        restart(KIOSK_SESSION)
        if shutil.which("xinit"):
            restart(shutil.which("xinit"))
        else:
            print("xinit is missing (bench/setup.sh): no reference run")
    print_load("end")
