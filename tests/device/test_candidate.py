"""The candidate datastore, its locks and confirmed commit (ncclient over SSH and the
plain client over the UNIX socket), the pitfalls of confirmed commit each as
a case, and the capabilities."""
import os
import re
import time
import unittest

from lxml import etree

import devicelib as dl
import rawnc
from devicelib import RPCError, config, native, oc

BINARY = os.environ["OCTDEV_BINARY"]
NCN = "urn:ietf:params:xml:ns:yang:ietf-netconf-notifications"


def group(gid):
    return f"<sensor-group><sensor-group-identifier>{gid}</sensor-group-identifier></sensor-group>"


def groups_edit(*gids, op=None):
    attr = f' nc:operation="{op}"' if op else ""
    body = "".join(group(g).replace("<sensor-group>", f"<sensor-group{attr}>", 1) for g in gids)
    return config(native(f"<sensor-groups>{body}</sensor-groups>"))


def groups_of(xml):
    return sorted(re.findall(r"<sensor-group-identifier>([^<]*)</sensor-group-identifier>", xml))


class Base(dl.DeviceTestCase):
    """A device per class; each case starts from running R0, an empty candidate and two sessions."""

    def setUp(self):
        self.a = self.dev.connect()
        self.b = self.dev.connect()
        self.a.discard_changes()
        self.a.edit_config(target="running", default_operation="replace", config=groups_edit("R0"))

    def tearDown(self):
        for m in (self.a, self.b):
            if m.connected:
                m.close_session()

    def groups(self, ds="running", m=None):
        return groups_of((m or self.a).get_config(ds, filter=("subtree", native(""))).xml)

    def refused(self, call, tag):
        with self.assertRaises(RPCError) as cm:
            call()
        self.assertEqual(cm.exception.tag, tag, cm.exception.message)
        self.assertTrue(cm.exception.message)
        return cm.exception


