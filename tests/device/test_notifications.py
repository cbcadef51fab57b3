"""NETCONF event notifications: create-subscription, netconf-config-change after the
commits of other sessions, session start and end, filters, and a subscriber that does
not read (ncclient over SSH and the plain client over the UNIX socket)."""
import os
import socket
import time
import unittest

from lxml import etree

import devicelib as dl
import rawnc
from devicelib import RPCError, config, native, oc

BINARY = os.environ["OCTDEV_BINARY"]
NCN = "urn:ietf:params:xml:ns:yang:ietf-netconf-notifications"
NOTIF = "urn:ietf:params:xml:ns:netconf:notification:1.0"
NCM = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"


def q(path):
    return "/".join(f"{{{NCN}}}{p}" for p in path.split("/"))


def group(gid, path="/a"):
    return (f"<sensor-group><sensor-group-identifier>{gid}</sensor-group-identifier><sensor-paths><sensor-path>"
            f"<telemetry-sensor-path>{path}</telemetry-sensor-path></sensor-path></sensor-paths></sensor-group>")


class Subscriber:
    """An ncclient session with a subscription; next() is the next notification's content."""

    def __init__(self, dev, **kw):
        self.m = dev.connect()
        self.m.create_subscription(**kw)

    def next(self, timeout=5):
        n = self.m.take_notification(block=True, timeout=timeout)
        if n is None:
            return None
        root = etree.fromstring(n.notification_xml.encode())
        self.assert_event_time(root)
        return [c for c in root if etree.QName(c).localname != "eventTime"][0]

    def next_of(self, kind, timeout=5):
        """The next notification of that kind, skipping others; None when none comes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            n = self.next(max(0.05, deadline - time.monotonic()))
            if n is not None and etree.QName(n).localname == kind:
                return n
        return None

    @staticmethod
    def assert_event_time(root):
        assert root.find(f"{{{NOTIF}}}eventTime").text.endswith("Z")

    def close(self):
        self.m.close_session()


def edits(change):
    return sorted((e.findtext(q("target")), e.findtext(q("operation"))) for e in change.iterfind(q("edit")))


class NotificationCase(dl.DeviceTestCase):
    DEVICE_ARGS = ["--write-timeout", "0.5", "--max-message-size", "262144"]

    def setUp(self):
        self.other = self.dev.connect()
        self.other.edit_config(target="running", default_operation="replace", config=config(native("")))
        self.sub = Subscriber(self.dev)

    def tearDown(self):
        self.sub.close()
        self.other.close_session()

    def edit(self, body, **kw):
        return self.other.edit_config(target="running", config=config(body), **kw)

    def test_config_change_after_each_commit_of_another_session(self):
        root = "/tmd-cfg:telemetry-model-driven"
        g1 = f"{root}/tmd-cfg:sensor-groups/tmd-cfg:sensor-group[tmd-cfg:sensor-group-identifier='G1']"
        cases = [  # edit, default operation, expected (target, operation) pairs
            (native(f"<sensor-groups>{group('G1')}</sensor-groups>"), "merge", [(root, "create")]),
            (native(f"<sensor-groups>{group('G2')}</sensor-groups>"), "merge",
             [(f"{root}/tmd-cfg:sensor-groups/tmd-cfg:sensor-group[tmd-cfg:sensor-group-identifier='G2']", "create")]),
            (oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><sensor-paths><sensor-path>"
                "<path>/b</path><config><path>/b</path></config></sensor-path></sensor-paths></sensor-group>"
                "</sensor-groups>"), "merge",
             [(f"{g1}/tmd-cfg:sensor-paths/tmd-cfg:sensor-path[tmd-cfg:telemetry-sensor-path='/b']", "create")]),
            (native('<sensor-groups><sensor-group nc:operation="delete"><sensor-group-identifier>G1'
                    '</sensor-group-identifier></sensor-group></sensor-groups>'), "merge", [(g1, "delete")]),
        ]
        for body, op, expected in cases:
            with self.subTest(expected=expected):
                self.edit(body, default_operation=op)
                change = self.sub.next_of("netconf-config-change")
                self.assertIsNotNone(change)
                by = change.find(q("changed-by"))
                self.assertEqual((by.findtext(q("username")), by.findtext(q("session-id")), by.findtext(q("source-host"))),
                                 (dl.USER, str(self.other.session_id), "127.0.0.1"))
                self.assertEqual(change.findtext(q("datastore")), "running")
                # the target is an instance-identifier in XML: compare with the prefix the device prints
                self.assertEqual(edits(change), expected)

    def test_no_notification_without_a_commit(self):
        self.edit(native(f"<sensor-groups>{group('G1')}</sensor-groups>"))
        self.assertIsNotNone(self.sub.next_of("netconf-config-change"))
        with self.assertRaises(RPCError):
            self.edit(native("<sensor-groups><sensor-group><bogus/></sensor-group></sensor-groups>"))
        self.edit(native(f"<sensor-groups>{group('G2')}</sensor-groups>"), test_option="test-only")
        self.other.get_config("running")
        self.assertIsNone(self.sub.next_of("netconf-config-change", timeout=0.5))
        # the subscribed session serves rpcs in between (interleave) and sees its own commits
        self.sub.m.edit_config(target="running", config=config(native(f"<sensor-groups>{group('G3')}</sensor-groups>")))
        change = self.sub.next_of("netconf-config-change")
        self.assertEqual(change.findtext(q("changed-by/session-id")), str(self.sub.m.session_id))

    def test_session_start_and_end(self):
        third = self.dev.connect()
        start = self.sub.next_of("netconf-session-start")
        self.assertEqual((start.findtext(q("username")), start.findtext(q("session-id")), start.findtext(q("source-host"))),
                         (dl.USER, str(third.session_id), "127.0.0.1"))
        self.other.kill_session(third.session_id)
        end = self.sub.next_of("netconf-session-end")
        self.assertEqual((end.findtext(q("session-id")), end.findtext(q("termination-reason")),
                          end.findtext(q("killed-by"))), (str(third.session_id), "killed", str(self.other.session_id)))
        raw = rawnc.RawSession(self.dev.sock)
        start = self.sub.next_of("netconf-session-start")
        self.assertEqual((start.findtext(q("session-id")), start.find(q("source-host"))), (str(raw.session_id), None))
        raw.close()
        end = self.sub.next_of("netconf-session-end")
        self.assertEqual((end.findtext(q("session-id")), end.findtext(q("termination-reason"))),
                         (str(raw.session_id), "dropped"))

    def test_filters_select_the_notifications(self):
        # RFC 5277's filter is in the notification namespace (ncclient's create_subscription puts it
        # into the base one, which the operation has no such child in): sent as RFC 5277 shows it
        cases = [  # create-subscription filter, whether a session start and a config change arrive
            (f'<filter netconf:type="subtree" xmlns:netconf="{dl.NC}"><netconf-config-change xmlns="{NCN}"/></filter>',
             False, True),
            (f'<filter type="xpath" xmlns:n="{NCN}" select="/n:netconf-session-start"/>', True, False),
            (f'<filter><netconf-config-change xmlns="{NCN}"><changed-by><session-id>0</session-id></changed-by>'
             '</netconf-config-change></filter>', False, False),
        ]
        for n, (flt, want_start, want_change) in enumerate(cases):
            with self.subTest(filter=flt):
                filtered = self.dev.connect()
                try:
                    filtered.dispatch(etree.fromstring(f'<create-subscription xmlns="{NOTIF}">{flt}</create-subscription>'))
                    self.dev.connect().close_session()
                    self.edit(native(f"<sensor-groups>{group(f'F{n}')}</sensor-groups>"))
                    # the unfiltered subscriber saw both: now the filtered one has had its chance
                    self.assertIsNotNone(self.sub.next_of("netconf-config-change"))
                    got = []
                    while (x := filtered.take_notification(block=True, timeout=0.3)) is not None:
                        got.append(etree.QName(etree.fromstring(x.notification_xml.encode())[1]).localname)
                    self.assertEqual("netconf-session-start" in got, want_start, got)
                    self.assertEqual("netconf-config-change" in got, want_change, got)
                finally:
                    filtered.close_session()

    def test_create_subscription_refusals(self):
        def create(body):
            return self.other.dispatch(etree.fromstring(f'<create-subscription xmlns="{NOTIF}">{body}</create-subscription>'))
        cases = [  # parameters, error-tag
            ("<stream>OTHER</stream>", "invalid-value"),
            ("<startTime>2026-01-01T00:00:00Z</startTime>", "operation-not-supported"),
            ("<stopTime>2030-01-01T00:00:00Z</stopTime>", "missing-element"),
        ]
        for body, tag in cases:
            with self.subTest(body=body), self.assertRaises(RPCError) as cm:
                create(body)
            self.assertEqual(cm.exception.tag, tag)
        create("<stream>NETCONF</stream>")
        with self.assertRaises(RPCError) as cm:
            create("")
        self.assertEqual(cm.exception.tag, "in-use")

    def test_a_subscriber_that_does_not_read_is_closed(self):
        slow = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.connect(self.dev.sock)
        raw = rawnc.RawSession.__new__(rawnc.RawSession)
        raw.sock, raw.buf, raw.next_id = slow, b"", 1
        slow.settimeout(10)
        slow.sendall(f'<hello xmlns="{dl.NC}"><capabilities><capability>urn:ietf:params:netconf:base:1.0'
                     '</capability></capabilities></hello>]]>]]>'.encode())
        hello = etree.fromstring(raw._read_eom())
        sid = hello.findtext(f"{{{dl.NC}}}session-id")
        raw.chunked = False
        raw.send(f'<rpc xmlns="{dl.NC}" message-id="1"><create-subscription xmlns="{NOTIF}"/></rpc>')
        self.assertFalse(rawnc.error_tags(raw.read()))

        def alive():
            r = self.other.get(filter=("subtree", f'<netconf-state xmlns="{NCM}"><sessions/></netconf-state>'))
            return f"<session-id>{sid}</session-id>" in r.xml

        # each commit sends the slow session a notification of about 8 KB, which it never reads
        # (nine sensor paths of 900 bytes: a sensor path is at most 964)
        paths = "".join(f"<sensor-path><telemetry-sensor-path>/{i}{'x' * 900}</telemetry-sensor-path></sensor-path>"
                        for i in range(9))
        started = time.monotonic()
        n = 0
        while alive() and n < 400:
            self.edit(native(f"<sensor-groups><sensor-group><sensor-group-identifier>S{n}</sensor-group-identifier>"
                             f"<sensor-paths>{paths}</sensor-paths></sensor-group></sensor-groups>"))
            n += 1
        self.assertFalse(alive(), f"still served after {n} unread notifications")
        self.assertLess(time.monotonic() - started, 30)
        end = self.sub.next_of("netconf-session-end", timeout=10)
        while end is not None and end.findtext(q("session-id")) != sid:
            end = self.sub.next_of("netconf-session-end", timeout=10)
        self.assertIsNotNone(end)
        self.assertEqual(end.findtext(q("termination-reason")), "dropped")
        slow.close()
        # the others are served on
        self.edit(native(f"<sensor-groups>{group('after')}</sensor-groups>"))
        self.assertIsNotNone(self.sub.next_of("netconf-config-change"))


class OtherProtocolCase(unittest.TestCase):
    def test_a_gnmi_set_is_notified_with_its_author(self):
        import gnmilib as gl
        from gnmilib import pb
        dev = gl.GnmiDevice(BINARY)
        try:
            dev.start()
            sub = Subscriber(dev)
            stub = dev.stub()
            gid = "GN"
            stub.Set(pb.SetRequest(update=[gl.update(
                f"/telemetry-system/sensor-groups/sensor-group[sensor-group-id={gid}]",
                {"sensor-group-id": gid, "config": {"sensor-group-id": gid}})]), metadata=gl.CREDS, timeout=30)
            change = sub.next_of("netconf-config-change")
            self.assertIsNotNone(change)
            by = change.find(q("changed-by"))
            self.assertEqual(by.findtext(q("session-id")), "0")  # no NETCONF session
            self.assertIn(dl.USER, by.findtext(q("username")))
            self.assertEqual(edits(change), [("/tmd-cfg:telemetry-model-driven", "create")])
            sub.close()
        finally:
            dev.cleanup()

    def test_changed_by_names_the_user_alone_whatever_the_protocol(self):
        import gnmilib as gl
        from gnmilib import pb
        dev = gl.GnmiDevice(BINARY)
        try:
            dev.start()
            sub = Subscriber(dev)
            stub = dev.stub()
            editor = dev.connect()

            def by_gnmi():
                stub.Set(pb.SetRequest(update=[gl.update(
                    "/telemetry-system/sensor-groups/sensor-group[sensor-group-id=GU]",
                    {"sensor-group-id": "GU", "config": {"sensor-group-id": "GU"}})]), metadata=gl.CREDS, timeout=30)
                return "0"

            def by_netconf():
                editor.edit_config(target="running", config=config(native(f"<sensor-groups>{group('NU')}</sensor-groups>")))
                return str(editor.session_id)

            for name, commit in (("gnmi", by_gnmi), ("netconf", by_netconf)):
                with self.subTest(name):
                    sid = commit()
                    change = sub.next_of("netconf-config-change")
                    self.assertIsNotNone(change)
                    by = change.find(q("changed-by"))
                    self.assertEqual((by.findtext(q("username")), by.findtext(q("session-id")),
                                      by.findtext(q("source-host"))), (dl.USER, sid, "127.0.0.1"))
            editor.close_session()
            sub.close()
        finally:
            dev.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
