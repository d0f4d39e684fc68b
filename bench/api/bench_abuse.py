#!/usr/bin/env python3
"""The controller API under connection abuse and large bodies.

Against `bench_api serve` (the real server, routes and handlers with a
stand-in window host), each scenario on a fresh server, while a controller on
an address of its own (127.0.0.200) asks GET /health every 20 ms:

  idle+slowloris  4000 connections spread over 16 client addresses: 2000 that
                  never send, 2000 that stop inside their headers (slowloris)
  one-client      16,600 connections from one client address
  fd-limit        the server started with its descriptor limit lowered to
                  2048 (prlimit), attacked from 8 addresses of 256 each, more
                  than it can hold; then from 5 addresses, which fit
  gate_in         four clients each posting 45 MB gate_in commands (three
                  15 MB data-URL pictures), three rounds each, at once: the
                  controller's worst /health latency and the server's RSS
                  before, at its peak and 5 s after the load

Prints per scenario: connections held and refused, the controller's /health
answers (answered, failed, p50, worst), whether the server is still running.

Usage: bench/api/bench_abuse.py [build dir] [scenario ...]   (default: build, all)
"""
import base64
import http.client
import multiprocessing
import os
import resource
import select
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = sys.argv[1:]
BUILD = os.path.abspath(ARGS.pop(0) if ARGS and os.path.isdir(ARGS[0]) else os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "bench", "api", "bench_api")
CONTROLLER = "127.0.0.200"
PER_CLIENT_CAP = 256
PROBE_EVERY = 0.02


def start_api(descriptor_limit=None):
    def lower_limit():
        if descriptor_limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptor_limit, descriptor_limit))

    proc = subprocess.Popen([PROGRAM, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, preexec_fn=lower_limit)
    port = int(proc.stdout.readline())
    return proc, port


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class HealthProbe:
    """GET /health from the controller's own address every 20 ms, each on a
    new connection, as a controller that has just come up would ask."""

    def __init__(self, port):
        self.port = port
        self.latencies = []
        self.failures = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            started = time.monotonic()
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5,
                                              source_address=(CONTROLLER, 0))
            try:
                conn.request("GET", "/health")
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    raise OSError(f"status {reply.status}")
                self.latencies.append((time.monotonic() - started) * 1000)
            except (OSError, http.client.HTTPException):
                self.failures += 1
            finally:
                conn.close()
            time.sleep(PROBE_EVERY)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self

    def summary(self):
        if not self.latencies:
            return f"/health answered 0, failed {self.failures}"
        return (f"/health answered {len(self.latencies)}, failed {self.failures}, "
                f"p50 {statistics.median(self.latencies):.1f} ms, "
                f"worst {max(self.latencies):.1f} ms")


def open_connections(port, addresses, per_address, first_bytes=None):
    """Opens per_address connections from each address; those whose first
    bytes are given send them (by position: i -> first_bytes(i))."""
    held = []
    for a, address in enumerate(addresses):
        for i in range(per_address):
            s = socket.socket()
            s.setblocking(True)
            s.settimeout(5)
            try:
                s.bind((address, 0))
                s.connect(("127.0.0.1", port))
                data = first_bytes(a * per_address + i) if first_bytes else None
                if data:
                    s.sendall(data)
            except OSError:
                s.close()
                continue
            held.append(s)
    return held


def still_open(sockets, settle=2.0):
    """How many of the sockets the server has not closed after `settle` s."""
    time.sleep(settle)
    open_count = 0
    for s in sockets:
        ready = select.poll()
        ready.register(s, select.POLLIN)
        if not ready.poll(0):
            open_count += 1
            continue
        try:
            if s.recv(1, socket.MSG_PEEK):
                open_count += 1
        except OSError:
            pass
    return open_count


def close_all(sockets):
    for s in sockets:
        s.close()


def slowloris(i):
    if i % 2 == 0:
        return None  # idle: never sends
    return b"POST /indicator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty"


def addresses(count, first=10):
    return [f"127.0.0.{first + n}" for n in range(count)]


def scenario_idle_slowloris():
    api, port = start_api()
    try:
        probe = HealthProbe(port)
        held = open_connections(port, addresses(16), 250, slowloris)
        kept = still_open(held)
        time.sleep(5)
        probe.stop()
        print(f"idle+slowloris: 4000 opened from 16 addresses, {kept} not closed by the server (held, or waiting in its listen backlog); "
              f"{probe.summary()}; server running: {api.poll() is None}")
        close_all(held)
    finally:
        api.stdin.close()
        api.wait(timeout=30)


