#!/usr/bin/env python3
"""GET /screenshot of the real program under Xvfb: the picture is the one the
X server shows (the payment screen's QR code reads back), scaled and encoded
as asked, refused with a reason for a bad query, and a JSON 503 while the
page does not answer, without holding up the rest of the API."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from kestrova import Display, wait_for, web_processes  # noqa: E402

QRIS = "00020101021126570011ID.DANA.WWW011893600915300000000102"
PAYMENT = {
    "message": "Silahkan Melakukan Pembayaran", "license_plate": "B1234XYZ",
    "time_in": "30 Oktober 2025 06:40:55", "time_out": "30 Oktober 2025 17:15:36",
    "price": "Rp 15.000", "fine": "Rp 5.000", "qris": QRIS, "qris_message": "Scan QR",
    "total_price": "Rp 20.000", "duration": "1 jam",
}
# Pixels that may differ between two pictures of the same settled screen.
SAME = 1368 * 768 * 0.005


def get(display, path, headers=None):
    """(status, headers, body bytes) of a GET."""
    request = urllib.request.Request(display.url(path), headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def process_state(pid):
    """The kernel's one-letter state of pid ("T" stopped, "Z" ended), "" once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def image_info(data):
    """(format, width, height) as ImageMagick reads the file."""
    run = subprocess.run(["identify", "-format", "%m %w %h", "-"], input=data,
                         capture_output=True, check=True)
    kind, width, height = run.stdout.decode().split()
    return kind, int(width), int(height)


def read_qr(path):
    run = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True)
    return run.stdout.decode().rstrip("\n")


def pixels_differing(a, b):
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, "null:"],
                         capture_output=True, text=True)
    return float(run.stderr.split()[0])


class Screenshot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Display(config="host: 127.0.0.1\nport: {port}\n")
        cls.d.wait_healthy()
        cls.d.window()
        cls.d.wait_page()
        status, reply = cls.d.request("POST", "/payment", PAYMENT)
        assert status == 200, reply
        cls.dir = tempfile.mkdtemp(prefix="kestrova-screenshot-")

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        subprocess.run(["rm", "-rf", cls.dir])

    def settled_screenshot(self):
        """The page's picture once the payment screen has faded in: two in a
        row nearly the same (a fade changes every pixel), and its QR code reads."""
        path, before = os.path.join(self.dir, "page.png"), None
        for _ in range(60):
            status, headers, body = get(self.d, "/screenshot")
            if status == 200:
                with open(path, "wb") as f:
                    f.write(body)
                if before and pixels_differing(path, before) < SAME and read_qr(path) == QRIS:
                    return path, headers
                before = os.path.join(self.dir, "before.png")
                os.replace(path, before)
            time.sleep(0.3)
        self.fail("the screenshot never settled on the payment screen")

    def test_the_picture_is_what_the_screen_shows(self):
        path, headers = self.settled_screenshot()
        self.assertEqual(headers["Content-Type"], "image/png")
        with open(path, "rb") as picture:
            self.assertEqual(image_info(picture.read()), ("PNG", 1368, 768))
        screen = os.path.join(self.dir, "screen.png")
        self.d.screenshot(screen)
        # The web view paints what the X server shows, bar what changes
        # between the two reads (the Backend lamp, the QR code's animation).
        self.assertLess(pixels_differing(path, screen), SAME)

    def test_scaled_and_encoded_as_asked(self):
        cases = [
            ("?width=684", ("PNG", 684, 384)),
            ("?width=300&format=jpeg", ("JPEG", 300, 168)),
            ("?format=jpeg", ("JPEG", 1368, 768)),
            ("?width=5000", ("PNG", 1368, 768)),  # never scaled up
            ("?format=png&width=1", ("PNG", 1, 1)),
        ]
        for query, expected in cases:
            with self.subTest(query=query):
                status, headers, body = get(self.d, "/screenshot" + query)
                self.assertEqual(status, 200, body[:200])
                self.assertEqual(image_info(body), expected)
                self.assertEqual(headers["Content-Type"], "image/" + expected[0].lower())
                self.assertEqual(headers["Cache-Control"], "no-store")

    def test_a_bad_query_is_refused_with_its_reason(self):
        cases = [
            ("?format=gif", "format must be png or jpeg"),
            ("?format=", "format must be png or jpeg"),
            ("?width=0", "width must be a whole number of pixels, at least 1"),
            ("?width=-3", "width must be a whole number of pixels, at least 1"),
            ("?width=12px", "width must be a whole number of pixels, at least 1"),
            ("?width=99999999999", "width must be a whole number of pixels, at least 1"),
        ]
        for query, error in cases:
            with self.subTest(query=query):
                status, headers, body = get(self.d, "/screenshot" + query)
                self.assertEqual((status, json.loads(body)), (400, {"error": error}))

    def test_any_origin_may_read_it(self):
        status, headers, _ = get(self.d, "/screenshot?width=100", {"Origin": "http://10.9.9.9:6000"})
        self.assertEqual((status, headers["Access-Control-Allow-Origin"]), (200, "*"))


class PageNotUp(unittest.TestCase):
    def setUp(self):
        self.d = Display(config="host: 127.0.0.1\nport: {port}\n")
        self.addCleanup(self.d.close)
        self.d.wait_healthy()
        self.d.window()

    def test_a_page_that_stops_answering_gets_a_json_503_and_the_api_goes_on(self):
        self.d.wait_page()
        web = web_processes(self.d.proc.pid)
        self.assertTrue(web)
        for pid in web:
            os.kill(pid, signal.SIGSTOP)

        def stopped():
            return [process_state(pid) for pid in web] == ["T"] * len(web)
        try:
            self.assertTrue(wait_for(stopped), "the web process did not stop")
            # The rest of the API answers as ever: each reply comes while the
            # page is still stopped, where an API that waited on the page would
            # answer only once the page was replaced as hung.
            self.assertEqual(self.d.request("GET", "/health")[0], 200)
            self.assertTrue(stopped(), "/health answered only once the page was replaced")
            self.assertEqual(self.d.request("POST", "/standby", {})[0], 200)
            self.assertTrue(stopped(), "/standby answered only once the page was replaced")
            # Its last frame may still be given for a moment; then no more.
            shot = {}

            def refused():
                shot["reply"] = get(self.d, "/screenshot")
                return shot["reply"][0] != 200
            wait_for(refused, 15)
            status, headers, body = shot["reply"]
        finally:
            for pid in web:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        self.assertEqual(status, 503, body)
        self.assertEqual(headers["Retry-After"], "1")
        self.assertRegex(json.loads(body)["error"],
                         r"^no screenshot: the page (has not answered for \d+ ms|is not up)$")
        # The page comes back (replaced as hung) and pictures come again.
        self.d.wait_page()

if __name__ == "__main__":
    unittest.main()
