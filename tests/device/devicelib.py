"""Starts octelemetry-device on a temporary state directory and a free loopback
port, and connects ncclient sessions to it over SSH."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import ncclient.transport.ssh
from ncclient import manager
from ncclient.operations import RPCError  # noqa: F401  (re-exported for the tests)

# ncclient's session thread looks at its send queue every TICK seconds (0.1 by default)
# when nothing arrives: that would add up to 100 ms to every request's latency.
ncclient.transport.ssh.TICK = 0.001

USER = "tester"
PASSWORD = "device-test-password"
NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
NATIVE_NS = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg"
OC_NS = "http://openconfig.net/yang/telemetry"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def password_hash(password):
    out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True,
                         text=True, check=True)
    return out.stdout.strip()


class Device:
    """One server process; start() and stop() may be repeated on the same state directory."""

    def __init__(self, binary, state_dir=None, extra_args=()):
        self.binary = binary
        self.extra_args = list(extra_args)  # more command-line options, e.g. transport limits
        self.own_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="octdev-")
        self.sock = os.path.join(self.state_dir, "netconf.sock")
        self.port = None
        self.proc = None
        with open(os.path.join(self.state_dir, "passwd"), "w") as f:
            f.write(f"{USER}:{password_hash(PASSWORD)}\n")

    def pick_ports(self):
        """Free ports for one start; returns the options naming them (a subclass adds its own)."""
        self.port = free_port()
        return ["--ssh", f"127.0.0.1:{self.port}"]

    def start(self):
        """Starts the device and waits until it says it listens on every endpoint. A free port
        that another process takes before the device binds it is picked again."""
        for _ in range(5):
            ports = self.pick_ports()
            log_path = os.path.join(self.state_dir, "device.log")
            seen = os.path.getsize(log_path) if os.path.exists(log_path) else 0
            self.log = open(log_path, "ab")
            self.proc = subprocess.Popen([self.binary, "--state-dir", self.state_dir, "--unix", self.sock,
                                          *ports, *self.extra_args], stdout=self.log, stderr=self.log)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if "listening on" in self.log_since(seen):
                    return self
                if self.proc.poll() is not None:
                    break
                time.sleep(0.02)
            else:
                raise RuntimeError("device did not start listening: " + self.log_text())
            self.log.close()
            if not any(w in self.log_since(seen) for w in ("Address already in use", "cannot listen for gNMI")):
                raise RuntimeError(f"device exited with {self.proc.returncode}: {self.log_text()}")
        raise RuntimeError("no free ports for the device: " + self.log_text())

    def log_since(self, offset):
        with open(os.path.join(self.state_dir, "device.log"), "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

    def log_text(self):
        with open(os.path.join(self.state_dir, "device.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        """SIGTERM; returns the exit status."""
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=30)
        self.log.close()
        self.proc = None
        return rc

    def stop_clean(self):
        """SIGTERM, then the state directory removed; raises AssertionError unless the exit
        status is 0 and the log has no sanitizer report (a leak or runtime error shows there)."""
        try:
            rc = self.stop()
            log = self.log_text()
            if rc != 0 or "runtime error" in log or "Sanitizer" in log:
                raise AssertionError(f"device stop: status {rc}\n{log[-4000:]}")
        finally:
            self.cleanup()

    def kill9(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        self.log.close()
        self.proc = None

    def cleanup(self):
        if self.proc:
            self.kill9()
        if self.own_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def connect(self, **kw):
        return manager.connect(host="127.0.0.1", port=self.port, username=USER, password=PASSWORD,
                               hostkey_verify=False, look_for_keys=False, allow_agent=False, timeout=60, **kw)


def config(body):
    return f'<config xmlns="{NC}" xmlns:nc="{NC}">{body}</config>'


def native(body):
    return f'<telemetry-model-driven xmlns="{NATIVE_NS}">{body}</telemetry-model-driven>'


def oc(body):
    return f'<telemetry-system xmlns="{OC_NS}">{body}</telemetry-system>'


def etree_from(xml):
    from lxml import etree
    return etree.fromstring(xml.encode())


class DeviceTestCase(unittest.TestCase):
    """One device for all tests of a class, started with DEVICE_ARGS; its stop must be clean."""

    DEVICE_ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.dev = Device(os.environ["OCTDEV_BINARY"], extra_args=cls.DEVICE_ARGS)
        cls.dev.start()

    @classmethod
    def tearDownClass(cls):
        if cls.dev.proc:
            rc = cls.dev.stop()
            assert rc == 0, f"device exit status {rc}: {cls.dev.log_text()}"
        cls.dev.cleanup()
