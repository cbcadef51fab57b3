"""gNMI as clients written against the published protos expect it (grpcio with stubs from
the published gnmi.proto): updates_only with ONCE and POLL, the paths and prefixes of
notifications, use_models, a failing Set, and an origin given twice."""
import os
import sys
import unittest

import grpc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnmilib as gl  # noqa: E402
from gnmilib import pb  # noqa: E402

NATIVE_MODULE = "Kelpa-NABEK-telemetry-model-driven-cfg"
GROUPS = gl.GROUPS


def group(gid):
    return gl.sensor_group(gid, f"/p/{gid}")


def names(path):
    return [e.name + "".join(f"[{k}={v}]" for k, v in sorted(e.key.items())) for e in path.elem]


class GnmiClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = gl.GnmiDevice(os.environ["OCTDEV_BINARY"])
        cls.dev.start()
        cls.stub = cls.dev.stub()
        cls.stub.Set(pb.SetRequest(update=[gl.update(f"{GROUPS}/sensor-group[sensor-group-id=GA]", group("GA"))]),
                     metadata=gl.CREDS, timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop_clean()

    def get(self, **kw):
        return self.stub.Get(pb.GetRequest(**kw), metadata=gl.CREDS, timeout=30)

    def status_of(self, call, *args, **kw):
        with self.assertRaises(grpc.RpcError) as cm:
            call(*args, **kw)
        return cm.exception.code(), cm.exception.details()

    def once(self, **kw):
        """The notifications of a ONCE subscription, and whether it ended with sync and OK."""
        s = gl.Stream(self.stub, gl.subscribe_request(gl.ONCE, **kw))
        got = s.until_sync()
        end = s.next()
        s.cancel()
        self.assertEqual(end, grpc.StatusCode.OK)
        return got

    def test_updates_only_gives_only_sync_response_for_once_and_poll(self):
        sub = [gl.subscription(f"{GROUPS}/sensor-group[sensor-group-id=GA]/config")]
        for updates_only in (False, True):
            with self.subTest(updates_only=updates_only):
                got = self.once(subs=sub, updates_only=updates_only)
                self.assertEqual(len(got), 0 if updates_only else 1, got)
                poll = gl.Stream(self.stub, gl.subscribe_request(gl.POLL, sub, updates_only=updates_only))
                try:
                    self.assertEqual(len(poll.until_sync()), 0 if updates_only else 1)
                    poll.poll()  # a poll answers with the values either way
                    answer = poll.until_sync()
                    self.assertEqual(len(answer), 1)
                    self.assertEqual(gl.values(answer[0]), {
                        "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=GA]/config":
                            {"sensor-group-id": "GA"}})
                finally:
                    poll.cancel()

    def test_notification_paths_as_openconfig_clients_write_them(self):
        """Get and Subscribe alike: no module prefixes in OpenConfig paths, the origin in the
        notification's prefix, the request's prefix echoed as given, native module names where
        RFC 7951 puts them."""
        ga = "/sensor-groups/sensor-group[sensor-group-id=GA]/config"
        oc_leaf = ["telemetry-system", "sensor-groups", "sensor-group[sensor-group-id=GA]", "config"]
        native = f"/{NATIVE_MODULE}:telemetry-model-driven/sensor-groups/sensor-group[sensor-group-identifier=GA]"
        cases = [  # prefix (text, origin), path (text, origin), want: prefix (origin, elems), update path elems
            (None, ("/telemetry-system" + ga, ""), ("", []), oc_leaf),
            (None, ("/telemetry-system" + ga, "openconfig"), ("openconfig", []), oc_leaf),
            (None, ("/openconfig-telemetry:telemetry-system" + ga, ""), ("", []), oc_leaf),
            (("/telemetry-system", "openconfig"), (ga, ""), ("openconfig", ["telemetry-system"]), oc_leaf[1:]),
            (("/openconfig-telemetry:telemetry-system/sensor-groups", ""), ("/sensor-group[sensor-group-id=GA]/config", ""),
             ("", ["openconfig-telemetry:telemetry-system", "sensor-groups"]), oc_leaf[2:]),
            (("/telemetry-system/*", ""), ("/sensor-group[sensor-group-id=GA]/config", ""), ("", []), oc_leaf),
            (None, (native, ""), ("", []),
             [f"{NATIVE_MODULE}:telemetry-model-driven", "sensor-groups", "sensor-group[sensor-group-identifier=GA]"]),
        ]
        for prefix, (path, origin), (want_origin, want_prefix), want_path in cases:
            kw = {"prefix": gl.path(*prefix)} if prefix else {}
            for rpc in ("get", "once"):
                with self.subTest(rpc=rpc, prefix=prefix, path=path, origin=origin):
                    if rpc == "get":
                        n = self.get(path=[gl.path(path, origin)], type=pb.GetRequest.CONFIG, **kw).notification
                    else:
                        n = self.once(subs=[pb.Subscription(path=gl.path(path, origin))], **kw)
                    self.assertEqual(len(n), 1)
                    self.assertEqual((n[0].prefix.origin, names(n[0].prefix)), (want_origin, want_prefix))
                    self.assertEqual(len(n[0].update), 1)
                    self.assertEqual(names(n[0].update[0].path), want_path)
                    self.assertEqual(n[0].update[0].path.origin, "")
        # one update per leaf (PROTO) and the changes of ON_CHANGE, below the echoed prefix
        prefix = gl.path("/telemetry-system/sensor-groups", "openconfig")
        n = self.get(prefix=prefix, path=[gl.path("/sensor-group[sensor-group-id=GA]/config")],
                     encoding=pb.PROTO).notification[0]
        self.assertEqual([names(u.path) for u in n.update], [["sensor-group[sensor-group-id=GA]", "config",
                                                              "sensor-group-id"]])
        s = gl.Stream(self.stub, gl.subscribe_request(gl.STREAM, [gl.subscription("/", pb.ON_CHANGE)], prefix=prefix))
        try:
            s.until_sync()
            self.stub.Set(pb.SetRequest(update=[gl.update(f"{GROUPS}/sensor-group[sensor-group-id=GB]", group("GB"))]),
                          metadata=gl.CREDS, timeout=30)
            change = s.next()
            self.assertEqual((change.update.prefix.origin, names(change.update.prefix)),
                             ("openconfig", ["telemetry-system", "sensor-groups"]))
            self.assertIn(["sensor-group[sensor-group-id=GB]", "config", "sensor-group-id"],
                          [names(u.path) for u in change.update.update])
            self.stub.Set(pb.SetRequest(delete=[gl.path(f"{GROUPS}/sensor-group[sensor-group-id=GB]")]),
                          metadata=gl.CREDS, timeout=30)
            gone = s.next()
            self.assertEqual([names(d) for d in gone.update.delete], [["sensor-group[sensor-group-id=GB]"]])
        finally:
            s.cancel()

    def test_use_models_limits_the_result(self):
        oc = pb.ModelData(name="openconfig-telemetry")
        cfg = pb.ModelData(name=NATIVE_MODULE, organization="Kelpa-NABEK")
        tops = lambda ns: sorted({names(u.path)[0] for n in ns for u in n.update})  # noqa: E731
        for models, want in (([oc], ["telemetry-system"]), ([cfg], [f"{NATIVE_MODULE}:telemetry-model-driven"]),
                             ([oc, cfg], ["telemetry-system", f"{NATIVE_MODULE}:telemetry-model-driven"])):
            with self.subTest(models=[m.name for m in models]):
                self.assertEqual(tops(self.get(path=[pb.Path()], type=pb.GetRequest.CONFIG,
                                               use_models=models).notification), sorted(want))
                self.assertEqual(tops(self.once(subs=[pb.Subscription(path=pb.Path())], use_models=models)),
                                 sorted(want))
        caps = {m.name: m for m in self.stub.Capabilities(pb.CapabilityRequest(), metadata=gl.CREDS).supported_models}
        refused = [  # use_models, path, words of the message
            ([pb.ModelData(name="openconfig-interfaces")], "/", "not served"),
            ([pb.ModelData(name="openconfig-telemetry", version="0.0.1")], "/", caps["openconfig-telemetry"].version),
            ([pb.ModelData(name=NATIVE_MODULE, organization="someone")], "/", "organization"),
            ([cfg], GROUPS, "leaves out"),
        ]
        for models, path, words in refused:
            with self.subTest(refused=[m.name for m in models], path=path):
                code, msg = self.status_of(self.get, path=[gl.path(path)], use_models=models)
                self.assertEqual(code, grpc.StatusCode.INVALID_ARGUMENT, msg)
                self.assertIn(words, msg)
                s = gl.Stream(self.stub, gl.subscribe_request(gl.ONCE, [gl.subscription(path)], use_models=models))
                end = s.next()
                s.cancel()
                self.assertEqual(end.code(), grpc.StatusCode.INVALID_ARGUMENT)
        # what the device names as served is accepted as given
        self.get(path=[gl.path(GROUPS)], use_models=[caps["openconfig-telemetry"]])

    def test_a_failing_set_changes_nothing_and_names_the_operation(self):
        good = gl.update(f"{GROUPS}/sensor-group[sensor-group-id=GC]", group("GC"))
        profile = "/telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription[name=S1]"
        cases = [  # the failing operation, its status, words of the message
            (pb.SetRequest(update=[good, gl.update(GROUPS + "/no-such-node", 1)]),
             grpc.StatusCode.NOT_FOUND, "update 1 ("),
            (pb.SetRequest(update=[good], replace=[gl.update(GROUPS + "/sensor-group[sensor-group-id=GD]/config/"
                                                             "sensor-group-id", {"not": "a leaf's value"})]),
             grpc.StatusCode.INVALID_ARGUMENT, "replace 0 ("),
            (pb.SetRequest(update=[good], delete=[pb.Path(elem=[pb.PathElem(name="")])]),
             grpc.StatusCode.INVALID_ARGUMENT, "delete 0 ("),
            (pb.SetRequest(update=[good, gl.update(profile, {
                "name": "S1", "config": {"name": "S1"},
                "sensor-profiles": {"sensor-profile": [{"sensor-group": "NOPE",
                                                        "config": {"sensor-group": "NOPE"}}]}})]),
             grpc.StatusCode.FAILED_PRECONDITION, "the transaction of 2 operations"),
        ]
        for req, code, words in cases:
            with self.subTest(words):
                got, msg = self.status_of(self.stub.Set, req, metadata=gl.CREDS, timeout=30)
                self.assertEqual(got, code, msg)
                self.assertIn(words, msg)
                self.assertIn("nothing was changed", msg)
                code, _ = self.status_of(self.get, path=[gl.path(f"{GROUPS}/sensor-group[sensor-group-id=GC]")])
                self.assertEqual(code, grpc.StatusCode.NOT_FOUND)

    def test_an_origin_in_both_prefix_and_path_is_refused(self):
        prefix = gl.path("/telemetry-system", "openconfig")
        path = gl.path("/sensor-groups", "openconfig")
        calls = [
            ("Get", lambda: self.get(prefix=prefix, path=[path])),
            ("Set", lambda: self.stub.Set(pb.SetRequest(prefix=prefix, delete=[path]), metadata=gl.CREDS, timeout=30)),
        ]
        for name, call in calls:
            with self.subTest(name):
                code, msg = self.status_of(call)
                self.assertEqual(code, grpc.StatusCode.INVALID_ARGUMENT, msg)
                self.assertIn("origin in both", msg)
        s = gl.Stream(self.stub, gl.subscribe_request(gl.ONCE, [pb.Subscription(path=path)], prefix=prefix))
        end = s.next()
        s.cancel()
        self.assertEqual(end.code(), grpc.StatusCode.INVALID_ARGUMENT)


if __name__ == "__main__":
    unittest.main()