def scenario_one_client():
    api, port = start_api()
    try:
        probe = HealthProbe(port)
        started = time.monotonic()
        held = open_connections(port, ["127.0.0.2"], 16600)
        opened = time.monotonic() - started
        kept = still_open(held)
        time.sleep(5)
        probe.stop()
        print(f"one-client: {len(held)} of 16600 connects from 127.0.0.2 succeeded in "
              f"{opened:.1f} s, {kept} not closed by the server (cap {PER_CLIENT_CAP}), the rest closed "
              f"at once; {probe.summary()}; server running: {api.poll() is None}")
        close_all(held)
    finally:
        api.stdin.close()
        api.wait(timeout=30)


def scenario_fd_limit():
    limit = 2048
    api, port = start_api(descriptor_limit=limit)
    try:
        for clients in (8, 5):
            probe = HealthProbe(port)
            held = open_connections(port, addresses(clients), PER_CLIENT_CAP)
            kept = still_open(held)
            time.sleep(5)
            probe.stop()
            print(f"fd-limit {limit}: {clients} addresses x {PER_CLIENT_CAP} = "
                  f"{clients * PER_CLIENT_CAP} opened, {kept} not closed by the server (held, or waiting in its listen backlog); "
                  f"{probe.summary()}; server running: {api.poll() is None}")
            close_all(held)
            time.sleep(2)
        after = HealthProbe(port)
        time.sleep(2)
        print(f"fd-limit {limit}: after the attackers left: {after.stop().summary()}")
    finally:
        api.stdin.close()
        api.wait(timeout=30)


def gate_in_body(megabytes_per_picture=15):
    picture = "data:image/jpeg;base64," + base64.b64encode(
        os.urandom(megabytes_per_picture * 1000 * 1000 * 3 // 4)).decode()
    return ('{"message":"Selamat Datang","license_plate":"B1234XYZ","time_in":"t",'
            f'"image_1":"{picture}","image_2":"{picture}","image_3":"{picture}"}}').encode()


def post_gate_in(port, address, body, rounds, statuses):
    for _ in range(rounds):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                          source_address=(address, 0))
        try:
            conn.request("POST", "/gate_in", body, {"Content-Type": "application/json"})
            reply = conn.getresponse()
            reply.read()
            statuses.append(reply.status)
        except (OSError, http.client.HTTPException) as error:
            statuses.append(str(error))
        finally:
            conn.close()


def post_gate_in_reporting(port, address, body, rounds, results):
    statuses = []
    post_gate_in(port, address, body, rounds, statuses)
    results.put(statuses)


def sample_peak(pid, stop, peak):
    while not stop.is_set():
        peak[0] = max(peak[0], rss_mb(pid))
        time.sleep(0.05)


def scenario_gate_in():
    body = gate_in_body()
    api, port = start_api()
    try:
        time.sleep(1)
        start = rss_mb(api.pid)
        stop, peak = threading.Event(), [start]
        sampler = threading.Thread(target=sample_peak, args=(api.pid, stop, peak), daemon=True)
        sampler.start()
        probe = HealthProbe(port)
        # The senders are processes of their own, so that the probe's thread
        # never waits for the interpreter lock behind them.
        results = multiprocessing.Queue()
        senders = [multiprocessing.Process(target=post_gate_in_reporting,
                                           args=(port, f"127.0.0.{20 + n}", body, 3, results))
                   for n in range(4)]
        started = time.monotonic()
        for p in senders:
            p.start()
        statuses = []
        for _ in senders:
            statuses.extend(results.get())
        for p in senders:
            p.join()
        took = time.monotonic() - started
        probe.stop()
        time.sleep(5)
        stop.set()
        sampler.join()
        end = rss_mb(api.pid)
        counts = {s: statuses.count(s) for s in set(statuses)}
        print(f"gate_in: 4 clients x 3 rounds of {len(body) / 1e6:.1f} MB in {took:.1f} s, "
              f"replies {counts}; {probe.summary()}; p99 "
              f"{sorted(probe.latencies)[int(0.99 * (len(probe.latencies) - 1))]:.1f} ms")
        print(f"gate_in: server RSS {start:.0f} MB at start, {peak[0]:.0f} MB peak, {end:.0f} MB "
              f"5 s after the load ({(end - start) / start * 100:+.1f} %); "
              f"server running: {api.poll() is None}")
    finally:
        api.stdin.close()
        api.wait(timeout=30)


SCENARIOS = {
    "idle+slowloris": scenario_idle_slowloris,
    "one-client": scenario_one_client,
    "fd-limit": scenario_fd_limit,
    "gate_in": scenario_gate_in,
}


def main():
    if not os.path.exists(PROGRAM):
        sys.exit(f"{PROGRAM} is missing: build it with cmake --build {BUILD} --target bench_api")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < 17000:
        sys.exit(f"the descriptor limit ({hard}) is too low for 16,600 connections")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start")
    for name in ARGS or SCENARIOS:
        SCENARIOS[name]()


if __name__ == "__main__":
    main()
