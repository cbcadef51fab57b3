"""The device under hostile traffic, with raw bytes over the UNIX socket (both framings),
SSH and gNMI: every malformed message gets its RFC 6241 reply to its message-id or ends only
its own session; silent, slow and non-reading clients hold up nobody else; a message over the
size limit ends its session with memory bounded; failed logins are refused at once during the
backoff window, and one local process's failures lock out no other client; limits on sessions
and gNMI connections refuse clearly; silent connections past the descriptor limit leave both
protocols serving; the start names only endpoints that listen."""
import fcntl
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import grpc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devicelib as dl  # noqa: E402
import gnmilib as gl  # noqa: E402
import grpc  # noqa: E402

BINARY = os.environ["OCTDEV_BINARY"]
NC = dl.NC
# The device's deadlines, short so that the tests wait little on them.
HELLO_TIMEOUT, MESSAGE_TIMEOUT, WRITE_TIMEOUT = 1.0, 1.0, 1.0
LIMIT = 4 << 20
FAST = ["--hello-timeout", str(HELLO_TIMEOUT), "--message-timeout", str(MESSAGE_TIMEOUT),
        "--write-timeout", str(WRITE_TIMEOUT), "--max-message-size", str(LIMIT), "--login-backoff", "2"]
# An answer that waits on no deadline comes well within this (seconds).
PROMPT = 1.0
# Under the sanitizers every request costs several times more: longer deadlines.
SLOW = os.environ.get("OCTDEV_SLOW") == "1"

HELLO = ('<hello xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><capabilities>'
         '<capability>urn:ietf:params:netconf:base:{}</capability></capabilities></hello>]]>]]>')


def rpc(body, mid="1", attrs=""):
    return f'<rpc xmlns="{NC}" message-id="{mid}"{attrs}>{body}</rpc>'.encode()


GET_CONFIG = "<get-config><source><running/></source></get-config>"


def edit(config, extra=""):
    return (f"<edit-config><target><running/></target>{extra}<config>{config}</config>"
            f"</edit-config>")


