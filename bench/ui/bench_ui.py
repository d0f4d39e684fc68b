#!/usr/bin/env python3
"""Display page benchmarks: the real program under Xvfb beside Debian's
Chromium in kiosk mode showing the same built page (frontend/dist served on
loopback with the host's page runtime injected), each under an Xvfb of its own
with software rendering.

  1. CPU over 20 s (all processes of each, plus its X server apart) on the
     standby screen, on the wait screen with the loader running, and on the
     standby screen with the banner carousel running three pictures;
  2. memory (PSS summed over the process tree) on the standby screen;
  3. the time from POST /gate_in with three 2 MB data-URL pictures until the
     screen shows them (real program only).

Usage: bench/ui/bench_ui.py [build dir] [--only standby,wait,banner,gate_in]
       (default build dir: build; the page must have been built into
       frontend/dist, which building the program does)."""
import argparse
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import kestrova  # noqa: E402

DIST = os.path.join(ROOT, "frontend", "dist")
RUNTIME = os.path.join(ROOT, "backend", "host", "runtime.js")
WINDOW = 20.0   # seconds of CPU measurement
SETTLE = 5.0    # seconds after the screen change before measuring
TICK = os.sysconf("SC_CLK_TCK")

WAIT = {"message": "Mohon Tunggu\\nProcessing your request", "custom_code": "123"}
LIGHT = {"mode": "light", "ads_status": False}


def cpu_ticks(pids):
    """utime + stime of each process, by pid."""
    ticks = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[p] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def cpu_percent(root_pid, xvfb_pid):
    """CPU of the process tree and of its X server over WINDOW seconds, in %
    of one core. Processes that start or end within the window count with
    what they used while they were seen."""
    start = cpu_ticks(kestrova.process_tree(root_pid))
    x0 = cpu_ticks([xvfb_pid]).get(xvfb_pid, 0)
    t0 = time.monotonic()
    time.sleep(WINDOW)
    end = cpu_ticks(kestrova.process_tree(root_pid))
    x1 = cpu_ticks([xvfb_pid]).get(xvfb_pid, 0)
    elapsed = time.monotonic() - t0
    used = sum(end[p] - start.get(p, 0) for p in end)
    return 100.0 * used / TICK / elapsed, 100.0 * (x1 - x0) / TICK / elapsed


def png_data_url(args):
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        subprocess.run(["convert", *args, f.name], check=True)
        return "data:image/png;base64," + base64.b64encode(f.read()).decode()


def banner_pictures():
    return [png_data_url(["-size", "1237x103", f"gradient:{a}-{b}"])
            for a, b in (("#f97316", "#fde68a"), ("#6366f1", "#a5f3fc"), ("#16a34a", "#bbf7d0"))]


def camera_pictures():
    """Three 16:9 PNG pictures whose data URLs are about 2 MB each: noise
    (which does not compress) over a strong colour, so that the screen shows
    when they are painted."""
    return [png_data_url(["-size", "792x446", f"xc:{colour}", "-attenuate", "0.35", "+noise", "Uniform"])
            for colour in ("#1d4ed8", "#b91c1c", "#15803d")]


