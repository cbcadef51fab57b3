"""gNMI against octelemetry-device with grpcio: Capabilities, Get and Set in both model
sets, Subscribe in every mode, live dynamic subscriptions seen over NETCONF, and the
statuses of hostile or faulty clients (the device keeps serving the others)."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

import grpc

import devicelib as dl
import gnmilib as gl
from gnmilib import pb

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
NATIVE = "Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven"
NATIVE_OPER = "Kelpa-NABEK-telemetry-model-driven-oper:telemetry-model-driven"
GROUPS = gl.GROUPS
DYN = "/telemetry-system/subscriptions/dynamic-subscriptions"
group, group_path = gl.sensor_group, gl.group_path


class GnmiCase(unittest.TestCase):
    login_backoff = "1"  # the device's first refusal window (s) after failed logins

    @classmethod
    def setUpClass(cls):
        cls.dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"], ["--login-backoff", cls.login_backoff])
        for src, dst in (("native-oper.json", "operational.json"), ("private-oper.json", "private.json")):
            with open(os.path.join(EXAMPLES, src)) as f, open(os.path.join(cls.dev.state_dir, dst), "w") as g:
                g.write(f.read())
        cls.dev.start()
        cls.stub = cls.dev.stub()

    @classmethod
    def tearDownClass(cls):
        # a clean stop (streams still open end with it); under the sanitizers a leak or
        # a runtime error shows in the status or the log
        cls.dev.stop_clean()

    def get(self, text, kind=pb.GetRequest.ALL, encoding=pb.JSON_IETF, origin=""):
        r = self.stub.Get(pb.GetRequest(path=[gl.path(text, origin)], type=kind, encoding=encoding),
                          metadata=gl.CREDS, timeout=30)
        self.assertEqual(len(r.notification), 1)
        self.assertGreater(r.notification[0].timestamp, 0)
        return gl.values(r.notification[0])

    def set(self, **kw):
        return self.stub.Set(pb.SetRequest(**kw), metadata=gl.CREDS, timeout=30)

    def add_groups(self, *gids):
        self.set(update=[gl.update(group_path(g), group(g, f"/p/{g}")) for g in gids])

    def assert_status(self, code, call, *args, **kw):
        with self.assertRaises(grpc.RpcError) as cm:
            call(*args, **kw)
        self.assertEqual(cm.exception.code(), code, cm.exception.details())
        return cm.exception.details()

    def assert_serving(self):
        self.assertEqual(self.stub.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS, timeout=10).gNMI_version,
                         "0.10.0")


class Unary(GnmiCase):
    def test_capabilities(self):
        r = self.stub.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS)
        models = {m.name: (m.organization, m.version) for m in r.supported_models}
        self.assertEqual(models["openconfig-telemetry"], ("OpenConfig working group", "0.5.1"))
        self.assertEqual(models["openconfig-telemetry-types"][1], "0.4.2")
        for m in ("Kelpa-NABEK-telemetry-model-driven-cfg", "Kelpa-NABEK-telemetry-model-driven-oper",
                  "Kelpa-NABEK-PRIVATE-oc-telemetry-oper"):
            self.assertEqual(models[m], ("Kelpa-NABEK", "2026-12-23"))
        self.assertEqual(set(r.supported_encodings), {pb.JSON_IETF, pb.JSON, pb.PROTO})

    def test_get_both_model_sets(self):
        self.add_groups("GA")
        self.set(update=[gl.update("/telemetry-system/subscriptions/persistent-subscriptions/"
                                   "persistent-subscription[name=SA]",
                                   {"name": "SA", "config": {"name": "SA"}, "sensor-profiles": {"sensor-profile": [
                                       {"sensor-group": "GA", "config": {"sensor-group": "GA",
                                                                         "sample-interval": "2500"}}]}})])
        ga = group_path("GA")
        native_ga = f"/{NATIVE}/sensor-groups/sensor-group[sensor-group-identifier=GA]"
        profile = (f"/{NATIVE}/subscriptions/subscription[subscription-identifier=SA]/sensor-profiles/"
                   "sensor-profile[sensorgroupid=GA]/sample-interval")
        cases = [  # path, type, encoding, path of an expected update, its value
            (ga + "/config", pb.GetRequest.CONFIG, pb.JSON_IETF, None, {"sensor-group-id": "GA"}),
            (ga + "/config/sensor-group-id", pb.GetRequest.ALL, pb.JSON, None, "GA"),
            (ga + "/state", pb.GetRequest.STATE, pb.JSON_IETF, None, {"sensor-group-id": "GA"}),
            (native_ga, pb.GetRequest.CONFIG, pb.JSON_IETF, None,
             {"sensor-group-identifier": "GA",
              "sensor-paths": {"sensor-path": [{"telemetry-sensor-path": "/p/GA"}]}}),
            (profile, pb.GetRequest.CONFIG, pb.PROTO, None, 2500),
            (f"/{NATIVE_OPER}/subscriptions/subscription[subscription-id=7]/subscription/source-qos-marking",
             pb.GetRequest.OPERATIONAL, pb.PROTO, None, "ef"),
            (f"{GROUPS}/sensor-group[sensor-group-id=*]/config", pb.GetRequest.CONFIG, pb.JSON_IETF,
             "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=GA]/config",
             {"sensor-group-id": "GA"}),
            ("/telemetry-system/.../sensor-group-id", pb.GetRequest.STATE, pb.PROTO,
             "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=GA]/state/"
             "sensor-group-id", "GA"),
        ]
        for text, kind, enc, at, want in cases:
            with self.subTest(path=text, kind=kind, encoding=enc):
                got = self.get(text, kind, enc)
                if at is None:
                    self.assertEqual(len(got), 1, got)
                    self.assertEqual(list(got.values())[0], want)
                else:
                    self.assertEqual(got[at], want)
        # state only: no config container below the entry
        state = self.get(ga, pb.GetRequest.STATE)
        self.assertNotIn("config", list(state.values())[0])

    def test_get_refusals(self):
        cases = [  # path, origin, encoding, status
            (group_path("NOPE"), "", pb.JSON_IETF, grpc.StatusCode.NOT_FOUND),
            ("/telemetry-system/no-such-node", "", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            ("/telemetry-system/sensor-groups[k=v]", "", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            (f"{GROUPS}/sensor-group[no-key=x]", "", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            ("/*/sensor-groups", "", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            (f"/{NATIVE}", "openconfig", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            ("/ietf-interfaces:interfaces", "", pb.JSON_IETF, grpc.StatusCode.UNIMPLEMENTED),
            ("/components", "", pb.JSON_IETF, grpc.StatusCode.UNIMPLEMENTED),
            ("/interfaces/interface[nope=eth0]", "", pb.JSON_IETF, grpc.StatusCode.INVALID_ARGUMENT),
            ("/telemetry-system", "cli", pb.JSON_IETF, grpc.StatusCode.UNIMPLEMENTED),
            ("/telemetry-system", "", pb.ASCII, grpc.StatusCode.UNIMPLEMENTED),
        ]
        for text, origin, enc, code in cases:
            with self.subTest(path=text, origin=origin):
                self.assert_status(code, self.get, text, encoding=enc, origin=origin)
        self.assert_serving()

    def test_set_delete_replace_update(self):
        self.add_groups("GS1", "GS2", "GS3")
        r = self.set(delete=[gl.path(group_path("GS1"))],
                     replace=[gl.update(group_path("GS2") + "/sensor-paths", {"sensor-path": [
                         {"path": "/r/1", "config": {"path": "/r/1"}}]})],
                     update=[gl.update(group_path("GS3") + "/sensor-paths/sensor-path[path=/u/2]",
                                       {"config": {"path": "/u/2"}})])
        self.assertEqual([x.op for x in r.response],
                         [pb.UpdateResult.DELETE, pb.UpdateResult.REPLACE, pb.UpdateResult.UPDATE])
        self.assertGreater(r.timestamp, 0)
        self.assert_status(grpc.StatusCode.NOT_FOUND, self.get, group_path("GS1"))
        paths = lambda gid: sorted(p["path"] for p in list(self.get(group_path(gid) + "/sensor-paths",
                                                                    pb.GetRequest.CONFIG).values())[0]["sensor-path"])
        self.assertEqual(paths("GS2"), ["/r/1"])
        self.assertEqual(paths("GS3"), ["/p/GS3", "/u/2"])
        # a leaf by a typed scalar, and a delete of a missing node (not an error)
        self.set(update=[pb.Update(path=gl.path("/telemetry-system/subscriptions/persistent-subscriptions/"
                                                "persistent-subscription[name=SS]/config/name"),
                                   val=pb.TypedValue(string_val="SS"))],
                 delete=[gl.path(group_path("NEVER"))])
        self.assertEqual(list(self.get("/telemetry-system/subscriptions/persistent-subscriptions/"
                                       "persistent-subscription[name=SS]/config/name").values()), ["SS"])

    def test_set_all_or_nothing(self):
        self.add_groups("GT")
        before = self.get(GROUPS, pb.GetRequest.CONFIG)
        sub = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name=ST]"
        cases = [  # the SetRequest, the status, a word of its message
            (dict(update=[gl.update(group_path("GT2"), group("GT2", "/x")),
                          gl.update(sub + "/config", {"name": "ST", "originated-qos-marking": 999})]),
             grpc.StatusCode.INVALID_ARGUMENT, "originated-qos-marking"),
            (dict(delete=[gl.path(group_path("GT"))],
                  update=[gl.update(sub, {"name": "ST", "config": {"name": "ST"}, "sensor-profiles": {
                      "sensor-profile": [{"sensor-group": "GT", "config": {"sensor-group": "GT"}}]}})]),
             grpc.StatusCode.FAILED_PRECONDITION, "GT"),
            (dict(update=[gl.update(group_path("GT3"), {"config": {"sensor-group-id": "GT3"}, "bogus": 1})]),
             grpc.StatusCode.INVALID_ARGUMENT, "bogus"),
            (dict(update=[gl.update(group_path("GT4"), group("GT5"))]), grpc.StatusCode.INVALID_ARGUMENT, "GT5"),
            (dict(update=[pb.Update(path=gl.path(group_path("G\x11") + "/config/sensor-group-id"),
                                    val=pb.TypedValue(string_val="G\x11"))]),
             grpc.StatusCode.INVALID_ARGUMENT, "control character"),  # not XML: NETCONF could not serve it
            (dict(delete=[gl.path(f"{GROUPS}/sensor-group[sensor-group-id=*]")]),
             grpc.StatusCode.INVALID_ARGUMENT, "wildcard"),
            (dict(union_replace=[gl.update(group_path("GT6"), group("GT6"))]), grpc.StatusCode.UNIMPLEMENTED,
             "union_replace"),
            (dict(update=[gl.update(group_path("GT7"), group("GT7"))],
                  extension=[pb.gnmi__ext__pb2.Extension(commit=pb.gnmi__ext__pb2.Commit(id="c1"))]),
             grpc.StatusCode.UNIMPLEMENTED, "commit"),
        ]
        for req, code, word in cases:
            with self.subTest(req=str(req)[:80]):
                self.assertIn(word, self.assert_status(code, self.set, **req))
                self.assertEqual(self.get(GROUPS, pb.GetRequest.CONFIG), before)

    def test_netconf_lock_aborts_set(self):
        with self.dev.connect() as m:
            m.lock("running")
            msg = self.assert_status(grpc.StatusCode.ABORTED, self.add_groups, "GL")
            self.assertIn(f"session {m.session_id}", msg)
            m.unlock("running")
        self.add_groups("GL")

    def test_netconf_and_gnmi_see_each_other(self):
        with self.dev.connect() as m:
            m.edit_config(target="running", config=dl.config(dl.oc(
                "<sensor-groups><sensor-group><sensor-group-id>GN</sensor-group-id><config><sensor-group-id>GN"
                "</sensor-group-id></config></sensor-group></sensor-groups>")))
            self.assertEqual(list(self.get(group_path("GN") + "/config").values()), [{"sensor-group-id": "GN"}])
            self.add_groups("GG")
            reply = m.get_config(source="running", filter=("subtree", dl.native(
                "<sensor-groups><sensor-group><sensor-group-identifier>GG</sensor-group-identifier>"
                "</sensor-group></sensor-groups>"))).data_xml
            self.assertIn("/p/GG", reply)


class Subscribe(GnmiCase):
    def test_once_and_poll(self):
        self.add_groups("GO")
        got = [r for r in self.stub.Subscribe(iter([gl.subscribe_request(gl.ONCE, [gl.subscription(
            group_path("GO") + "/config")])]), metadata=gl.CREDS, timeout=10)]
        self.assertEqual([r.WhichOneof("response") for r in got], ["update", "sync_response"])
        self.assertEqual(list(gl.values(got[0].update).values()), [{"sensor-group-id": "GO"}])
        s = gl.Stream(self.stub, gl.subscribe_request(gl.POLL, [gl.subscription(group_path("GO") + "/config")]))
        self.assertEqual(len(s.until_sync()), 1)
        self.set(update=[gl.update(group_path("GO") + "/sensor-paths/sensor-path[path=/q]", {"config": {"path": "/q"}})])
        s.poll()
        self.assertEqual(len(s.until_sync()), 1)
        s.poll()
        self.assertEqual(len(s.until_sync()), 1)
        s.requests.put(None)  # the client is done: the device ends the call
        self.assertEqual(s.next(), grpc.StatusCode.OK)

    def test_on_change_delivers_netconf_edits_and_deletes(self):
        self.add_groups("GC")
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(
            group_path("GC") + "/sensor-paths", pb.ON_CHANGE)], encoding=pb.JSON_IETF))
        self.assertEqual(len(s.until_sync()), 1)
        sp = "<sensor-groups><sensor-group><sensor-group-id>GC</sensor-group-id><sensor-paths><sensor-path{op}>" \
             "<path>/n/1</path>{cfg}</sensor-path></sensor-paths></sensor-group></sensor-groups>"
        with self.dev.connect() as m:
            m.edit_config(target="running", config=dl.config(dl.oc(sp.format(op="", cfg="<config><path>/n/1</path></config>"))))
            u = s.next()
            self.assertTrue(any(k.endswith("sensor-path[path=/n/1]/config/path") and v == "/n/1"
                                for k, v in gl.values(u.update).items()), u)
            m.edit_config(target="running", config=dl.config(dl.oc(sp.format(op=' nc:operation="delete"', cfg=""))))
            u = s.next()
            self.assertEqual(len(u.update.delete), 1, u)
            self.assertEqual(dict(u.update.delete[0].elem[-1].key), {"path": "/n/1"})
        s.cancel()

    def test_sample_count_heartbeat_suppress_updates_only(self):
        self.add_groups("GP")
        cfg = group_path("GP") + "/config"
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(
            cfg, pb.SAMPLE, sample_interval=100_000_000)]))
        s.until_sync()
        t0, n = time.monotonic(), 0
        while time.monotonic() - t0 < 1.0:
            r = s.next(2)
            n += 1
        s.cancel()
        self.assertTrue(8 <= n <= 13, n)  # about 10 in a second
        # suppress_redundant: nothing until a change; heartbeat: everything every 0.4 s
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(
            group_path("GP"), pb.SAMPLE, sample_interval=20_000_000, suppress_redundant=True,
            heartbeat_interval=400_000_000)], updates_only=True))
        self.assertEqual(s.until_sync(), [])  # updates_only: no initial values
        self.set(update=[gl.update(group_path("GP") + "/sensor-paths/sensor-path[path=/s]", {"config": {"path": "/s"}})])
        r = s.next(2)
        self.assertTrue(all("/s" in k for k in gl.values(r.update)), r)
        r = s.next(2)  # the heartbeat: the whole entry again
        self.assertIn("/p/GP", json.dumps(gl.values(r.update)))
        s.cancel()
        with self.assertRaises(grpc.RpcError) as cm:
            next(iter(self.stub.Subscribe(iter([gl.subscribe_request(gl.STREAM, [gl.subscription(
                cfg, pb.SAMPLE, sample_interval=1000)])]), metadata=gl.CREDS, timeout=10)))
        self.assertEqual(cm.exception.code(), grpc.StatusCode.INVALID_ARGUMENT)

    def dynamic_ports(self):
        """Destination ports of the dynamic subscriptions, as NETCONF get shows them."""
        with self.dev.connect() as m:
            xml = m.get(filter=("subtree", dl.oc("<subscriptions><dynamic-subscriptions/></subscriptions>"))).data_xml
        root = dl.etree_from(xml)
        return sorted(int(e.text) for e in root.iter(f"{{{dl.OC_NS}}}destination-port"))

    def wait_ports(self, want):
        deadline = time.monotonic() + 10
        while self.dynamic_ports() != want and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.dynamic_ports(), want)

    def test_dynamic_subscriptions_are_live(self):
        seeded = self.dynamic_ports()
        self.assertIn(50051, seeded)  # the private.json entry stays beside the live ones
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(GROUPS, pb.SAMPLE,
                                                                                  sample_interval=5_000_000_000)]))
        s.until_sync()
        live = [p for p in self.dynamic_ports() if p not in seeded]
        self.assertEqual(len(live), 1)
        dyn = self.get(DYN, pb.GetRequest.STATE)
        entries = list(dyn.values())[0]["dynamic-subscription"]
        mine = [e for e in entries if e["state"].get("destination-port") == live[0]]
        self.assertEqual(len(mine), 1, entries)
        mine = mine[0]
        self.assertEqual(mine["state"]["sample-interval"], "5000")
        self.assertEqual(mine["state"]["destination-address"], "127.0.0.1")
        self.assertEqual([p["path"] for p in mine["sensor-paths"]["sensor-path"]],
                         ["/openconfig-telemetry:telemetry-system/sensor-groups"])
        s.cancel()
        self.wait_ports(seeded)
        # a client killed outright
        client = subprocess.Popen([sys.executable, __file__, "--subscriber", str(self.dev.gnmi_port),
                                   self.dev.state_dir], stdout=subprocess.PIPE, env=os.environ)
        self.assertEqual(client.stdout.readline().strip(), b"synced")
        self.assertEqual(len(self.dynamic_ports()), len(seeded) + 1)
        client.send_signal(signal.SIGKILL)
        client.wait()
        client.stdout.close()
        self.wait_ports(seeded)


class Hostile(GnmiCase):
    login_backoff = "0.3"

    def test_credentials(self):
        cases = [[], [("username", dl.USER)], [("username", dl.USER), ("password", "wrong")],
                 [("username", "nobody"), ("password", dl.PASSWORD)], [("username", ""), ("password", "")]]
        for md in cases:
            with self.subTest(metadata=md):
                with self.assertRaises(grpc.RpcError) as cm:
                    self.stub.Capabilities(pb.CapabilityRequest(), metadata=md, timeout=10)
                self.assertEqual(cm.exception.code(), grpc.StatusCode.UNAUTHENTICATED)
        with self.assertRaises(grpc.RpcError) as cm:
            next(iter(self.stub.Subscribe(iter([gl.subscribe_request(gl.ONCE, [gl.subscription(GROUPS)])]),
                                          metadata=cases[2], timeout=10)))
        self.assertEqual(cm.exception.code(), grpc.StatusCode.UNAUTHENTICATED)
        # a third failure of the user: on a new connection the right password too waits out
        # the window, refused as a wrong one is (the refusal does not tell the name apart)
        wrong = self.assert_status(grpc.StatusCode.UNAUTHENTICATED, self.stub.Capabilities, pb.CapabilityRequest(),
                                   metadata=cases[2], timeout=10)
        msg = self.assert_status(grpc.StatusCode.UNAUTHENTICATED, self.dev.own_stub().Capabilities,
                                 pb.CapabilityRequest(), metadata=gl.CREDS, timeout=10)
        self.assertEqual(msg, wrong)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.assert_serving()
                break
            except grpc.RpcError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def test_plaintext_client(self):
        plain = gl.gnmi_pb2_grpc.gNMIStub(grpc.insecure_channel(f"127.0.0.1:{self.dev.gnmi_port}"))
        with self.assertRaises(grpc.RpcError) as cm:
            plain.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS, timeout=5)
        self.assertEqual(cm.exception.code(), grpc.StatusCode.UNAVAILABLE)
        self.assert_serving()

    def test_streams_per_user(self):
        sub = gl.subscribe_request(gl.POLL, [gl.subscription(group_path("NONE"))])  # cheap: nothing there
        streams = [gl.Stream(self.stub, sub) for _ in range(128)]  # the limit of one user
        try:
            for s in streams:
                s.until_sync()
            extra = gl.Stream(self.stub, sub)
            r = extra.next()
            self.assertIsInstance(r, grpc.RpcError)
            self.assertEqual(r.code(), grpc.StatusCode.RESOURCE_EXHAUSTED, r.details())
        finally:
            for s in streams:
                s.requests.put(None)  # done: the device ends each POLL call
        for s in streams:
            self.assertEqual(s.next(), grpc.StatusCode.OK)
        s = gl.Stream(self.stub, sub)  # the places are free again
        s.until_sync()
        s.requests.put(None)
        self.assert_serving()

    def test_oversized_message(self):
        big = pb.TypedValue(json_ietf_val=b" " * (gl.MAX_MESSAGE + 1024))
        self.assert_status(grpc.StatusCode.RESOURCE_EXHAUSTED, self.set,
                           update=[pb.Update(path=gl.path(group_path("GBIG")), val=big)])
        self.assert_serving()

    def test_slow_subscriber_is_closed(self):
        # about 0.5 MB a sample from few nodes: long sensor paths
        gids = [f"GW{i}" for i in range(300)]
        long = "x" * 240
        self.set(update=[gl.update(group_path(g), group(g, f"/slow/{g}/a/{long}", f"/slow/{g}/b/{long}"))
                         for g in gids])
        seeded = len(Subscribe.dynamic_ports(self))
        slow = self.stub.Subscribe(iter([gl.subscribe_request(gl.STREAM, [gl.subscription(
            GROUPS, pb.SAMPLE, sample_interval=10_000_000)])]), metadata=gl.CREDS)
        other = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription(
            group_path("GW0") + "/config", pb.SAMPLE, sample_interval=200_000_000)]))
        other.until_sync()
        # the slow one reads nothing; its queue fills and the device closes it
        deadline = time.monotonic() + 60
        while len(Subscribe.dynamic_ports(self)) > seeded + 1 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(Subscribe.dynamic_ports(self)), seeded + 1)
        with self.assertRaises(grpc.RpcError) as cm:
            for _ in slow:
                pass
        self.assertEqual(cm.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)
        self.assertIsInstance(other.next(5), pb.SubscribeResponse)  # the other one goes on
        other.cancel()
        self.assert_serving()

    def test_keys_up_to_the_length_the_openconfig_view_names(self):
        from ncclient.operations.rpc import RPCError
        sensor = lambda v: group_path("GK") + f"/sensor-paths/sensor-path[path={v}]"
        cases = [  # key, its limit, the gNMI update, the NETCONF OpenConfig edit
            ("sensor-group-id", 934, lambda v: gl.update(group_path(v), group(v)),
             lambda v: f"<sensor-groups><sensor-group><sensor-group-id>{v}</sensor-group-id><config>"
                       f"<sensor-group-id>{v}</sensor-group-id></config></sensor-group></sensor-groups>"),
            ("path", 964, lambda v: gl.update(sensor(v), {"path": v, "config": {"path": v}}),
             lambda v: "<sensor-groups><sensor-group><sensor-group-id>GK</sensor-group-id><config><sensor-group-id>"
                       f"GK</sensor-group-id></config><sensor-paths><sensor-path><path>{v}</path><config><path>{v}"
                       "</path></config></sensor-path></sensor-paths></sensor-group></sensor-groups>"),
        ]
        self.add_groups("GK")
        with self.dev.connect() as m:
            for key, limit, gnmi_update, nc_edit in cases:
                for proto in ("gnmi", "netconf"):
                    with self.subTest(key=key, protocol=proto):
                        at, over = "/" + proto[0] * (limit - 1), "/" + proto[0] * limit
                        for value, ok in ((at, True), (over, False)):
                            try:
                                if proto == "gnmi":
                                    self.set(update=[gnmi_update(value)])
                                else:
                                    m.edit_config(target="running", config=dl.config(dl.oc(nc_edit(value))))
                                err = None
                            except (grpc.RpcError, RPCError) as e:
                                err = e.details() if proto == "gnmi" else e.message
                            if ok:
                                self.assertIsNone(err)
                            else:
                                self.assertIn(f"{key} of {limit + 1} bytes: at most {limit}", err or "")
                            # every client's whole OpenConfig read still works, and shows what was kept
                            whole = json.dumps(self.get("/telemetry-system", pb.GetRequest.CONFIG))
                            self.assertEqual(value in whole, ok)
                            self.assertIn("sensor-group", m.get_config(source="running").data_xml)

    def test_long_values_are_cut_in_messages(self):
        from ncclient.operations.rpc import RPCError
        big = "k" * (4 << 20)
        cases = [  # a key of the path against the value's, the key against its config copy
            gl.update(group_path(big), {"sensor-group-id": big + "x", "config": {"sensor-group-id": big}}),
            gl.update(group_path(big), {"sensor-group-id": big, "config": {"sensor-group-id": big + "x"}}),
        ]
        for u in cases:
            details = self.assert_status(grpc.StatusCode.INVALID_ARGUMENT, self.set, update=[u])
            self.assertLess(len(details.encode()), 4200)
            self.assertIn("k" * 200 + "\u2026", details)
        with self.dev.connect() as m:
            with self.assertRaises(RPCError) as cm:
                m.edit_config(target="running", config=dl.config(dl.native(
                    "<subscriptions><subscription><subscription-identifier>S</subscription-identifier>"
                    f"<source-qos-marking>{big[:1 << 20]}</source-qos-marking></subscription></subscriptions>")))
            self.assertLess(len(cm.exception.message.encode()), 4200)
            self.assertIn("k" * 200 + "\u2026", cm.exception.message)
        self.assert_serving()

    def test_set_inputs(self):
        gid = "R\U0001F680"
        cases = [  # the update, the status (None: OK)
            (pb.Update(path=pb.Path(), val=pb.TypedValue(json_ietf_val=b"{}")), grpc.StatusCode.INVALID_ARGUMENT),
            (pb.Update(path=gl.path(group_path("GE")), val=pb.TypedValue(json_ietf_val=b"")),
             grpc.StatusCode.INVALID_ARGUMENT),
            (pb.Update(path=gl.path(group_path("GE") + "/config/sensor-group-id"),
                       val=pb.TypedValue(json_ietf_val=b" ")), grpc.StatusCode.INVALID_ARGUMENT),
            # an escaped surrogate pair, as json.dumps writes it, is the character itself
            (pb.Update(path=gl.path(group_path(gid)), val=pb.TypedValue(json_ietf_val=json.dumps(group(gid)).encode())),
             None),
        ]
        for u, code in cases:
            with self.subTest(update=str(u)[:80]):
                if code is None:
                    self.set(update=[u])
                else:
                    self.assert_status(code, self.set, update=[u])
        self.assertIn("\\ud83d\\ude80", json.dumps(self.get(group_path(gid) + "/config")))
        self.assertEqual(list(self.get(group_path(gid) + "/config/sensor-group-id").values()), [gid])
        self.assert_status(grpc.StatusCode.NOT_FOUND, self.get, group_path("GE"))


def subscriber_main(port, state_dir):
    """A client process for the kill test: subscribes, says so, then waits."""
    with open(os.path.join(state_dir, "gnmi.crt"), "rb") as f:
        ch = grpc.secure_channel(f"127.0.0.1:{port}", grpc.ssl_channel_credentials(f.read()), options=gl.OPTIONS)
    s = gl.Stream(gl.gnmi_pb2_grpc.gNMIStub(ch), gl.subscribe_request(gl.STREAM, [gl.subscription(
        GROUPS, pb.ON_CHANGE)]))
    s.until_sync()
    print("synced", flush=True)
    time.sleep(60)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--subscriber":
        subscriber_main(sys.argv[2], sys.argv[3])
    else:
        unittest.main()
