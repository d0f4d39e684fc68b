#!/usr/bin/env python3
"""/metrics of the real program under Xvfb: a scripted run of commands (good,
refused, unknown), then the scrape, read with the Prometheus text parser, must
count exactly what the script did."""
import os
import signal
import sys
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import SLOW, Display, wait_for, web_processes  # noqa: E402

EXPOSITION_TYPE = "text/plain; version=0.0.4; charset=utf-8"


class Scrape:
    """One /metrics reply, parsed: value(name, **labels)."""

    def __init__(self, display):
        with display_open(display, "/metrics") as reply:
            self.content_type = reply.headers["Content-Type"]
            self.text = reply.read().decode()
        self.samples = {}
        for family in text_string_to_metric_families(self.text):
            for sample in family.samples:
                key = (sample.name, tuple(sorted(sample.labels.items())))
                self.samples[key] = sample.value
        self.families = {f.name: f for f in text_string_to_metric_families(self.text)}

    def value(self, name, **labels):
        return self.samples.get((name, tuple(sorted(labels.items()))), 0)

    def labelled(self, name, label):
        return {dict(labels)[label]: v for (n, labels), v in self.samples.items() if n == name}


def display_open(display, path):
    import urllib.request
    return urllib.request.urlopen(display.url(path), timeout=30 * SLOW)


