#!/usr/bin/env python3
"""The Grafana dashboard of deploy/monitoring is laid out on its grid with
queries on the chosen Prometheus; a real Prometheus (Debian's) with the rules
of deploy/monitoring scrapes two real displays on 127.0.0.2 and 127.0.0.3:
both answer, every query of the dashboard and of the rules runs and names only
metrics the program really exposes, and when one display is stopped its `up`
drops to 0 and "KestrovaDisplayDown" goes pending for that display alone."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from kestrova import SLOW, Display, free_port  # noqa: E402

MONITORING = os.path.join(ROOT, "deploy", "monitoring")
RULES = os.path.join(MONITORING, "kestrova-display-rules.yml")
DASHBOARD = os.path.join(MONITORING, "kestrova-display-dashboard.json")
PROMETHEUS = os.environ.get("PROMETHEUS", "/usr/bin/prometheus")
JOB = "kestrova-display"
INDICATOR = "loop_1=true&loop_2=false&limit_top=true&limit_bottom=false&payment_reader=true" \
            "&qr_reader=true&printer=true&network=true&button_1=false&button_2=false&version=2.0.0"

PROMQL_WORDS = {"by", "without", "on", "ignoring", "group_left", "group_right", "and", "or",
                "unless", "offset", "bool", "inf", "nan"}


def metric_names(expr):
    """The metric names a PromQL expression reads (functions, keywords,
    label names, strings and durations left out)."""
    expr = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)
    expr = re.sub(r"\{[^}]*\}", "", expr)
    expr = re.sub(r"\[[^\]]*\]", "", expr)
    expr = re.sub(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", "", expr)
    names = set()
    for m in re.finditer(r"(?<![\w.$])([a-zA-Z_:][\w:]*)\b(\s*\()?", expr):
        if m.group(2) or m.group(1).lower() in PROMQL_WORDS:
            continue
        names.add(m.group(1))
    return names


def dashboard_queries(dashboard):
    """(where, expr) for every query of the dashboard: panels' targets,
    annotations and the template variables' label_values() selectors."""
    found = []
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            found.append((panel["title"], target["expr"]))
    for annotation in dashboard["annotations"]["list"]:
        found.append((annotation["name"], annotation["expr"]))
    for variable in dashboard["templating"]["list"]:
        if variable["type"] == "query":
            selector = re.fullmatch(r"label_values\((.*), *\w+\)", variable["query"]["query"]).group(1)
            found.append(("$" + variable["name"], selector))
    return found


def rule_queries():
    """(name, expr) for every rule of the rules file."""
    with open(RULES) as f:
        groups = yaml.safe_load(f)["groups"]
    return [(r.get("alert") or r["record"], r["expr"]) for g in groups for r in g["rules"]]


