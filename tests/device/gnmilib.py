"""gNMI clients for the device tests: a device started with --gnmi on a free loopback
port (beside SSH), a grpcio channel that trusts the device's generated certificate, and
builders of paths and requests. The stubs come from the build (OCTDEV_GNMI_STUBS)."""
import json
import os
import queue
import sys
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("OCTDEV_GNMI_STUBS", ""))
import grpc  # noqa: E402
import gnmi_pb2 as pb  # noqa: E402,F401  (re-exported for the tests)
import gnmi_pb2_grpc  # noqa: E402

import devicelib as dl  # noqa: E402

MAX_MESSAGE = 64 << 20  # as the device: a whole 16 MB configuration fits
OPTIONS = [("grpc.max_receive_message_length", MAX_MESSAGE), ("grpc.max_send_message_length", -1)]
CREDS = [("username", dl.USER), ("password", dl.PASSWORD)]
ONCE, POLL, STREAM = pb.SubscriptionList.ONCE, pb.SubscriptionList.POLL, pb.SubscriptionList.STREAM


class GnmiDevice(dl.Device):
    """A device with NETCONF over SSH and gNMI, both on free loopback ports."""

    def __init__(self, binary, options=(), state_dir=None, host="127.0.0.1"):
        super().__init__(binary, state_dir)
        self.options = list(options)
        self.gnmi_host = f"[{host}]" if ":" in host else host

    def pick_ports(self):
        ports = super().pick_ports()
        self.gnmi_port = dl.free_port()
        return ports + ["--gnmi", f"{self.gnmi_host}:{self.gnmi_port}"] + self.options

    def cert(self):
        with open(os.path.join(self.state_dir, "gnmi.crt"), "rb") as f:
            return f.read()

    def channel(self):
        return grpc.secure_channel(f"127.0.0.1:{self.gnmi_port}", grpc.ssl_channel_credentials(self.cert()),
                                   options=OPTIONS)

    def stub(self):
        return gnmi_pb2_grpc.gNMIStub(self.channel())

    def own_stub(self):
        """A stub on a TCP connection of its own (channels otherwise share one per target)."""
        channel = grpc.secure_channel(f"{self.gnmi_host}:{self.gnmi_port}", grpc.ssl_channel_credentials(self.cert()),
                                      options=OPTIONS + [("grpc.use_local_subchannel_pool", 1)])
        return gnmi_pb2_grpc.gNMIStub(channel)



class DeviceCase(unittest.TestCase):
    """One device for all tests of a class, with a gNMI stub (cls.stub) and a NETCONF
    session over SSH (cls.m); its stop must be clean."""

    @classmethod
    def start_device(cls, options=()):
        cls.dev = GnmiDevice(os.environ["OCTDEV_BINARY"], options)
        cls.dev.start()
        cls.stub = cls.dev.stub()
        cls.m = cls.dev.connect()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.m.close_session()
        finally:
            cls.dev.stop_clean()

GROUPS = "/telemetry-system/sensor-groups"


def sensor_group(gid, *paths):
    """An OpenConfig sensor group with its sensor paths, as gNMI's JSON value of the entry."""
    return {"sensor-group-id": gid, "config": {"sensor-group-id": gid},
            "sensor-paths": {"sensor-path": [{"path": p, "config": {"path": p}} for p in paths]}}


def group_path(gid):
    return f"{GROUPS}/sensor-group[sensor-group-id={gid}]"


def path(text, origin=""):
    """'/a/b[k=v][k2=v2]/c' as a gNMI Path; a key value may hold '/' (not ']')."""
    p = pb.Path(origin=origin)
    i, n = 0, len(text)
    while i < n:
        if text[i] == "/":
            i += 1
            continue
        j = i
        while j < n and text[j] not in "/[":
            j += 1
        e = p.elem.add(name=text[i:j])
        while j < n and text[j] == "[":
            close = text.index("]", j)
            k, _, v = text[j + 1:close].partition("=")
            e.key[k] = v
            j = close + 1
        i = j
    return p


def json_val(value):
    return pb.TypedValue(json_ietf_val=json.dumps(value).encode())


def update(text, value):
    return pb.Update(path=path(text), val=json_val(value))


def subscription(text, mode=pb.TARGET_DEFINED, **kw):
    return pb.Subscription(path=path(text), mode=mode, **kw)


def subscribe_request(mode, subs, **kw):
    return pb.SubscribeRequest(subscribe=pb.SubscriptionList(mode=mode, subscription=subs, **kw))


def values(notification):
    """{path text: decoded JSON value or typed scalar} of a notification's updates."""
    out = {}
    for u in notification.update:
        text = "/".join(e.name + "".join(f"[{k}={v}]" for k, v in sorted(e.key.items())) for e in u.path.elem)
        kind = u.val.WhichOneof("value")
        raw = getattr(u.val, kind)
        out["/" + text] = json.loads(raw) if kind in ("json_ietf_val", "json_val") else raw
    return out


class Stream:
    """A Subscribe call read on a thread into a queue; next() waits a bounded time."""

    def __init__(self, stub, first, metadata=CREDS):
        self.requests = queue.Queue()
        self.requests.put(first)
        self.responses = queue.Queue()
        self.call = stub.Subscribe(self._requests(), metadata=metadata)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _requests(self):
        while True:
            r = self.requests.get()
            if r is None:
                return
            yield r

    def _read(self):
        try:
            for r in self.call:
                self.responses.put(r)
            self.responses.put(grpc.StatusCode.OK)
        except grpc.RpcError as e:
            self.responses.put(e)

    def next(self, timeout=10):
        return self.responses.get(timeout=timeout)

    def until_sync(self, timeout=10):
        got = []
        deadline = time.monotonic() + timeout
        while True:
            r = self.next(max(0.1, deadline - time.monotonic()))
            if not isinstance(r, pb.SubscribeResponse):
                raise AssertionError(f"stream ended before sync_response: {r}")
            if r.sync_response:
                return got
            got.append(r.update)

    def poll(self):
        self.requests.put(pb.SubscribeRequest(poll=pb.Poll()))

    def cancel(self):
        self.call.cancel()
        self.requests.put(None)
