"""The real program under Xvfb, driven over its HTTP API: a screenshot of every
screen in the light and the dark theme, and QR codes read back from the screen
with zbarimg. Screenshots land in $KESTROVA_SCREENS_DIR (the build tree under
CTest); with KESTROVA_SAVE_SCREENS=1 they are also copied to docs/screens/,
scaled to 800 px wide with a 256-colour palette, for the README."""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import kestrova  # noqa: E402

OUT = os.environ.get("KESTROVA_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "kestrova-screens")
DOCS = os.path.join(ROOT, "docs", "screens")
# A screen change has happened once this many pixels differ from the screen
# shown before: far more than a clock's digits, far fewer than a new QR code.
CHANGED = 3000
NOT_IN_DOCS = {"payment-qr-short"}  # the same as payment-light
START = "start"  # the screen each test begins from, shown by no test
# Parts of the screen that stand still once the fade is over: the logo of the
# screen header, or the logo and date of the standby screen.
HEADER_LOGO = "100x50+62+22"
STANDBY_LOGO = "300x200+534+120"
INDICATOR = "loop_1=true&loop_2=false&limit_top=true&limit_bottom=false&payment_reader=true" \
            "&qr_reader=true&printer=true&network=true&button_1=false&button_2=false&version=2.0.0"
ALERT_ICON = "data:image/svg+xml;base64," + base64.b64encode(
    b'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">'
    b'<path d="M50 6 96 90H4z" fill="#ef4444" stroke="#ef4444" stroke-width="6" stroke-linejoin="round"/>'
    b'<rect x="45" y="32" width="10" height="34" rx="4" fill="#fff"/><circle cx="50" cy="77" r="6" fill="#fff"/>'
    b'</svg>').decode()

SHORT_QRIS = "00020101021126610016ID.CO.QRIS.WWW0215ID1020000000000303UMI6304ABCD"
LONG_QRIS = (
    "00020101021126680016ID.CO.QRIS.WWW011893600914301234567802150000000000000000303UMI"
    "51440014ID.CO.QRIS.WWW0215ID10200000000000303UMI5204549953033605405200005802ID"
    "5920KESTROVA PARKING LOT6007JAKARTA61051234062450114INV-2025103006400520KESTROVA-GATE-EXIT-01"
    + "0708" + "A1B2C3D4" * 12 + "6304E1F0"
)


def picture(colour_a, colour_b, size):
    """A PNG gradient as a data URL."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        subprocess.run(["convert", "-size", size, f"gradient:{colour_a}-{colour_b}", f.name], check=True)
        return "data:image/png;base64," + base64.b64encode(f.read()).decode()


def mean_brightness(path, geometry):
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray",
                          "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout)


def redness(path, geometry):
    """Mean of red minus green over a part of the screen."""
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-format",
                          "%[fx:mean.r-mean.g]", "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout)


def pixels_differing(a, b):
    """How many pixels of two screenshots differ by more than a faint shade."""
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, "null:"],
                         capture_output=True, text=True)
    return float(run.stderr.split()[0])


def read_qr(path):
    """Every QR text zbarimg finds on the screenshot, magnified so that the
    smallest modules of a long payload still read reliably."""
    with tempfile.NamedTemporaryFile(suffix=".png") as big:
        subprocess.run(["convert", path, "-filter", "point", "-resize", "300%", big.name], check=True)
        run = subprocess.run(["zbarimg", "--raw", "-q", big.name], capture_output=True)
    return run.stdout.decode("utf-8").rstrip("\n")


class ScreenTest(unittest.TestCase):
    """The program under Xvfb with its page up, and settled screenshots of it."""
    display = None

    @classmethod
    def start_display(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.display = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n")
        cls.addClassCleanup(cls.display.close)
        cls.display.wait_healthy()
        cls.display.window()
        cls.display.wait_page()

    def post(self, path, body):
        status, reply = self.display.request("POST", path, body)
        self.assertEqual(status, 200, reply)

    def screenshot_now(self):
        """What the screen shows before a test changes it."""
        path = os.path.join(OUT, ".before.png")
        self.display.screenshot(path)
        return path

    def shot(self, name, steady=HEADER_LOGO, changed_from=None):
        """A screenshot once the screen has settled: it differs from
        `changed_from` (a screenshot taken before the change was asked for),
        and the `steady` part of it (which fades with the screen) reads the
        same in two shots in a row."""
        # The "Backend" lamp stays green while the controller reports.
        status, reply = self.display.request("POST", "/indicator", INDICATOR,
                                             content_type="application/x-www-form-urlencoded")
        self.assertEqual(status, 200, reply)
        path = os.path.join(OUT, f"{name}.png")
        last = {}

        def settled():
            self.display.screenshot(path)
            now = mean_brightness(path, steady)
            changed = changed_from is None or pixels_differing(path, changed_from) > CHANGED
            before, last["brightness"] = last.get("brightness"), now
            return changed and before is not None and abs(now - before) < 1e-4
        if not kestrova.wait_for(settled, timeout=60, every=0.3):
            self.fail(f"{name}: the screen did not change and settle")
        if os.environ.get("KESTROVA_SAVE_SCREENS") == "1" and name not in NOT_IN_DOCS | {START}:
            os.makedirs(DOCS, exist_ok=True)
            subprocess.run(["convert", path, "-resize", "800x", "-colors", "256", "-strip",
                            "PNG8:" + os.path.join(DOCS, f"{name}.png")], check=True)
        return path


class HomeScreen(ScreenTest):
    """A program of its own: no screen event may have reached it."""

    @classmethod
    def setUpClass(cls):
        cls.start_display()

    def test_home_is_light(self):
        path = self.shot("home-light", steady="400x300+0+0")
        self.assertGreater(mean_brightness(path, "400x300+0+0"), 0.8)
        self.assertLess(mean_brightness(path, "1368x40+0+728"), 0.05)  # status strip


class Screens(ScreenTest):
    """Each test sets the theme and the banner it needs, and waits for each
    screen to differ from the one shown before it."""

    @classmethod
    def setUpClass(cls):
        cls.start_display()
        cls.cameras = [picture(a, b, "640x360") for a, b in
                       (("#0ea5e9", "#1e3a8a"), ("#f59e0b", "#7c2d12"), ("#22c55e", "#14532d"))]
        cls.ads = [picture("#f97316", "#fde68a", "1237x103"), picture("#6366f1", "#a5f3fc", "1237x103")]

    def setUp(self):
        self.show(START, "/alert", {"message": "Pengujian"})

    def show(self, name, path, body, steady=HEADER_LOGO):
        """Posts `body` to `path` and gives the settled screenshot of the
        screen it shows, saved as `name`."""
        shown = self.screenshot_now()
        self.post(path, body)
        return self.shot(name, steady, changed_from=shown)

    def payment(self, qris):
        return {
            "message": "Silahkan Melakukan Pembayaran",
            "license_plate": "B1234XYZ",
            "time_in": "30 Oktober 2025 06:40:55",
            "time_out": "30 Oktober 2025 17:15:36",
            "price": "Rp 15.000",
            "fine": "Rp 5.000",
            "qris": qris,
            "qris_message": "Scan QR untuk\\nPembayaran",
            "total_price": "Rp 20.000",
            "duration": "1 jam, 30 menit, 3 detik",
        }

    def test_every_screen_in_both_themes(self):
        screens = [
            ("standby", "/standby", {}, STANDBY_LOGO),
            ("wait", "/wait", {"message": "Mohon Tunggu\\nProcessing your request", "custom_code": "123"},
             HEADER_LOGO),
            ("alert", "/alert", {"message": "ERROR\\nGate Malfunction", "custom_code": "E-42",
                                 "icon_url": ALERT_ICON}, HEADER_LOGO),
            ("payment", "/payment", self.payment(SHORT_QRIS), HEADER_LOGO),
            ("gate-in", "/gate_in", {
                "message": "Selamat Datang\\nSilahkan Ambil Tiket", "license_plate": "B1234XYZ",
                "member_name": "Budi Santoso", "time_in": "30 Oktober 2025 06:40:55",
                "image_1": self.cameras[0], "image_2": self.cameras[1], "image_3": self.cameras[2]},
             HEADER_LOGO),
            ("gate-out", "/gate_out", {
                "message": "Pembayaran Berhasil, Selamat Jalan!", "license_plate": "B1234XYZ",
                "prepaid_balance": "Rp 100.000", "time_in": "30 Oktober 2025 06:40:55",
                "time_out": "30 Oktober 2025 17:15:36", "price": "Rp 15.000", "total_price": "Rp 20.000",
                "duration": "10 jam, 34 menit, 41 detik",
                "image_1": self.cameras[0], "image_2": self.cameras[1],
                # a picture that cannot be loaded: its tile shows the fallback
                "image_3": "http://127.0.0.1:9/camera-3.jpg"}, HEADER_LOGO),
        ]
        for theme in ("light", "dark"):
            self.post("/config", {"mode": theme, "ads_status": False})
            for name, path, body, steady in screens:
                with self.subTest(screen=name, theme=theme):
                    shot = self.show(f"{name}-{theme}", path, body, steady)
                    corner = mean_brightness(shot, "300x60+400+0")
                    if theme == "light":
                        self.assertGreater(corner, 0.8)
                    else:
                        self.assertLess(corner, 0.2)
            self.post("/config", {"mode": theme, "ads_status": True, "ads_source": self.ads})
            shot = self.show(f"banner-{theme}", "/standby", {}, STANDBY_LOGO)
            # the first banner picture: orange at its left end
            self.assertLess(mean_brightness(shot, "40x40+80+620"), 0.8)

    def test_qr_codes_read_back_exactly(self):
        self.post("/config", {"mode": "light", "ads_status": False})
        for name, qris in (("short", SHORT_QRIS), ("long", LONG_QRIS)):
            with self.subTest(payload=name, length=len(qris)):
                shot = self.show(f"payment-qr-{name}", "/payment", self.payment(qris))
                self.assertEqual(read_qr(shot), qris)

    def test_text_too_long_for_any_symbol_shows_the_cross(self):
        self.post("/config", {"mode": "light", "ads_status": False})
        # one byte more than version 40-L holds
        shot = self.show("payment-qr-too-long", "/payment", self.payment("x" * 2954))
        self.assertEqual(read_qr(shot), "")
        self.assertGreater(redness(shot, "160x160+274+358"), 0.02)  # the red cross in the box
        self.assertLess(mean_brightness(shot, "600x60+384+75"), 0.9)  # the title is drawn as usual


if __name__ == "__main__":
    unittest.main(verbosity=2)
