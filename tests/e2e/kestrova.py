"""Runs the real display program under Xvfb for end-to-end tests and
benchmarks: a scratch working directory with config.yaml, a free port, the
log, the window, screenshots, and HTTP requests to the API."""
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

PROGRAM = os.environ.get("KESTROVA_PROGRAM", "build/kestrova-display")
SCREEN = "1368x768x24"
# A program built with sanitizers starts and answers several times slower:
# the waits for it are stretched by this factor.
SLOW = float(os.environ.get("KESTROVA_SLOW", "1"))


def process_tree(pid):
    """pid and all its descendants."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        if line.strip():
            p, pp = map(int, line.split())
            children.setdefault(pp, []).append(p)
    found, stack = [], [pid]
    while stack:
        p = stack.pop()
        found.append(p)
        stack.extend(children.get(p, []))
    return found


def _summed_kb(pids, name, field):
    """A kB figure (e.g. "Pss:") of /proc/<pid>/<name>, summed over pids;
    processes gone meanwhile count nothing."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/{name}") as f:
                for line in f:
                    if line.startswith(field):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def pss_mb(pid):
    """PSS summed over pid's process tree, in MB."""
    return _summed_kb(process_tree(pid), "smaps_rollup", "Pss:") / 1024


def web_processes(pid):
    """WebKit's web processes under pid."""
    def is_web_process(p):
        try:
            with open(f"/proc/{p}/comm") as f:
                return f.read().startswith("WebKitWebProces")
        except OSError:
            return False
    return [p for p in process_tree(pid) if is_web_process(p)]


def reset_peak_rss(pids):
    """Starts the kernel's peak resident memory (VmHWM) of each of pids
    afresh, from what each holds now."""
    for p in pids:
        with open(f"/proc/{p}/clear_refs", "w") as f:
            f.write("5")


def peak_rss_mb(pids):
    """The kernel's peak resident memory (VmHWM) of pids since they started
    or since reset_peak_rss, summed, in MB: no spike is missed, as it can be
    between samples of VmRSS."""
    return _summed_kb(pids, "status", "VmHWM:") / 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def display_free(number):
    """True when no X server holds display :number (no socket, no lock)."""
    return not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
        not os.path.exists(f"/tmp/.X{number}-lock")


def free_display(first=90, last=200):
    """The name of the first display number in [first, last) no X server holds."""
    for number in range(first, last):
        if display_free(number):
            return f":{number}"
    raise RuntimeError("no display number free")


def start_xvfb(screen=SCREEN):
    """Starts an Xvfb of its own; returns (process, display name)."""
    return start_server(lambda name: ["Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp"])


class _Servers:
    """An Xephyr in a window of an Xvfb of its own, stopped together."""

    def __init__(self, host, nested):
        self.host, self.nested = host, nested

    def terminate(self):
        self.nested.terminate()
        self.host.terminate()

    def wait(self):
        self.nested.wait()
        self.host.wait()


def start_xephyr(screen=SCREEN):
    """Starts an Xephyr (an X server whose screen RandR can resize and turn,
    which Xvfb's cannot) in an Xvfb of its own; returns (servers, display
    name). The servers never reset, so a change made with xrandr stays."""
    host, host_name = start_xvfb("1600x1600x24")
    size = screen.rsplit("x", 1)[0]
    env = dict(os.environ, DISPLAY=host_name)
    try:
        nested, name = start_server(lambda name: ["Xephyr", name, "-screen", size, "-nolisten", "tcp", "-noreset"],
                                    env=env)
    except RuntimeError:
        host.kill()
        raise
    return _Servers(host, nested), name


