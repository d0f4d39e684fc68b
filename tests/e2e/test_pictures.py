#!/usr/bin/env python3
"""Pictures the page names by URL are loaded by the program within the
picture size cap: an endless body from a picture host on 127.0.0.x is cut off
and never reaches the web process, and a normal picture beside it shows.
Camera pictures sent as JPEG data URLs are kept by the program and shown at
the size of their tiles: the next vehicle's replace the last one's, and one
that is not a picture shows the fallback."""
import base64
import http.server
import os
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from kestrova import Display, peak_rss_mb, reset_peak_rss, wait_for, web_processes  # noqa: E402

PICTURE_HOST = "127.0.0.7"
CAP = 50 * 1024 * 1024


def solid_png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


RED = solid_png(320, 180, (255, 0, 0))


def endless_png(side=16384):
    """A well-formed PNG of side x side pixels (768 MiB of pixels, stored
    uncompressed), made as it is sent, so the decoder keeps asking for more."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    yield b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
    deflate = zlib.compressobj(0)
    rows = (b"\x00" + bytes([40, 40, 200]) * side) * 16
    for _ in range(side // 16):
        yield chunk(b"IDAT", deflate.compress(rows))
    yield chunk(b"IDAT", deflate.flush()) + chunk(b"IEND", b"")


class PictureHost(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        self.huge_sent = 0
        self.huge_cut = threading.Event()
        super().__init__((PICTURE_HOST, 0), PictureHandler)


class PictureHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/red.png":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(RED)))
            self.end_headers()
            self.wfile.write(RED)
        elif self.path == "/huge.png":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.end_headers()
            try:
                for part in endless_png():
                    self.wfile.write(part)
                    self.server.huge_sent += len(part)
            except OSError:
                self.server.huge_cut.set()
        else:
            self.send_error(404)


def screen_rgb(display):
    return subprocess.run(["import", "-display", display.display, "-window", "root", "-depth", "8",
                           "rgb:-"], env=display.env, capture_output=True, check=True).stdout


def red_pixels(display):
    out = screen_rgb(display)
    return sum(1 for i in range(0, len(out) - 2, 3) if out[i:i + 3] == b"\xff\x00\x00")


def pixels_near(display, rgb, tolerance=24):
    """Pixels on the screen within `tolerance` of `rgb` in every channel (JPEG
    shifts colours a little), read from every fifth pixel."""
    out = screen_rgb(display)
    return 5 * sum(1 for i in range(0, len(out) - 2, 15)
                   if all(abs(out[i + c] - rgb[c]) <= tolerance for c in range(3)))


def camera_jpeg(rgb):
    """A 1920 x 1080 camera picture of one colour, as a JPEG data URL."""
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        subprocess.run(["convert", "-size", "1920x1080", "xc:#%02x%02x%02x" % rgb, "-quality", "90", f.name],
                       check=True)
        return "data:image/jpeg;base64," + base64.b64encode(f.read()).decode()


class PageLoadsPicturesWithinTheCap(unittest.TestCase):
    def test_endless_picture_is_cut_off_and_a_normal_one_shows(self):
        host = PictureHost()
        threading.Thread(target=host.serve_forever, daemon=True).start()
        self.addCleanup(host.server_close)
        self.addCleanup(host.shutdown)
        base = f"http://{PICTURE_HOST}:{host.server_address[1]}"

        d = Display(config="host: 127.0.0.1\nport: {port}\n")
        self.addCleanup(d.close)
        d.wait_healthy()
        d.window()
        d.wait_page()
        web = web_processes(d.proc.pid)
        self.assertTrue(web, "no web process")
        reset_peak_rss(web)
        before = peak_rss_mb(web)

        status, reply = d.request("POST", "/gate_in", {
            "message": "Selamat Datang", "license_plate": "B1234XYZ", "time_in": "t",
            "image_1": f"{base}/red.png", "image_2": f"{base}/huge.png", "image_3": f"{base}/red.png"})
        self.assertEqual(status, 200, reply)

        self.assertTrue(wait_for(host.huge_cut.is_set, 30), "the oversized picture was read on and on")
        self.assertLess(host.huge_sent, CAP + 64 * 1024 * 1024,
                        f"{host.huge_sent} bytes were taken from the picture host")
        self.assertTrue(wait_for(lambda: red_pixels(d) >= 20000, 15, every=0.5),
                        f"the normal pictures did not show: {red_pixels(d)} red pixels")
        # The kernel's peak over the whole screen change: no spike is missed.
        peak = peak_rss_mb(web)
        self.assertEqual(web_processes(d.proc.pid), web, "the web process measured was replaced")
        self.assertLess(peak - before, 100,
                        f"web process grew from {before:.0f} MB to a peak of {peak:.0f} MB")
        self.assertEqual(d.proc.poll(), None)


class CameraPicturesKeptByTheProgram(unittest.TestCase):
    def test_next_vehicle_replaces_the_pictures_and_a_broken_one_shows_the_fallback(self):
        red, blue = (200, 20, 20), (20, 40, 200)
        d = Display(config="host: 127.0.0.1\nport: {port}\n")
        self.addCleanup(d.close)
        d.wait_healthy()
        d.window()
        d.wait_page()
        # Three tiles of about 418 x 235 on the 1368 x 768 screen.
        tile = 418 * 235

        broken = "data:image/jpeg;base64," + base64.b64encode(b"\xff\xd8 not a picture").decode()
        status, reply = d.request("POST", "/gate_in", {
            "message": "Selamat Datang", "license_plate": "B1234XYZ", "time_in": "t",
            "image_1": camera_jpeg(red), "image_2": camera_jpeg(red), "image_3": broken})
        self.assertEqual(status, 200, reply)
        self.assertTrue(wait_for(lambda: 1.7 * tile < pixels_near(d, red) < 2.3 * tile),
                        f"two red tiles did not show: {pixels_near(d, red)} red pixels")

        status, reply = d.request("POST", "/gate_out", {
            "message": "Selamat Jalan", "license_plate": "D5678ABC", "time_in": "t", "time_out": "t",
            "duration": "d", "price": "p", "total_price": "p",
            "image_1": camera_jpeg(blue), "image_2": camera_jpeg(blue), "image_3": camera_jpeg(blue)})
        self.assertEqual(status, 200, reply)
        self.assertTrue(wait_for(lambda: pixels_near(d, blue) > 2.5 * tile and pixels_near(d, red) < 1000),
                        f"{pixels_near(d, blue)} blue and {pixels_near(d, red)} red pixels")
        d.wait_log("Event emitted: gate_out")
        self.assertEqual(d.proc.poll(), None)


if __name__ == "__main__":
    unittest.main()
