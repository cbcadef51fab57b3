"""Persistent subscriptions streamed over gNMI dial-in: configured through NETCONF in
OpenConfig, asked for by name with the registered extension, sampled at their interval
or on every change, with heartbeats; edits and deletes reach open streams; the live
operational state in both models; the collector's DSCP marking; a restart."""
import json
import os
import re
import subprocess
import time
import unittest

import grpc

import devicelib as dl
import gnmilib as gl
from gnmilib import pb

import gnmi_ext_pb2 as ext

OC = dl.OC_NS
OPER = "Kelpa-NABEK-telemetry-model-driven-oper"
OPER_NS = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-oper"
STATUS_NS = "http://kelpa-nabek.com/ns/yang/octelemetry-sensor-path-state"
REPLACE = ' nc:operation="replace"'
REMOVE = ' nc:operation="remove"'
DATA = "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=DATA]"


def group_xml(gid, *paths, op=""):
    sp = "".join(f"<sensor-path><path>{p}</path><config><path>{p}</path></config></sensor-path>" for p in paths)
    return (f"<sensor-groups><sensor-group{op}><sensor-group-id>{gid}</sensor-group-id>"
            f"<config><sensor-group-id>{gid}</sensor-group-id></config>"
            f"<sensor-paths>{sp}</sensor-paths></sensor-group></sensor-groups>")


def subscription_xml(name, profiles, qos=None, op=""):
    """profiles: (group, sample ms, heartbeat s or None)."""
    q = f"<originated-qos-marking>{qos}</originated-qos-marking>" if qos is not None else ""
    ps = "".join(
        f"<sensor-profile><sensor-group>{g}</sensor-group><config><sensor-group>{g}</sensor-group>"
        f"<sample-interval>{ms}</sample-interval>"
        + (f"<heartbeat-interval>{hb}</heartbeat-interval>" if hb is not None else "")
        + "</config></sensor-profile>" for g, ms, hb in profiles)
    return (f"<subscriptions><persistent-subscriptions><persistent-subscription{op}><name>{name}</name>"
            f"<config><name>{name}</name>{q}</config><sensor-profiles>{ps}</sensor-profiles>"
            f"</persistent-subscription></persistent-subscriptions></subscriptions>")


def named(name, encoding=pb.PROTO, **kw):
    return pb.SubscribeRequest(
        subscribe=pb.SubscriptionList(mode=pb.SubscriptionList.STREAM, encoding=encoding, **kw),
        extension=[ext.Extension(registered_ext=ext.RegisteredExtension(
            id=ext.EID_EXPERIMENTAL, msg=name.encode()))])


def paths_of(n):
    return set(gl.values(n))