class Prometheus:
    """Debian's Prometheus on a free port of its own, with its own data
    folder, scraping the given targets every 3 seconds and evaluating the
    rules every second."""

    # A display answers /metrics in a few milliseconds, also on a busy
    # machine, but a scrape that takes longer than its timeout counts as the
    # display down. Prometheus allows no longer timeout than the interval, so
    # the interval is what buys the margin.
    SCRAPE = "3s"

    def __init__(self, targets):
        self.dir = tempfile.mkdtemp(prefix="kestrova-prometheus-")
        self.port = free_port()
        config = {
            "global": {"scrape_interval": self.SCRAPE, "scrape_timeout": self.SCRAPE,
                       "evaluation_interval": "1s"},
            "rule_files": [RULES],
            "scrape_configs": [{"job_name": JOB, "static_configs": [{"targets": targets}]}],
        }
        path = os.path.join(self.dir, "prometheus.yml")
        with open(path, "w") as f:
            json.dump(config, f)  # JSON is YAML
        self.log = open(os.path.join(self.dir, "prometheus.log"), "w+")
        self.proc = subprocess.Popen(
            [PROMETHEUS, f"--config.file={path}", f"--storage.tsdb.path={self.dir}/data",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)

    def api(self, path, **params):
        url = f"http://127.0.0.1:{self.port}/api/v1/{path}"
        if params:
            url += "?" + urllib.parse.urlencode(params)
        try:
            with urllib.request.urlopen(url, timeout=10) as reply:
                return json.load(reply)
        except urllib.error.HTTPError as e:
            return json.load(e)

    def query(self, expr):
        return self.api("query", query=expr)

    def wait_for(self, what, check, timeout=60, show=None):
        """check()'s result once it is true, checked every 0.25 s for up to
        `timeout` seconds (stretched by KESTROVA_SLOW). On failure, what
        show() returns then is part of the message."""
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                result = check()
                if result:
                    return result
            except (OSError, ValueError):
                pass
            time.sleep(0.25)
        seen = ""
        if show:
            try:
                seen = f" (last seen: {show()!r})"
            except (OSError, ValueError) as e:
                seen = f" ({e})"
        self.log.seek(0)
        raise AssertionError(f"Prometheus never saw {what}{seen}:\n{self.log.read()[-3000:]}")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def values_by_instance(reply):
    assert reply["status"] == "success", reply
    return {r["metric"].get("instance"): float(r["value"][1]) for r in reply["data"]["result"]}


def load_dashboard():
    with open(DASHBOARD) as f:
        return json.load(f)


class Dashboard(unittest.TestCase):
    def test_panels_are_laid_out_and_each_has_queries_on_the_chosen_prometheus(self):
        panels = load_dashboard()["panels"]
        self.assertEqual(len({p["id"] for p in panels}), len(panels))
        taken = set()
        for panel in panels:
            with self.subTest(panel=panel["title"]):
                grid = panel["gridPos"]
                self.assertLessEqual(grid["x"] + grid["w"], 24)
                cells = {(x, y) for x in range(grid["x"], grid["x"] + grid["w"])
                         for y in range(grid["y"], grid["y"] + grid["h"])}
                self.assertFalse(cells & taken, "overlaps another panel")
                taken |= cells
                if panel["type"] == "row":
                    continue
                self.assertTrue(panel["targets"])
                for target in [panel] + panel["targets"]:
                    self.assertEqual(target["datasource"], {"type": "prometheus", "uid": "${datasource}"})
                self.assertTrue(all(t["expr"] for t in panel["targets"]))


class Fleet(unittest.TestCase):
    def setUp(self):
        self.gates = []
        for host in ("127.0.0.2", "127.0.0.3"):
            gate = Display(config=f"host: {host}\nport: {{port}}\n", host=host)
            self.addCleanup(gate.close)
            self.gates.append(gate)
        for gate in self.gates:
            gate.wait_healthy()
            # A command and the lamps, so that the controller's figures exist.
            self.assertEqual(gate.request("POST", "/standby", {})[0], 200)
            self.assertEqual(gate.request("POST", "/indicator", INDICATOR,
                                          "application/x-www-form-urlencoded")[0], 200)
        self.instances = [f"{g.host}:{g.port}" for g in self.gates]
        self.prometheus = Prometheus(self.instances)
        self.addCleanup(self.prometheus.close)

    def exposed_names(self):
        """Every metric family a display's /metrics names, samples or not."""
        with urllib.request.urlopen(self.gates[0].url("/metrics"), timeout=10) as reply:
            text = reply.read().decode()
        return set(re.findall(r"^# TYPE (\S+) ", text, re.M))

    def test_dashboard_and_rules_read_real_metrics_and_a_stopped_display_goes_down(self):
        prom = self.prometheus
        up = f'up{{job="{JOB}"}}'
        prom.wait_for("both displays answering",
                      lambda: values_by_instance(prom.query(up)) == dict.fromkeys(self.instances, 1.0))
        prom.wait_for("the rules loaded",
                      lambda: prom.api("rules")["data"]["groups"])

        dashboard = load_dashboard()
        recorded = {name for name, _ in rule_queries() if ":" in name}
        known = self.exposed_names() | recorded | {"up", "ALERTS"}
        queries = dashboard_queries(dashboard) + rule_queries()
        self.assertEqual({name for name, _ in rule_queries() if ":" not in name},
                         {"KestrovaDisplayDown", "KestrovaControllerSilent", "KestrovaPageReloaded",
                          "KestrovaCaptureFailing", "KestrovaMemoryGrowing"})
        # Once a scrape or two are in, every query runs as Grafana would send
        # it, with the variables filled in.
        prom.wait_for("two scrapes", lambda: prom.query(f"count_over_time({up}[1m]) >= 2")["data"]["result"])
        for where, expr in queries:
            with self.subTest(query=where):
                self.assertLessEqual(metric_names(expr), known, expr)
                filled = expr.replace("$job", JOB).replace("$instance", self.instances[0]) \
                             .replace("$__rate_interval", "15s")
                reply = prom.query(filled)
                self.assertEqual(reply["status"], "success", f"{filled}: {reply}")
        # The gate's own figures are there for the gate panels (as of its
        # latest scrape: one that failed would leave none).
        one = f'job="{JOB}",instance="{self.instances[0]}"'
        prom.wait_for("the first display on its standby screen with its ten lamps",
                      lambda: values_by_instance(prom.query(f'kestrova_screen{{{one},screen="standby"}}'))
                      == {self.instances[0]: 1.0}
                      and len(prom.query(f"kestrova_indicator{{{one}}}")["data"]["result"]) == 10)

        self.gates[1].close()
        stopped = self.instances[1]
        prom.wait_for("the stopped display's up at 0",
                      lambda: values_by_instance(prom.query(up)) == {self.instances[0]: 1.0, stopped: 0.0})

        # Pending for the stopped display alone, and counted on the dashboard:
        # the whole of it in one wait, so that neither an evaluation before
        # the alert nor a passing failed scrape of the other display decides.
        gates_down = next(e for w, e in dashboard_queries(dashboard) if w == "Gates down")
        expected = [(stopped, "pending", "critical")]

        def down():
            alerts = prom.api("alerts")["data"]["alerts"]
            return ([(a["labels"]["instance"], a["state"], a["labels"]["severity"])
                     for a in alerts if a["labels"]["alertname"] == "KestrovaDisplayDown"],
                    values_by_instance(prom.query(gates_down.replace("$job", JOB))))
        prom.wait_for("KestrovaDisplayDown pending for the stopped display alone",
                      lambda: down() == (expected, {None: 1.0}), show=down)


if __name__ == "__main__":
    unittest.main(verbosity=2)
