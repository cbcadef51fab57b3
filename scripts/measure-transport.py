#!/usr/bin/python3
"""Measures how hostile clients affect the others on a device binary (default settings), for
docs/device.md, "Transport figures":
    scripts/measure-transport.py [DEVICE_BINARY]
Each row: the hostile clients, then what a well-behaved client got and how long it took, or the
device's peak memory. A row gives up after 70 s."""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "device"))
os.environ.setdefault("OCTDEV_BINARY", "unused")
import devicelib as dl  # noqa: E402
import test_hostile as th  # noqa: E402

GIVE_UP = 70


def timed(f):
    start = time.monotonic()
    try:
        f()
        return f"{time.monotonic() - start:.3f} s"
    except Exception as e:  # noqa: BLE001 (any failure is the figure)
        return f"failed after {time.monotonic() - start:.1f} s ({type(e).__name__})"


def fresh_get(dev):
    s = th.Raw(dev.sock, timeout=GIVE_UP)
    assert th.tag_and_id(s.call(th.rpc(th.GET_CONFIG, "1"))) == (None, "1")
    s.close()


def filtered_get(s, mid="f"):
    body = ("<get-config><source><running/></source><filter type='subtree'>"
            + dl.native("<sensor-groups><sensor-group><sensor-group-identifier>G7"
                        "</sensor-group-identifier></sensor-group></sensor-groups>") + "</filter></get-config>")
    s.sock.settimeout(GIVE_UP)
    assert th.tag_and_id(s.call(th.rpc(body, mid)))[1] == mid


def cpu_share(pid, seconds):
    def ticks():
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    before = ticks()
    time.sleep(seconds)
    return (ticks() - before) / os.sysconf("SC_CLK_TCK") / seconds


def rows(binary):
    out = []
    dev = dl.Device(binary).start()
    try:
        conns = [socket.create_connection(("127.0.0.1", dev.port)) for _ in range(5)]
        conns[0].sendall(b"SSH-2.0-x\r\n")

        def ssh_login():
            with dev.connect() as m:
                m.get_config("running")
        out.append(("5 silent TCP connections to the SSH port", "valid SSH login and get-config", timed(ssh_login)))
        for c in conns:
            c.close()
        silent = socket.socket(socket.AF_UNIX)
        silent.connect(dev.sock)
        out.append(("1 silent UNIX connection", "fresh hello and get-config", timed(lambda: fresh_get(dev))))
        silent.close()
        time.sleep(0.5)

        established = th.Raw(dev.sock, timeout=GIVE_UP)
        established.call(th.rpc(th.edit(th.big_config(1500)), "1"))
        out.append(("none (1500 groups, 847 KB get-config reply)", "established filtered get-config",
                    timed(lambda: filtered_get(established))))
        slow = [th.Raw(dev.sock) for _ in range(4)]
        stop = threading.Event()

        def drip():
            data = b"\n#200\n" + th.rpc(th.GET_CONFIG)
            for i in range(len(data)):
                for s in slow:
                    try:
                        s.sock.send(data[i:i + 1])
                    except OSError:
                        pass
                if stop.wait(1.0):
                    return
        t = threading.Thread(target=drip)
        t.start()
        time.sleep(1.5)
        out.append(("4 sessions sending an rpc at 1 byte/s", "established filtered get-config",
                    timed(lambda: filtered_get(established, "s"))))
        out.append(("4 sessions sending an rpc at 1 byte/s", "fresh hello and get-config", timed(lambda: fresh_get(dev))))
        stop.set()
        t.join()
        for s in slow:
            s.close()
        time.sleep(0.5)
        established = th.Raw(dev.sock, timeout=GIVE_UP)  # the last one may still wait for a reply
        readers = [th.Raw(dev.sock) for _ in range(4)]
        for s in readers:
            s.send(th.rpc(th.GET_CONFIG, "9"))
        time.sleep(1.0)
        out.append(("4 sessions asking get-config, reading nothing", "established filtered get-config",
                    timed(lambda: filtered_get(established, "n"))))
        out.append(("4 sessions asking get-config, reading nothing", "device CPU over the next 3 s",
                    f"{cpu_share(dev.proc.pid, 3.0):.0%}"))
        for s in readers:
            s.close()
        time.sleep(0.5)

        big = th.Raw(dev.sock, v11=False, timeout=GIVE_UP)
        msg = th.rpc(th.GET_CONFIG + "<!--" + "x" * (4 << 20) + "-->", "b")
        out.append(("none", "one 4 MiB base:1.0 rpc", timed(lambda: big.call(msg))))
        big.close()

        before = th.rss_kib(dev.proc.pid, "VmRSS")

        def flood():  # base:1.0: the reader looks for an end marker
            s = th.Raw(dev.sock, v11=False)
            try:
                for _ in range(200):
                    s.sock.sendall(b"x" * 1000000)
            except OSError:
                pass
            time.sleep(1)
            s.close()
        floods = [threading.Thread(target=flood) for _ in range(4)]
        peak = [before]
        flooding = threading.Event()

        def sample():  # the device's resident memory while the floods run
            while not flooding.wait(0.01):
                peak[0] = max(peak[0], th.rss_kib(dev.proc.pid, "VmRSS"))
        sampler = threading.Thread(target=sample)
        sampler.start()
        for f in floods:
            f.start()
        for f in floods:
            f.join()
        flooding.set()
        sampler.join()
        peak = peak[0]
        out.append(("4 sessions x 200 MB without an end marker", "device peak memory growth",
                    f"{(peak - before) / 1024:.0f} MiB"))
        out.append(("", "device still serving", timed(lambda: fresh_get(dev))))
    finally:
        dev.kill9()
        dev.cleanup()
    return out


if __name__ == "__main__":
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "device", "octelemetry-device")
    print("| Hostile clients | Measured | Result |")
    print("|---|---|---|")
    for r in rows(binary):
        print("| " + " | ".join(r) + " |")