def start_server(command, env=None):
    """Starts an X server command(display name) on the first free display
    number; returns (process, display name)."""
    for number in range(90, 200):
        if not display_free(number):
            continue
        proc = subprocess.Popen(command(f":{number}"), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return proc, f":{number}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
    raise RuntimeError("no display number free for an X server")



def wait_for(condition, timeout=15, every=0.2):
    """True once condition() is, checked every `every` s; False after
    `timeout` seconds (stretched by KESTROVA_SLOW)."""
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(every)
    return False

class Display:
    """One run of the program in its own directory and X server."""

    def __init__(self, config=None, port=None, extra_files=None, host="127.0.0.1", environment=None,
                 screen=SCREEN, resizable=False):
        """host: where the test reaches the API (config.yaml's host decides
        where it listens); environment: more variables for the program;
        screen: the X screen's size; resizable: an X server whose screen
        xrandr can resize and turn (Xephyr)."""
        self.dir = tempfile.mkdtemp(prefix="kestrova-e2e-")
        self.host = host
        self.port = port if port is not None else free_port()
        if config is not None:
            text = config.format(port=self.port) if "{port}" in config else config
            with open(os.path.join(self.dir, "config.yaml"), "w") as f:
                f.write(text)
        for name, content in (extra_files or {}).items():
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(content)
            os.chmod(path, 0o755)
        self.xvfb, self.display = start_xephyr(screen) if resizable else start_xvfb(screen)
        env = dict(os.environ, DISPLAY=self.display, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        env.pop("WAYLAND_DISPLAY", None)
        env.update(environment or {})
        self.env = env
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.abspath(PROGRAM)], cwd=self.dir, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def log(self):
        with self._lock:
            return list(self.lines)

    def wait_log(self, pattern, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            for line in self.log():
                if re.search(pattern, line):
                    return line
            if self.proc.poll() is not None and not any(re.search(pattern, l) for l in self.log()):
                time.sleep(0.2)
                break
            time.sleep(0.05)
        for line in self.log():
            if re.search(pattern, line):
                return line
        raise AssertionError(f"log has no {pattern!r}:\n" + "\n".join(self.log()))

    def url(self, path):
        return f"http://{self.host}:{self.port}{path}"

    def request(self, method, path, body=None, content_type="application/json", headers=None,
                timeout=30):
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else (
                body.encode() if isinstance(body, str) else json.dumps(body).encode())
        req = urllib.request.Request(self.url(path), data=data, method=method)
        if data is not None and content_type:
            req.add_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=timeout * SLOW) as resp:
                return resp.status, resp.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def healthy(self):
        """True if /health answers 200 now."""
        try:
            return self.request("GET", "/health", timeout=1)[0] == 200
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            return False

    def wait_healthy(self, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            try:
                status, _ = self.request("GET", "/health", timeout=1)
                if status == 200:
                    return time.monotonic() - self.started
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                pass
            if self.proc.poll() is not None:
                raise AssertionError("program ended:\n" + "\n".join(self.log()))
            time.sleep(0.02)
        raise AssertionError("API did not answer:\n" + "\n".join(self.log()))

    def window(self, timeout=20):
        """(title, width, height, x, y) of the program's mapped top-level window."""
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env,
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                m = re.match(r'\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
                if not m:
                    continue
                info = subprocess.run(["xwininfo", "-id", m.group(1)], env=self.env,
                                      capture_output=True, text=True).stdout
                if "IsViewable" in info and int(m.group(3)) > 1:
                    return (m.group(2) or "", int(m.group(3)), int(m.group(4)),
                            int(m.group(5)), int(m.group(6)), m.group(1))
            time.sleep(0.1)
        raise AssertionError("no mapped window")

    def wait_page(self, timeout=30):
        """Returns once the page is up: the web view has drawn it, so
        /screenshot gives a picture of it."""
        deadline = time.monotonic() + timeout * SLOW
        while True:
            try:
                with urllib.request.urlopen(self.url("/screenshot?width=64"), timeout=5 * SLOW) as reply:
                    if reply.status == 200:
                        return
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                pass
            if time.monotonic() > deadline:
                raise AssertionError("no picture of the first page:\n" + "\n".join(self.log()))
            time.sleep(0.2)

    def close_window(self, window_id):
        """Asks the window to close as a desktop does: WM_DELETE_WINDOW."""
        send_delete_window(self.display, int(window_id, 16))

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout * SLOW)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display_name}")
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)