class CandidateCase(Base):
    def test_edit_read_validate_commit_and_discard(self):
        self.a.edit_config(target="candidate", config=groups_edit("C1"))
        self.a.edit_config(target="candidate", config=config(oc(
            "<sensor-groups><sensor-group><sensor-group-id>C2</sensor-group-id><config><sensor-group-id>C2"
            "</sensor-group-id></config></sensor-group></sensor-groups>")))
        self.assertEqual(self.groups(), ["R0"])
        self.assertEqual(self.groups("candidate", self.b), ["C1", "C2", "R0"])
        oc_view = self.b.get_config("candidate", filter=("subtree", oc("<sensor-groups/>"))).xml
        self.assertEqual(sorted(set(re.findall(r"<sensor-group-id>([^<]*)</sensor-group-id>", oc_view))), ["C1", "C2", "R0"])
        self.a.validate("candidate")
        self.a.commit()
        self.assertEqual(self.groups(), ["C1", "C2", "R0"])
        self.a.edit_config(target="candidate", config=groups_edit("C1", op="delete"))
        self.assertEqual(self.groups("candidate"), ["C2", "R0"])
        self.a.discard_changes()
        self.assertEqual(self.groups("candidate"), ["C1", "C2", "R0"])

    def test_each_edit_is_checked_against_running_with_the_earlier_ones(self):
        self.a.edit_config(target="candidate", config=groups_edit("C1"))
        cases = [  # edit, error-tag
            (groups_edit("C1", op="create"), "data-exists"),
            (groups_edit("R0", op="create"), "data-exists"),
            (groups_edit("X9", op="delete"), "data-missing"),
            (config(native("<sensor-groups><sensor-group><sensor-group-identifier>Z</sensor-group-identifier><bogus/>"
                           "</sensor-group></sensor-groups>")), "unknown-element"),
        ]
        for body, tag in cases:
            with self.subTest(tag=tag):
                self.refused(lambda: self.a.edit_config(target="candidate", config=body), tag)
        self.a.edit_config(target="candidate", config=groups_edit("T1"), test_option="test-only")
        self.a.edit_config(target="candidate", config=groups_edit("C1", op="delete"))
        self.assertEqual(self.groups("candidate"), ["R0"])

    def test_running_changed_under_a_pending_candidate(self):
        self.a.edit_config(target="candidate", config=groups_edit("G1", op="create"))
        self.b.edit_config(target="running", config=groups_edit("G1"))
        e = self.refused(lambda: self.a.commit(), "data-exists")
        self.assertIn("does not apply to the running configuration of now", e.message)
        self.refused(lambda: self.a.get_config("candidate"), "data-exists")
        self.assertEqual(self.groups(), ["G1", "R0"])
        self.a.discard_changes()
        self.assertEqual(self.groups("candidate"), ["G1", "R0"])

    def test_lock_rules(self):
        # the candidate holds changes of another session: no lock
        self.a.edit_config(target="candidate", config=groups_edit("A1"))
        self.refused(lambda: self.b.lock("candidate"), "lock-denied")
        self.a.lock("candidate")  # its own changes only
        for name, call in [("edit", lambda: self.b.edit_config(target="candidate", config=groups_edit("B1"))),
                           ("commit", lambda: self.b.commit()), ("discard", lambda: self.b.discard_changes()),
                           ("lock", lambda: self.b.lock("candidate")), ("unlock", lambda: self.b.unlock("candidate"))]:
            with self.subTest(call=name):
                self.refused(call, "operation-failed" if name == "unlock" else "lock-denied")
        self.b.lock("running")  # the datastores lock apart
        self.refused(lambda: self.a.commit(), "lock-denied")
        self.b.unlock("running")
        self.assertEqual(self.groups("candidate", self.b), ["A1", "R0"])
        # the end of the holder with its own changes: lock and changes go
        self.a.close_session()
        self.assertTrue(rawnc.wait_for(lambda: self.groups("candidate", self.b) == ["R0"]))
        self.b.lock("candidate")
        self.b.unlock("candidate")

    def test_a_session_end_discards_only_what_no_other_session_relies_on(self):
        third = self.dev.connect()
        self.a.edit_config(target="candidate", config=groups_edit("A1"))
        self.b.edit_config(target="candidate", config=groups_edit("B1"))
        self.a.close_session()
        time.sleep(0.3)
        self.assertEqual(self.groups("candidate", third), ["A1", "B1", "R0"])
        third.discard_changes()
        third.edit_config(target="candidate", config=groups_edit("T1"))
        third.close_session()
        self.assertTrue(rawnc.wait_for(lambda: self.groups("candidate", self.b) == ["R0"]))

    def test_copy_config_between_running_and_candidate(self):
        self.a.edit_config(target="candidate", config=groups_edit("C1"))
        self.a.copy_config(source="running", target="candidate")
        self.assertEqual(self.groups("candidate"), ["R0"])
        body = config(native(f"<sensor-groups>{group('K1')}{group('K2')}</sensor-groups>"))
        self.a.dispatch(etree.fromstring(f'<copy-config xmlns="{dl.NC}"><target><candidate/></target>'
                                         f'<source>{body}</source></copy-config>'))
        self.assertEqual(self.groups("candidate"), ["K1", "K2"])
        self.assertEqual(self.groups(), ["R0"])
        self.a.copy_config(source="candidate", target="running")
        self.assertEqual(self.groups(), ["K1", "K2"])
        # no startup datastore: not even in the schema
        self.refused(lambda: self.a.copy_config(source="running", target="startup"), "unknown-element")

    def test_the_plain_client_over_the_unix_socket(self):
        raw = rawnc.RawSession(self.dev.sock)
        try:
            steps = [
                f'<edit-config><target><candidate/></target>{groups_edit("U1")}</edit-config>',
                "<commit><confirmed/><confirm-timeout>60</confirm-timeout></commit>",
                "<commit/>",
            ]
            for body in steps:
                self.assertFalse(rawnc.error_tags(raw.rpc(body)), body)
            reply = raw.rpc("<cancel-commit/>")
            self.assertEqual(rawnc.error_tags(reply), ["invalid-value"])
        finally:
            raw.close()
        self.assertEqual(self.groups(), ["R0", "U1"])

    def test_capabilities_are_exactly_what_works(self):
        base = "urn:ietf:params:netconf:capability:"
        caps = {c.split("?")[0] for c in self.a.server_capabilities if c.startswith(base)}
        self.assertEqual(caps, {base + c for c in (
            "writable-running:1.0", "candidate:1.0", "confirmed-commit:1.1", "rollback-on-error:1.0", "validate:1.1",
            "xpath:1.0", "with-defaults:1.0", "notification:1.0", "interleave:1.0", "yang-library:1.1")})


