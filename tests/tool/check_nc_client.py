"""The client script octelemetry-nc against a running device: usage errors, the UNIX-socket
mode, host-key verification (unknown, accept-new, recorded, changed), public-key and password
login; and the device's log, which shows a client's normal disconnect only with --verbose.

usage: check_nc_client.py DEVICE OCTELEMETRY-NC EXAMPLES-DIR"""
import contextlib
import getpass
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "device"))
import devicelib  # noqa: E402

DEVICE, NC_SCRIPT, EXAMPLES = sys.argv[1:4]
faults = []


def expect(what, cond, detail=""):
    if not cond:
        faults.append(f"{what}: {detail}")


class Running:
    """A device on a fresh state directory with a password and an authorized key for this user."""

    def __init__(self, state, *extra):
        self.state = state
        self.sock = os.path.join(state, "netconf.sock")
        self.port = devicelib.free_port()
        self.log = os.path.join(state, "device.log")
        # a restart on the same state directory appends to the log: only this start's lines count
        start = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen([DEVICE, "--state-dir", state, "--unix", self.sock,
                                          "--ssh", f"127.0.0.1:{self.port}", *extra], stdout=log, stderr=log)
        # the device says it listens once every endpoint does (the UNIX socket comes first)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "listening on" not in self.log_text()[start:]:
            if self.proc.poll() is not None:
                raise RuntimeError(f"device exited: {self.log_text()}")
            time.sleep(0.05)

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def nc(*args, env_password=True):
    env = dict(os.environ)
    env.pop("OCTDEV_PASSWORD", None)
    if env_password:
        env["OCTDEV_PASSWORD"] = devicelib.PASSWORD
    return subprocess.run([NC_SCRIPT, *args], capture_output=True, text=True, timeout=120, env=env,
                          stdin=subprocess.DEVNULL)


def main():
    tmp = tempfile.mkdtemp(prefix="octnc-")
    user = getpass.getuser()
    try:
        state = os.path.join(tmp, "state")
        os.mkdir(state, 0o700)
        with open(os.path.join(state, "passwd"), "w") as f:
            f.write(f"{user}:{devicelib.password_hash(devicelib.PASSWORD)}\n")
        key = os.path.join(tmp, "id_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as pub, open(os.path.join(state, "authorized_keys"), "w") as f:
            t, b64 = pub.read().split()[:2]
            f.write(f"{t} {b64} {user}\n")
        known = os.path.join(tmp, "known_hosts")
        edit = os.path.join(EXAMPLES, "device-edit.xml")

        # Usage errors: exit 2, one message, no traceback.
        for args, words in [(("get",), "give --port PORT"), (("--port", "x", "get"), "invalid int value"),
                            (("--port", "1", "--unix", "/x", "get"), "not both"),
                            (("--port", "1", "frobnicate"), "invalid choice"),
                            (("--port", "1", "edit", os.path.join(tmp, "missing.xml")), "No such file")]:
            p = nc(*args)
            expect(f"usage {args}", p.returncode == 2 and words in p.stderr and "Traceback" not in p.stderr,
                   f"{p.returncode}: {p.stderr}")
        p = nc("--version")
        expect("--version", p.returncode == 0 and p.stdout.startswith("octelemetry-nc ") and "@" not in p.stdout,
               p.stdout + p.stderr)

        dev = Running(state)
        try:
            ssh = ("--port", str(dev.port), "--known-hosts", known)
            # The UNIX socket: no password, no host key.
            p = nc("--unix", dev.sock, "edit", edit, env_password=False)
            expect("unix edit", p.returncode == 0 and p.stdout.strip() == "ok", p.stdout + p.stderr)
            p = nc("--unix", dev.sock, "get-config", "--model", "native", env_password=False)
            expect("unix get-config", p.returncode == 0 and "<destination-id>D1</destination-id>" in p.stdout,
                   p.stdout + p.stderr)
            # An unknown host key is refused, recorded with --accept-new, then known.
            p = nc(*ssh, "get-config")
            expect("unknown host key", p.returncode == 2 and "--accept-new" in p.stderr and not os.path.exists(known),
                   p.stderr)
            p = nc(*ssh, "--accept-new", "get-config", "--model", "openconfig")
            expect("accept-new", p.returncode == 0 and "<group-id>D1</group-id>" in p.stdout and os.path.exists(known),
                   p.stdout + p.stderr)
            p = nc(*ssh, "-i", key, "get-config", "--model", "native", env_password=False)
            expect("known host, public key", p.returncode == 0 and "D1" in p.stdout, p.stdout + p.stderr)
            # A device known by its RSA key only (recorded before it had others) is still checked
            # against that key.
            rsa_known = os.path.join(tmp, "known_rsa")
            rsa = subprocess.run(["ssh-keygen", "-y", "-f", os.path.join(state, "ssh_host_rsa_key")],
                                 capture_output=True, text=True, check=True).stdout.split()[:2]
            with open(rsa_known, "w") as f:
                f.write(f"[127.0.0.1]:{dev.port} {' '.join(rsa)}\n")
            p = nc("--port", str(dev.port), "--known-hosts", rsa_known, "get-config", "--model", "native")
            expect("known RSA key", p.returncode == 0 and "D1" in p.stdout, p.stdout + p.stderr)
            p = nc(*ssh, "--user", "nobody-here", "get-config")
            expect("wrong user", p.returncode == 2 and "cannot connect" in p.stderr, p.stderr)
            if not os.path.exists(known):
                report_and_fail()
                return 1
            with open(known) as f:
                expect("known_hosts mode", os.stat(known).st_mode & 0o077 == 0, oct(os.stat(known).st_mode))
                recorded = f.read()
        finally:
            dev.stop()
        # A changed key (another key recorded for the device's name) is refused even with --accept-new.
        kind = {"ssh-ed25519": "ed25519", "ssh-rsa": "rsa"}.get(recorded.split()[1], "ecdsa")
        other = os.path.join(tmp, "other")
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", other], check=True)
        dev = Running(state)
        try:
            with open(other + ".pub") as pub, open(known, "w") as f:
                f.write(f"[127.0.0.1]:{dev.port} " + " ".join(pub.read().split()[:2]) + "\n")
            p = nc("--port", str(dev.port), "--known-hosts", known, "--accept-new", "get")
            expect("changed host key", p.returncode == 2 and "differs" in p.stderr, p.stderr)
            # Clients that hang up normally leave nothing in the log without --verbose.
            p = nc("--unix", dev.sock, "get", env_password=False)
            with contextlib.closing(socket.create_connection(("127.0.0.1", dev.port))):
                pass
            time.sleep(0.3)
        finally:
            dev.stop()
        quiet = dev.log_text()
        expect("quiet disconnects", "disconnected" not in quiet and "[ERR]" not in quiet, quiet)
        open(dev.log, "w").close()
        dev = Running(state, "--verbose")
        try:
            with contextlib.closing(socket.create_connection(("127.0.0.1", dev.port))):
                pass
            time.sleep(0.3)
        finally:
            dev.stop()
        expect("verbose disconnects", "disconnected" in dev.log_text(), dev.log_text())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in faults:
        print(f)
    return 1 if faults else 0


def report_and_fail():
    for f in faults:
        print(f)


if __name__ == "__main__":
    sys.exit(main())
