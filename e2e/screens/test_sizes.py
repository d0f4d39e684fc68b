"""The real program under X servers of other sizes than the design's 1368 x 768:
a small panel, a full-HD monitor and a portrait totem show the payment screen
with its QR code read back exactly (modules of at least 3 pixels) and the
status strip along the bottom edge, and the gate-in screen with its three
camera pictures. Then the screen is resized and turned under the running
program (xrandr), and the page lays itself out again for the new size without
a new event. Screenshots land in $KESTROVA_SCREENS_DIR; with
KESTROVA_SAVE_SCREENS=1 the README's are copied to docs/screens/."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
import kestrova  # noqa: E402
from test_screens import ALERT_ICON, INDICATOR, LONG_QRIS, picture  # noqa: E402

OUT = os.environ.get("KESTROVA_SCREENS_DIR") or os.path.join(tempfile.gettempdir(), "kestrova-screens")
DOCS = os.path.join(ROOT, "docs", "screens")

PAYMENT = {
    "message": "Silahkan Melakukan Pembayaran", "license_plate": "B1234XYZ",
    "time_in": "30 Oktober 2025 06:40:55", "time_out": "30 Oktober 2025 17:15:36",
    "price": "Rp 15.000", "fine": "Rp 5.000", "qris": LONG_QRIS,
    "qris_message": "Scan QR untuk\\nPembayaran", "total_price": "Rp 20.000",
    "duration": "1 jam, 30 menit, 3 detik",
}
# The camera pictures' colours at their top left corners (the gradients start there).
CAMERA_COLOURS = (("#0ea5e9", "#1e3a8a"), ("#f59e0b", "#7c2d12"), ("#22c55e", "#14532d"))


def read_qr(path):
    run = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True)
    return run.stdout.decode("utf-8").rstrip("\n")


def qr_box_side(path, width, height, scale):
    """Side of the QR box (its 1 px black border included): the bounding box
    of the pure black pixels above the status strip, in the light theme where
    only the QR code and the box's border are pure black."""
    out = subprocess.run(["convert", path, "-crop", f"{width}x{height - round(70 * scale)}+0+0", "+repage",
                          "-fill", "white", "+opaque", "black", "-format", "%@", "info:"],
                         capture_output=True, text=True, check=True)
    w, h = map(int, re.match(r"(\d+)x(\d+)", out.stdout).groups())
    return min(w, h)


def mean(path, geometry, fx="mean"):
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "sRGB",
                          "-format", f"%[fx:{fx}]", "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout)


