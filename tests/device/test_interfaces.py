"""The simulated interfaces through both front ends: every value read (NETCONF get with
subtree and XPath filters, gNMI Get and Subscribe) is what the profile's formulas give at
the notification's timestamp; flaps come as ON_CHANGE updates at their own times; edits of
/interfaces are refused with the reason; a profile that is not sound stops the start."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devicelib as dl  # noqa: E402
import gnmilib as gl  # noqa: E402
from gnmilib import grpc, pb  # noqa: E402

IF_NS = "http://openconfig.net/yang/interfaces"
BILLION = 10 ** 9

# ge0 steady; fl flaps every 3 s for 1 s, the first time 1.5 s after the start; off is disabled
PROFILE = {"octelemetry-interfaces-profile:profile": {
    "count": 5, "name-prefix": "gen",
    "defaults": {"speed-mbps": 1000, "load": "0.1"},
    "interface": [
        {"name": "ge0", "speed-mbps": 10000, "in-load": "0.25", "out-load": "0.5", "packet-size": 1000,
         "multicast-share": "0.02", "broadcast-share": "0.001", "error-rate": "0.00001", "discard-rate": "0.0001"},
        {"name": "fl", "speed-mbps": 100, "load": "0.8", "packet-size": 100,
         "flap": {"period": 3, "down": 1, "offset": "1.5"}},
        {"name": "off", "enabled": False},
    ]}}


def ppb(text):
    whole, _, frac = str(text).partition(".")
    return int(whole) * BILLION + int((frac + "0" * 9)[:9])


class Spec:
    """An interface of PROFILE as the device makes it (the listed ones draw nothing)."""

    def __init__(self, entry, defaults):
        get = lambda k, d: entry.get(k, defaults.get(k, d))  # noqa: E731
        self.enabled = get("enabled", True)
        speed = get("speed-mbps", 10000)
        load = get("load", "0.1")
        self.in_bps = speed * ppb(get("in-load", load)) // 1000
        self.out_bps = speed * ppb(get("out-load", load)) // 1000
        self.size = get("packet-size", 500)
        self.shares = {"multicast": ppb(get("multicast-share", "0.01")), "broadcast": ppb(get("broadcast-share", "0.001")),
                       "errors": ppb(get("error-rate", "0.000001")), "discards": ppb(get("discard-rate", "0.00001"))}
        self.shares["unicast"] = BILLION - self.shares["multicast"] - self.shares["broadcast"]
        flap = entry.get("flap")
        self.flap = (ppb(flap["period"]), ppb(flap["down"]), ppb(flap.get("offset", 0))) if flap else None

    def at(self, start, t):
        """The leaves of state (oper-status, last-change) and counters at t (ns since the epoch)."""
        el = max(t - start, 0)
        up, up_ns, transitions, last_change = self.enabled, el if self.enabled else 0, 0, start
        if self.enabled and self.flap and el >= self.flap[2]:
            period, down, offset = self.flap
            k, ph = divmod(el - offset, period)
            up = ph >= down
            transitions = 2 * k + (2 if up else 1)
            up_ns = el - (k * down + (down if up else ph))
            last_change = start + offset + k * period + (down if up else 0)
        c = {"last-clear": start, "carrier-transitions": transitions}
        for d, bps in (("in", self.in_bps), ("out", self.out_bps)):
            q = up_ns * bps
            c[f"{d}-octets"] = q // (8 * BILLION) % 2 ** 64
            c[f"{d}-pkts"] = q // (8 * BILLION * self.size) % 2 ** 64
            for kind, share in self.shares.items():
                name = f"{d}-{kind}" if kind in ("errors", "discards") else f"{d}-{kind}-pkts"
                c[name] = q * share // (8 * BILLION * self.size * BILLION) % 2 ** 64
        return {"oper-status": "UP" if up else "DOWN", "last-change": last_change}, c


SPECS = {e["name"]: Spec(e, PROFILE["octelemetry-interfaces-profile:profile"]["defaults"])
         for e in PROFILE["octelemetry-interfaces-profile:profile"]["interface"]}


def numbers(d):
    """A JSON object's leaves with counter64 strings as integers."""
    return {k: int(v) if isinstance(v, str) and v.isdigit() else v for k, v in d.items()}


