"""Reads parts of an X screen straight from the server (XGetImage): a
screenshot program would take longer than what the benchmarks measure."""
import ctypes
import ctypes.util

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XScreen:
    def __init__(self, display):
        self.x11 = x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)

    def pixels(self, x, y, width, height):
        """The area's pixels, 4 bytes each (blue, green, red, unused)."""
        image = self.x11.XGetImage(self.dpy, self.root, x, y, width, height, ALL_PLANES, ZPIXMAP)
        data = ctypes.c_void_p.from_address(image + 16).value  # XImage.data
        pixels = ctypes.string_at(data, width * height * 4)
        self.x11.XFree(data)
        self.x11.XFree(image)
        return pixels

    def mean_rgb(self, x, y, width, height):
        """Mean red, green and blue of the area, 0-255."""
        p = self.pixels(x, y, width, height)
        n = width * height
        return (sum(p[2::4]) / n, sum(p[1::4]) / n, sum(p[0::4]) / n)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)
