#!/usr/bin/env python3
"""Soak of the real program under Xvfb: a steady stream of mixed display
commands (every screen, small data-URL pictures, status lamps, display
configuration) over a few keep-alive connections, while the memory of every
process of the program (the program, WebKit's web and network processes) is
sampled. Every progress interval the window host is asked (SIGUSR1) what it
emitted and what its page received, in which order; the last answer, after
the run, is the page-side proof.

Usage: bench/soak/soak.py [--commands N] [--rate PER_S] [--connections K] [--build DIR]
                          [--progress-every S] [--warm-up SHARE]
Prints a progress line every interval (commands done, rate, failures, memory,
threads and descriptors, what the page got so far) and at the end: commands
answered, memory after warm-up and at the end (RSS and PSS summed over the
process tree, and per process), growth, and the delivery counts."""
import argparse
import base64
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import kestrova  # noqa: E402


def picture(seed, size):
    """A data URL of `size` bytes of picture-like bytes (a PNG signature first)."""
    body = b"\x89PNG\r\n\x1a\n" + bytes((seed * 31 + i * 7) & 0xFF for i in range(size - 8))
    return "data:image/png;base64," + base64.b64encode(body).decode()


def commands():
    """The mix, cycled: one of each screen, status and configuration."""
    pics = [picture(i, 1500) for i in range(3)]
    return [
        ("/standby", {}),
        ("/wait", {"message": "Mohon tunggu", "custom_code": "W{n}"}),
        ("/indicator", {"loop_1": True, "loop_2": False, "network": True, "version": "1.{n}"}),
        ("/payment", {"message": "Silakan bayar", "license_plate": "B {n} XY", "time_in": "t1",
                      "time_out": "t2", "price": "Rp {n}", "fine": "Rp 0", "qris": "QR{n}",
                      "qris_message": "Scan", "total_price": "Rp {n}", "duration": "1 jam"}),
        ("/gate_in", {"message": "Selamat datang", "license_plate": "B {n} XY", "time_in": "t",
                      "image_1": pics[0], "image_2": pics[1], "image_3": pics[2],
                      "custom_code": "G{n}"}),
        ("/indicator", {"loop_1": False, "printer": True, "version": "1.{n}"}),
        ("/gate_out", {"message": "Terima kasih", "license_plate": "B {n} XY", "time_in": "t1",
                       "time_out": "t2", "price": "Rp {n}", "image_1": pics[2], "image_2": pics[1],
                       "image_3": pics[0], "total_price": "Rp {n}", "duration": "1 jam"}),
        ("/alert", {"message": "Peringatan {n}", "custom_code": "A{n}", "icon_url": pics[0]}),
        ("/config", {"ads_status": True, "ads_source": [pics[1], pics[2]], "ads_width": 640,
                     "ads_height": 120, "logo_url": pics[0], "mode": "dark"}),
    ]


def fill(template, n):
    text = json.dumps(template)
    return text.replace("{n}", str(n)).encode()


def process_memory_mb(pid):
    """{name: (RSS, PSS)} over pid's process tree, in MB, summed by process name."""
    found = {}
    for p in kestrova.process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            rss = pss = 0
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
        old_rss, old_pss = found.get(name, (0, 0))
        found[name] = (old_rss + rss / 1024, old_pss + pss / 1024)
    return found


def memory_mb(pid):
    """(RSS, PSS) summed over pid's process tree, in MB."""
    per_process = process_memory_mb(pid).values()
    return sum(r for r, _ in per_process), sum(p for _, p in per_process)


def threads_and_descriptors(pid):
    """The program's own thread and open-descriptor counts."""
    try:
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(l.split()[1]) for l in f if l.startswith("Threads:"))
        return threads, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return 0, 0


REPORT = re.compile(r"(\d+) events emitted, (\d+) superseded.*?(\d+) hung pages replaced; "
                    r"this page got (\{.*\})")