class InterfacesCase(gl.DeviceCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="octdev-if-")
        cls.profile = os.path.join(cls.tmp, "profile.json")
        with open(cls.profile, "w") as f:
            json.dump(PROFILE, f)
        cls.start_device(["--interfaces-profile", cls.profile])
        cls.start_ns = int(cls.get_json("/interfaces/interface[name=ge0]/state/counters/last-clear"))

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def get_json(cls, text, kind=pb.GetRequest.STATE):
        r = cls.stub.Get(pb.GetRequest(path=[gl.path(text)], type=kind, encoding=pb.JSON_IETF), metadata=gl.CREDS)
        return json.loads(r.notification[0].update[0].val.json_ietf_val)

    def assert_at(self, name, t, state=None, counters=None):
        """The values read match the formulas at t exactly."""
        want_state, want_counters = SPECS[name].at(self.start_ns, t)
        if counters is not None:
            self.assertEqual(numbers(counters), want_counters, f"{name} at {t - self.start_ns} ns")
        if state is not None:
            self.assertEqual({k: numbers(state)[k] for k in want_state}, want_state)


class Reads(InterfacesCase):
    def test_gnmi_get_matches_the_formulas_at_the_notification_timestamp(self):
        for kind in (pb.GetRequest.STATE, pb.GetRequest.OPERATIONAL, pb.GetRequest.ALL):
            for name in ("ge0", "fl", "off"):
                with self.subTest(kind=kind, name=name):
                    r = self.stub.Get(pb.GetRequest(path=[gl.path(f"/interfaces/interface[name={name}]/state")],
                                                    type=kind, encoding=pb.JSON_IETF), metadata=gl.CREDS)
                    n = r.notification[0]
                    state = json.loads(n.update[0].val.json_ietf_val)
                    self.assert_at(name, n.timestamp, state, state["counters"])
                    self.assertEqual(state["admin-status"], "DOWN" if name == "off" else "UP")
                    self.assertEqual(state["name"], name)
        # configuration from the profile; the generated ones after the listed, with the defaults
        cfg = self.get_json("/interfaces/interface[name=gen4]/config", pb.GetRequest.CONFIG)
        self.assertEqual(cfg, {"name": "gen4", "type": "octelemetry-interfaces:ethernetCsmacd", "mtu": 1500,
                               "enabled": True})
        whole = self.get_json("/interfaces", pb.GetRequest.STATE)
        self.assertEqual([i["name"] for i in whole["interface"]], ["ge0", "fl", "off", "gen3", "gen4"])
        self.assertEqual([i["state"]["ifindex"] for i in whole["interface"]], [1, 2, 3, 4, 5])
        with self.assertRaises(grpc.RpcError) as cm:
            self.get_json("/interfaces/interface[name=nope]/state")
        self.assertEqual(cm.exception.code(), grpc.StatusCode.NOT_FOUND)

    def test_netconf_get_lies_between_the_formulas_before_and_after(self):
        subtree = (f'<interfaces xmlns="{IF_NS}"><interface><name>ge0</name><state><counters/></state></interface>'
                   f'<interface><name>fl</name></interface></interfaces>')
        xpath = ({"i": IF_NS}, "/i:interfaces/i:interface[i:name='ge0']/i:state/i:counters | "
                               "/i:interfaces/i:interface[i:name='fl']")
        for f in (("subtree", subtree), ("xpath", xpath)):
            with self.subTest(filter=f[0]):
                before = time.time_ns()
                data = dl.etree_from(self.m.get(filter=f).data_xml)
                after = time.time_ns()
                ifs = {e.findtext(f"{{{IF_NS}}}name"): e for e in data.iter(f"{{{IF_NS}}}interface")}
                self.assertEqual(sorted(ifs), ["fl", "ge0"])
                self.assertIsNone(ifs["ge0"].find(f"{{{IF_NS}}}config"), "the filter selects only the counters")
                for name, e in ifs.items():
                    got = {c.tag.split("}")[1]: int(c.text) for c in e.find(f"{{{IF_NS}}}state/{{{IF_NS}}}counters")}
                    lo, hi = SPECS[name].at(self.start_ns, before)[1], SPECS[name].at(self.start_ns, after)[1]
                    for leaf, v in got.items():
                        self.assertTrue(lo[leaf] <= v <= hi[leaf], f"{name} {leaf}: {lo[leaf]} <= {v} <= {hi[leaf]}")
                    self.assertEqual(set(got), set(lo))

    def test_a_filter_without_interfaces_reads_none_and_the_models_are_announced(self):
        data = self.m.get(filter=("subtree", '<telemetry-system xmlns="http://openconfig.net/yang/telemetry"/>')).data_xml
        self.assertNotIn(IF_NS, data)
        self.assertTrue(any("module=openconfig-interfaces" in c for c in self.m.server_capabilities))
        lib = self.m.get(filter=("subtree", '<yang-library xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library"/>')).data_xml
        for mod in ("openconfig-interfaces", "ietf-interfaces", "openconfig-transport-types", "openconfig-platform-types"):
            self.assertIn(f"<name>{mod}</name>", lib)
        caps = self.stub.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS)
        self.assertIn("openconfig-interfaces", [m.name for m in caps.supported_models])

    def test_edits_of_interfaces_are_refused_with_the_reason(self):
        edit = dl.config(f'<interfaces xmlns="{IF_NS}"><interface><name>ge0</name><config><name>ge0</name>'
                         f'<mtu>9000</mtu></config></interface></interfaces>')
        with self.assertRaises(dl.RPCError) as cm:
            self.m.edit_config(target="running", config=edit)
        self.assertIn("interfaces are simulated", str(cm.exception))
        for req in (pb.SetRequest(update=[gl.update("/interfaces/interface[name=ge0]/config/mtu", 9000)]),
                    pb.SetRequest(delete=[gl.path("/interfaces/interface[name=ge0]")])):
            with self.assertRaises(grpc.RpcError) as cm:
                self.stub.Set(req, metadata=gl.CREDS)
            self.assertIn("interfaces are simulated", cm.exception.details())
        self.assertEqual(self.get_json("/interfaces/interface[name=ge0]/config/mtu", pb.GetRequest.CONFIG), 1500)