class Persistent(gl.DeviceCase):
    @classmethod
    def setUpClass(cls):
        cls.start_device()
        # the data the subscriptions stream: a sensor group's own configuration
        cls.edit(group_xml("DATA", "/a", "/b"))

    @classmethod
    def edit(cls, body):
        cls.m.edit_config(target="running", config=dl.config(dl.oc(body)))

    def configure(self, name, sub_profiles, groups, qos=None):
        self.edit("".join(group_xml(g, *ps) for g, ps in groups.items()) + subscription_xml(name, sub_profiles, qos))
        self.addCleanup(self.edit, subscription_xml(name, [], op=REMOVE))

    def open(self, name, encoding=pb.PROTO):
        s = gl.Stream(self.stub, named(name, encoding))
        self.addCleanup(s.cancel)
        return s

    def next_update(self, s, timeout=10):
        r = s.next(timeout)
        self.assertIsInstance(r, pb.SubscribeResponse, f"the stream ended: {r}")
        return r

    def oper_native(self):
        flt = f'<telemetry-model-driven xmlns="{OPER_NS}"/>'
        return dl.etree_from(self.m.get(filter=("subtree", flt)).data_xml)

    def oper_oc(self):
        r = self.stub.Get(pb.GetRequest(path=[gl.path("/telemetry-system/subscriptions/dynamic-subscriptions")],
                                        type=pb.GetRequest.STATE, encoding=pb.JSON_IETF),
                          metadata=gl.CREDS, timeout=30)
        out = {}
        for u in r.notification[0].update:
            for d in json.loads(u.val.json_ietf_val).get("dynamic-subscription", []):
                out[d["id"]] = d
        return out

    def native_entries(self):
        ns = {"o": OPER_NS, "s": STATUS_NS}
        out = {}
        for sub in self.oper_native().iterfind(".//o:subscriptions/o:subscription", ns):
            sid = sub.findtext("o:subscription-id", namespaces=ns)
            out[sid] = {
                "qos": sub.findtext("o:subscription/o:source-qos-marking", namespaces=ns),
                "profiles": [(int(p.findtext("o:sample-interval", namespaces=ns)),
                              p.findtext("o:heartbeat-interval", namespaces=ns),
                              [(sp.findtext("o:path", namespaces=ns), sp.findtext("s:path-status", namespaces=ns))
                               for sp in p.iterfind("o:sensor-group/o:sensor-path", ns)])
                             for p in sub.iterfind("o:subscription/o:sensor-profile", ns)],
                "dest": [(d.findtext("o:dest-ip-address/o:ipv4-address", namespaces=ns),
                          d.findtext("o:encoding", namespaces=ns), d.findtext("o:transport", namespaces=ns))
                         for d in sub.iterfind("o:subscription/o:destination-grp/o:destination", ns)],
            }
        return out

    def test_refusals(self):
        self.configure("R1", [("DATA", 1000, None)], {})
        cases = [
            ("unknown name", named("NO-SUCH"), grpc.StatusCode.NOT_FOUND, "NO-SUCH"),
            ("JSON encoding", named("R1", pb.JSON), grpc.StatusCode.UNIMPLEMENTED, "JSON_IETF"),
            ("ASCII encoding", named("R1", pb.ASCII), grpc.StatusCode.UNIMPLEMENTED, "PROTO"),
            ("a name with paths", pb.SubscribeRequest(
                subscribe=pb.SubscriptionList(mode=pb.SubscriptionList.STREAM, subscription=[
                    gl.subscription(DATA)]), extension=named("R1").extension),
             grpc.StatusCode.INVALID_ARGUMENT, "by name alone"),
            ("ONCE mode", pb.SubscribeRequest(subscribe=pb.SubscriptionList(mode=pb.SubscriptionList.ONCE),
                                              extension=named("R1").extension),
             grpc.StatusCode.INVALID_ARGUMENT, "STREAM"),
            ("a name not UTF-8", pb.SubscribeRequest(
                subscribe=pb.SubscriptionList(mode=pb.SubscriptionList.STREAM, encoding=pb.PROTO),
                extension=[ext.Extension(registered_ext=ext.RegisteredExtension(id=ext.EID_EXPERIMENTAL,
                                                                                msg=b"R\xff"))]),
             grpc.StatusCode.INVALID_ARGUMENT, "UTF-8"),
            ("another registered extension", pb.SubscribeRequest(
                subscribe=pb.SubscriptionList(mode=pb.SubscriptionList.STREAM, subscription=[gl.subscription(DATA)]),
                extension=[ext.Extension(registered_ext=ext.RegisteredExtension(id=ext.EID_UNSET, msg=b"R1"))]),
             grpc.StatusCode.UNIMPLEMENTED, "extension"),
        ]
        for what, req, code, words in cases:
            with self.subTest(what):
                s = gl.Stream(self.stub, req)
                r = s.next()
                self.assertIsInstance(r, grpc.RpcError, what)
                self.assertEqual(r.code(), code, r.details())
                self.assertIn(words, r.details())
        with self.subTest("wrong password"):
            s = gl.Stream(self.stub, named("R1"), metadata=[("username", dl.USER), ("password", "wrong")])
            self.assertEqual(s.next().code(), grpc.StatusCode.UNAUTHENTICATED)

    def test_samples_each_interval_with_the_time_of_the_sample(self):
        self.configure("S1", [("G1", 200, None)], {"G1": [DATA + "/config"]})
        s = self.open("S1")
        first = self.next_update(s).update
        self.assertEqual(gl.values(first), {f"/telemetry-system/sensor-groups/"
                                            f"sensor-group[sensor-group-id=DATA]/config/sensor-group-id": "DATA"})
        self.assertTrue(self.next_update(s).sync_response)
        stamps = []
        for _ in range(4):
            t0 = time.time_ns()
            n = self.next_update(s).update
            self.assertEqual(paths_of(n), paths_of(first))
            stamps.append(n.timestamp)
            self.assertLessEqual(n.timestamp, time.time_ns())
            self.assertGreater(n.timestamp, t0 - 300_000_000)
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        for g in gaps:  # each its own sample's time, about one interval apart
            self.assertGreater(g, 100_000_000, gaps)
            self.assertLess(g, 1_000_000_000, gaps)

    def test_json_ietf_and_several_profiles(self):
        self.configure("S2", [("G2a", 100, None), ("G2b", 300, None)],
                       {"G2a": [DATA + "/config"], "G2b": [DATA + "/sensor-paths"]})
        s = self.open("S2", pb.JSON_IETF)
        counts = {"config": 0, "sensor-paths": 0}
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            r = self.next_update(s)
            if r.sync_response:
                continue
            for u in r.update.update:
                self.assertEqual(u.val.WhichOneof("value"), "json_ietf_val")
                counts[u.path.elem[3].name] += 1
        # both profiles stream, the faster one about three times as often
        self.assertGreater(counts["sensor-paths"], 3, counts)
        self.assertGreater(counts["config"], 2 * counts["sensor-paths"], counts)

    def test_event_based_path_and_heartbeat(self):
        self.configure("E1", [("GE", 0, 1)], {"GE": [DATA + "/sensor-paths"]})
        s = self.open("E1")
        initial = self.next_update(s).update
        self.assertTrue(self.next_update(s).sync_response)
        # nothing changes: the heartbeat sends the values again after about a second
        t0 = time.monotonic()
        beat = self.next_update(s, 5).update
        self.assertGreater(time.monotonic() - t0, 0.5)
        self.assertEqual(gl.values(beat), gl.values(initial))
        # a change is sent at once, with the commit's time
        t0 = time.time_ns()
        self.edit(group_xml("DATA", "/c"))
        change = self.next_update(s, 0.9).update
        self.assertGreaterEqual(change.timestamp, t0)
        self.assertTrue(any("[path=/c]" in p for p in gl.values(change)), gl.values(change))

    def test_a_path_that_names_nothing(self):
        self.configure("N1", [("GN", 100, None)], {"GN": [
            DATA + "/config", "/no-such-top/node", "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=NONE]",
            "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=DATA"]})
        s = self.open("N1")
        for _ in range(4):
            r = self.next_update(s)
            if not r.sync_response:  # only the path with data gives updates
                self.assertEqual({p.split("/")[-2] for p in gl.values(r.update)}, {"config"})
        entry, = [e for e in self.native_entries().values() if e["profiles"][0][2][0][0] == DATA + "/config"]
        self.assertEqual([st for _, st in entry["profiles"][0][2]], ["data", "unknown-path", "no-data", "unknown-path"])

    def test_an_edit_changes_the_stream_and_a_delete_ends_it(self):
        self.configure("C1", [("GC", 2000, None)], {"GC": [DATA + "/config"]})
        s = self.open("C1")
        self.next_update(s)
        self.assertTrue(self.next_update(s).sync_response)
        # the group's path changes, and the interval: the next samples within the new interval
        self.edit(group_xml("GC", DATA + "/sensor-paths", op=REPLACE) + subscription_xml("C1", [("GC", 100, None)]))
        t0 = time.monotonic()
        while not any("/sensor-paths/" in p for p in gl.values(self.next_update(s, 1.9).update)):
            pass
        self.assertLess(time.monotonic() - t0, 1.9)
        window = [self.next_update(s, 0.5).update for _ in range(3)]
        for n in window:
            self.assertTrue(all("/sensor-paths/" in p for p in gl.values(n)), gl.values(n))
        # the subscription goes: the stream ends with NOT_FOUND naming it
        self.edit(subscription_xml("C1", [], op=' nc:operation="delete"'))
        deadline = time.monotonic() + 5
        while True:
            r = s.next(max(0.1, deadline - time.monotonic()))
            if not isinstance(r, pb.SubscribeResponse):
                break
        self.assertEqual(r.code(), grpc.StatusCode.NOT_FOUND, r)
        self.assertIn("'C1' was deleted", r.details())

    def test_live_operational_state_in_both_models(self):
        self.configure("L1", [("GL", 500, 10)], {"GL": [DATA + "/config"]}, qos=46)
        before = set(self.native_entries())
        s = self.open("L1", pb.JSON_IETF)
        self.next_update(s)
        live = {k: v for k, v in self.native_entries().items() if k not in before}
        self.assertEqual(len(live), 1, live)
        (sid, entry), = live.items()
        self.assertEqual(entry, {"qos": "ef", "profiles": [(500, "10000", [(DATA + "/config", "data")])],
                                 "dest": [("127.0.0.1", "gnmi-json", "dialin")]})
        oc = self.oper_oc()[sid]
        self.assertEqual(oc["state"]["destination-address"], "127.0.0.1")
        self.assertEqual(oc["state"]["encoding"], "openconfig-telemetry-types:ENC_JSON_IETF")
        self.assertEqual(oc["state"]["protocol"], "openconfig-telemetry-types:STREAM_GRPC")
        self.assertEqual(oc["state"]["originated-qos-marking"], 46)
        self.assertEqual([p["path"] for p in oc["sensor-paths"]["sensor-path"]], [DATA + "/config"])
        # a dynamic subscription beside it gets another id
        dyn = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(DATA, pb.ON_CHANGE)]))
        self.addCleanup(dyn.cancel)
        dyn.until_sync()
        ids = list(self.oper_oc())
        self.assertEqual(len(ids), len(set(ids)))
        self.assertEqual(len(ids), len(before) + 2)
        s.cancel()
        deadline = time.monotonic() + 5
        while sid in self.native_entries() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNotIn(sid, self.native_entries())
        self.assertNotIn(sid, self.oper_oc())

    def test_the_connection_carries_the_dscp(self):
        self.configure("Q1", [("GQ", 1000, None)], {"GQ": [DATA + "/config"]}, qos=46)
        ch = self.dev.channel()
        self.addCleanup(ch.close)
        s = gl.Stream(gl.gnmi_pb2_grpc.gNMIStub(ch), named("Q1"))
        self.addCleanup(s.cancel)
        self.next_update(s)
        def toses():  # of the device's side of its gNMI connections
            out = subprocess.run(["ss", "-tnH", "--tos", "state", "established", f"( sport = :{self.dev.gnmi_port} )"],
                                 capture_output=True, text=True, check=True).stdout
            return re.findall(r"tos:(0x[0-9a-f]+)", out)
        self.assertIn("0xb8", toses())  # DSCP 46 (EF)
        # an edit of the marking marks the open stream's connection again: DSCP 10 (AF11)
        self.edit(subscription_xml("Q1", [("GQ", 1000, None)], qos=10))
        deadline = time.monotonic() + 5
        while "0x28" not in toses() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("0x28", toses())


