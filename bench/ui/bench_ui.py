#!/usr/bin/env python3
"""Display page benchmarks: the real program under Xvfb beside Debian's
Chromium in kiosk mode showing the same built page (frontend/dist served on
loopback with the host's page runtime injected), each under an Xvfb of its own
with software rendering.

  1. CPU over 20 s (the processes' own CPU time, all processes of each, plus
     its X server apart) and the wake-ups of each thread, on the standby
     screen, on the wait screen with the loader running, and on the standby
     screen with the banner carousel running three pictures;
  2. memory (PSS summed over the process tree) on the standby screen, taken
     only while no other WebKit or Chromium process runs on the machine;
  3. gate in: POST /gate_in with three 1920 x 1080 JPEG camera pictures as
     data URLs until the number plate and each picture are painted, read from
     the X server; Chromium gets the same event through a script of the page.

Every scenario runs at each screen size of --sizes (default 1368x768), the
program and Chromium at the same size.

Usage: bench/ui/bench_ui.py [build dir] [--only standby,wait,banner,gate_in]
                            [--sizes 1368x768,1920x1080,3840x2160] [--no-memory]
                            [--profile] [--acceleration never,on-demand,always]
                            [--no-chromium] [--chromium-page DIR]
       (default build dir: build; the page must have been built into
       frontend/dist, which building the program does). --profile records
       `perf record -g` over the program's processes during each CPU window
       and prints the busiest symbols (bench/setup.sh installs perf).
       --acceleration runs the program once with each of WebKit's hardware
       acceleration policies (KESTROVA_HARDWARE_ACCELERATION; default: the
       program's own); --no-chromium leaves the browser out; --chromium-page
       gives Chromium another built page (say, the page before a change that
       Chromium would not need) instead of frontend/dist.
       The load average is printed at the start and the end, with a warning
       when it is above 2: figures from a busy machine say more about the
       load than about the page."""
import argparse
import base64
import http.server
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import kestrova  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "bench"))
from xscreen import XScreen  # noqa: E402

DIST = os.path.join(ROOT, "frontend", "dist")
CHROMIUM_PAGE = DIST  # the page Chromium shows, set by --chromium-page
RUNTIME = os.path.join(ROOT, "backend", "host", "runtime.js")
WINDOW = 20.0   # seconds of CPU measurement
SETTLE = 5.0    # seconds after the screen change before measuring
TICK = os.sysconf("SC_CLK_TCK")

SIZE = "1368x768"  # the screen of both sides, set per run by --sizes
WAIT = {"message": "Mohon Tunggu\\nProcessing your request", "custom_code": "123"}
LIGHT = {"mode": "light", "ads_status": False}


BROWSER_PROCESSES = ("WebKitWebProces", "WebKitNetworkP", "chromium", "chrome")


# ------------------------------------------------------------- measurements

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


def thread_switches(pids):
    """Context switches (voluntary + involuntary) of every thread, keyed by
    thread id, with the names of its process and of the thread: each is one
    wake-up of that thread."""
    switches = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                process = f.read().strip()
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    thread = f.read().strip()
                with open(f"/proc/{p}/task/{tid}/status") as f:
                    status = dict(line.split(":", 1) for line in f if "ctxt_switches" in line)
            except OSError:
                continue
            count = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
            switches[tid] = (process, thread, count)
    return switches


class Usage:
    """CPU of a process tree and of its X server, and each thread's wake-ups,
    over one window."""

    def __init__(self, root_pid, xvfb_pid, profile=False):
        pids = kestrova.process_tree(root_pid)
        start, x0, wakes0 = cpu_ticks(pids), cpu_ticks([xvfb_pid]).get(xvfb_pid, 0), thread_switches(pids)
        t0 = time.monotonic()
        if profile:
            record_profile(pids, WINDOW)
        else:
            time.sleep(WINDOW)
        pids = kestrova.process_tree(root_pid)
        end, x1, wakes1 = cpu_ticks(pids), cpu_ticks([xvfb_pid]).get(xvfb_pid, 0), thread_switches(pids)
        elapsed = time.monotonic() - t0
        # Processes that start or end within the window count with what they
        # used while they were seen.
        self.cpu = 100.0 * sum(end[p] - start.get(p, 0) for p in end) / TICK / elapsed
        self.xcpu = 100.0 * (x1 - x0) / TICK / elapsed
        self.wakeups = sorted(((count - wakes0.get(tid, (0, 0, 0))[2]) / elapsed, process, thread)
                              for tid, (process, thread, count) in wakes1.items())[::-1]

    def busiest_threads(self, count=6):
        return ", ".join(f"{process}/{thread} {rate:.0f}" for rate, process, thread in self.wakeups[:count])

    def total_wakeups(self):
        return sum(rate for rate, _, _ in self.wakeups)