class Metrics(unittest.TestCase):
    def setUp(self):
        self.d = Display(config="host: 127.0.0.1\nport: {port}\n")
        self.addCleanup(self.d.xvfb.kill)
        self.addCleanup(self.d.close)
        self.d.wait_healthy()
        self.d.wait_log(r"Event emitted|Config loaded")

    def wait_delivered(self, expected, timeout=20):
        """The scrape once the page has been handed `expected` events."""
        last = {}

        def delivered():
            last["scrape"] = Scrape(self.d)
            return last["scrape"].value("kestrova_page_events_delivered_total") >= expected
        wait_for(delivered, timeout)
        scrape = last["scrape"]
        self.assertEqual(scrape.value("kestrova_page_events_delivered_total"), expected, scrape.text)
        return scrape

    def test_counts_what_a_scripted_run_did(self):
        before = Scrape(self.d)
        self.assertEqual(before.content_type, EXPOSITION_TYPE)
        self.assertEqual(before.value("kestrova_build_info", version=os.environ["KESTROVA_VERSION"]), 1)
        self.assertEqual(before.value("kestrova_screen", screen="home"), 1)

        script = [
            ("POST", "/standby", {}, 200),
            ("POST", "/wait", {"message": "Mohon Tunggu"}, 200),
            ("POST", "/payment", {}, 400),
            ("POST", "/gate_out", "not json", 400),
            ("POST", "/signaling", {}, 400),
            ("GET", "/Health/", None, 200),
            ("POST", "/health", None, 405),
            ("GET", "/no-such-page", None, 404),
            ("GET", "/another/unknown/path?x=1", None, 404),
            ("POST", "/wait", {"message": "Silakan Masuk"}, 200),
        ]
        for method, path, body, status in script:
            got, reply = self.d.request(method, path, body)
            self.assertEqual(got, status, (method, path, reply))
        changed_by = time.time()
        after = self.wait_delivered(before.value("kestrova_page_events_delivered_total") + 3)

        def delta(route, status):
            labels = {"route": route, "status": str(status)}
            return (after.value("kestrova_requests_total", **labels)
                    - before.value("kestrova_requests_total", **labels))

        expected = {
            ("/standby", 200): 1, ("/wait", 200): 2, ("/payment", 400): 1, ("/gate_out", 400): 1,
            ("/signaling", 400): 1, ("/health", 200): 1, ("/health", 405): 1, ("other", 404): 2,
        }
        for (route, status), count in expected.items():
            self.assertEqual(delta(route, status), count, (route, status, after.text))
        # The scrapes themselves: every one before `after` was counted.
        self.assertGreaterEqual(delta("/metrics", 200), 1)
        routes = {dict(labels)["route"] for (name, labels) in after.samples
                  if name == "kestrova_requests_total"}
        self.assertFalse({r for r in routes if "unknown" in r or "no-such" in r}, routes)

        self.assertEqual(after.labelled("kestrova_screen", "screen")["wait"], 1)
        self.assertEqual(sum(after.labelled("kestrova_screen", "screen").values()), 1)
        changed = after.value("kestrova_screen_changed_timestamp_seconds")
        self.assertTrue(changed_by - 10 < changed <= changed_by, (changed, changed_by))
        self.assertGreater(after.value("kestrova_uptime_seconds"), before.value("kestrova_uptime_seconds"))

        memory = after.labelled("kestrova_resident_memory_bytes", "process")
        self.assertGreater(memory.get("program", 0), 10 << 20, memory)
        self.assertGreater(memory.get("web", 0), 10 << 20, memory)
        self.assertEqual(after.value("kestrova_viewers"), 0)
        self.assertEqual(after.value("kestrova_viewers_total"), 0)
        for name in ("kestrova_requests", "kestrova_page_events_delivered", "kestrova_page_reloads"):
            self.assertEqual(after.families[name].type, "counter", name)

    def test_lamps_and_the_controllers_last_word(self):
        lamps = ["button_1", "button_2", "loop_1", "loop_2", "limit_top", "limit_bottom",
                 "payment_reader", "qr_reader", "printer", "network"]
        before = Scrape(self.d)
        # Nothing is known of the lamps or the controller before it speaks.
        for name in ("kestrova_indicator", "kestrova_last_indicator_timestamp_seconds",
                     "kestrova_last_command_timestamp_seconds"):
            self.assertFalse([k for k in before.samples if k[0] == name], name)
        self.assertAlmostEqual(before.value("kestrova_time_seconds"), time.time(), delta=5)

        sent = time.time()
        status, reply = self.d.request("POST", "/indicator", "loop_1=true&network=true&printer=1",
                                       content_type="application/x-www-form-urlencoded")
        self.assertEqual(status, 200, reply)
        lit = Scrape(self.d)
        self.assertEqual(lit.labelled("kestrova_indicator", "lamp"),
                         {lamp: (1 if lamp in ("loop_1", "network") else 0) for lamp in lamps})
        indicator_at = lit.value("kestrova_last_indicator_timestamp_seconds")
        self.assertTrue(sent - 1 < indicator_at <= time.time(), (sent, indicator_at))
        self.assertAlmostEqual(lit.value("kestrova_last_command_timestamp_seconds"), indicator_at, delta=1)

        # A screen command is the controller speaking too; a configuration
        # update and a refused command are not, and leave the lamps alone.
        spoke = time.time()
        self.assertEqual(self.d.request("POST", "/standby", {})[0], 200)
        spoken = time.time()
        self.assertEqual(self.d.request("POST", "/config", {"mode": "dark"})[0], 200)
        self.assertEqual(self.d.request("POST", "/payment", {})[0], 400)
        after = Scrape(self.d)
        self.assertEqual(after.value("kestrova_last_indicator_timestamp_seconds"), indicator_at)
        last_command = after.value("kestrova_last_command_timestamp_seconds")
        self.assertTrue(spoke <= last_command < spoken, (spoke, last_command, spoken))
        self.assertLessEqual(last_command, after.value("kestrova_time_seconds"))
        self.assertEqual(after.labelled("kestrova_indicator", "lamp"),
                         lit.labelled("kestrova_indicator", "lamp"))

        self.assertEqual(self.d.request("POST", "/indicator", "button_2=true",
                                        content_type="application/x-www-form-urlencoded")[0], 200)
        self.assertEqual(Scrape(self.d).labelled("kestrova_indicator", "lamp"),
                         {lamp: int(lamp == "button_2") for lamp in lamps})

    def reloads_in_log(self):
        """(lost, hung): reloads after a lost web process and after a hung page, as logged."""
        log = self.d.log()
        hung = sum("the page has not answered for" in line for line in log)
        ended = sum("Window host: the page's web process ended" in line for line in log)
        return ended - hung, hung

    def test_a_lost_web_process_is_counted_as_a_reload(self):
        self.d.request("POST", "/wait", {"message": "Mohon Tunggu"})
        before = self.wait_delivered(1)
        self.assertEqual(before.value("kestrova_page_reloads_total", reason="web_process_lost"), 0)
        self.assertNotIn(("kestrova_last_page_reload_timestamp_seconds", ()), before.samples)
        killed = time.time()
        for pid in web_processes(self.d.proc.pid):
            os.kill(pid, signal.SIGKILL)
        self.d.wait_log(r"Window host: the page's web process ended")
        # The new page gets the last screen again. On a loaded machine the new
        # page may also be slow enough to be replaced as hung: the counts must
        # match the log whatever happened.
        seen = {}

        def settled():
            seen["logged"] = self.reloads_in_log()
            seen["after"] = Scrape(self.d)
            # A hang logged whose web process has not ended yet shows as one
            # lost reload fewer: wait for its end too.
            return (seen["logged"] == self.reloads_in_log() and seen["logged"][0] >= 1
                    and seen["after"].value("kestrova_page_events_delivered_total") >= 2)
        self.assertTrue(wait_for(settled, 20), seen["after"].text)
        lost, hung = seen["logged"]
        after = seen["after"]
        self.assertEqual(after.value("kestrova_page_reloads_total", reason="web_process_lost"), lost)
        self.assertEqual(after.value("kestrova_page_reloads_total", reason="page_hung"), hung)
        reloaded = after.value("kestrova_last_page_reload_timestamp_seconds")
        self.assertTrue(killed - 1 < reloaded <= time.time(), (killed, reloaded))

if __name__ == "__main__":
    unittest.main()