class Interfaces(unittest.TestCase):
    """The README's sensor path on the simulated interfaces of a profile: 2 interfaces at
    half of 1 Gbit/s in each direction, flap0 down 0.3 s of every second, eth1 always up."""

    PROFILE = {"octelemetry-interfaces-profile:profile": {
        "count": 2, "defaults": {"speed-mbps": 1000, "load": "0.5"},
        "interface": [{"name": "flap0", "flap": {"period": "1", "down": "0.3"}}]}}

    @classmethod
    def setUpClass(cls):
        cls.dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"])
        profile = os.path.join(cls.dev.state_dir, "profile.json")
        with open(profile, "w") as f:
            json.dump(cls.PROFILE, f)
        cls.dev.options += ["--interfaces-profile", profile]
        cls.dev.start()
        cls.stub = cls.dev.stub()
        m = cls.dev.connect()
        m.edit_config(target="running", config=dl.config(dl.oc(
            group_xml("GI", "/interfaces/interface/state/counters") +
            group_xml("GF", "/openconfig-interfaces:interfaces/interface[name=flap0]/state/oper-status") +
            subscription_xml("I1", [("GI", 200, None)]) + subscription_xml("F1", [("GF", 0, None)]))))
        m.close_session()

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.dev.stop() == 0, cls.dev.log_text()
        finally:
            cls.dev.cleanup()

    def test_counters_sampled_match_the_formula_at_their_timestamps(self):
        s = gl.Stream(self.stub, named("I1"))
        self.addCleanup(s.cancel)
        seen = 0
        while seen < 4:
            r = s.next()
            self.assertIsInstance(r, pb.SubscribeResponse, r)
            if r.sync_response:
                continue
            v = gl.values(r.update)
            pre = "/interfaces/interface[name=eth1]/state/counters/"
            self.assertEqual(len([p for p in v if p.endswith("/in-octets")]), 2, v)
            up_ns = r.update.timestamp - v[pre + "last-clear"]
            # 500 Mbit/s: octets = up_ns x 5e8 / 8e9, rounded down
            self.assertEqual(v[pre + "in-octets"], up_ns * 500_000_000 // 8_000_000_000)
            seen += 1

    def test_collectors_of_one_subscription_share_its_samples(self):
        def stamps(stream, n):
            out = []
            while len(out) < n:
                r = stream.next()
                self.assertIsInstance(r, pb.SubscribeResponse, r)
                if not r.sync_response:
                    out.append(r.update.timestamp)
            return out[1:]  # after the initial values: the samples
        a = gl.Stream(self.stub, named("I1"))
        self.addCleanup(a.cancel)
        stamps(a, 2)
        b = gl.Stream(self.stub, named("I1"))
        self.addCleanup(b.cancel)
        sa, sb = stamps(a, 4), stamps(b, 4)
        # the samples are on the wall clock's multiples of 200 ms, the same for both
        self.assertTrue(set(sa) & set(sb), (sa, sb))
        for t in sa + sb:
            self.assertLess(t % 200_000_000, 100_000_000, t)

    def test_an_event_based_path_sends_each_flap(self):
        s = gl.Stream(self.stub, named("F1"))
        self.addCleanup(s.cancel)
        got = []
        deadline = time.monotonic() + 4
        while len(got) < 4 and time.monotonic() < deadline:
            r = s.next(5)
            self.assertIsInstance(r, pb.SubscribeResponse, r)
            if not r.sync_response:
                got += list(gl.values(r.update).values())
        # the initial value, then DOWN and UP in turn
        self.assertGreaterEqual(len(got), 4, got)
        self.assertTrue(all(a != b for a, b in zip(got, got[1:])), got)


class SlowCollector(unittest.TestCase):
    def live_streams(self, stub):
        r = stub.Get(pb.GetRequest(path=[gl.path(f"/{OPER}:telemetry-model-driven/subscriptions")],
                                   type=pb.GetRequest.STATE, encoding=pb.JSON_IETF), metadata=gl.CREDS, timeout=30)
        return sum(len(json.loads(u.val.json_ietf_val).get("subscription", [])) for u in r.notification[0].update)

    def test_a_collector_that_stops_reading_loses_its_stream_and_the_others_keep_schedule(self):
        dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"], ["--interfaces", "500"])
        try:
            dev.start()
            m = dev.connect()
            m.edit_config(target="running", config=dl.config(dl.oc(
                group_xml("GB", "/interfaces/interface/state/counters") + subscription_xml("B1", [("GB", 100, None)]))))
            m.close_session()
            stub = dev.stub()
            slow = stub.Subscribe(iter([named("B1")]), metadata=gl.CREDS)  # never read
            fast = gl.Stream(stub, named("B1"))
            stamps = []
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                r = fast.next()
                self.assertIsInstance(r, pb.SubscribeResponse, r)
                if not r.sync_response:
                    stamps.append(r.update.timestamp)
                if len(stamps) >= 30 and len(stamps) % 10 == 0 and self.live_streams(stub) == 1:
                    break
            with self.assertRaises(grpc.RpcError) as cm:
                for _ in slow:
                    pass
            self.assertEqual(cm.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED, cm.exception.details())
            gaps = [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
            self.assertLess(max(gaps), 400, gaps)  # every sample of 100 ms came, none long late
            fast.cancel()
            self.assertEqual(dev.stop(), 0)
        finally:
            dev.cleanup()


class Restart(unittest.TestCase):
    def test_a_restart_ends_the_stream_and_keeps_nothing_of_it(self):
        dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"])
        try:
            dev.start()
            m = dev.connect()
            m.edit_config(target="running", config=dl.config(dl.oc(
                group_xml("G1", DATA + "/config") + group_xml("DATA", "/a") +
                subscription_xml("S1", [("G1", 100, None)]))))
            m.close_session()
            s = gl.Stream(dev.stub(), named("S1"))
            s.next()
            files = sorted(os.listdir(dev.state_dir))
            dev.stop()
            r = s.next()
            while isinstance(r, pb.SubscribeResponse):
                r = s.next()
            self.assertEqual(r.code(), grpc.StatusCode.UNAVAILABLE)
            # nothing of the stream in the state directory: the stop's snapshot is the only new file
            after = sorted(os.listdir(dev.state_dir))
            self.assertEqual(set(after) - set(files), {"snapshot.json"})
            for f in after:
                p = os.path.join(dev.state_dir, f)
                if os.path.isfile(p):
                    with open(p, "rb") as fh:
                        body = fh.read()
                    self.assertNotIn(b"dialin", body, f)
                    self.assertNotIn(b"telemetry-model-driven-oper", body, f)
            dev.start()
            s = gl.Stream(dev.stub(), named("S1"))  # the same subscription again
            self.assertIsInstance(s.next(), pb.SubscribeResponse)
            s.cancel()
            self.assertEqual(dev.stop(), 0)
        finally:
            dev.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