def record_profile(pids, seconds):
    """perf record -g over the processes for `seconds`, then the busiest
    symbols by process and library."""
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        subprocess.run(["perf", "record", "-q", "-g", "-o", data, "-p", ",".join(map(str, pids)),
                        "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(["perf", "report", "-i", data, "--no-children", "-g", "none", "--percent-limit",
                                 "1.5", "--sort", "comm,dso,sym", "--stdio"],
                                capture_output=True, text=True).stdout
    print("profile (perf record -g), symbols above 1.5 % of the samples:")
    for line in report.splitlines():
        if line.strip() and not line.startswith("#"):
            print("  " + line.strip())


def foreign_browsers(own):
    """WebKit and Chromium processes on the machine that are not ours: they
    share library pages with ours and so lower our PSS."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in own:
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                if f.read().strip().startswith(BROWSER_PROCESSES):
                    found.append(int(name))
        except OSError:
            pass
    return found


def pss_alone(root_pid, patience=300):
    """PSS of the tree once no other WebKit or Chromium process runs, waiting
    up to `patience` seconds for that; says how many others ran if they did
    not go away."""
    deadline = time.monotonic() + patience
    while True:
        own = set(kestrova.process_tree(root_pid))
        others = foreign_browsers(own)
        if not others or time.monotonic() > deadline:
            break
        time.sleep(1)
    samples = []
    for _ in range(5):
        samples.append(kestrova.pss_mb(root_pid))
        time.sleep(1)
    return statistics.median(samples), len(others)


# ----------------------------------------------------------------- pictures

def data_url(kind, args):
    with tempfile.NamedTemporaryFile(suffix="." + kind) as f:
        subprocess.run(["convert", *args, f.name], check=True)
        return f"data:image/{kind};base64," + base64.b64encode(f.read()).decode()


def banner_pictures():
    return [data_url("png", ["-size", "1237x103", f"gradient:{a}-{b}"])
            for a, b in (("#f97316", "#fde68a"), ("#6366f1", "#a5f3fc"), ("#16a34a", "#bbf7d0"))]


def camera_pictures(colours):
    """1920 x 1080 JPEG pictures at quality 85, 300-500 KB each, as a camera
    would send them: a test pattern tinted with a strong colour, with noise."""
    return [data_url("jpeg", ["-size", "1920x1080", "pattern:checkerboard", "-fill", colour, "-colorize", "50",
                              "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "85"])
            for colour in colours]


# ---------------------------------------------------------------- the program

ACCELERATION = None  # the program's hardware acceleration policy, set per run by --acceleration


class Program:
    def __init__(self):
        environment = {"KESTROVA_HARDWARE_ACCELERATION": ACCELERATION} if ACCELERATION else {}
        self.d = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n", screen=SIZE + "x24",
                                  environment=environment)
        self.d.wait_healthy()
        self.d.window()
        self.display = self.d.display
        time.sleep(3)

    def send(self, name, payload):
        status, reply = self.d.request("POST", "/" + name, payload)
        if status != 200:
            raise RuntimeError(f"POST /{name}: {status} {reply}")

    def show(self, events):
        for name, payload in events:
            self.send(name, payload)
        time.sleep(SETTLE)

    def usage(self, profile=False):
        return Usage(self.d.proc.pid, self.d.xvfb.pid, profile)

    def pss(self):
        return pss_alone(self.d.proc.pid)

    def close(self):
        self.d.close()


# --------------------------------------------------------------- the browser

class Chromium:
    """Debian's Chromium in kiosk mode on an Xvfb of its own, showing
    frontend/dist with the page runtime of the host injected before the page
    script. A script of the page asks the benchmark for events in a loop
    (each request answered when the benchmark has events) and dispatches
    them as the host would."""

    def __init__(self):
        self.feed = queue.Queue()
        self.polling = threading.Event()
        runtime = open(RUNTIME).read()
        index = open(os.path.join(CHROMIUM_PAGE, "index.html")).read()
        boot = ("<script>" + runtime + "</script><script>"
                "addEventListener('load', () => { const next = () => fetch('/bench-next')"
                ".then((r) => r.json()).then((list) => { for (const [n, p] of list) "
                "window.kestrovaRuntime.dispatch(n, p); next(); }, () => setTimeout(next, 100)); "
                "setTimeout(next, 500); });</script>")
        page = index.replace("<head>", "<head>" + boot, 1).encode()
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=CHROMIUM_PAGE, **k)

            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path in ("/", "/index.html"):
                    body, kind = page, "text/html; charset=utf-8"
                elif self.path == "/bench-next":
                    owner.polling.set()
                    body, kind = owner.feed.get(), "application/json"
                else:
                    return super().do_GET()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.xvfb, self.display = kestrova.start_xvfb(SIZE + "x24")
        self.profile = tempfile.mkdtemp(prefix="kestrova-bench-chromium-")
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(
            ["chromium", "--kiosk", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--noerrdialogs", "--disable-features=Translate", f"--user-data-dir={self.profile}",
             f"--window-size={SIZE.replace('x', ',')}", "--window-position=0,0",
             f"http://127.0.0.1:{self.server.server_address[1]}/"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        if not self.polling.wait(60):
            raise RuntimeError("Chromium did not load the page")
        time.sleep(1)

    def send(self, name, payload):
        self.feed.put(json.dumps([[name, payload]]).encode())

    def show(self, events):
        for name, payload in events:
            self.send(name, payload)
        time.sleep(SETTLE)

    def usage(self, profile=False):
        return Usage(self.proc.pid, self.xvfb.pid)

    def pss(self):
        return pss_alone(self.proc.pid)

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


RUNNERS = [("program", Program), ("chromium", Chromium)]


# ----------------------------------------------------------------- scenarios

def scenario(label, events, memory=False, profile=False):
    print(f"== {label} at {SIZE}", flush=True)
    results = {}
    for name, make in RUNNERS:
        runner = make()
        try:
            runner.show(events)
            usage = runner.usage(profile)
            pss, others = runner.pss() if memory else (None, 0)
        finally:
            runner.close()
        results[name] = (usage, pss)
        line = (f"{name:9s} CPU {usage.cpu:5.2f} % of one core (its Xvfb {usage.xcpu:5.2f} %), "
                f"wake-ups {usage.total_wakeups():.0f}/s")
        if pss is not None:
            line += f", PSS {pss:6.1f} MB" + (f" (while {others} other WebKit/Chromium processes ran)"
                                             if others else " (no other WebKit/Chromium running)")
        print(line, flush=True)
        print(f"          busiest threads, wake-ups/s: {usage.busiest_threads()}", flush=True)
    if "chromium" not in results:
        return
    (p, pm), (c, cm) = results["program"], results["chromium"]
    ratio = lambda a, b: f"{a / b:.2f}x" if b else "-"  # noqa: E731
    print(f"ratio program/chromium: CPU {ratio(p.cpu, c.cpu)}, with X server {ratio(p.cpu + p.xcpu, c.cpu + c.xcpu)}"
          + (f", PSS {ratio(pm, cm)}" if memory else ""), flush=True)


# Where the gate-in screen shows the number plate and the camera pictures on
# the 1368 x 768 screen: the plate's middle and the middle of each tile. The
# page scales its design by min(width / 1368, height / 768) on other screens.
PLATE_1368 = (584, 291, 200, 40)
TILES_1368 = [(160, 500, 200, 80), (584, 500, 200, 80), (1006, 500, 200, 80)]


def scaled(area):
    width, height = map(int, SIZE.split("x"))
    factor = min(width / 1368, height / 768)
    return tuple(round(v * factor) for v in area)
PAINT_LIMIT = 10.0  # seconds


def gate_in_body(plate, pictures):
    return {"message": "Selamat Datang\\nSilahkan Ambil Tiket", "license_plate": plate, "member_name": "",
            "time_in": "30 Oktober 2025 06:40:55",
            "image_1": pictures[0], "image_2": pictures[1], "image_3": pictures[2]}


def difference(a, b):
    """Mean difference of two readings of an area, per colour byte (0-255),
    over every seventh byte. Pictures scaled down are drawn in low quality
    first and smoothed a moment later, so two finished readings can differ
    slightly."""
    return sum(abs(x - y) for x, y in zip(a[::7], b[::7])) / len(a[::7])


SAME = 3.0  # at most this mean difference counts as the same picture


def paint_times(runner, screen, event, finished, before):
    """Sends the event and reads the plate and tiles until each shows its
    finished picture. Per area: the first time it differed from `before`
    and the time it matched `finished`, in seconds after the send."""
    areas = [scaled(PLATE_1368)] + [scaled(t) for t in TILES_1368]
    first, done = [None] * len(areas), [None] * len(areas)
    t0 = time.monotonic()
    runner.send("gate_in", event)
    while None in done and time.monotonic() - t0 < PAINT_LIMIT:
        for i, area in enumerate(areas):
            if done[i] is not None:
                continue
            now = screen.pixels(*area)
            elapsed = time.monotonic() - t0
            if first[i] is None and difference(now, before[i]) > SAME:
                first[i] = elapsed
            if difference(now, finished[i]) <= SAME:
                done[i] = elapsed
                first[i] = first[i] or elapsed
    return first, done


def gate_in_runs(runner, events, rounds):
    """`events`: two gate-in payloads. Learns how each looks when finished,
    then times `rounds` changes from the standby screen to the gate-in screen
    and `rounds` changes of the gate-in screen in place (one vehicle after
    another, no fade)."""
    screen = XScreen(runner.display)
    areas = [scaled(PLATE_1368)] + [scaled(t) for t in TILES_1368]
    look = lambda: [screen.pixels(*a) for a in areas]  # noqa: E731

    def settled_look():
        """The areas once they have not changed for 1.5 s."""
        last, same_since = look(), time.monotonic()
        while time.monotonic() - same_since < 1.5:
            time.sleep(0.25)
            now = look()
            if any(difference(a, b) > SAME / 3 for a, b in zip(now, last)):
                last, same_since = now, time.monotonic()
        return last

    try:
        finished = []
        for event in events:
            runner.show([("gate_in", event)])
            finished.append(settled_look())
        runner.show([("standby", {})])
        from_standby, in_place = [], []
        for r in range(rounds):
            runner.show([("standby", {})])
            from_standby.append(paint_times(runner, screen, events[0], finished[0], settled_look()))
            time.sleep(2)
            in_place.append(paint_times(runner, screen, events[1], finished[1], finished[0]))
            time.sleep(2)
        return from_standby, in_place
    finally:
        screen.close()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def summarize(label, runs):
    """Prints and returns the p50 over the runs of: plate first seen / plate
    finished / all three pictures finished; runs that never finished are
    counted."""
    figures = {"plate first": median([first[0] for first, _ in runs]),
               "plate": median([done[0] for _, done in runs]),
               "pictures": median([max(done[1:]) if None not in done[1:] else None for _, done in runs])}
    shown = {k: f"{v * 1000:4.0f} ms" if v is not None else "  never" for k, v in figures.items()}
    unfinished = sum(1 for _, done in runs if None in done)
    print(f"  {label:28s} plate first drawn {shown['plate first']}, plate finished {shown['plate']}, "
          f"all three pictures finished {shown['pictures']}" + (f" ({unfinished} runs unfinished after "
                                                               f"{PAINT_LIMIT:.0f} s)" if unfinished else ""),
          flush=True)
    return figures


def gate_in_paint(rounds=5):
    print(f"== POST /gate_in with three 1920 x 1080 JPEG camera pictures until the plate and the pictures are "
          f"painted, at {SIZE}", flush=True)
    sets = [camera_pictures(("#1d4ed8", "#b91c1c", "#15803d")), camera_pictures(("#7c3aed", "#ca8a04", "#0891b2"))]
    events = [gate_in_body("B1234XYZ", sets[0]), gate_in_body("D5678ABC", sets[1])]
    sizes = ", ".join(f"{len(base64.b64decode(p.split(',', 1)[1])) / 1000:.0f}" for p in sets[0] + sets[1])
    print(f"JPEG files: {sizes} KB; request {len(json.dumps(events[0])) / 1e6:.2f} MB; "
          f"p50 of {rounds} runs each, read from the X server", flush=True)
    figures = {}
    for name, make in RUNNERS:
        runner = make()
        try:
            runner.show([("config", LIGHT), ("standby", {})])
            from_standby, in_place = gate_in_runs(runner, events, rounds)
        finally:
            runner.close()
        print(f"{name}:", flush=True)
        figures[name] = {"from standby": summarize("from standby (with the fade)", from_standby),
                         "in place": summarize("gate-in screen in place", in_place)}
    if "chromium" in figures:
        ratios = []
        for case in ("from standby", "in place"):
            for what in ("plate", "pictures"):
                p, c = figures["program"][case][what], figures["chromium"][case][what]
                ratios.append(f"{case} {what} {p / c:.2f}x" if p and c else f"{case} {what} -")
        print("ratio program/chromium (finished, p50): " + ", ".join(ratios), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="standby,wait,banner,gate_in")
    parser.add_argument("--sizes", default="1368x768")
    parser.add_argument("--no-memory", action="store_true", help="skip PSS, which waits for other browsers to end")
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--acceleration", default="", help="never,on-demand,always: one run of the program each")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--chromium-page", default=DIST)
    parser.add_argument("--rounds", type=int, default=5, help="gate-in changes timed per case (p50 of these)")
    parser.add_argument("--shmem-huge-pages", default=GATE_SHMEM,
                        help=f"the kernel's shmem_enabled for the run ({GATE_SHMEM}, as the package sets it on a "
                             "gate; 'keep' leaves the machine's); put back afterwards")
    args = parser.parse_args()
    global CHROMIUM_PAGE
    CHROMIUM_PAGE = os.path.abspath(args.chromium_page)
    if args.no_chromium:
        RUNNERS[:] = [r for r in RUNNERS if r[0] != "chromium"]
    os.environ.setdefault("KESTROVA_PROGRAM", os.path.join(os.path.abspath(args.build), "kestrova-display"))
    kestrova.PROGRAM = os.environ["KESTROVA_PROGRAM"]
    only = args.only.split(",")
    restore = set_shmem_huge_pages(args.shmem_huge_pages)
    try:
        run_all(args, only)
    finally:
        restore()


def run_all(args, only):
    report_load("start")
    global SIZE, ACCELERATION
    runs = [(size, policy) for policy in (args.acceleration.split(",") if args.acceleration else [None])
            for size in args.sizes.split(",")]
    for SIZE, ACCELERATION in runs:
        if ACCELERATION:
            print(f"-- the program with hardware acceleration {ACCELERATION}", flush=True)
        # PSS is the design size's figure: it waits for the machine's other
        # browsers to end.
        memory = SIZE == "1368x768" and not args.no_memory
        if "standby" in only:
            scenario("standby screen", [["config", LIGHT], ["standby", {}]], memory=memory, profile=args.profile)
        if "wait" in only:
            scenario("wait screen, loader running", [["config", LIGHT], ["wait", WAIT]], profile=args.profile)
        if "banner" in only:
            scenario("standby screen with the banner carousel, three pictures",
                     [["config", {"mode": "light", "ads_status": True, "ads_source": banner_pictures()}],
                      ["standby", {}]], profile=args.profile)
        if "gate_in" in only:
            gate_in_paint(args.rounds)
    report_load("end")


# The package's tmpfiles.d line sets this on a gate (deploy/kestrova-display.tmpfiles):
# WebKit hands each frame to the window in fresh shared memory, and at large
# screen sizes the page faults of 4 KB pages set the pace of a screen change.
SHMEM_ENABLED = "/sys/kernel/mm/transparent_hugepage/shmem_enabled"
GATE_SHMEM = "within_size"


def shmem_huge_pages():
    """The kernel's current shmem_enabled mode (the bracketed word), or None."""
    try:
        with open(SHMEM_ENABLED) as f:
            return next((w[1:-1] for w in f.read().split() if w.startswith("[")), None)
    except OSError:
        return None


def set_shmem_huge_pages(mode):
    """Sets shmem_enabled for the run and says so; returns what puts the
    machine's own mode back."""
    before = shmem_huge_pages()
    if mode == "keep" or before is None or mode == before:
        print(f"shared memory huge pages (shmem_enabled): {before or 'not offered by this kernel'}", flush=True)
        return lambda: None
    try:
        with open(SHMEM_ENABLED, "w") as f:
            f.write(mode)
    except OSError as e:
        print(f"warning: cannot set shmem_enabled to {mode} ({e}): the run keeps {before}, "
              f"which a gate with the package does not have", flush=True)
        return lambda: None
    print(f"shared memory huge pages (shmem_enabled): {mode} for this run, as on a gate "
          f"(the machine's {before} is put back at the end)", flush=True)

    def restore():
        with open(SHMEM_ENABLED, "w") as f:
            f.write(before)
    return restore


def report_load(when):
    load = os.getloadavg()
    print(f"load average at {when}: {load[0]:.1f} (5 min {load[1]:.1f}) on {os.cpu_count()} cores", flush=True)
    if load[0] > 2:
        print(f"warning: load average above 2 at the {when}: these figures are not a quiet machine's", flush=True)


if __name__ == "__main__":
    main()
