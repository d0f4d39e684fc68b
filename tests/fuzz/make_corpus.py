#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (corpus/<target>/) from the
bodies, texts and streams the tests use. Run it again after changing a
target's input layout; the corpus is checked in."""
import base64
import os
import shutil
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(ROOT, "..", "..")

# records_fuzz: the first byte picks the record, in the target's order.
RECORDS = ["StandbyData", "WaitData", "AlertData", "PaymentData", "GateInData", "GateOutData",
           "IndicatorData", "ConfigData", "SignalingData", "ErrorResponse", "SuccessResponse"]
BODIES = {
    "StandbyData": ['{}', 'null', '[]'],
    "WaitData": ['{"MESSAGE":"a","Custom_Code":"1","other":[1],"custom_code":"2"}',
                 '{"message":"exact","Message":"folded"}'],
    "AlertData": ['{"message":"ERROR\\nGate","icon_url":"http://127.0.0.1:1/i.png"}',
                  '{"message":"x","custom_code":null,"icon_url":"data:image/png;base64,AA=="}'],
    "PaymentData": ['{"message":"Silahkan Melakukan Pembayaran","license_plate":"B1","time_in":"a",'
                    '"time_out":"b","price":"Rp 15.000","fine":"Rp 5.000","qris":"0002010102",'
                    '"qris_message":"Scan","total_price":"Rp 20.000","duration":"1 jam"}',
                    '{"price":15000}'],
    "GateInData": ['{"message":"Selamat Datang","license_plate":"B1234XYZ","time_in":"30 Oktober 2025 '
                   '06:40:55","image_1":"http://cam/1.jpg","image_2":"data:image/jpeg;base64,AA==",'
                   '"image_3":"x","member_name":"\\u00e9\\ud83d\\ude00"}'],
    "GateOutData": ['{"message":"m","license_plate":"B1","member_name":"","prepaid_balance":null,'
                    '"time_in":"a","time_out":"b","price":"p","image_1":"1","image_2":"2",'
                    '"image_3":"3","total_price":"t","duration":"d"}'],
    "IndicatorData": ['{"loop_1":true,"loop_2":false,"limit_top":true,"network":null,'
                      '"version":"2.0.0"}'],
    "ConfigData": ['{"ads_status":true,"ads_source":["http://192.0.2.1/a.png",null,"x"],'
                   '"ads_width":1237,"ads_height":103,"logo_url":"","mode":"dark"}',
                   '{"mode":"blue","ads_width":1e400,"ignored":{"a":[1,2,{"b":"\\ud800"}]}}'],
    "SignalingData": ['{"sdp":"djowDQo=","type":"offer"}'],
    "ErrorResponse": ['{"error":"<&>"}'],
    "SuccessResponse": ['{"message":"\xe2\x80\xa8"}'],
}

FORMS = [
    "loop_1=true&loop_2=false&limit_top=true&limit_bottom=false&payment_reader=true\n"
    "qr_reader=true&printer=true&network=true&button_1=false&button_2=false&version=2.0.0",
    "version=%32%2E0+beta&loop_1=true;x\nloop_1=false&%zz=1&=&&version",
]

CONFIGS = [
    "host: 1.2.3.4\nport: 8080\nadmin_url: http://a\ninterface: wlan0\nwindow_height: 600\n"
    "window_width: 800\ntitle: Gate 3\nturn_url: turn:t:5349\nturn_username: u\nturn_password: p\n"
    "max_viewers: 3\n",
    "host: h\nport: \"6000\"\ntitle: T\n",
    "port: ~\nhost:\ntitle: [a, b]\nwindow_width: 60.5\n",
    "host: [unclosed\n",
    "- a\n- b\n",
    "&a {x: *a}\n? [k]\n: v\n",
]

BASE64 = ["", "YWJj", "YWI=", "YQ==", "YWJj\r\nZGVm", "Y\nQ\r=\n=\r\n", "abc$def", "YWJ", "YQ=x",
          base64.b64encode(b"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n").decode()]