def screen_means(env, geometries):
    """Mean grey level of each part of one screenshot."""
    with tempfile.NamedTemporaryFile(suffix=".miff", dir="/dev/shm") as shot:
        subprocess.run(["import", "-window", "root", shot.name], env=env, check=True)
        means = []
        for g in geometries:
            out = subprocess.run(["convert", shot.name, "-crop", g, "+repage", "-colorspace", "Gray",
                                  "-format", "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
            means.append(float(out.strip() or -1))
        return means


# ---------------------------------------------------------------- the program

class Program:
    def __init__(self):
        self.d = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n")
        self.d.wait_healthy()
        self.d.window()
        time.sleep(3)

    def post(self, path, body):
        status, reply = self.d.request("POST", path, body)
        if status != 200:
            raise RuntimeError(f"POST {path}: {status} {reply}")

    def show(self, events):
        for name, payload in events:
            self.post("/" + name, payload)
        time.sleep(SETTLE)

    def cpu(self):
        return cpu_percent(self.d.proc.pid, self.d.xvfb.pid)

    def pss(self):
        return kestrova.pss_mb(self.d.proc.pid)

    def close(self):
        self.d.close()


# --------------------------------------------------------------- the browser

class Chromium:
    """Debian's Chromium in kiosk mode on an Xvfb of its own, showing
    frontend/dist with the page runtime of the host injected before the page
    script; the events of a scenario are dispatched by a script in the page
    one second after it has loaded."""

    def __init__(self, events, settle=True):
        self.events = events
        self.events_fetched = None
        runtime = open(RUNTIME).read()
        index = open(os.path.join(DIST, "index.html")).read()
        boot = ("<script>" + runtime + "</script><script>"
                "addEventListener('load', () => setTimeout(() => fetch('/bench-events.json')"
                ".then((r) => r.json()).then((list) => { for (const [n, p] of list) "
                "window.kestrovaRuntime.dispatch(n, p); }), 1000));</script>")
        page = index.replace("<head>", "<head>" + boot, 1).encode()
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=DIST, **k)

            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path in ("/", "/index.html"):
                    body = page
                elif self.path == "/bench-events.json":
                    owner.events_fetched = time.monotonic()
                    body = json.dumps(owner.events).encode()
                else:
                    return super().do_GET()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8" if self.path != "/bench-events.json"
                                 else "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.xvfb, display = kestrova.start_xvfb()
        self.profile = tempfile.mkdtemp(prefix="kestrova-bench-chromium-")
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(
            ["chromium", "--kiosk", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--noerrdialogs", "--disable-features=Translate", f"--user-data-dir={self.profile}",
             "--window-size=1368,768", "--window-position=0,0",
             f"http://127.0.0.1:{self.server.server_address[1]}/"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.env = env
        if settle:
            time.sleep(8 + SETTLE)  # start, load, the events one second after load, the fade

    def cpu(self):
        return cpu_percent(self.proc.pid, self.xvfb.pid)

    def pss(self):
        return kestrova.pss_mb(self.proc.pid)

    def close(self):
        for p in reversed(kestrova.process_tree(self.proc.pid)):
            try:
                os.kill(p, 15)
            except OSError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.server.shutdown()
        subprocess.run(["rm", "-rf", self.profile])


# ----------------------------------------------------------------- scenarios

def scenario(label, events, memory=False):
    print(f"== {label}", flush=True)
    results = {}
    for name, make in (("program", lambda: Program()), ("chromium", lambda: Chromium(events))):
        runner = make()
        try:
            if name == "program":
                runner.show(events)
            cpu, xcpu = runner.cpu()
            pss = runner.pss() if memory else None
        finally:
            runner.close()
        results[name] = (cpu, xcpu, pss)
        line = f"{name:9s} CPU {cpu:5.2f} % of one core (its Xvfb {xcpu:5.2f} %)"
        if pss is not None:
            line += f", PSS {pss:6.1f} MB"
        print(line, flush=True)
    (p, px, pm), (c, cx, cm) = results["program"], results["chromium"]
    print(f"ratio program/chromium: CPU {p / c if c else float('inf'):.2f}x, "
          f"with X server {(p + px) / (c + cx) if c + cx else float('inf'):.2f}x"
          + (f", PSS {pm / cm:.2f}x" if memory else ""), flush=True)


def gate_in_paint():
    print("== POST /gate_in with three 2 MB data-URL pictures, until the screen shows them", flush=True)
    cameras = camera_pictures()
    sizes = ", ".join(f"{len(c) / 1e6:.2f}" for c in cameras)
    print(f"data URLs: {sizes} MB", flush=True)
    # The camera row: three tiles at the bottom of the content area. Grey
    # fallback tiles read about 0.9; the noisy pictures read far darker.
    tiles = ["300x120+110+490", "300x120+534+490", "300x120+956+490"]
    PLATE = "200x40+584+291"  # the number plate, near-black in the light theme
    times = []
    program = Program()
    try:
        program.show([("config", LIGHT), ("standby", {})])
        for run in range(3):
            body = {"message": "Selamat Datang\\nSilahkan Ambil Tiket", "license_plate": "B1234XYZ",
                    "member_name": "", "time_in": "30 Oktober 2025 06:40:55",
                    "image_1": cameras[0], "image_2": cameras[1], "image_3": cameras[2]}
            data = json.dumps(body).encode()
            t0 = time.monotonic()
            program.post("/gate_in", data)
            replied = time.monotonic() - t0
            plate = painted = None
            while time.monotonic() - t0 < 30:
                means = screen_means(program.d.env, [PLATE] + tiles)
                if plate is None and 0 <= means[0] < 0.5:
                    plate = time.monotonic() - t0
                if all(0 <= m < 0.6 for m in means[1:]):
                    painted = time.monotonic() - t0
                    break
            times.append((replied, painted))
            ms = lambda t: f"{t * 1000:.0f} ms" if t else "more than 30 s"  # noqa: E731
            print(f"run {run + 1}: reply after {ms(replied)}, number plate on screen after {ms(plate)}, "
                  f"pictures after {ms(painted)}", flush=True)
            program.show([("standby", {})])
    finally:
        program.close()
    done = [p for _, p in times if p]
    if done:
        print(f"POST to pictures painted: best {min(done) * 1000:.0f} ms, worst {max(done) * 1000:.0f} ms "
              "(one reading of the screen takes about 0.1 s)", flush=True)
    # The same payload handed to the same page in Chromium by a script of the
    # page (no HTTP API, no host): from the page fetching the event to the
    # pictures on screen.
    chromium_times = []
    for run in range(3):
        body = {"message": "Selamat Datang\\nSilahkan Ambil Tiket", "license_plate": "B1234XYZ",
                "member_name": "", "time_in": "30 Oktober 2025 06:40:55",
                "image_1": cameras[0], "image_2": cameras[1], "image_3": cameras[2]}
        browser = Chromium([["config", LIGHT], ["gate_in", body]], settle=False)
        try:
            deadline = time.monotonic() + 60
            while browser.events_fetched is None and time.monotonic() < deadline:
                time.sleep(0.01)
            while time.monotonic() < deadline:
                if all(0 <= m < 0.6 for m in screen_means(browser.env, tiles)):
                    chromium_times.append(time.monotonic() - browser.events_fetched)
                    break
        finally:
            browser.close()
    if chromium_times:
        print(f"Chromium kiosk, page script fetching the event to pictures painted: "
              f"best {min(chromium_times) * 1000:.0f} ms, worst {max(chromium_times) * 1000:.0f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="standby,wait,banner,gate_in")
    args = parser.parse_args()
    os.environ.setdefault("KESTROVA_PROGRAM", os.path.join(os.path.abspath(args.build), "kestrova-display"))
    kestrova.PROGRAM = os.environ["KESTROVA_PROGRAM"]
    only = args.only.split(",")
    if "standby" in only:
        scenario("standby screen", [["config", LIGHT], ["standby", {}]], memory=True)
    if "wait" in only:
        scenario("wait screen, loader running", [["config", LIGHT], ["wait", WAIT]])
    if "banner" in only:
        scenario("standby screen with the banner carousel, three pictures",
                 [["config", {"mode": "light", "ads_status": True, "ads_source": banner_pictures()}],
                  ["standby", {}]])
    if "gate_in" in only:
        gate_in_paint()


if __name__ == "__main__":
    main()
