"""ncclient over SSH against octelemetry-device: the native configuration model,
locks, sessions, restarts and crashes."""
import os
import sys
import threading
import time
import unittest

from lxml import etree

import devicelib as dl
from devicelib import RPCError, config, native

BINARY = os.environ["OCTDEV_BINARY"]


def canon(el):
    """An element as a comparable value: (tag, text, sorted children)."""
    kids = sorted(canon(c) for c in el)
    text = (el.text or "").strip() if not len(el) else ""
    return (etree.QName(el).localname, text, tuple(kids))


def data_of(reply):
    root = etree.fromstring(reply.xml.encode())
    data = root.find(f"{{{dl.NC}}}data")
    return sorted(canon(c) for c in data)


def group(gid, *paths):
    sp = "".join(f"<sensor-path><telemetry-sensor-path>{p}</telemetry-sensor-path></sensor-path>" for p in paths)
    sp = f"<sensor-paths>{sp}</sensor-paths>" if paths else ""
    return f"<sensor-group><sensor-group-identifier>{gid}</sensor-group-identifier>{sp}</sensor-group>"


def subscription(sid, gid, extra=""):
    return (f"<subscription><subscription-identifier>{sid}</subscription-identifier><sensor-profiles>"
            f"<sensor-profile><sensorgroupid>{gid}</sensorgroupid>{extra}</sensor-profile></sensor-profiles>"
            f"</subscription>")


NATIVE_FILTER = ("subtree", native(""))
DELETE_INTERVAL = '<sample-interval nc:operation="delete"/>'


class DeviceCase(dl.DeviceTestCase):
    def setUp(self):
        self.m = self.dev.connect()
        self.m.edit_config(target="running", default_operation="replace", config=config(native("")))

    def tearDown(self):
        self.m.close_session()

    def edit(self, body, m=None, **kw):
        return (m or self.m).edit_config(target="running", config=config(body), **kw)

    def native_data(self, m=None):
        return data_of((m or self.m).get_config("running", filter=NATIVE_FILTER))

    def assert_refused(self, body, tag, path_part, **kw):
        before = self.native_data()
        with self.assertRaises(RPCError) as cm:
            self.edit(body, **kw)
        self.assertEqual(cm.exception.tag, tag, cm.exception.message)
        self.assertIn(path_part, cm.exception.path or "")
        self.assertTrue(cm.exception.message)
        self.assertEqual(self.native_data(), before, "a failed edit changed the configuration")
        return cm.exception


