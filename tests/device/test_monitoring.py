"""The device's YANG library and NETCONF monitoring data (ncclient over SSH and the
plain client over the UNIX socket), and get-schema's formats."""
import os
import unittest
from urllib.parse import parse_qs, urlparse

from lxml import etree

import devicelib as dl
import rawnc
from devicelib import RPCError, config, native

NCM = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"
YLIB = "urn:ietf:params:xml:ns:yang:ietf-yang-library"
CFG_MODULE = "Kelpa-NABEK-telemetry-model-driven-cfg"


def q(ns, path):
    """An ElementPath of local names in one namespace: 'a/b' -> '{ns}a/{ns}b'."""
    return "/".join(p if p in (".", "..") else f"{{{ns}}}{p}" for p in path.split("/"))


def data(reply):
    return etree.fromstring(reply.xml.encode()).find(f"{{{dl.NC}}}data")


def hello_content_id(caps):
    for c in caps:
        if c.startswith("urn:ietf:params:netconf:capability:yang-library:1.1"):
            return parse_qs(urlparse(c).query)["content-id"][0]
    return None


class MonitoringCase(dl.DeviceTestCase):
    def setUp(self):
        self.m = self.dev.connect()

    def tearDown(self):
        self.m.close_session()

    def state(self, what="", m=None):
        r = (m or self.m).get(filter=("subtree", f'<netconf-state xmlns="{NCM}">{what}</netconf-state>'))
        return data(r).find(q(NCM, "netconf-state"))

    def session_entry(self, sid, m=None):
        for s in self.state("<sessions/>", m).iterfind(q(NCM, "sessions/session")):
            if s.findtext(q(NCM, "session-id")) == str(sid):
                return {etree.QName(c).localname: c.text for c in s}
        return None

    def test_yang_library_names_every_module_with_the_hellos_content_id(self):
        lib = data(self.m.get(filter=("subtree", f'<yang-library xmlns="{YLIB}"/>'))).find(q(YLIB, "yang-library"))
        self.assertEqual(lib.findtext(q(YLIB, "content-id")), hello_content_id(self.m.server_capabilities))
        modules = {m.findtext(q(YLIB, "name")): m for m in lib.iterfind(q(YLIB, "module-set/module"))}
        imported = {m.findtext(q(YLIB, "name")): m for m in lib.iterfind(q(YLIB, "module-set/import-only-module"))}
        # the native modules are YANG 1.1: the library is the only place a client finds them
        for name in (CFG_MODULE, "Kelpa-NABEK-telemetry-model-driven-oper", "Kelpa-NABEK-PRIVATE-oc-telemetry-oper",
                     "openconfig-telemetry", "ietf-netconf-monitoring"):
            self.assertIn(name, modules)
        self.assertEqual(modules[CFG_MODULE].findtext(q(YLIB, "namespace")),
                         "http://kelpa-nabek.com/ns/yang/" + CFG_MODULE)
        # every module of the hello is in the library, with its revision
        for cap in self.m.server_capabilities:
            query = parse_qs(urlparse(cap).query)
            if "module" in query:
                mod = modules.get(query["module"][0], imported.get(query["module"][0]))
                self.assertIsNotNone(mod, cap)
                if "revision" in query:
                    self.assertEqual(mod.findtext(q(YLIB, "revision")), query["revision"][0], cap)
        old = data(self.m.get(filter=("subtree", f'<modules-state xmlns="{YLIB}"><module-set-id/></modules-state>')))
        self.assertEqual(old.findtext(q(YLIB, "modules-state/module-set-id")), lib.findtext(q(YLIB, "content-id")))

    def test_capabilities_and_schemas_match_the_hello_and_the_library(self):
        st = self.state()
        caps = [c.text for c in st.iterfind(q(NCM, "capabilities/capability"))]
        self.assertEqual(sorted(caps), sorted(self.m.server_capabilities))
        self.assertEqual([d.findtext(q(NCM, "name")) for d in st.iterfind(q(NCM, "datastores/datastore"))],
                         ["running", "candidate"])
        schemas = {(s.findtext(q(NCM, "identifier")), s.findtext(q(NCM, "version")), s.findtext(q(NCM, "format")))
                   : s for s in st.iterfind(q(NCM, "schemas/schema"))}
        lib = data(self.m.get(filter=("subtree", f'<yang-library xmlns="{YLIB}"/>')))
        for mod in (lib.findall(q(YLIB, "yang-library/module-set/module")) +
                    lib.findall(q(YLIB, "yang-library/module-set/import-only-module"))):
            key = (mod.findtext(q(YLIB, "name")), mod.findtext(q(YLIB, "revision")) or "")
            for fmt in ("ncm:yang", "ncm:yin"):
                entry = schemas.get(key + (fmt,))
                self.assertIsNotNone(entry, key + (fmt,))
                self.assertEqual(entry.findtext(q(NCM, "namespace")), mod.findtext(q(YLIB, "namespace")))
                self.assertEqual(entry.findtext(q(NCM, "location")), "NETCONF")
        self.assertEqual({f for (_, _, f) in schemas}, {"ncm:yang", "ncm:yin"})

    def test_sessions_count_their_rpcs_errors_and_locks(self):
        other = self.dev.connect()
        try:
            for _ in range(2):
                other.get_config("running", filter=("subtree", native("")))
            with self.assertRaises(RPCError):
                other.edit_config(target="running", config=config(native("<bogus/>")))
            other.lock("running")
            entry = self.session_entry(other.session_id)
            self.assertEqual((entry["in-rpcs"], entry["out-rpc-errors"], entry["in-bad-rpcs"]), ("4", "1", "0"))
            self.assertEqual((entry["username"], entry["transport"], entry["source-host"]),
                             (dl.USER, "ncm:netconf-ssh", "127.0.0.1"))
            lock = self.state("<datastores/>").find(q(NCM, "datastores/datastore/locks/global-lock"))
            self.assertEqual(lock.findtext(q(NCM, "locked-by-session")), str(other.session_id))
            self.assertTrue(lock.findtext(q(NCM, "locked-time")))
            other.unlock("running")
            self.assertIsNone(self.state("<datastores/>").find(q(NCM, "datastores/datastore/locks")))
        finally:
            other.close_session()
        self.assertTrue(rawnc.wait_for(lambda: self.session_entry(other.session_id) is None))

    def test_unix_sessions_and_the_dropped_and_bad_rpc_counters(self):
        def stats():
            return {etree.QName(c).localname: int(c.text) for c in self.state("<statistics/>")
                    .find(q(NCM, "statistics")) if c.text.isdigit()}
        before = stats()
        raw = rawnc.RawSession(self.dev.sock)
        entry = self.session_entry(raw.session_id)
        self.assertEqual(entry["transport"], "octel-nct:unix-socket")
        # an rpc the schema refuses is a bad rpc, answered with an rpc-error
        reply = raw.rpc('<get-config><source><nowhere/></source></get-config>')
        self.assertTrue(rawnc.error_tags(reply), etree.tostring(reply))
        raw.rpc("<get-config><source><running/></source></get-config>")
        self.assertEqual((self.session_entry(raw.session_id)["in-bad-rpcs"],
                          self.session_entry(raw.session_id)["in-rpcs"]), ("1", "1"))
        raw.close()  # no close-session: a dropped session
        self.assertTrue(rawnc.wait_for(lambda: self.session_entry(raw.session_id) is None))
        closed = rawnc.RawSession(self.dev.sock)
        closed.rpc("<close-session/>")
        closed.close()
        self.assertTrue(rawnc.wait_for(lambda: self.session_entry(closed.session_id) is None))
        after = stats()
        self.assertEqual(after["in-sessions"] - before["in-sessions"], 2)
        self.assertEqual(after["dropped-sessions"] - before["dropped-sessions"], 1)
        self.assertEqual(after["in-bad-rpcs"] - before["in-bad-rpcs"], 1)
        self.assertGreaterEqual(after["out-rpc-errors"] - before["out-rpc-errors"], 1)

    def test_get_schema_serves_yang_and_yin_only(self):
        def get_schema(identifier, version=None, fmt=None):
            body = f"<identifier>{identifier}</identifier>"
            body += f"<version>{version}</version>" if version is not None else ""
            body += f"<format>{fmt}</format>" if fmt else ""
            return self.m.dispatch(etree.fromstring(f'<get-schema xmlns="{NCM}">{body}</get-schema>'))

        def first_data_text(reply):
            out = etree.fromstring(reply.xml.encode()).find(f"{{{NCM}}}data")
            return "".join(out.itertext()) if out is not None else ""

        rev = self.m.get(filter=("subtree", f'<yang-library xmlns="{YLIB}"/>'))
        mon_rev = [m.findtext(q(YLIB, "revision")) for m in data(rev).iterfind(q(YLIB, "yang-library/module-set/module"))
                   if m.findtext(q(YLIB, "name")) == "ietf-netconf-monitoring"][0]
        cases = [  # identifier, version, format, expected text or error-tag
            (CFG_MODULE, None, None, "module " + CFG_MODULE),
            (CFG_MODULE, None, "yang", "module " + CFG_MODULE),
            ("ietf-netconf-monitoring", mon_rev, "yin", 'name="ietf-netconf-monitoring"'),
            (CFG_MODULE, None, "xsd", "invalid-value"),
            (CFG_MODULE, None, "rng", "invalid-value"),
            ("no-such-module", None, "yang", "invalid-value"),
            ("ietf-netconf-monitoring", "1999-01-01", "yang", "invalid-value"),
        ]
        for identifier, version, fmt, expected in cases:
            with self.subTest(identifier=identifier, version=version, format=fmt):
                if expected == "invalid-value":
                    with self.assertRaises(RPCError) as cm:
                        get_schema(identifier, version, fmt)
                    self.assertEqual(cm.exception.tag, "invalid-value")
                    self.assertTrue(cm.exception.message)
                else:
                    self.assertIn(expected, first_data_text(get_schema(identifier, version, fmt)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