class ConfirmedCommitCase(Base):
    """A subscriber watches the notifications of each case."""

    def setUp(self):
        super().setUp()
        self.watch = self.dev.connect()
        self.watch.create_subscription()

    def tearDown(self):
        super().tearDown()
        self.watch.close_session()

    def events(self, timeout=0.5):
        """The notifications so far: (kind, confirm-event or changed-by)."""
        out = []
        while (n := self.watch.take_notification(block=True, timeout=timeout)) is not None:
            content = etree.fromstring(n.notification_xml.encode())[1]
            kind = etree.QName(content).localname
            if kind == "netconf-confirmed-commit":
                out.append((kind, content.findtext(f"{{{NCN}}}confirm-event")))
            elif kind == "netconf-config-change":
                by = content.find(f"{{{NCN}}}changed-by")
                out.append((kind, "server" if by.find(f"{{{NCN}}}server") is not None
                            else by.findtext(f"{{{NCN}}}session-id")))
        return out

    def confirmed(self, m, gid, **kw):
        m.edit_config(target="candidate", config=groups_edit(gid))
        m.commit(confirmed=True, **kw)

    def test_confirmed_then_confirmed_by_a_commit(self):
        self.confirmed(self.a, "C1", timeout="60")
        self.a.commit()
        time.sleep(0.2)
        self.assertEqual(self.groups(), ["C1", "R0"])
        self.assertEqual(self.events(), [("netconf-config-change", str(self.a.session_id)),
                                         ("netconf-confirmed-commit", "start"),
                                         ("netconf-confirmed-commit", "complete")])
        self.refused(lambda: self.a.cancel_commit(), "invalid-value")

    def test_timeout_rolls_back_as_an_ordinary_notified_commit(self):
        self.confirmed(self.a, "C1", timeout="1")
        self.b.edit_config(target="running", config=groups_edit("B1"))  # undone too
        self.assertEqual(self.groups(), ["B1", "C1", "R0"])
        self.assertTrue(rawnc.wait_for(lambda: self.groups() == ["R0"], timeout=5))
        self.assertEqual(self.events(), [("netconf-config-change", str(self.a.session_id)),
                                         ("netconf-confirmed-commit", "start"),
                                         ("netconf-config-change", str(self.b.session_id)),
                                         ("netconf-config-change", "server"),
                                         ("netconf-confirmed-commit", "timeout")])

    def test_confirmed_commit_pitfalls(self):
        cases = {
            # a follow-up confirmed commit keeps the original rollback point
            "follow-up keeps the backup": lambda: (
                self.confirmed(self.a, "C1", timeout="60"), self.confirmed(self.a, "C2", timeout="60"),
                self.a.cancel_commit()),
            # a failed confirmed commit arms no rollback
            "failed commit arms nothing": lambda: (
                self.a.edit_config(target="candidate", config=groups_edit("R0", op="delete")),
                self.b.edit_config(target="running", config=groups_edit("R0", op="delete")),
                self.assertRaises(RPCError, lambda: self.a.commit(confirmed=True)),
                self.a.discard_changes(),
                self.b.edit_config(target="running", config=groups_edit("R0")),
                self.assertRaises(RPCError, lambda: self.a.cancel_commit())),
            # a cancel from another session needs the persist-id, and does not crash the device
            "cancel from another session": lambda: (
                self.confirmed(self.a, "C1", timeout="60", persist="P1"),
                self.assertRaises(RPCError, lambda: self.b.cancel_commit()),
                self.assertRaises(RPCError, lambda: self.b.cancel_commit(persist_id="wrong")),
                self.b.cancel_commit(persist_id="P1")),
            # the end of the session of a confirmed commit without persist goes back at once
            "session end rolls back": lambda: (
                self.confirmed(self.a, "C1", timeout="60"), self.a.close_session(),
                self.assertTrue(rawnc.wait_for(lambda: self.groups(m=self.b) == ["R0"], timeout=5))),
        }
        for name, run in cases.items():
            with self.subTest(name):
                run()
                self.assertEqual(self.groups(m=self.b), ["R0"], name)
                if not self.a.connected:
                    self.a = self.dev.connect()

    def test_persist_outlives_the_session_and_is_confirmed_by_another(self):
        self.confirmed(self.a, "P1", timeout="60", persist="token")
        self.a.close_session()
        time.sleep(0.3)
        self.assertEqual(self.groups(m=self.b), ["P1", "R0"])
        self.refused(lambda: self.b.commit(), "operation-failed")
        self.b.edit_config(target="candidate", config=groups_edit("P2"))
        self.b.commit(confirmed=True, persist_id="token", timeout="60")  # a follow-up by another session
        self.b.commit(persist_id="token")
        self.assertEqual(self.groups(m=self.b), ["P1", "P2", "R0"])
        self.a = self.dev.connect()