class Streams(InterfacesCase):
    def test_once_poll_and_sample_match_the_formulas_at_their_timestamps(self):
        sub = [gl.subscription("/interfaces/interface[name=ge0]/state/counters")]
        got = list(self.stub.Subscribe(iter([gl.subscribe_request(gl.ONCE, sub, encoding=pb.JSON_IETF)]),
                                       metadata=gl.CREDS, timeout=10))
        self.assertEqual([r.WhichOneof("response") for r in got], ["update", "sync_response"])
        self.assert_at("ge0", got[0].update.timestamp, counters=json.loads(got[0].update.update[0].val.json_ietf_val))
        s = gl.Stream(self.stub, gl.subscribe_request(gl.POLL, sub, encoding=pb.JSON_IETF))
        stamps = []
        for _ in range(3):
            (n,) = s.until_sync()
            self.assert_at("ge0", n.timestamp, counters=json.loads(n.update[0].val.json_ietf_val))
            stamps.append(n.timestamp)
            s.poll()
        self.assertEqual(stamps, sorted(set(stamps)))
        s.cancel()
        # a sample of every counter leaf, typed (PROTO): each at its own timestamp
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(
            "/interfaces/interface[name=ge0]/state/counters", pb.SAMPLE, sample_interval=200 * 1000 * 1000)],
            encoding=pb.PROTO))
        s.until_sync()
        for _ in range(2):
            r = s.next()
            counters = {k.rsplit("/", 1)[1]: v for k, v in gl.values(r.update).items()}
            self.assert_at("ge0", r.update.timestamp, counters=counters)
        s.cancel()

    def flaps(self, s, want, since):
        """The oper-status of the next want flap updates of stream s, each checked against
        the formulas at its timestamp, which must be a flap's time after since."""
        seen = []
        deadline = time.monotonic() + 4 * want + 4
        while len(seen) < want and time.monotonic() < deadline:
            r = s.next(timeout=8)
            vals = {k.rsplit("/", 1)[1]: v for k, v in gl.values(r.update).items()}
            if "oper-status" not in vals:
                continue
            t = r.update.timestamp
            el = t - self.start_ns
            period, down, offset = SPECS["fl"].flap
            # the update's timestamp is the flap's own time, and its values are those of then
            self.assertIn((el - offset) % period, (0, down), f"{el} ns after the start is no flap time")
            self.assertGreater(t, since, "a flap from before the stream")
            self.assert_at("fl", t, state=vals)
            self.assertEqual(int(vals["last-change"]), t)
            counters = SPECS["fl"].at(self.start_ns, t)[1]
            self.assertIn("carrier-transitions", vals)
            for leaf in set(vals) & set(counters):
                self.assertEqual(int(vals[leaf]), counters[leaf], leaf)
            seen.append(vals["oper-status"])
        self.assertEqual(len(seen), want, seen)
        self.assertTrue(all(a != b for a, b in zip(seen, seen[1:])), seen)  # DOWN and UP in turn

    def test_on_change_sends_each_flap_at_its_time(self):
        req = gl.subscribe_request(gl.STREAM, [gl.subscription("/interfaces/interface[name=fl]/state", pb.ON_CHANGE)],
                                   encoding=pb.JSON_IETF)
        since = time.time_ns()
        s = gl.Stream(self.stub, req)
        s.until_sync()
        self.flaps(s, 3, since)
        s.cancel()
        # with no ON_CHANGE stream the flaps pass unseen; a new stream gets only its own
        time.sleep(3.5)
        since = time.time_ns()
        s = gl.Stream(self.stub, req)
        s.until_sync()
        self.flaps(s, 1, since)
        s.cancel()


