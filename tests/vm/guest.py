"""A gate computer in a virtual machine: a booted Debian guest made by
guest-root.sh, driven from the host through QEMU's monitor (QMP: power,
screen dumps) and the guest agent (QGA: commands inside the guest), with the
display's API port forwarded to 127.0.0.1 and no other network."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

GUEST_PORT = 6000
SCREEN = (1368, 768)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


KVM_DEVICE = "/dev/kvm"
# How long KVM may take to show the guest's kernel's first console line. Under
# KVM it comes in well under a second; a KVM that opens but runs nothing
# (seen on some hosts: a vCPU spinning, the console silent) never shows it.
KVM_PROBE_SECONDS = 8
HOST_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}.get(os.uname().machine)
_chosen = {}


def machine_arguments(arch):
    """The machine, processor and console of a guest of arch."""
    if arch == "amd64":
        return ["qemu-system-x86_64", "-machine", "pc", "-cpu", "max"], "ttyS0"
    # A Cortex-A72, as on common gate boards; "max" adds pointer
    # authentication, which costs emulation dearly.
    return ["qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a72"], "ttyAMA0"


def kernel_runs(folder, arch, accel, seconds, extra=()):
    """Whether the guest's kernel, started under accel, prints its first
    console line within seconds: the proof that the accelerator runs a guest,
    where a device that merely opens proves nothing."""
    argv, console = machine_arguments(arch)
    with tempfile.TemporaryDirectory(prefix="kestrova-vm-probe-") as work:
        serial = os.path.join(work, "serial.log")
        process = subprocess.Popen(
            argv + ["-accel", accel, "-m", "256", "-nodefaults", "-no-user-config", "-display", "none",
                    "-no-reboot", "-kernel", os.path.join(folder, "vmlinuz"),
                    "-append", f"console={console} panic=-1", "-serial", f"file:{serial}", *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if os.path.exists(serial):
                    with open(serial, "rb") as f:
                        if b"\n" in f.read(4096):
                            return True
                if process.poll() is not None:
                    return False
                time.sleep(0.1)
            return False
        finally:
            process.kill()
            process.wait()


def choose_accelerator(folder, arch, kvm_device=KVM_DEVICE, probe_seconds=KVM_PROBE_SECONDS):
    """(accelerator, why): KESTROVA_VM_ACCEL when set; else KVM once it has
    been seen to run this guest's kernel; else QEMU's own emulation."""
    chosen = os.environ.get("KESTROVA_VM_ACCEL")
    if chosen:
        return chosen, "chosen by KESTROVA_VM_ACCEL"
    emulation = "tcg,thread=multi"
    if arch != HOST_ARCH:
        return emulation, f"an {arch} guest on an {HOST_ARCH or os.uname().machine} host"
    if not os.access(kvm_device, os.R_OK | os.W_OK):
        return emulation, f"no usable {kvm_device}"
    if not kernel_runs(folder, arch, "kvm", probe_seconds):
        return emulation, (f"{kvm_device} opens, but under KVM the guest's kernel printed nothing "
                           f"within {probe_seconds} s")
    return "kvm", "KVM ran the guest's kernel"


def accelerator(folder, arch):
    """The accelerator for guests of arch, chosen once per run and said why."""
    if arch not in _chosen:
        _chosen[arch] = choose_accelerator(folder, arch)
        print(f"vm: accelerator for the {arch} guest: {_chosen[arch][0]} ({_chosen[arch][1]})", flush=True)
    return _chosen[arch][0]


def slowdown(folder, arch):
    """How many times longer every wait on a guest of arch may take:
    KESTROVA_VM_SLOW when set; else 3 under QEMU's emulation, which translates
    every instruction, and 1 under KVM."""
    chosen = os.environ.get("KESTROVA_VM_SLOW")
    if chosen:
        return float(chosen)
    return 3.0 if accelerator(folder, arch).startswith("tcg") else 1.0


class _Channel:
    """One JSON-lines connection to a QEMU unix socket."""

    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, message):
        self.sock.sendall(json.dumps(message).encode() + b"\n")

    def receive(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("QEMU closed the channel")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line) if line.strip() else self.receive()

    def close(self):
        self.sock.close()


class Guest:
    def __init__(self, folder, arch, disks=(), memory_mb=2048, cpus=2):
        self.folder, self.arch = folder, arch
        self.work = tempfile.mkdtemp(prefix=f"kestrova-vm-{arch}-")
        self.disk = os.path.join(self.work, "root.qcow2")
        # Each run writes to its own layer over the cached guest.
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                        os.path.join(folder, "root.img"), self.disk], check=True)
        self.disks = list(disks)
        self.memory_mb, self.cpus = memory_mb, cpus
        self.port = free_port()
        self.qmp_path = os.path.join(self.work, "qmp.sock")
        self.qga_path = os.path.join(self.work, "qga.sock")
        self.serial_path = os.path.join(self.work, "serial.log")
        self.process = None
        self.powered_on = None

    # Power ------------------------------------------------------------------

    def command_line(self):
        argv, console = machine_arguments(self.arch)
        argv += ["-accel", accelerator(self.folder, self.arch), "-m", str(self.memory_mb), "-smp", str(self.cpus),
                 "-nodefaults", "-no-user-config", "-display", "none",
                 "-kernel", os.path.join(self.folder, "vmlinuz"),
                 "-initrd", os.path.join(self.folder, "initrd.img"),
                 "-append", f"root=/dev/vda rw console={console} systemd.firstboot=off",
                 "-drive", f"file={self.disk},format=qcow2,if=virtio",
                 "-serial", f"file:{self.serial_path}",
                 # The gate's screen, at the size the page is drawn for.
                 "-device", f"bochs-display,xres={SCREEN[0]},yres={SCREEN[1]}",
                 "-device", "virtio-keyboard-pci",
                 # Only the API port, forwarded from the host's loopback; the
                 # guest reaches nothing outside.
                 "-netdev", f"user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:{self.port}-:{GUEST_PORT}",
                 "-device", "virtio-net-pci,netdev=net",
                 "-device", "virtio-serial-pci",
                 "-chardev", f"socket,path={self.qga_path},server=on,wait=off,id=agent",
                 "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0",
                 "-qmp", f"unix:{self.qmp_path},server=on,wait=off"]
        for disk in self.disks:
            argv += ["-drive", f"file={disk},format=raw,if=virtio,readonly=on"]
        return argv

    def power_on(self):
        with open(os.path.join(self.work, "qemu.log"), "ab") as log:
            self.process = subprocess.Popen(self.command_line(), stdout=subprocess.DEVNULL, stderr=log)
        self.powered_on = time.monotonic()
        deadline = time.monotonic() + 30
        while not os.path.exists(self.qmp_path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("QEMU did not start: " + self.qemu_log())
            time.sleep(0.1)

    def power_off(self, timeout=120):
        """An orderly shutdown through the guest, then the machine ends."""
        if self.process is None:
            return
        try:
            self.agent_call("guest-shutdown", {"mode": "powerdown"}, timeout=5, reply=False)
        except OSError:
            pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        for path in (self.qmp_path, self.qga_path):
            if os.path.exists(path):
                os.unlink(path)

    def close(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None
        shutil.rmtree(self.work, ignore_errors=True)

    def qemu_log(self):
        try:
            with open(os.path.join(self.work, "qemu.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def serial(self):
        try:
            with open(self.serial_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # The monitor --------------------------------------------------------------

    def monitor(self, command, **arguments):
        channel = _Channel(self.qmp_path, 30)
        try:
            channel.receive()  # greeting
            channel.send({"execute": "qmp_capabilities"})
            channel.receive()
            channel.send({"execute": command, "arguments": arguments})
            while True:
                reply = channel.receive()
                if "return" in reply:
                    return reply["return"]
                if "error" in reply:
                    raise RuntimeError(f"QMP {command}: {reply['error']}")
        finally:
            channel.close()

    def screendump(self, path):
        self.monitor("screendump", filename=path, format="png")
        return path

    # The guest agent ----------------------------------------------------------

    def agent_call(self, command, arguments=None, timeout=30, reply=True):
        channel = _Channel(self.qga_path, timeout)
        try:
            # Replies of an earlier, abandoned call may still be queued: sync
            # on a fresh id first.
            token = int(time.monotonic() * 1000) % 2**31
            channel.send({"execute": "guest-sync", "arguments": {"id": token}})
            while channel.receive().get("return") != token:
                pass
            channel.send({"execute": command, **({"arguments": arguments} if arguments else {})})
            if not reply:
                return None
            answer = channel.receive()
            if "error" in answer:
                raise RuntimeError(f"guest agent {command}: {answer['error']}")
            return answer["return"]
        finally:
            channel.close()

    def wait_agent(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the guest stopped: " + self.serial()[-3000:])
            try:
                self.agent_call("guest-ping", timeout=3)
                return
            except (OSError, RuntimeError, ValueError):
                time.sleep(1)
        raise TimeoutError("the guest agent did not answer\n" + self.serial()[-3000:])

    def run(self, script, timeout=300, check=True):
        """Runs a shell script as root in the guest: (status, output)."""
        started = self.agent_call("guest-exec", {"path": "/bin/sh", "arg": ["-c", script],
                                                 "capture-output": True})
        deadline = time.monotonic() + timeout
        while True:
            status = self.agent_call("guest-exec-status", {"pid": started["pid"]})
            if status.get("exited"):
                break
            if time.monotonic() > deadline:
                raise TimeoutError(f"in the guest, still running after {timeout} s: {script}")
            time.sleep(0.3)
        output = "".join(base64.b64decode(status.get(k, "")).decode(errors="replace")
                         for k in ("out-data", "err-data"))
        code = status.get("exitcode", -1)
        if check and code != 0:
            raise RuntimeError(f"in the guest, status {code}: {script}\n{output}")
        return code, output

    # The display's API, through the forwarded port ----------------------------

    def request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, resp.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def healthy(self):
        try:
            status, _ = self.request("GET", "/health", timeout=3)
            return status == 200
        except (OSError, ValueError):
            return False

    def wait_healthy(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the guest stopped: " + self.serial()[-3000:])
            if self.healthy():
                return
            time.sleep(0.25)
        raise TimeoutError(f"/health did not answer within {timeout} s")
