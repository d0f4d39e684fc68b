#!/usr/bin/env python3
"""Soak of the real program under Xvfb: a steady stream of mixed display
commands (every screen, small data-URL pictures, status lamps, display
configuration) over a few keep-alive connections, while the memory of every
process of the program (the program, WebKit's web and network processes) is
sampled. At the end the window host is asked (SIGUSR1) what it emitted and
what its page received, in which order.

Usage: bench/soak/soak.py [--commands N] [--rate PER_S] [--connections K] [--build DIR]
Prints: commands answered, memory after warm-up and at the end (RSS and PSS
summed over the process tree), growth, and the delivery counts."""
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


def memory_mb(pid):
    """(RSS, PSS) summed over pid's process tree, in MB."""
    rss = pss = 0
    for p in kestrova.process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024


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

    @property
    def host_lines(self):
        with open(self.log_path, errors="replace") as f:
            return [line.rstrip("\n") for line in f if "Window host:" in line]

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

    def delivery_report(self):
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.time() + 30
        while time.time() < deadline:
            for line in self.host_lines:
                if "events emitted" in line:
                    return line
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--commands", type=int, default=1_000_000)
    parser.add_argument("--rate", type=float, default=500.0)
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sample-every", type=float, default=10.0, help="seconds")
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

        workers = [threading.Thread(target=send, args=(i,)) for i in range(args.connections)]
        for worker in workers:
            worker.start()
        while any(w.is_alive() for w in workers):
            with lock:
                done = answered[0] + sum(failed.values())
            samples.append((done, time.monotonic() - started, *memory_mb(program.proc.pid)))
            for worker in workers:
                worker.join(timeout=args.sample_every / len(workers))
        elapsed = time.monotonic() - started
        time.sleep(3)  # the page catches up
        samples.append((args.commands, time.monotonic() - started, *memory_mb(program.proc.pid)))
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
    print("samples (command, s, RSS MB, PSS MB):",
          "; ".join(f"{n} {t:.0f} {r:.0f} {p:.0f}" for n, t, r, p in samples))
    print(f"program still running at the end: {'yes' if exit_status is None else f'NO (exit {exit_status})'}")
    if report is None:
        print("no delivery report; window host lines:", host_lines[-10:])
        return
    print(report.split(" ", 2)[2])
    match = re.search(r"(\d+) events emitted, (\d+) superseded.*?(\d+) hung pages replaced; "
                      r"this page got (\{.*\})", report)
    emitted, superseded, replaced = (int(match.group(i)) for i in (1, 2, 3))
    page = json.loads(match.group(4))
    in_order = (page["outOfOrder"] == 0 and page["lastSeq"] == emitted and
                page["delivered"] + page["skipped"] == emitted and page["skipped"] == superseded)
    print(f"events: {emitted} emitted for {answered} commands answered; page got "
          f"{page['delivered']}, {page['skipped']} superseded, {page['outOfOrder']} out of order; "
          f"hung pages replaced {replaced}; every event delivered in order or superseded: "
          f"{'yes' if in_order and emitted == answered else 'NO'}")
    print(f"window host log lines: {[l.split(' ', 2)[2] for l in host_lines[:-1]] or 'none'}")


if __name__ == "__main__":
    main()
