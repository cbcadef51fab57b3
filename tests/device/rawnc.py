"""A plain NETCONF client over the device's UNIX socket: hello, then rpcs framed
with ]]>]]> (base:1.0) or chunks (base:1.1), read back as lxml elements."""
import re
import socket
import time

from lxml import etree

NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
EOM = b"]]>]]>"


class RawSession:
    def __init__(self, path, version="1.1", timeout=20):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buf = b""
        self.next_id = 1
        caps = "".join(f"<capability>urn:ietf:params:netconf:base:{v}</capability>"
                       for v in (["1.0", "1.1"] if version == "1.1" else ["1.0"]))
        self.sock.sendall(f'<hello xmlns="{NC}"><capabilities>{caps}</capabilities></hello>'.encode() + EOM)
        self.hello = etree.fromstring(self._read_eom())
        self.session_id = int(self.hello.findtext(f"{{{NC}}}session-id"))
        self.capabilities = [c.text for c in self.hello.iter(f"{{{NC}}}capability")]
        self.chunked = version == "1.1" and f"urn:ietf:params:netconf:base:1.1" in self.capabilities

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("the device closed the session")
        self.buf += data

    def _read_eom(self):
        while EOM not in self.buf:
            self._recv()
        msg, self.buf = self.buf.split(EOM, 1)
        return msg

    def _read_chunked(self):
        out = b""
        while True:
            while not re.match(rb"\n#(\d+|#)\n", self.buf):
                self._recv()
            m = re.match(rb"\n#(\d+|#)\n", self.buf)
            self.buf = self.buf[m.end():]
            if m.group(1) == b"#":
                return out
            size = int(m.group(1))
            while len(self.buf) < size:
                self._recv()
            out, self.buf = out + self.buf[:size], self.buf[size:]

    def send(self, body):
        data = body.encode()
        self.sock.sendall(b"\n#%d\n" % len(data) + data + b"\n##\n" if self.chunked else data + EOM)

    def read(self):
        return etree.fromstring(self._read_chunked() if self.chunked else self._read_eom())

    def rpc(self, inner):
        """Sends <rpc> around inner and returns the reply element."""
        mid = str(self.next_id)
        self.next_id += 1
        self.send(f'<rpc xmlns="{NC}" message-id="{mid}">{inner}</rpc>')
        while True:
            msg = self.read()
            if etree.QName(msg).localname == "rpc-reply":
                return msg

    def close(self):
        self.sock.close()


def error_tags(reply):
    return [e.text for e in reply.iter(f"{{{NC}}}error-tag")]


def wait_for(pred, timeout=10.0):
    """Polls pred until it is true or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v or time.monotonic() > deadline:
            return v
        time.sleep(0.02)