class RestartCase(unittest.TestCase):
    """A confirmed commit pending when the device stops: the journal holds its way back."""

    def test_confirmed_commit_across_a_stop(self):
        cases = [  # how it stops, commit parameters, configuration after the restart, then what ends it
            ("kill -9", {}, ["R0"], None),
            ("kill -9", {"persist": "k1", "timeout": "2"}, ["C1", "R0"], "timeout"),
            ("SIGTERM (a compaction at the stop)", {"persist": "k2", "timeout": "60"}, ["C1", "R0"], "cancel"),
        ]
        for stop, kw, after, end in cases:
            with self.subTest(stop=stop, commit=kw):
                dev = dl.Device(BINARY)
                try:
                    dev.start()
                    m = dev.connect()
                    m.edit_config(target="running", config=groups_edit("R0"))
                    m.edit_config(target="candidate", config=groups_edit("C1"))
                    m.commit(confirmed=True, **kw)
                    m.edit_config(target="running", config=groups_edit("W1"))  # in the window: undone too
                    if stop == "kill -9":
                        dev.kill9()
                    else:
                        m.close_session()
                        self.assertEqual(dev.stop(), 0)
                    dev.start()
                    m = dev.connect()
                    got = groups_of(m.get_config("running", filter=("subtree", native(""))).xml)
                    self.assertEqual(got, sorted(after + (["W1"] if end else [])))
                    if end == "timeout":
                        self.assertTrue(rawnc.wait_for(
                            lambda: groups_of(m.get_config("running", filter=("subtree", native(""))).xml) == ["R0"],
                            timeout=10))
                    elif end == "cancel":
                        m.cancel_commit(persist_id=kw["persist"])
                        self.assertEqual(groups_of(m.get_config("running", filter=("subtree", native(""))).xml), ["R0"])
                    # nothing stays armed, across one more restart
                    m.close_session()
                    self.assertEqual(dev.stop(), 0)
                    dev.start()
                    m = dev.connect()
                    self.assertEqual(groups_of(m.get_config("running", filter=("subtree", native(""))).xml), ["R0"])
                    self.assertRaises(RPCError, m.cancel_commit)
                    m.close_session()
                finally:
                    dev.cleanup()


class GnmiRollbackCase(unittest.TestCase):
    def test_a_rollback_reaches_gnmi_subscribers(self):
        import gnmilib as gl
        from gnmilib import pb
        dev = gl.GnmiDevice(BINARY)
        try:
            dev.start()
            stub = dev.stub()
            groups = "/telemetry-system/sensor-groups"
            s = gl.Stream(stub, gl.subscribe_request(gl.STREAM, [gl.subscription(groups, pb.ON_CHANGE)],
                                                     encoding=pb.JSON_IETF))
            s.until_sync()
            m = dev.connect()
            m.edit_config(target="candidate", config=groups_edit("GR"))
            m.commit(confirmed=True, timeout="60")
            created = s.next()
            self.assertTrue(any("sensor-group-id=GR" in k for k in gl.values(created.update)), created)
            m.cancel_commit()
            deleted = s.next()
            self.assertTrue(any(e.key.get("sensor-group-id") == "GR" for d in deleted.update.delete for e in d.elem),
                            deleted)
            s.cancel()
            m.close_session()
        finally:
            dev.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
