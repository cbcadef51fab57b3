#!/usr/bin/python3
"""Whole get-config of the native configuration at 16 MB: the device beside netconfd (yuma123)
loaded with the same native data, side by side, in turns.

  scripts/bench-netconfd.py DEVICE_BINARY OC_CONFIG.xml [RUNS]

The device is loaded with the OpenConfig file; its native configuration, read back, is loaded
into netconfd (started here with the native module, on a socket of its own, reached through
netconf-subsystem over pipes as sshd would run it). Both are read with a subtree filter of the
native root over base:1.0 framing, each read timed from the request to the reply's last byte.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
NATIVE = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg"
EOM = b"]]>]]>"
HELLO = (f'<hello xmlns="{NC}"><capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>'
         f'</capabilities></hello>').encode() + EOM
GET = (f'<rpc xmlns="{NC}" message-id="1"><get-config><source><running/></source><filter type="subtree">'
       f'<telemetry-model-driven xmlns="{NATIVE}"/></filter></get-config></rpc>').encode() + EOM


class Channel:
    """base:1.0 messages over a pair of byte streams."""

    def __init__(self, send, recv):
        self.send, self.recv, self.buf = send, recv, b""

    def read(self):
        chunks, tail = [self.buf], self.buf
        while EOM not in tail:
            data = self.recv(1 << 20)
            if not data:
                raise ConnectionError("the server closed the session")
            chunks.append(data)
            tail = tail[-5:] + data
        msg, _, self.buf = b"".join(chunks).partition(EOM)
        return msg

    def rpc(self, body):
        self.send(body)
        return self.read()


def device_channel(sock_path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock_path)
    ch = Channel(s.sendall, s.recv)
    ch.rpc(HELLO)
    return ch


def netconfd_channel(sockname):
    env = dict(os.environ, SSH_CONNECTION="127.0.0.1 40000 127.0.0.1 830", USER="root")
    p = subprocess.Popen(["netconf-subsystem", f"--ncxserver-sockname=830@{sockname}"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, env=env, bufsize=0)

    def send(b):
        p.stdin.write(b)
        p.stdin.flush()

    ch = Channel(send, lambda n: os.read(p.stdout.fileno(), n))
    ch.proc = p
    ch.read()  # the server's hello
    send(HELLO)
    time.sleep(1)  # netconfd refuses (resource-denied) an rpc that comes before it has taken the hello in
    return ch


def edit(ch, config):
    r = ch.rpc(f'<rpc xmlns="{NC}" message-id="2"><edit-config><target><running/></target><config>'.encode() +
               config + b"</config></edit-config></rpc>" + EOM)
    if b"<ok/>" not in r and b"<ok></ok>" not in r and b":ok/>" not in r:
        raise RuntimeError("edit refused: " + r[:600].decode(errors="replace"))


def batches(native, size=250):
    """The native configuration as edits of at most size list entries each (netconfd refuses a
    message of several megabytes with resource-denied): the groups first, then the subscriptions."""
    head, tail = native[:native.index(b">") + 1], native[native.rindex(b"</"):]
    for cont, entry in ((b"sensor-groups", b"sensor-group"), (b"destination-groups", b"destination-group"),
                        (b"subscriptions", b"subscription")):
        start, end = native.find(b"<" + cont + b">"), native.find(b"</" + cont + b">")
        if start < 0:
            continue
        pieces = native[start + len(cont) + 2:end].split(b"<" + entry + b">")[1:]
        for i in range(0, len(pieces), size):
            body = b"".join(b"<" + entry + b">" + p for p in pieces[i:i + size])
            yield head + b"<" + cont + b">" + body + b"</" + cont + b">" + tail


def timed(ch):
    t0 = time.perf_counter()
    r = ch.rpc(GET)
    return time.perf_counter() - t0, len(r)


def main():
    binary, oc_file = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    work = tempfile.mkdtemp(prefix="bench-netconfd-")
    dev = nd = None
    try:
        dev = subprocess.Popen([binary, "--state-dir", work, "--unix", f"{work}/nc.sock"])
        for _ in range(200):
            if os.path.exists(f"{work}/nc.sock"):
                break
            time.sleep(0.05)
        d = device_channel(f"{work}/nc.sock")
        edit(d, open(oc_file, "rb").read())
        reply = d.rpc(GET)
        native = reply[reply.index(b"<telemetry-model-driven"):reply.rindex(b"</telemetry-model-driven>") + 25]
        yang = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "yang")
        shared = os.path.abspath(os.environ.get("OCTELEMETRY_YANG_DIR", os.path.join(yang, "..", "..", "shared", "yang")))
        sockname = f"{work}/ncx.sock"
        nd = subprocess.Popen(["netconfd", f"--module={yang}/Kelpa-NABEK-telemetry-model-driven-cfg.yang",
                               f"--modpath={shared}/ietf:{shared}/openconfig:/usr/share/yuma/modules", "--no-startup",
                               "--superuser=root", "--access-control=off", "--log-level=error", "--target=running",
                               f"--ncxserver-sockname={sockname}"],
                              cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(sockname):
                break
            time.sleep(0.05)
        n = netconfd_channel(sockname)
        t0 = time.perf_counter()
        for part in batches(native):
            edit(n, part)
        print(f"netconfd load of the native configuration ({len(native)} bytes): {time.perf_counter() - t0:.2f} s")
        dt, nt = [], []
        for _ in range(runs):
            t, dbytes = timed(d)
            dt.append(t)
            t, nbytes = timed(n)
            nt.append(t)
        dm, nm = statistics.median(dt) * 1000, statistics.median(nt) * 1000
        print(f"| whole native get-config, median of {runs} | device {dm:.1f} ms ({dbytes / 1e6:.2f} MB) | "
              f"netconfd {nm:.1f} ms ({nbytes / 1e6:.2f} MB) | {dm / nm:.2f}x |")
        n.proc.stdin.close()
    finally:
        for p in (dev, nd):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