class Raw:
    """One NETCONF session of raw bytes over the UNIX socket."""

    def __init__(self, path, v11=True, hello=True, timeout=5):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.v11 = v11
        self.buf = b""
        if hello:
            self.sock.sendall(HELLO.format("1.1" if v11 else "1.0").encode())
            self.server_hello = self.read_eom()

    def close(self):
        self.sock.close()

    def _more(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise EOFError
        self.buf += data

    def read_eom(self):
        while b"]]>]]>" not in self.buf:
            self._more()
        msg, self.buf = self.buf.split(b"]]>]]>", 1)
        return msg

    def read(self):
        """The next message; EOFError when the device ended the session."""
        if not self.v11:
            return self.read_eom()
        out = b""
        while True:
            while not re.match(rb"\n#(#|\d+)\n", self.buf):
                self._more()
            header = re.match(rb"\n#(#|\d+)\n", self.buf)
            if header.group(1) == b"#":
                self.buf = self.buf[header.end():]
                return out
            size = int(header.group(1))
            while len(self.buf) < header.end() + size:
                self._more()
            out += self.buf[header.end():header.end() + size]
            self.buf = self.buf[header.end() + size:]

    def send(self, payload):
        self.sock.sendall(b"\n#%d\n%s\n##\n" % (len(payload), payload) if self.v11 else payload + b"]]>]]>")

    def call(self, payload):
        self.send(payload)
        return self.read()

    def ended(self, within=PROMPT + 0.5):
        """True when the device closes the session within the time (replies before it are skipped)."""
        self.sock.settimeout(within)
        try:
            while True:
                self._more()
        except EOFError:
            return True
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True


def tag_and_id(reply):
    tag = re.search(rb"<error-tag>([^<]*)</error-tag>", reply)
    mid = re.search(rb'<rpc-reply[^>]*message-id="([^"]*)"', reply)
    return (tag.group(1).decode() if tag else None), (mid.group(1).decode() if mid else None)


def pending(sock):
    """Bytes waiting in the socket's receive queue."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(rf"{field}:\s+(\d+)", f.read()).group(1))


class DeviceTest(unittest.TestCase):
    ARGS = FAST

    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(BINARY, extra_args=cls.ARGS).start()

    @classmethod
    def tearDownClass(cls):
        rc = cls.dev.stop()
        cls.dev.cleanup()
        assert rc == 0, f"the device exited with {rc}"

    def served(self, v11=True, body=GET_CONFIG):
        """A fresh session gets its hello and a get-config answered; the time it took."""
        start = time.monotonic()
        s = Raw(self.dev.sock, v11=v11, timeout=30)
        reply = s.call(rpc(body, "99"))
        s.close()
        self.assertEqual(tag_and_id(reply), (None, "99"))
        self.assertIn(b"<data", reply)
        return time.monotonic() - start


# Raw frames after the hello: (case, base:1.1?, bytes, expected) where expected is
# (error-tag, message-id) of the reply after which the session goes on, or "end" (the
# device closes the session; a reply before that, if any, is not checked).
BOGUS_OP = dl.native(f'<sensor-groups xmlns:nc="{NC}" nc:operation="bogus"/>')
FRAMES = [
    # a message with no element
    ("EOM marker alone", False, b"]]>]]>", "end"),
    ("whitespace", False, b" \n\t]]>]]>", "end"),
    ("XML declaration alone", False, b'<?xml version="1.0"?>]]>]]>', "end"),
    ("comment alone", False, b"<!-- nothing -->]]>]]>", "end"),
    ("leading NUL", False, b"\0" + rpc(GET_CONFIG) + b"]]>]]>", "end"),
    ("chunk of whitespace", True, b"\n#3\n \n\t\n##\n", ("malformed-message", None)),
    ("chunk of an XML declaration", True, b'\n#21\n<?xml version="1.0"?>\n##\n', ("malformed-message", None)),
    ("chunk of a comment", True, b"\n#16\n<!-- nothing -->\n##\n", ("malformed-message", None)),
    ("chunk of a NUL", True, b"\n#1\n\0\n##\n", ("malformed-message", None)),
    # bad chunked framing
    ("end of chunks first", True, b"\n##\n", "end"),
    ("chunk of size 0", True, b"\n#0\n", "end"),
    ("chunk size not a number", True, b"\n#abc\n", "end"),
    ("chunk size of 4 GB", True, b"\n#4000000000\n", "end"),
    ("chunk size above the largest", True, b"\n#4294967296\n", "end"),
    ("chunk size with 11 digits", True, b"\n#12345678901\n", "end"),
    ("EOM-framed message in a 1.1 session", True, rpc(GET_CONFIG) + b"]]>]]>", "end"),
    # malformed rpcs
    ("garbage", False, b"garbage]]>]]>", "end"),
    ("garbage", True, b"\n#7\ngarbage\n##\n", ("malformed-message", None)),
    ("DTD", False, b'<!DOCTYPE rpc [<!ENTITY x "y">]>' + rpc(GET_CONFIG, "3") + b"]]>]]>", "end"),
    ("DTD", True, b'<!DOCTYPE rpc [<!ENTITY x "y">]>' + rpc(GET_CONFIG, "3"), ("malformed-message", "3")),
    ("not an rpc", True, b"<foo/>", ("malformed-message", None)),
    ("markup in the message-id", True, rpc(GET_CONFIG, "a<b"), ("malformed-message", None)),
    ("markup in the message-id", False, rpc(GET_CONFIG, "a<b"), "end"),
    ("unclosed rpc", True, rpc("<get-config>", "4")[:-6], ("malformed-message", "4")),
    # an envelope libyang cannot parse: libnetconf2 answers without message-id, or not at all
    ("invalid UTF-8 in the operation", False, rpc("<get-config/>", "11").replace(b"get-", b"get\xff-"), "end"),
    ("invalid UTF-8 in the operation", True, rpc("<get-config/>", "11").replace(b"get-", b"get\xff-"), ("malformed-message", "11")),
    ("NUL inside the rpc", True, rpc(GET_CONFIG, "12").replace(b"<source>", b"<source>\0"),
     ("malformed-message", "12")),
]
for v11 in (False, True):
    FRAMES += [
        ("no message-id", v11, f'<rpc xmlns="{NC}">{GET_CONFIG}</rpc>'.encode(), ("missing-attribute", None)),
        ("unknown operation", v11, rpc('<frobnicate xmlns="urn:example:none"/>', "5"), ("unknown-element", "5")),
        ("unknown base operation", v11, rpc("<frobnicate/>", "5"), ("unknown-element", "5")),
        ("bogus nc:operation", v11, rpc(edit(BOGUS_OP), "6"), ("bad-attribute", "6")),
        ("bad default-operation", v11, rpc(edit("", "<default-operation>frob</default-operation>"), "7"),
         ("invalid-value", "7")),
        ("bad test-option", v11, rpc(edit("", "<test-option>frob</test-option>"), "8"), ("invalid-value", "8")),
        ("message-id with a quote", v11, rpc(GET_CONFIG, "a&quot;b"), (None, "a&quot;b")),
        ("bad error-option", v11, rpc(edit("", "<error-option>frob</error-option>"), "9"), ("invalid-value", "9")),
        ("edit-config without a target", v11, rpc("<edit-config><config/></edit-config>", "10"),
         ("missing-element", "10")),
    ]


def framed(v11, data):
    """The case's bytes as they go out: framed here unless they carry a framing of their own."""
    if data.endswith(b"]]>]]>") or (v11 and data.startswith(b"\n#")):
        return data
    return b"\n#%d\n%s\n##\n" % (len(data), data) if v11 else data + b"]]>]]>"


class RawFrames(DeviceTest):
    def test_each_frame_gets_its_reply_or_ends_only_its_session(self):
        bystander = Raw(self.dev.sock)
        for name, v11, data, expected in FRAMES:
            with self.subTest(name, base11=v11):
                s = Raw(self.dev.sock, v11=v11)
                s.sock.sendall(framed(v11, data))
                if expected == "end":
                    self.assertTrue(s.ended(), "the session was not ended")
                else:
                    self.assertEqual(tag_and_id(s.read()), expected)
                    # the session goes on
                    self.assertEqual(tag_and_id(s.call(rpc(GET_CONFIG, "42"))), (None, "42"))
                s.close()
                self.served(v11)
        # a session that was there all along is served too
        self.assertEqual(tag_and_id(bystander.call(rpc(GET_CONFIG, "7"))), (None, "7"))
        self.assertEqual(self.dev.proc.poll(), None)

    def test_pipelined_rpcs_are_answered_in_order(self):
        for v11 in (False, True):
            s = Raw(self.dev.sock, v11=v11)
            payloads = [rpc(GET_CONFIG, "1"), f'<rpc xmlns="{NC}">{GET_CONFIG}</rpc>'.encode(),
                        rpc("<frobnicate/>", "3"), rpc(GET_CONFIG, "4")]
            s.sock.sendall(b"".join(b"\n#%d\n%s\n##\n" % (len(p), p) if v11 else p + b"]]>]]>" for p in payloads))
            got = [tag_and_id(s.read()) for _ in payloads]
            self.assertEqual(got, [(None, "1"), ("missing-attribute", None), ("unknown-element", "3"), (None, "4")])
            s.close()


def big_config(groups):
    return dl.native("<sensor-groups>" + "".join(
        f"<sensor-group><sensor-group-identifier>G{i}</sensor-group-identifier><sensor-paths>"
        f"<sensor-path><telemetry-sensor-path>/interfaces/interface[name='eth{i}']/state/counters"
        f"</telemetry-sensor-path></sensor-path></sensor-paths></sensor-group>" for i in range(groups))
        + "</sensor-groups>")


class Starvation(DeviceTest):
    N = 4
    TIMEOUT = 8.0 if SLOW else 3.0  # the hostile sessions stay for all of the measured calls
    ARGS = FAST + ["--hello-timeout", str(TIMEOUT), "--message-timeout", str(TIMEOUT),
                   "--write-timeout", str(TIMEOUT), "--max-sessions-per-user", "32"]

    def test_silent_slow_and_non_reading_clients_hold_up_nobody(self):
        established = Raw(self.dev.sock, timeout=60)
        reply = established.call(rpc(edit(big_config(1500)), "1"))
        self.assertIn(b"<ok/>", reply)
        full = established.call(rpc(GET_CONFIG, "2"))
        self.assertGreater(len(full), 512 << 10)  # more than the socket buffers hold
        filtered = ("<get-config><source><running/></source><filter type='subtree'>"
                    + dl.native("<sensor-groups><sensor-group><sensor-group-identifier>G7"
                                "</sensor-group-identifier></sensor-group></sensor-groups>")
                    + "</filter></get-config>")

        def established_call(mid):
            start = time.monotonic()
            self.assertEqual(tag_and_id(established.call(rpc(filtered, mid))), (None, mid))
            return time.monotonic() - start

        # the bound: well below the hostile sessions' deadlines, above what the calls take
        # on a quiet device (several times more under the sanitizers)
        quiet = max(max(established_call(f"q{i}") for i in range(3)), max(self.served(body=filtered) for _ in range(3)))
        bound = max(PROMPT, 3 * quiet + 0.3)
        self.assertLess(bound, self.TIMEOUT)
        silent = [Raw(self.dev.sock, hello=False) for _ in range(self.N)]
        half_hello = [Raw(self.dev.sock, hello=False) for _ in range(self.N)]
        for s in half_hello:
            s.sock.sendall(HELLO.format("1.1").encode()[:40])
        slow = [Raw(self.dev.sock) for _ in range(self.N)]
        non_readers = [Raw(self.dev.sock) for _ in range(self.N)]
        for s in non_readers:
            s.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.send(rpc(GET_CONFIG, "9"))
        # their replies are built (by the poll threads, more of them on demand), then wait on the clients: the
        # transport writes a reply only once it is whole, so a first byte at each client shows it
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not all(pending(s.sock) for s in non_readers):
            time.sleep(0.05)
        non_readers_sent = time.monotonic()
        stop = threading.Event()

        def drip():  # one byte of an rpc every 0.1 s on each slow session
            data = b"\n#200\n" + rpc(GET_CONFIG)
            for i in range(len(data)):
                if stop.wait(0.1):
                    return
                for s in slow:
                    try:
                        s.sock.send(data[i:i + 1])
                    except OSError:
                        pass

        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            time.sleep(0.3)
            for i in range(5):
                self.assertLess(established_call(f"e{i}"), bound, "an established session's get-config waited")
                self.assertLess(self.served(body=filtered), bound, "a fresh session's hello and get-config waited")
                time.sleep(0.1)
            # each kind of hostile session is closed by its own deadline (a non-reader is looked
            # at only once its write deadline has passed: reading would make it a reader)
            time.sleep(max(0.0, non_readers_sent + self.TIMEOUT + 1 - time.monotonic()))
            for kind, group in [("silent", silent), ("half hello", half_hello), ("slow", slow),
                                ("non-reading", non_readers)]:
                for s in group:
                    self.assertTrue(s.ended(within=self.TIMEOUT + 2), kind)
        finally:
            stop.set()
            dripper.join()
            for s in silent + half_hello + slow + non_readers:
                s.close()
        self.assertEqual(tag_and_id(established.call(rpc(GET_CONFIG, "3")))[1], "3")

    def test_silent_ssh_connections_do_not_fail_a_login(self):
        def login():
            start = time.monotonic()
            with self.dev.connect() as m:
                self.assertIn("<data", m.get_config("running").xml)
            return time.monotonic() - start

        quiet = login()
        conns = []
        for i in range(5):
            c = socket.create_connection(("127.0.0.1", self.dev.port))
            if i == 0:
                c.sendall(b"SSH-2.0-x\r\n")
            conns.append(c)
        try:
            self.assertLess(login(), max(PROMPT, 3 * quiet + 0.5))
            # the handshake deadline closes them
            for c in conns:
                c.settimeout(self.TIMEOUT + 3)
                with self.assertRaises(EOFError):
                    while True:
                        if not c.recv(4096):
                            raise EOFError
        finally:
            for c in conns:
                c.close()


class Size(DeviceTest):
    def test_a_message_over_the_limit_ends_only_its_session_with_memory_bounded(self):
        pid = self.dev.proc.pid
        bystander = Raw(self.dev.sock)
        comment = lambda n: rpc(GET_CONFIG + "<!--" + "x" * n + "-->", "big")  # noqa: E731
        for v11 in (False, True):
            with self.subTest(base11=v11):
                s = Raw(self.dev.sock, v11=v11, timeout=60)
                just_under = comment(LIMIT - len(comment(0)))
                self.assertEqual(len(just_under), LIMIT)
                self.assertEqual(tag_and_id(s.call(just_under)), (None, "big"))
                try:
                    s.send(comment(LIMIT - len(comment(0)) + 1))
                except BrokenPipeError:
                    pass  # a chunk header over the limit ends the session before its data
                self.assertEqual(tag_and_id(s.read())[0], "too-big")
                self.assertTrue(s.ended())
        before = rss_kib(pid, "VmRSS")
        # four sessions each sending 40 MB with no end marker, at once
        def flood(v11):
            s = Raw(self.dev.sock, v11=v11)
            try:
                if v11:
                    s.sock.sendall(b"\n#40000000\n")
                for _ in range(40):
                    s.sock.sendall(b"x" * 1000000)
            except OSError:
                pass  # closed by the device
            s.close()
        floods = [threading.Thread(target=flood, args=(i % 2 == 1,)) for i in range(4)]
        for t in floods:
            t.start()
        for t in floods:
            t.join()
        after = rss_kib(pid, "VmHWM")
        # a session holds at most about twice the limit; the 160 MB sent never were held
        self.assertLess(after - before, 4 * 3 * LIMIT // 1024 + 64 * 1024)
        self.assertEqual(tag_and_id(bystander.call(rpc(GET_CONFIG, "5"))), (None, "5"))


class Limits(DeviceTest):
    ARGS = FAST + ["--max-sessions", "6", "--max-sessions-per-user", "3", "--hello-timeout", "5"]

    def test_sessions_past_the_limits_are_refused_clearly(self):
        mine = [Raw(self.dev.sock) for _ in range(3)]
        refused = Raw(self.dev.sock, hello=False).read_eom()
        self.assertIn(b"<error-tag>resource-denied</error-tag>", refused)
        self.assertIn(b"too many sessions of user", refused)
        mine[0].close()
        time.sleep(0.3)
        self.served()
        time.sleep(0.3)
        # connections not logged in yet count in all but for no user: silent SSH ones
        silent = [socket.create_connection(("127.0.0.1", self.dev.port)) for _ in range(4)]
        time.sleep(0.3)
        over = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        over.settimeout(5)
        over.connect(self.dev.sock)
        text = over.recv(4096)
        self.assertIn(b"resource-denied", text)
        self.assertIn(b"too many sessions: at most 6", text)
        for s in mine[1:] + silent:
            s.close()
        over.close()


class Idle(DeviceTest):
    ARGS = FAST + ["--idle-timeout", "1"]

    def test_an_idle_session_ends_and_one_waiting_for_notifications_stays(self):
        idle = Raw(self.dev.sock)
        subscribed = Raw(self.dev.sock)
        reply = subscribed.call(rpc('<create-subscription xmlns="urn:ietf:params:xml:ns:netconf:notification:1.0"/>',
                                    "s"))
        self.assertIn(b"<ok/>", reply)
        self.assertTrue(idle.ended(within=3))
        subscribed.send(rpc(GET_CONFIG, "g"))
        while b"<rpc-reply" not in (reply := subscribed.read()):
            self.assertIn(b"<notification", reply)  # the idle session's end, say
        self.assertEqual(tag_and_id(reply), (None, "g"))
        idle.close()
        subscribed.close()


def ssh_login(dev, user, password):
    """Whether an SSH login succeeds, and the time it took."""
    start = time.monotonic()
    try:
        from ncclient import manager
        with manager.connect(host="127.0.0.1", port=dev.port, username=user, password=password,
                             hostkey_verify=False, look_for_keys=False, allow_agent=False, timeout=30):
            return True, time.monotonic() - start
    except Exception:  # noqa: BLE001 (ncclient's authentication error)
        return False, time.monotonic() - start


class LoginBackoff(DeviceTest):
    def try_login(self, user, password):
        return ssh_login(self.dev, user, password)

    def test_failed_logins_open_a_window_in_which_every_attempt_is_refused_at_once(self):
        for _ in range(3):
            self.assertFalse(self.try_login(dl.USER, "wrong")[0])
        ok, took = self.try_login(dl.USER, dl.PASSWORD)
        self.assertFalse(ok, "the right password was taken inside the window")
        # refused without a sleep on the device's side: no longer than a normal login takes
        self.assertLess(took, PROMPT + 1)
        time.sleep(2.1)
        self.assertTrue(self.try_login(dl.USER, dl.PASSWORD)[0])


def capabilities(stub, metadata=gl.CREDS):
    """The gNMI version from a Capabilities call, or the refusal's (code, details)."""
    try:
        return stub.Capabilities(gl.pb.CapabilityRequest(), metadata=metadata, timeout=10).gNMI_version
    except grpc.RpcError as e:
        return e.code(), e.details()


class SharedSource(unittest.TestCase):
    """Every local client comes from 127.0.0.1: failed logins there must not lock out the others."""
    HOST = "127.0.0.1"

    @classmethod
    def setUpClass(cls):
        cls.dev = gl.GnmiDevice(BINARY, options=FAST, host=cls.HOST).start()

    @classmethod
    def tearDownClass(cls):
        rc = cls.dev.stop()
        cls.dev.cleanup()
        assert rc == 0, f"the device exited with {rc}"

    def test_one_local_process_failing_logins_locks_out_no_other_client(self):
        mine = self.dev.own_stub()
        self.assertEqual(capabilities(mine), "0.10.0")  # the pair is accepted on this connection
        hostile = self.dev.own_stub()
        for i in range(12):
            self.assertEqual(capabilities(hostile, [("username", f"made-up-{i % 4}"), ("password", "x")])[0],
                             grpc.StatusCode.UNAUTHENTICATED)
        for i in range(4):
            self.assertFalse(ssh_login(self.dev, f"made-up-{i}", "x")[0])
        # made-up names and the shared source lock out nobody: a new client, SSH as well
        self.assertEqual(capabilities(self.dev.own_stub()), "0.10.0")
        self.assertTrue(ssh_login(self.dev, dl.USER, dl.PASSWORD)[0], "SSH login locked out")
        # the user's own name: a new connection waits out the user's window, refused as a
        # wrong password is; the connection where the pair was accepted goes on
        wrong = capabilities(hostile, [("username", dl.USER), ("password", "x")])
        for _ in range(2):
            self.assertEqual(capabilities(hostile, [("username", dl.USER), ("password", "x")]), wrong)
        self.assertEqual(capabilities(self.dev.own_stub()), wrong)
        self.assertEqual(capabilities(mine), "0.10.0")
        time.sleep(2.1)
        self.assertEqual(capabilities(self.dev.own_stub()), "0.10.0")


class SharedSourceIPv6(SharedSource):
    """The same with gNMI on ::1 (gRPC names the peer "ipv6:%5B::1%5D:PORT")."""
    HOST = "::1"

    @classmethod
    def setUpClass(cls):
        try:
            socket.create_server(("::1", 0), family=socket.AF_INET6).close()
        except OSError:
            raise unittest.SkipTest("no IPv6 loopback here")
        super().setUpClass()


def under_limit(directory, soft, hard):
    """A script that runs the device with the given descriptor limits."""
    script = os.path.join(directory, "device-under-limit")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nexec prlimit --nofile={soft}:{hard} {BINARY} "$@"\n')
    os.chmod(script, 0o755)
    return script


def closed_by_peer(socks, within):
    """The sockets the device closed within the time (their bytes, if any, are read and dropped)."""
    closed, open_ = set(), list(socks)
    deadline = time.monotonic() + within
    while open_ and time.monotonic() < deadline:
        ready, _, _ = select.select(open_, [], [], max(0, deadline - time.monotonic()))
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                closed.add(s)
                open_.remove(s)
    return closed


class GnmiConnections(unittest.TestCase):
    def start(self, directory, binary=BINARY, options=()):
        dev = gl.GnmiDevice(binary, options=list(options), state_dir=directory)
        self.addCleanup(dev.cleanup)
        return dev.start()

    def connect(self, dev, n):
        return [socket.create_connection(("127.0.0.1", dev.gnmi_port)) for _ in range(n)]

    def test_connections_past_the_cap_are_closed_at_once_and_silent_ones_at_the_deadline(self):
        with tempfile.TemporaryDirectory() as d:
            dev = self.start(d, options=["--gnmi-max-connections", "4", "--gnmi-handshake-timeout", "1"])
            silent = self.connect(dev, 4)
            time.sleep(0.2)
            over = self.connect(dev, 3)
            self.assertEqual(closed_by_peer(over, within=0.5), set(over), "connections past the cap stay open")
            self.assertEqual(closed_by_peer(silent, within=0.5), set(), "closed before the handshake deadline")
            self.assertEqual(closed_by_peer(silent, within=3), set(silent), "silent past the handshake deadline")
            for s in silent + over:
                s.close()
            time.sleep(0.2)
            self.assertEqual(capabilities(dev.own_stub()), "0.10.0")
            self.assertEqual(dev.stop(), 0)

    def test_silent_connections_past_the_descriptor_limit_leave_both_protocols_serving(self):
        with tempfile.TemporaryDirectory() as d:
            dev = self.start(d, under_limit(d, 256, 256), ["--hello-timeout", "60"])
            silent = self.connect(dev, 300)
            silent += [socket.create_connection(("127.0.0.1", dev.port)) for _ in range(64)]
            silent += self.connect(dev, 50)
            # what the descriptors cannot hold is closed, not left waiting
            self.assertGreater(len(closed_by_peer(silent, within=2)), 200)
            for s in silent:
                s.close()
            deadline = time.monotonic() + 10
            while capabilities(dev.own_stub()) != "0.10.0" and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(capabilities(dev.own_stub()), "0.10.0")
            with dev.connect() as m:
                self.assertIn("<data", m.get_config(source="running").xml)
            self.assertEqual(dev.stop(), 0)

    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        with tempfile.TemporaryDirectory() as d:
            dev = self.start(d, under_limit(d, 128, 2048))
            with open(f"/proc/{dev.proc.pid}/limits") as f:
                line = next(x for x in f if x.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], ["2048", "2048"])
            self.assertEqual(dev.stop(), 0)


class Stop(unittest.TestCase):
    def test_a_stop_does_not_wait_for_handshakes_in_progress(self):
        dev = dl.Device(BINARY).start()  # the default hello deadline: 10 s
        try:
            conns = [socket.create_connection(("127.0.0.1", dev.port)), socket.socket(socket.AF_UNIX)]
            conns[0].sendall(b"SSH-2.0-x\r\n")
            conns[1].connect(dev.sock)
            time.sleep(0.3)
            start = time.monotonic()
            self.assertEqual(dev.stop(), 0)
            self.assertLess(time.monotonic() - start, 5)
            for c in conns:
                c.close()
        finally:
            dev.cleanup()


class Start(unittest.TestCase):
    def test_an_endpoint_that_cannot_listen_is_not_reported(self):
        with tempfile.TemporaryDirectory() as d, socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            out = subprocess.run([BINARY, "--state-dir", d, "--unix", os.path.join(d, "s.sock"),
                                  "--ssh", f"127.0.0.1:{port}"], capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 1)
            self.assertNotIn("listening", out.stderr)
            self.assertIn("cannot listen for SSH", out.stderr)


# gNMI Subscribe under hostile subscribers: a limit of paths per list, a budget of queued
# bytes for all streams (the streams holding the most closed first), and streams whose
# work waits for no other stream's.
GROUPS = gl.GROUPS
oc_group, group_path = gl.sensor_group, gl.group_path


class GnmiStreams(unittest.TestCase):
    MAX_PATHS, BUDGET = 500, 4 << 20

    @classmethod
    def setUpClass(cls):
        import gnmilib
        cls.gl = gnmilib
        cls.dev = gnmilib.GnmiDevice(BINARY, ["--gnmi-max-paths", str(cls.MAX_PATHS),
                                              "--gnmi-queue-budget", str(cls.BUDGET)])
        cls.dev.start()
        cls.stub = cls.dev.stub()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop_clean()

    def set_groups(self, groups):
        """The groups in, and out again at the end of the test (the others read all groups)."""
        pb = self.gl.pb
        self.stub.Set(pb.SetRequest(update=[self.gl.update(group_path(g), v) for g, v in groups.items()]),
                      metadata=self.gl.CREDS, timeout=120)
        self.addCleanup(lambda: self.stub.Set(pb.SetRequest(delete=[self.gl.path(group_path(g)) for g in groups]),
                                              metadata=self.gl.CREDS, timeout=120))

    def stream(self, mode, subs, stub=None):
        return self.gl.Stream(stub or self.stub, self.gl.subscribe_request(mode, subs))

    def live_streams(self):
        """Open subscriptions, as the dynamic subscriptions' state shows them."""
        pb = self.gl.pb
        try:
            r = self.stub.Get(pb.GetRequest(path=[self.gl.path("/telemetry-system/subscriptions/dynamic-subscriptions")],
                                            type=pb.GetRequest.STATE, encoding=pb.JSON_IETF),
                              metadata=self.gl.CREDS, timeout=30)
        except grpc.RpcError as e:
            if e.code() != grpc.StatusCode.NOT_FOUND:
                raise
            return 0
        return sum(u.val.json_ietf_val.count(b"destination-port") for n in r.notification for u in n.update)

    def test_a_subscription_list_over_the_path_limit_is_refused(self):
        gl, pb = self.gl, self.gl.pb
        for mode in (gl.STREAM, gl.ONCE, gl.POLL):
            for n, refused in ((self.MAX_PATHS, False), (self.MAX_PATHS + 1, True), (20 * self.MAX_PATHS, True)):
                with self.subTest(mode=mode, paths=n):
                    s = self.stream(mode, [gl.subscription(group_path(f"NONE{i}"), pb.ON_CHANGE) for i in range(n)])
                    r = s.next(60)
                    if refused:
                        self.assertIsInstance(r, grpc.RpcError)
                        self.assertEqual(r.code(), grpc.StatusCode.RESOURCE_EXHAUSTED, r.details())
                        self.assertIn(f"more than {self.MAX_PATHS}", r.details())
                        self.assertIn("--gnmi-max-paths", r.details())
                    else:
                        self.assertIsInstance(r, pb.SubscribeResponse, r)
                        self.assertTrue(r.sync_response)  # nothing there: only the sync
                    s.cancel()
        self.assertEqual(self.stub.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS, timeout=10).gNMI_version,
                         "0.10.0")

    def test_a_large_initial_sync_does_not_hold_up_another_subscriber(self):
        gl, pb = self.gl, self.gl.pb
        self.set_groups({f"SY{i}": oc_group(f"SY{i}", f"/sync/{i}/{'y' * 100}") for i in range(100)})
        self.set_groups({"WATCHED": oc_group("WATCHED", "/watched/0")})
        watcher = self.stream(gl.STREAM, [gl.subscription(group_path("WATCHED"), pb.ON_CHANGE)])
        watcher.until_sync()
        # each entry reads and sends all 100 groups: a sync of many reads
        wild = group_path("*")
        big = self.stream(gl.STREAM, [gl.subscription(wild, pb.ON_CHANGE) for _ in range(self.MAX_PATHS)],
                          stub=self.dev.stub())
        first = big.next(60)
        self.assertIsInstance(first, pb.SubscribeResponse, first)
        self.assertFalse(first.sync_response)
        self.stub.Set(pb.SetRequest(update=[gl.update(group_path("WATCHED"), oc_group("WATCHED", "/watched/1"))]),
                      metadata=gl.CREDS, timeout=60)
        change = watcher.next(60)
        self.assertIsInstance(change, pb.SubscribeResponse, change)
        self.assertTrue(any(k.endswith("sensor-path[path=/watched/1]/config/path") for k in gl.values(change.update)),
                        change)
        # the change came while the sync still ran: the big stream has not had most of it
        seen = 1 + big.responses.qsize()
        self.assertLess(seen, self.MAX_PATHS // 2, "the change waited for the other stream's sync")
        got = big.until_sync(120)
        self.assertEqual(len(got) + 1, self.MAX_PATHS)  # then the whole sync, one update per entry
        big.cancel()
        watcher.cancel()

    def test_a_large_answer_to_a_slow_reader_waits_for_it(self):
        gl, pb = self.gl, self.gl.pb
        long = "z" * 240  # about 0.5 MB a read of these groups
        self.set_groups({f"GP{i}": oc_group(f"GP{i}", f"/pace/{i}/a/{long}", f"/pace/{i}/b/{long}")
                         for i in range(300)})
        n = 120  # about 60 MB in all, far over what one stream may have waiting
        call = self.dev.stub().Subscribe(iter([gl.subscribe_request(gl.ONCE, [
            gl.subscription(group_path("GP*").replace("GP*", "*"), pb.ON_CHANGE) for _ in range(n)])]),
            metadata=gl.CREDS)
        got = []
        for r in call:  # slowly at first: the device must wait for the reader, not give up on it
            got.append(r)
            if len(got) <= 20:
                time.sleep(0.1)
        self.assertEqual(call.code(), grpc.StatusCode.OK)
        self.assertEqual(len(got), n + 1)
        self.assertTrue(got[-1].sync_response)
        self.assertEqual(len(got[0].update.update), 300)  # each time the whole read

    def test_streams_over_the_budget_are_closed_those_holding_most_first(self):
        gl, pb = self.gl, self.gl.pb
        long = "x" * 240  # about 0.5 MB a sample of the groups, from few nodes
        self.set_groups({f"GB{i}": oc_group(f"GB{i}", f"/budget/{i}/a/{long}", f"/budget/{i}/b/{long}")
                         for i in range(300)})
        deadline = time.monotonic() + 30  # the other tests' streams gone
        while self.live_streams() and time.monotonic() < deadline:
            time.sleep(0.05)
        before = self.live_streams()
        reader = self.stream(gl.STREAM, [gl.subscription(group_path("GB0") + "/config", pb.SAMPLE,
                                                         sample_interval=50_000_000)])
        reader.until_sync()
        # non-readers, each on its own connection: four of large samples, one of small ones
        heavy_sub = [gl.subscription(GROUPS, pb.SAMPLE, sample_interval=10_000_000)]
        light_sub = [gl.subscription(group_path("GB1") + "/config", pb.SAMPLE, sample_interval=100_000_000)]
        heavy = [self.dev.stub().Subscribe(iter([gl.subscribe_request(gl.STREAM, heavy_sub)]), metadata=gl.CREDS,
                                           timeout=120) for _ in range(4)]
        light = self.dev.stub().Subscribe(iter([gl.subscribe_request(gl.STREAM, light_sub)]), metadata=gl.CREDS)
        self.assertTrue(next(light).HasField("update"))  # it has started (the heavy ones before it)
        deadline = time.monotonic() + 120
        while self.live_streams() > before + 2 and time.monotonic() < deadline:
            self.assertIsInstance(reader.next(10), pb.SubscribeResponse)  # the reader goes on meanwhile
        self.assertEqual(self.live_streams(), before + 2, "the heavy non-readers were not all closed")
        for call in heavy:
            with self.assertRaises(grpc.RpcError) as cm:
                for _ in call:
                    pass
            self.assertEqual(cm.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)
            self.assertIn("--gnmi-queue-budget", cm.exception.details())
        # the light one, which held little, is still served once it reads
        self.assertTrue(next(light).sync_response)
        light.cancel()
        reader.cancel()


if __name__ == "__main__":
    unittest.main()
