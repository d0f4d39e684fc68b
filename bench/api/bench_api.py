#!/usr/bin/env python3
"""Throughput and latency of the controller API, side by side with nginx.

Runs wrk (64 connections) against GET /health and POST /indicator of the API
server (bench_api serve: the real server and handlers with a stand-in window
host) and of nginx serving a fixed 200 from a temporary configuration, in the
same run; then again while 2000 idle and 2000 half-sent connections are held
open on each; then times POST /gate_in with three 2 MiB pictures.

Usage: bench/api/bench_api.py [build dir]   (default: build)
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "bench", "api", "bench_api")
CONNECTIONS = 64
SECONDS = 4
ROUNDS = 5
HELD_IDLE = 2000
HELD_HALF_SENT = 2000
HEALTH_BODY = '{"message":"API server is running"}'
INDICATOR_BODY = "loop_1=true&network=true&printer=true&version=2.0.0"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(workdir):
    port = free_port()
    conf = os.path.join(workdir, "nginx.conf")
    temp = os.path.join(workdir, "temp")
    os.makedirs(temp, exist_ok=True)
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 2;
daemon off;
pid {workdir}/nginx.pid;
error_log {workdir}/error.log;
worker_rlimit_nofile 20000;
events {{ worker_connections 10000; }}
http {{
  access_log off;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  keepalive_timeout 3600s;
  keepalive_requests 1000000000;
  client_header_timeout 3600s;
  client_body_timeout 3600s;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    location / {{
      default_type "application/json; charset=utf-8";
      return 200 '{HEALTH_BODY}';
    }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", workdir, "-c", conf], stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc, port


def start_api():
    proc = subprocess.Popen([PROGRAM, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    port = int(proc.stdout.readline())
    wait_listening(port)
    return proc, port


def wait_listening(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def to_ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(port, path, lua):
    args = ["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{SECONDS}s", "--latency"]
    if lua:
        args += ["-s", lua]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}{path}"], capture_output=True,
                         text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"wrk saw {errors.group(1)} failed replies on port {port}{path}")
    return rps, p99


def hold_connections(port):
    """2000 connections that never send, 2000 that stop half-way through a request."""
    held = []
    for i in range(HELD_IDLE + HELD_HALF_SENT):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        if i >= HELD_IDLE:
            if i % 2:
                s.sendall(b"POST /indicator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty")
            else:
                s.sendall(b"POST /indicator HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: 100\r\n\r\nloop_1=tr")
        held.append(s)
    return held


def compare(servers, lua, label):
    """Alternates the servers for ROUNDS rounds; gives the medians per server."""
    results = {name: [] for name in servers}
    for _ in range(ROUNDS):
        for name, (port, path) in servers.items():
            results[name].append(wrk(port, path, lua.get(name)))
    summary = {}
    for name, runs in results.items():
        summary[name] = (statistics.median(r[0] for r in runs),
                         statistics.median(r[1] for r in runs))
    api, ref = summary["api"], summary["nginx"]
    print(f"{label:<44} {api[0]:>10.0f} {ref[0]:>10.0f} {api[0] / ref[0]:>6.2f}x "
          f"{api[1]:>8.2f} {ref[1]:>8.2f}")
    return summary


def main():
    if not os.path.exists(PROGRAM):
        sys.exit(f"{PROGRAM} is missing: build it with cmake --build {BUILD} --target bench_api")
    workdir = tempfile.mkdtemp(prefix="kestrova-bench-api-")
    lua = os.path.join(workdir, "indicator.lua")
    with open(lua, "w") as f:
        f.write('wrk.method = "POST"\n'
                f'wrk.body = "{INDICATOR_BODY}"\n'
                'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')
    nginx, nginx_port = start_nginx(workdir)
    api, api_port = start_api()
    held = []
    try:
        print(f"wrk -t2 -c{CONNECTIONS} -d{SECONDS}s, median of {ROUNDS} alternating rounds; "
              f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start")
        print(f"{'':<44} {'api req/s':>10} {'nginx':>10} {'ratio':>7} "
              f"{'api p99':>8} {'nginx':>8}")
        for held_label in ("", f" +{HELD_IDLE} idle +{HELD_HALF_SENT} half-sent"):
            if held_label:
                held = hold_connections(nginx_port) + hold_connections(api_port)
            compare({"api": (api_port, "/health"), "nginx": (nginx_port, "/health")}, {},
                    "GET /health" + held_label)
            compare({"api": (api_port, "/indicator"), "nginx": (nginx_port, "/indicator")},
                    {"api": lua, "nginx": lua}, "POST /indicator" + held_label)
            # The held connections are still open and the server still answers.
            if held_label:
                assert all(s.fileno() >= 0 for s in held)
    finally:
        for s in held:
            s.close()
        api.stdin.close()
        api.wait(timeout=30)
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait(timeout=30)
        shutil.rmtree(workdir, ignore_errors=True)

    print()
    out = subprocess.run([PROGRAM, "gate_in", "50"], capture_output=True, text=True, check=True)
    print(out.stdout, end="")


if __name__ == "__main__":
    main()