class StartUp(unittest.TestCase):
    def run_device(self, *args):
        d = tempfile.mkdtemp(prefix="octdev-if-")
        try:
            p = subprocess.run([os.environ["OCTDEV_BINARY"], "--state-dir", d, "--unix", os.path.join(d, "s"), *args],
                               capture_output=True, text=True, timeout=30)
            return p.returncode, p.stderr
        finally:
            subprocess.run(["rm", "-rf", d])

    def test_a_profile_that_is_not_sound_stops_the_start_with_the_reason(self):
        cases = [
            ({"interface": [{"name": "a", "flap": {"period": 1, "down": 2}}]}, "less than its period"),
            ({"interface": [{"name": "a", "speed": 10}]}, "speed"),
            ({"count": 1, "interface": [{"name": "a"}, {"name": "b"}]}, "below the 2"),
        ]
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            for body, why in cases:
                with self.subTest(why=why):
                    f.seek(0)
                    f.truncate()
                    json.dump({"octelemetry-interfaces-profile:profile": body}, f)
                    f.flush()
                    rc, err = self.run_device("--interfaces-profile", f.name)
                    self.assertEqual(rc, 1, err)
                    self.assertIn(why, err)
        rc, err = self.run_device("--interfaces", "x")
        self.assertEqual(rc, 2, err)

    def test_ten_thousand_interfaces(self):
        dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"], ["--interfaces", "10000"]).start()
        try:
            stub = dev.stub()
            r = stub.Get(pb.GetRequest(path=[gl.path("/interfaces/interface[name=eth9999]/state/ifindex")],
                                       type=pb.GetRequest.STATE, encoding=pb.JSON_IETF), metadata=gl.CREDS)
            self.assertEqual(json.loads(r.notification[0].update[0].val.json_ietf_val), 10000)
            r = stub.Get(pb.GetRequest(path=[gl.path("/interfaces/interface/state/oper-status")],
                                       type=pb.GetRequest.STATE, encoding=pb.JSON_IETF), metadata=gl.CREDS)
            self.assertEqual(len(r.notification[0].update), 10000)
        finally:
            dev.stop()
            dev.cleanup()


if __name__ == "__main__":
    unittest.main()
