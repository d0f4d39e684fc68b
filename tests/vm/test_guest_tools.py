#!/usr/bin/env python3
"""The tools around the booted gate: what guest-root.sh hands over, and how
the accelerator is chosen.

  test_guest_tools.py [GUEST_FOLDER]

With GUEST_FOLDER (a guest made by guest-root.sh) the accelerator's probe is
also tried on that guest's kernel; without it those tests are skipped."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guest  # noqa: E402

GUEST_FOLDER = sys.argv[1] if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]) else None

# Stand-ins for the tools that make a guest, each as chatty on standard output
# as the real one can be: mkfs.ext4 -d writes "Creating regular file ..." for
# each file when it creates the image.
STUBS = {
    "mmdebstrap": """#!/bin/sh
echo "I: mmdebstrap chatter"
# The root follows the suite.
while [ "$1" != bookworm ]; do shift; done
root=$2
mkdir -p "$root/boot"
echo kernel >"$root/boot/vmlinuz-6.1.0-test"
echo initrd >"$root/boot/initrd.img-6.1.0-test"
""",
    "chroot": """#!/bin/sh
printf 'systemd-sysv\\nlibfoo1\\n'
""",
    "mkfs.ext4": """#!/bin/sh
# mkfs.ext4 [options] IMAGE SIZE
eval image=\\${$(($# - 1))}
echo "Creating regular file /etc/hostname"
echo "Creating regular file /etc/fstab"
: >"$image"
""",
}


class GuestRootOutput(unittest.TestCase):
    def test_only_the_folder_reaches_standard_output(self):
        with tempfile.TemporaryDirectory() as work:
            tools = os.path.join(work, "bin")
            os.mkdir(tools)
            for name, text in STUBS.items():
                path = os.path.join(tools, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, stat.S_IRWXU)
            package = os.path.join(work, "pkg")
            os.makedirs(os.path.join(package, "DEBIAN"))
            with open(os.path.join(package, "DEBIAN", "control"), "w") as f:
                f.write("Package: kestrova-display\nVersion: 1.0\nArchitecture: amd64\n"
                        "Maintainer: test <test@example.invalid>\nDepends: libfoo1\n"
                        "Description: test\n")
            deb = os.path.join(work, "kestrova-display_1.0_amd64.deb")
            subprocess.run(["dpkg-deb", "--build", package, deb], check=True, capture_output=True)
            env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"],
                       KESTROVA_VM_CACHE=os.path.join(work, "cache"))
            # Made, then found in the cache: both runs hand over the folder alone.
            for run in ("made", "cached"):
                with self.subTest(run=run):
                    result = subprocess.run(["bash", os.path.join(HERE, "guest-root.sh"), "amd64", deb],
                                            env=env, capture_output=True, text=True)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    folder = result.stdout.rstrip("\n")
                    self.assertNotIn("\n", folder, result.stdout)
                    self.assertTrue(os.path.isfile(os.path.join(folder, "root.img")), result.stdout)
                    self.assertTrue(os.path.isfile(os.path.join(folder, ".complete")))


class Accelerator(unittest.TestCase):
    def setUp(self):
        self.saved = os.environ.pop("KESTROVA_VM_ACCEL", None)

    def tearDown(self):
        if self.saved is not None:
            os.environ["KESTROVA_VM_ACCEL"] = self.saved

    def test_the_setting_forces_either(self):
        for forced in ("kvm", "tcg,thread=multi"):
            with self.subTest(forced=forced):
                os.environ["KESTROVA_VM_ACCEL"] = forced
                self.assertEqual(guest.choose_accelerator("/nonexistent", "amd64")[0], forced)
        del os.environ["KESTROVA_VM_ACCEL"]

    def test_emulation_without_a_device_or_for_another_architecture(self):
        with tempfile.TemporaryDirectory() as work:
            cases = [("amd64", os.path.join(work, "missing"), "no usable"),
                     ("arm64" if guest.HOST_ARCH == "amd64" else "amd64", "/dev/null", "host")]
            for arch, device, why in cases:
                with self.subTest(arch=arch, device=device):
                    accel, reason = guest.choose_accelerator("/nonexistent", arch, kvm_device=device)
                    self.assertEqual(accel, "tcg,thread=multi")
                    self.assertIn(why, reason)

    def test_a_device_that_opens_proves_nothing(self):
        # A readable device is not a running guest: KVM is chosen only once
        # the probe (tried on a real kernel below) saw the guest's kernel run
        # under it, and the reason says what the probe saw.
        cases = [(True, "kvm", "KVM ran the guest's kernel"),
                 (False, "tcg,thread=multi", "printed nothing within 3 s")]
        for runs, expected, why in cases:
            with self.subTest(runs=runs), tempfile.NamedTemporaryFile() as device, \
                    mock.patch.object(guest, "kernel_runs", return_value=runs) as probe:
                accel, reason = guest.choose_accelerator("/guest", guest.HOST_ARCH, kvm_device=device.name,
                                                         probe_seconds=3)
                probe.assert_called_once_with("/guest", guest.HOST_ARCH, "kvm", 3)
                self.assertEqual(accel, expected, reason)
                self.assertIn(why, reason)

    def test_waits_stretch_under_emulation(self):
        cases = [("kvm", None, 1), ("tcg,thread=multi", None, 3), ("kvm", "2.5", 2.5)]
        for accel, setting, expected in cases:
            with self.subTest(accel=accel, setting=setting), mock.patch.dict(os.environ), \
                    mock.patch.object(guest, "accelerator", return_value=accel):
                os.environ.pop("KESTROVA_VM_SLOW", None)
                if setting:
                    os.environ["KESTROVA_VM_SLOW"] = setting
                self.assertEqual(guest.slowdown("/guest", "amd64"), expected)

    @unittest.skipUnless(GUEST_FOLDER, "no guest folder given")
    def test_the_probe_tells_a_running_kernel_from_a_silent_one(self):
        # Emulation runs the kernel; the same machine with its processor held
        # (-S) is as silent as a KVM that runs nothing.
        self.assertTrue(guest.kernel_runs(GUEST_FOLDER, guest.HOST_ARCH, "tcg", 30))
        self.assertFalse(guest.kernel_runs(GUEST_FOLDER, guest.HOST_ARCH, "tcg", 3, extra=["-S"]))


if __name__ == "__main__":
    if GUEST_FOLDER:
        sys.argv.pop(1)
    unittest.main(verbosity=2)