def colour_share(path, colour):
    """Share of the screen's pixels within 8 % of a colour."""
    out = subprocess.run(["convert", path, "-fuzz", "8%", "-fill", "white", "-opaque", colour,
                          "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True)
    return float(out.stdout)


def scale_of(width, height):
    """The page's scale: its 1368 x 768 design, or 768 x 1366 when tall."""
    return min(width / 1368, height / 768) if width > height else min(width / 768, height / 1366)


def backdrop_difference(path, asset, width, height, geometry):
    """Mean difference (0-1) in one part of the screen between the screenshot
    and the background picture stretched to the screen by ImageMagick."""
    with tempfile.NamedTemporaryFile(suffix=".png") as scaled:
        subprocess.run(["convert", asset, "-resize", f"{width}x{height}!", scaled.name], check=True)
        run = subprocess.run(["compare", "-metric", "MAE", f"{path}[{geometry}]", f"{scaled.name}[{geometry}]",
                              "null:"], capture_output=True, text=True)
    return float(re.search(r"\(([0-9.e-]+)\)", run.stderr).group(1))


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    return tuple(map(int, out.stdout.split()))


class Sizes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.cameras = [picture(a, b, "640x360") for a, b in CAMERA_COLOURS]

    def start(self, screen, resizable=False):
        display = kestrova.Display(config="host: 127.0.0.1\nport: {port}\n", screen=screen, resizable=resizable)
        self.addCleanup(display.close)
        display.wait_healthy()
        display.window()
        return display

    def post(self, display, path, body):
        status, reply = display.request("POST", path, body)
        self.assertEqual(status, 200, reply)

    def shot_until(self, display, name, ready):
        """A screenshot once ready(path) holds for two shots in a row (the fade
        and any new layout are over)."""
        status, reply = display.request("POST", "/indicator", INDICATOR,
                                        content_type="application/x-www-form-urlencoded")
        self.assertEqual(status, 200, reply)
        path = os.path.join(OUT, f"{name}.png")
        held = {"shots": 0}

        def shown():
            display.screenshot(path)
            held["shots"] = held["shots"] + 1 if ready(path) else 0
            return held["shots"] == 2
        if not kestrova.wait_for(shown, timeout=60, every=0.3):
            self.fail(f"{name}: the screen did not show what it should")
        return path

    def check_frame(self, path, width, height):
        """The screenshot covers the screen; the status strip (black, with
        the lamps' red and green dots) runs along its bottom edge."""
        self.assertEqual(size_of(path), (width, height))
        scale = scale_of(width, height)
        # 40 px of black under the lamps at the design size, the lamps in the 20 px above
        self.assertLess(mean(path, f"{width}x{round(36 * scale)}+0+{height - round(36 * scale)}"), 0.02)
        lamps = round(66 * scale)
        self.assertGreater(mean(path, f"{width // 2}x{lamps}+{width // 2}+{height - lamps}",
                                "maxima.r-minima.r"), 0.5)

    def qr_ready(self, path):
        return read_qr(path) == LONG_QRIS

    def check_modules(self, path, width, height):
        """LONG_QRIS in byte mode is a version-12 symbol: 65 modules, each at
        least 3 pixels, inside 20 px of white and a 1 px border (scaled)."""
        scale = scale_of(width, height)
        symbol = qr_box_side(path, width, height, scale) - 2 * 21 * scale
        self.assertGreaterEqual(symbol, 3 * 65 - 1, f"QR code {symbol:.0f} px")

    def test_payment_and_gate_in_at_other_sizes(self):
        # 800 x 480 (7-inch panel), 1920 x 1080, 1080 x 1920 (portrait totem)
        for width, height in ((800, 480), (1920, 1080), (1080, 1920)):
            with self.subTest(size=f"{width}x{height}"):
                display = self.start(f"{width}x{height}x24")
                for theme in ("light", "dark"):
                    self.post(display, "/config", {"mode": theme, "ads_status": False})
                    self.post(display, "/payment", PAYMENT)
                    path = self.shot_until(display, f"payment-{theme}-{width}x{height}", self.qr_ready)
                    self.check_frame(path, width, height)
                    if theme == "light":
                        self.check_modules(path, width, height)
                    self.post(display, "/gate_in", {
                        "message": "Selamat Datang\\nSilahkan Ambil Tiket", "license_plate": "B1234XYZ",
                        "member_name": "Budi Santoso", "time_in": "30 Oktober 2025 06:40:55",
                        "image_1": self.cameras[0], "image_2": self.cameras[1], "image_3": self.cameras[2]})
                    path = self.shot_until(
                        display, f"gate-in-{theme}-{width}x{height}",
                        lambda p: all(colour_share(p, a) > 0.0002 for a, _ in CAMERA_COLOURS))
                    self.check_frame(path, width, height)
                    if os.environ.get("KESTROVA_SAVE_SCREENS") == "1" and theme == "light":
                        os.makedirs(DOCS, exist_ok=True)
                        for name in ("payment", "gate-in"):
                            subprocess.run(["convert", os.path.join(OUT, f"{name}-light-{width}x{height}.png"),
                                            "-resize", "800x800>", "-colors", "256", "-strip",
                                            "PNG8:" + os.path.join(DOCS, f"{name}-{width}x{height}.png")],
                                           check=True)
                display.close()

    def test_the_background_picture_fills_the_screen_in_each_theme(self):
        width, height = 1920, 1080
        display = self.start(f"{width}x{height}x24")
        assets = os.path.join(ROOT, "frontend", "src", "assets")
        # Beside the standby screen's logo and clock, above the status strip.
        parts = [f"{width // 5}x{height // 3}+0+0", f"{width // 5}x{height // 3}+{width - width // 5}+0",
                 f"{width // 5}x{height // 4}+0+{height // 2}",
                 f"{width // 5}x{height // 4}+{width - width // 5}+{height // 2}"]
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                self.post(display, "/config", {"mode": theme, "ads_status": False})
                self.post(display, "/standby", {})
                asset = os.path.join(assets, f"background-{theme}.webp")
                path = self.shot_until(display, f"background-{theme}-{width}x{height}", lambda p: all(
                    backdrop_difference(p, asset, width, height, part) < 0.02 for part in parts))
                self.check_frame(path, width, height)

    def test_the_page_follows_the_screen_resized_and_turned_while_it_runs(self):
        display = self.start("1368x768x24", resizable=True)
        self.post(display, "/config", {"mode": "light", "ads_status": False})
        self.post(display, "/alert", {"message": "ERROR\\nGate Malfunction", "custom_code": "E-42",
                                       "icon_url": ALERT_ICON})
        self.post(display, "/payment", PAYMENT)
        self.shot_until(display, "resize-1368x768", self.qr_ready)
        # xrandr's sizes on Xephyr: its list of modes and, turned, their sides swapped
        for change, (width, height) in ((["-s", "1024x768"], (1024, 768)),
                                        (["-o", "left"], (768, 1024)),
                                        (["-s", "1368x768", "-o", "normal"], (1368, 768))):
            with self.subTest(change=" ".join(change)):
                subprocess.run(["xrandr", *change], env=display.env, check=True, capture_output=True)
                path = self.shot_until(display, f"resize-{width}x{height}", self.qr_ready)
                self.check_frame(path, width, height)
                self.check_modules(path, width, height)
        # The same page all along: one load, no new screen event.
        self.assertEqual(sum("Event emitted: payment" in line for line in display.log()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