URLS = ["http://192.0.2.10/a.gif", "https://192.0.2.10:8443/a.gif?v=2#top",
        "http://user:pw@10.0.0.1/x", "//192.0.2.10/a.gif", "http://[2001:db8::1]:8080/a.png",
        "http://[fe80::1%25eth0]/a.png", "http://192.0.2.010/a.gif", "http://cdn.example/a.png",
        "data:image/png;base64,AAAA", "\x89PNG\r\n\x1a\n", "GIF89a",
        "<?xml version='1.0'?><!-- c --><!DOCTYPE svg><svg xmlns='x'/>", "RIFF\0\0\0\0WEBPVP8 "]


def provider_tail(values):
    """The bytes FuzzedDataProvider reads (from the end) for (value, low, high)
    integers, in the order they are consumed."""
    tail = bytearray()
    for value, low, high in values:
        span, raw, width = high - low, value - low, 0
        while span >> (8 * width):
            width += 1
        tail[:0] = raw.to_bytes(width, "little")
    return bytes(tail)


def annexb_seed(stream, max_unit, max_picture, pieces):
    params = [(max_unit, 1, 512), (max_picture, 1, 2048), (len(pieces), 1, 64)]
    params += [(p, 1, 1024) for p in pieces]
    return stream + provider_tail(params)


def h264_stream():
    """A few pictures of the capture's own encoding settings, small."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "s.h264")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=64x48:rate=15", "-frames:v", "4", "-pix_fmt", "yuv420p",
                        "-c:v", "libx264", "-profile:v", "high", "-preset", "ultrafast",
                        "-tune", "zerolatency", "-bf", "0", "-g", "30", "-x264-params", "threads=1",
                        "-bsf:v", "h264_mp4toannexb,dump_extra", "-f", "h264", out], check=True)
        with open(out, "rb") as f:
            return f.read()


def small_jpeg(size, sampling):
    """A small camera-like JPEG: a gradient with noise, in the given chroma
    sampling, made by ImageMagick."""
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        subprocess.run(["convert", "-size", size, "gradient:#1d4ed8-#fde68a", "-attenuate", "0.3",
                        "+noise", "Gaussian", "-sampling-factor", sampling, "-quality", "80", f.name],
                       check=True)
        return f.read()


def write(target, seeds):
    folder = os.path.join(ROOT, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, f"seed-{i:02d}"), "wb") as f:
            f.write(seed if isinstance(seed, bytes) else seed.encode("utf-8", "surrogateescape"))


def main():
    # The high bit: the body is read in place (else copied first).
    write("records_fuzz", [bytes([RECORDS.index(r) | flag]) + b.encode()
                           for r, bodies in BODIES.items() for b in bodies for flag in (0, 0x80)])
    write("form_fuzz", FORMS)
    write("config_fuzz", CONFIGS)
    write("base64_fuzz", BASE64)
    write("url_host_fuzz", URLS)
    # picture_scaling_fuzz: two bytes of tile width, then the picture.
    write("picture_scaling_fuzz", [(40).to_bytes(2, "big") + small_jpeg("160x90", "4:2:0"),
                                   (50).to_bytes(2, "big") + small_jpeg("96x54", "4:4:4"),
                                   (8).to_bytes(2, "big") + small_jpeg("33x17", "4:2:2")])
    stream = h264_stream()
    handmade = bytes([0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80,
                      0, 0, 1, 0x06, 0x05, 0x01, 0xff, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 3, 1,
                      0, 0, 0, 0, 1, 0x41, 0x9a])
    write("annexb_fuzz", [annexb_seed(stream, 512, 2048, [1024]),
                          annexb_seed(stream, 64, 300, [7, 100, 3]),
                          annexb_seed(handmade, 8, 16, [1, 3]),
                          annexb_seed(b"this is not a video\n", 512, 2048, [1])])
    with open(os.path.join(REPO, "e2e", "webrtc", "fixtures", "offer.sdp"), "rb") as f:
        offer = f.read()
    form_offer = "type=offer\nsdp=" + base64.b64encode(offer).decode().replace("+", "%2B")
    write("signaling_fuzz", [bytes([0]) + b'{"sdp":"' + base64.b64encode(offer) + b'","type":"offer"}',
                             bytes([1]) + form_offer.encode(),
                             bytes([0x80]) + offer,
                             bytes([3]) + b"sdp=x"])


if __name__ == "__main__":
    main()
