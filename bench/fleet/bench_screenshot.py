#!/usr/bin/env python3
"""CPU that GET /screenshot costs a display, at 1368x768 and 1920x1080: the
real program under Xvfb on its payment screen, CPU time (user + system) of the
program and WebKit's processes read from /proc around a run of screenshots,
less what the same processes spend idle over the same time (measured in the
same run, just before). Also the wall's whole cost per display: one /metrics
and one small JPEG every 5 s.

Usage: python3 bench/fleet/bench_screenshot.py [build-dir] [shots]"""
import os
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
os.environ.setdefault("KESTROVA_PROGRAM", os.path.join(build, "kestrova-display"))
import kestrova  # noqa: E402

SHOTS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
TICK = os.sysconf("SC_CLK_TCK")
WALL_EVERY_S = 5
PAYMENT = {
    "message": "Silahkan Melakukan Pembayaran", "license_plate": "B1234XYZ",
    "time_in": "30 Oktober 2025 06:40:55", "time_out": "30 Oktober 2025 17:15:36",
    "price": "Rp 15.000", "fine": "Rp 5.000", "qris": "00020101021126570011ID.DANA.WWW0118936",
    "qris_message": "Scan QR untuk\\nPembayaran", "total_price": "Rp 20.000",
    "duration": "1 jam, 30 menit, 3 detik",
}


def cpu_by_process(pid):
    """User + system seconds so far: (the program itself, its whole tree)."""
    own = total = 0
    for p in kestrova.process_tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            spent = int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            continue
        total += spent
        if p == pid:
            own = spent
    return own / TICK, total / TICK


def cpu_seconds(pid):
    return cpu_by_process(pid)[1]


def fetch(display, path):
    with urllib.request.urlopen(display.url(path), timeout=30) as reply:
        return reply.read()


def measure(display, path, count):
    """(CPU ms per request above idle, of which in the program's own process,
    median ms per request, bytes)."""
    pid = display.proc.pid
    start, began = cpu_by_process(pid), time.monotonic()
    time.sleep(3)
    idle = [(now - then) / (time.monotonic() - began) for now, then in zip(cpu_by_process(pid), start)]
    start, began, took, size = cpu_by_process(pid), time.monotonic(), [], 0
    for _ in range(count):
        t = time.monotonic()
        size = len(fetch(display, path))
        took.append(time.monotonic() - t)
    elapsed = time.monotonic() - began
    own, total = [(now - then - rate * elapsed) / count * 1000
                  for now, then, rate in zip(cpu_by_process(pid), start, idle)]
    return total, own, statistics.median(took) * 1000, size


def run(screen):
    display = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n", screen=screen + "x24")
    try:
        display.wait_healthy()
        display.window()
        deadline = time.time() + 60
        while True:  # until the page is up
            try:
                fetch(display, "/screenshot?width=8")
                break
            except urllib.error.HTTPError:
                if time.time() > deadline:
                    raise RuntimeError("the page never came up:\n" + "\n".join(display.log()))
                time.sleep(0.2)
        display.request("POST", "/payment", PAYMENT)
        time.sleep(3)
        with urllib.request.urlopen(display.url("/screenshot"), timeout=30) as reply:
            size = subprocess.run(["identify", "-format", "%wx%h", "-"], input=reply.read(),
                                  capture_output=True).stdout.decode()
        if size != screen:
            raise RuntimeError(f"the page is {size}, not {screen}")
        rows = []
        for label, path in (("PNG, full size", "/screenshot"),
                            ("JPEG, full size", "/screenshot?format=jpeg"),
                            ("JPEG, 400 px wide (a wall tile)", "/screenshot?width=400&format=jpeg"),
                            ("/metrics", "/metrics")):
            rows.append((label, *measure(display, path, SHOTS)))
        return rows
    finally:
        display.close()


def main():
    print(f"{SHOTS} requests each, back to back; CPU of the program and WebKit's processes above idle")
    for screen in ("1368x768", "1920x1080"):
        rows = run(screen)
        print(f"\n{screen}")
        print(f"  {'request':34} {'CPU ms':>8} {'in program':>11} {'median ms':>10} {'bytes':>9}")
        for label, cpu_ms, own_ms, median_ms, size in rows:
            print(f"  {label:34} {cpu_ms:8.1f} {own_ms:11.1f} {median_ms:10.1f} {size:9d}")
        tile = rows[2][1] + rows[3][1]
        print(f"  a wall refreshing every {WALL_EVERY_S} s (one tile picture + /metrics): "
              f"{tile:.1f} ms per {WALL_EVERY_S} s = {tile / (WALL_EVERY_S * 1000) * 100:.2f} % of a core "
              f"(full-size PNG instead: {(rows[0][1] + rows[3][1]) / (WALL_EVERY_S * 10):.2f} %)")


if __name__ == "__main__":
    main()