class NativeEdits(DeviceCase):
    def test_sibling_elements_in_an_empty_namespace_are_refused_and_the_session_serves_on(self):
        # libyang crashes parsing such a <config> (an anyxml node); the device refuses the message.
        # (The client's XML library refuses the prefixed form xmlns:p="" before sending it.)
        for body in ['<moo xmlns=""/><moo xmlns = \'\'/>',
                     native('<sensor-groups><a xmlns=""/><a xmlns=""/></sensor-groups>')]:
            with self.subTest(body):
                self.assert_refused(body, "operation-failed", "")

    def test_merge_replace_delete_remove(self):
        self.edit(native(f"<sensor-groups>{group('G1', 'a', 'b')}{group('G2', 'c')}</sensor-groups>"))
        self.edit(native("<sensor-groups><sensor-group nc:operation='replace'><sensor-group-identifier>G1"
                         "</sensor-group-identifier><sensor-paths><sensor-path><telemetry-sensor-path>z"
                         "</telemetry-sensor-path></sensor-path></sensor-paths></sensor-group></sensor-groups>"))
        self.edit(native("<sensor-groups><sensor-group nc:operation='delete'><sensor-group-identifier>G2"
                         "</sensor-group-identifier></sensor-group></sensor-groups>"))
        self.edit(native("<sensor-groups><sensor-group nc:operation='remove'><sensor-group-identifier>G7"
                         "</sensor-group-identifier></sensor-group></sensor-groups>"))
        self.assertEqual(self.native_data(), data_of_text(native(f"<sensor-groups>{group('G1', 'z')}</sensor-groups>")))

    def test_leaf_merge_and_valueless_delete(self):
        self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups><subscriptions>"
                         f"{subscription('S1', 'G1', '<sample-interval>1000</sample-interval>')}</subscriptions>"))
        self.edit(native(f"<subscriptions>{subscription('S1', 'G1', '<sample-interval>2000</sample-interval>')}"
                         "</subscriptions>"))
        got = self.m.get_config("running", filter=NATIVE_FILTER).xml
        self.assertIn("<sample-interval>2000</sample-interval>", got)
        delete = native(f"<subscriptions>{subscription('S1', 'G1', DELETE_INTERVAL)}</subscriptions>")
        self.edit(delete)
        self.assertNotIn("sample-interval", self.m.get_config("running", filter=NATIVE_FILTER).xml)
        self.assert_refused(delete, "data-missing", "sample-interval")

    def test_refusals_change_nothing(self):
        self.edit(native(f"<sensor-groups>{group('G1', 'a')}</sensor-groups>"))
        cases = [
            ("create of an existing entry",
             native("<sensor-groups><sensor-group nc:operation='create'><sensor-group-identifier>G1"
                    "</sensor-group-identifier></sensor-group></sensor-groups>"),
             "data-exists", "sensor-group[sensor-group-identifier='G1']"),
            ("delete of a missing entry",
             native("<sensor-groups><sensor-group nc:operation='delete'><sensor-group-identifier>G9"
                    "</sensor-group-identifier></sensor-group></sensor-groups>"),
             "data-missing", "sensor-group[sensor-group-identifier='G9']"),
            ("delete of a key leaf alone",
             native("<sensor-groups><sensor-group><sensor-group-identifier nc:operation='delete'>G1"
                    "</sensor-group-identifier></sensor-group></sensor-groups>"),
             "operation-not-supported", "sensor-group-identifier"),
            ("dangling sensor group",
             native(f"<subscriptions>{subscription('S1', 'G9')}</subscriptions>"),
             "data-missing", "sensorgroupid"),
            ("dangling destination group",
             native("<subscriptions><subscription><subscription-identifier>S1</subscription-identifier>"
                    "<destination-profiles><destination-profile><destination-id>D9</destination-id>"
                    "</destination-profile></destination-profiles></subscription></subscriptions>"),
             "data-missing", "destination-id"),
            ("unknown node", native("<sensor-groups><bogus>1</bogus></sensor-groups>"), "unknown-element", "bogus"),
            ("bad value", native("<subscriptions><subscription><subscription-identifier>S1</subscription-identifier>"
                                 "<source-qos-marking>fast</source-qos-marking></subscription></subscriptions>"),
             "invalid-value", "source-qos-marking"),
            ("second half fails", native(f"<sensor-groups>{group('G5', 'x')}</sensor-groups>"
                                         f"<subscriptions>{subscription('S1', 'G9')}</subscriptions>"),
             "data-missing", "sensorgroupid"),
        ]
        for name, body, tag, path in cases:
            with self.subTest(name):
                self.assert_refused(body, tag, path)

    def test_removing_a_referenced_group_is_refused(self):
        self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups><subscriptions>{subscription('S1', 'G1')}"
                         "</subscriptions>"))
        self.assert_refused(native("<sensor-groups><sensor-group nc:operation='delete'><sensor-group-identifier>G1"
                                   "</sensor-group-identifier></sensor-group></sensor-groups>"),
                            "data-missing", "sensorgroupid")

    def test_default_operation_none_and_test_only(self):
        self.assert_refused(native(f"<sensor-groups>{group('G1')}</sensor-groups>"), "data-missing", "G1",
                            default_operation="none")
        self.edit(native(f"<sensor-groups><sensor-group nc:operation='create'><sensor-group-identifier>G1"
                         "</sensor-group-identifier></sensor-group></sensor-groups>"), default_operation="none")
        self.edit(native(f"<sensor-groups>{group('G2')}</sensor-groups>"), test_option="test-only")
        self.assertEqual(self.native_data(), data_of_text(native(f"<sensor-groups>{group('G1')}</sensor-groups>")))
        with self.assertRaises(RPCError) as cm:
            self.edit(native(f"<sensor-groups>{group('G2')}</sensor-groups>"), error_option="continue-on-error")
        self.assertEqual(cm.exception.tag, "operation-not-supported")

    def test_validate(self):
        self.m.validate(source="running")
        with self.assertRaises(RPCError) as cm:
            self.m.validate(source=etree.fromstring(
                config(native(f"<subscriptions>{subscription('S1', 'G1')}</subscriptions>"))))
        self.assertIn("sensorgroupid", cm.exception.path)
        self.m.validate(source=etree.fromstring(config(native(
            f"<sensor-groups>{group('G1')}</sensor-groups><subscriptions>{subscription('S1', 'G1')}</subscriptions>"))))

    def test_filters_select_entries_and_leaves(self):
        self.edit(native(f"<sensor-groups>{group('G1', 'a')}{group('G2', 'b')}</sensor-groups>"))
        f = native("<sensor-groups><sensor-group><sensor-group-identifier>G2</sensor-group-identifier>"
                   "</sensor-group></sensor-groups>")
        self.assertEqual(data_of(self.m.get_config("running", filter=("subtree", f))),
                         data_of_text(native(f"<sensor-groups>{group('G2', 'b')}</sensor-groups>")))
        f = native("<sensor-groups><sensor-group><sensor-group-identifier>G9</sensor-group-identifier>"
                   "</sensor-group></sensor-groups>")
        self.assertEqual(data_of(self.m.get_config("running", filter=("subtree", f))), [])
        f = native("<sensor-groups><sensor-group><sensor-group-identifier/></sensor-group></sensor-groups>")
        self.assertEqual(data_of(self.m.get_config("running", filter=("subtree", f))),
                         data_of_text(native("<sensor-groups><sensor-group><sensor-group-identifier>G1"
                                             "</sensor-group-identifier></sensor-group><sensor-group>"
                                             "<sensor-group-identifier>G2</sensor-group-identifier>"
                                             "</sensor-group></sensor-groups>")))