class Program:
    """The real program in a scratch directory and an X server of its own,
    its log in a file there."""

    def __init__(self, build):
        self.dir = tempfile.mkdtemp(prefix="kestrova-soak-")
        self.port = kestrova.free_port()
        with open(os.path.join(self.dir, "config.yaml"), "w") as f:
            f.write(f"host: 127.0.0.1\nport: {self.port}\n")
        self.xvfb, display = kestrova.start_xvfb()
        env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        env.pop("WAYLAND_DISPLAY", None)
        # A file, not a pipe: a reader that falls behind would hold the
        # program's log writes up.
        self.log_path = os.path.join(self.dir, "log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen([os.path.join(build, "kestrova-display")], cwd=self.dir,
                                         env=env, stdout=log, stderr=subprocess.STDOUT)

        self.read_to = 0
        self.host_lines = []
        self.reports = []

    def read_log(self):
        """Takes the window host's lines written since the last call: the
        log of a long run is hundreds of MB, read once."""
        with open(self.log_path, "rb") as f:
            f.seek(self.read_to)
            chunk = f.read()
        complete = chunk.rfind(b"\n") + 1
        self.read_to += complete
        for line in chunk[:complete].decode(errors="replace").splitlines():
            if "Window host:" not in line:
                continue
            if "events emitted" in line:
                self.reports.append(line)
            else:
                self.host_lines.append(line)

    def connect(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                conn.request("GET", "/health")
                if conn.getresponse().read() is not None:
                    return conn
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the program's API did not answer")

    def delivery_report(self, wait=30):
        """Asks the window host for its delivery counts (SIGUSR1) and waits
        for the answer; None when none came."""
        self.read_log()
        asked = len(self.reports)
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.time() + wait
        while time.time() < deadline:
            self.read_log()
            if len(self.reports) > asked:
                return self.reports[-1]
            time.sleep(0.2)
        return None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def page_counts(report):
    """(emitted, superseded, replaced, page counters) from a delivery report."""
    match = REPORT.search(report) if report else None
    if not match:
        return None
    return (int(match.group(1)), int(match.group(2)), int(match.group(3)),
            json.loads(match.group(4)))


def describe_page(report):
    counts = page_counts(report)
    if counts is None:
        return "page: no report"
    emitted, superseded, replaced, page = counts
    return (f"page: {page['delivered']} delivered + {page['skipped']} superseded of {emitted} "
            f"emitted, {page['outOfOrder']} out of order, {replaced} pages replaced")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--commands", type=int, default=1_000_000)
    parser.add_argument("--rate", type=float, default=400.0)
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--progress-every", type=float, default=30.0, help="seconds")
    parser.add_argument("--warm-up", type=float, default=0.1, help="share of the run")
    args = parser.parse_args()

    program = Program(os.path.abspath(args.build))
    try:
        program.connect().close()
        time.sleep(3)  # the page up and the streaming preparation done
        mix = commands()
        lock = threading.Lock()
        answered, failed, samples = [0], {}, []
        started = time.monotonic()

        def send(worker):
            """Commands worker, worker + W, ... each at its due time."""
            conn = program.connect()
            for n in range(worker, args.commands, args.connections):
                due = started + n / args.rate
                now = time.monotonic()
                if due > now:
                    time.sleep(due - now)
                path, template = mix[n % len(mix)]
                try:
                    conn.request("POST", path, fill(template, n),
                                 {"Content-Type": "application/json"})
                    response = conn.getresponse()
                    response.read()
                    status = response.status
                except (OSError, http.client.HTTPException) as error:
                    status = type(error).__name__
                    conn.close()
                    conn = program.connect()
                with lock:
                    if status == 200:
                        answered[0] += 1
                    else:
                        failed[status] = failed.get(status, 0) + 1
            conn.close()

        def sample():
            with lock:
                done = answered[0] + sum(failed.values())
            rss, pss = memory_mb(program.proc.pid)
            threads, fds = threads_and_descriptors(program.proc.pid)
            samples.append((done, time.monotonic() - started, rss, pss, threads, fds))
            return samples[-1]

        workers = [threading.Thread(target=send, args=(i,)) for i in range(args.connections)]
        for worker in workers:
            worker.start()
        sample()
        next_progress = time.monotonic() + args.progress_every
        while any(w.is_alive() for w in workers):
            for worker in workers:
                worker.join(timeout=max(0.0, next_progress - time.monotonic()) / len(workers))
            if time.monotonic() < next_progress:
                continue
            next_progress += args.progress_every
            done, at, rss, pss, threads, fds = sample()
            report = program.delivery_report(wait=5)
            print(f"progress: {done}/{args.commands} commands in {at:.0f} s ({done / at:.0f}/s), "
                  f"failed {sum(failed.values())}; RSS {rss:.0f} MB, PSS {pss:.0f} MB, "
                  f"{threads} threads, {fds} descriptors; {describe_page(report)}", flush=True)
        elapsed = time.monotonic() - started
        time.sleep(3)  # the page catches up
        sample()
        samples[-1] = (args.commands, *samples[-1][1:])
        per_process = process_memory_mb(program.proc.pid)
        exit_status = program.proc.poll()
        report = program.delivery_report()
        host_lines = program.host_lines
        answered = answered[0]
    finally:
        program.close()

    print(f"commands: {args.commands} in {elapsed:.0f} s ({args.commands / elapsed:.0f}/s, "
          f"target {args.rate:.0f}/s); answered 200: {answered}; other: {failed or 'none'}")
    warm = [s for s in samples if s[0] >= args.warm_up * args.commands]
    base = warm[:3]
    tail = samples[-3:]
    for index, name in ((2, "RSS"), (3, "PSS")):
        first = statistics.mean(s[index] for s in base)
        last = statistics.mean(s[index] for s in tail)
        low, high = min(s[index] for s in warm), max(s[index] for s in warm)
        print(f"{name} of all processes: after warm-up {first:.0f} MB, at the end {last:.0f} MB, "
              f"growth {100 * (last / first - 1):+.1f} % (range after warm-up {low:.0f}-{high:.0f} MB)")
    print("per process at the end (RSS, PSS MB):",
          ", ".join(f"{name} {r:.0f}/{p:.0f}" for name, (r, p) in sorted(per_process.items())))
    print(f"program threads {min(s[4] for s in warm)}-{max(s[4] for s in warm)}, "
          f"descriptors {min(s[5] for s in warm)}-{max(s[5] for s in warm)} after warm-up")
    print("samples (command, s, RSS MB, PSS MB, threads, descriptors):",
          "; ".join(f"{n} {t:.0f} {r:.0f} {p:.0f} {th} {fd}" for n, t, r, p, th, fd in samples))
    print(f"program still running at the end: {'yes' if exit_status is None else f'NO (exit {exit_status})'}")
    counts = page_counts(report)
    if counts is None:
        print("no delivery report; window host lines:", host_lines[-10:])
        return
    print(report.split(" ", 2)[2])
    emitted, superseded, replaced, page = counts
    in_order = (page["outOfOrder"] == 0 and page["lastSeq"] == emitted and
                page["delivered"] + page["skipped"] == emitted and page["skipped"] == superseded)
    print(f"events: {emitted} emitted for {answered} commands answered; page got "
          f"{page['delivered']}, {page['skipped']} superseded, {page['outOfOrder']} out of order; "
          f"hung pages replaced {replaced}; every event delivered in order or superseded: "
          f"{'yes' if in_order and emitted == answered else 'NO'}")
    print(f"window host log lines: {[l.split(' ', 2)[2] for l in host_lines] or 'none'}")


if __name__ == "__main__":
    main()