def data_of_text(xml):
    return sorted(canon(c) for c in etree.fromstring(f"<data>{xml}</data>".encode()))


class Sessions(DeviceCase):
    def test_lock_denies_other_sessions_until_released(self):
        other = self.dev.connect()
        try:
            self.m.lock("running")
            with self.assertRaises(RPCError) as cm:
                self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups>"), m=other)
            self.assertEqual(cm.exception.tag, "lock-denied")
            with self.assertRaises(RPCError) as cm:
                other.lock("running")
            self.assertEqual(cm.exception.tag, "lock-denied")
            self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups>"))
            self.m.unlock("running")
            self.edit(native(f"<sensor-groups>{group('G2')}</sensor-groups>"), m=other)
            other.lock("running")
        finally:
            other.close_session()
        # the closed session's lock is gone
        self.m.lock("running")
        self.m.unlock("running")

    def test_kill_session_ends_it_and_frees_its_lock(self):
        other = self.dev.connect()
        other.lock("running")
        self.m.kill_session(other.session_id)
        deadline = time.monotonic() + 10
        while other.connected and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(other.connected)
        self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups>"))
        with self.assertRaises(RPCError):
            self.m.kill_session(self.m.session_id)

    def test_get_schema(self):
        text = self.m.get_schema("Kelpa-NABEK-telemetry-model-driven-cfg").data
        self.assertIn("module Kelpa-NABEK-telemetry-model-driven-cfg", text)

    def test_capabilities_announce_only_what_is_implemented(self):
        caps = list(self.m.server_capabilities)
        self.assertIn("urn:ietf:params:netconf:capability:writable-running:1.0", caps)
        for absent in (":startup", ":url"):
            self.assertFalse([c for c in caps if c.startswith("urn:ietf:params:netconf:capability" + absent)], caps)

    def test_public_key_login(self):
        key = os.path.join(self.dev.state_dir, "client_key")
        dl.subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as f:
            kind, b64 = f.read().split()[:2]
        with open(os.path.join(self.dev.state_dir, "authorized_keys"), "w") as f:
            f.write(f"{kind} {b64} someone-else\n")
        connect = dict(host="127.0.0.1", port=self.dev.port, username=dl.USER, key_filename=key,
                       hostkey_verify=False, look_for_keys=False, allow_agent=False, timeout=10)
        with self.assertRaises(Exception):  # listed for another user only
            dl.manager.connect(**connect)
        with open(os.path.join(self.dev.state_dir, "authorized_keys"), "a") as f:
            f.write(f"{kind} {b64} {dl.USER}\n")
        m = dl.manager.connect(**connect)
        self.assertTrue(m.connected)
        m.close_session()

    def test_wrong_password_is_refused(self):
        with self.assertRaises(Exception):
            dl.manager.connect(host="127.0.0.1", port=self.dev.port, username=dl.USER, password="wrong",
                               hostkey_verify=False, look_for_keys=False, allow_agent=False, timeout=10)


class Restarts(unittest.TestCase):
    def setUp(self):
        self.dev = dl.Device(BINARY)
        self.dev.start()

    def tearDown(self):
        self.dev.cleanup()

    def test_restart_keeps_the_configuration(self):
        m = self.dev.connect()
        m.edit_config(target="running", config=config(native(f"<sensor-groups>{group('G1', 'p')}</sensor-groups>")))
        before = data_of(m.get_config("running", filter=NATIVE_FILTER))
        m.close_session()
        self.assertEqual(self.dev.stop(), 0)
        self.dev.start()
        m = self.dev.connect()
        self.assertEqual(data_of(m.get_config("running", filter=NATIVE_FILTER)), before)
        m.close_session()

    def test_kill9_during_a_large_edit_leaves_old_or_new(self):
        m = self.dev.connect()
        m.edit_config(target="running", config=config(native(f"<sensor-groups>{group('OLD', 'p')}</sensor-groups>")))
        old = data_of(m.get_config("running", filter=NATIVE_FILTER))
        big = native("<sensor-groups>" + "".join(group(f"N{i}", f"p{i}/a", f"p{i}/b") for i in range(20000)) +
                     "</sensor-groups>")
        done = threading.Event()

        def send():
            try:
                m.edit_config(target="running", config=config(big))
            except Exception:  # the connection dies with the server
                pass
            done.set()

        t = threading.Thread(target=send, daemon=True)
        t.start()
        time.sleep(0.8)
        self.dev.kill9()
        t.join(timeout=30)
        self.dev.start()
        m2 = self.dev.connect()
        got = data_of(m2.get_config("running", filter=NATIVE_FILTER))
        m2.close_session()
        if got != old:  # then it is the whole new configuration
            self.assertEqual(len(got), 1)
            groups = [c for c in got[0][2] if c[0] == "sensor-groups"][0][2]
            self.assertEqual(len(groups), 20001)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
