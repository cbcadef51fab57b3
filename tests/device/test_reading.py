"""XPath filters and with-defaults on get and get-config, in both model sets (ncclient
over SSH and the plain client over the UNIX socket)."""
import os
import unittest

from lxml import etree

import devicelib as dl
import rawnc
from devicelib import RPCError, config, native, oc

BINARY = os.environ["OCTDEV_BINARY"]
NCM = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"
N = {"n": dl.NATIVE_NS}
O = {"o": dl.OC_NS}


def group(gid, *paths):
    sp = "".join(f"<sensor-path><telemetry-sensor-path>{p}</telemetry-sensor-path></sensor-path>" for p in paths)
    return f"<sensor-group><sensor-group-identifier>{gid}</sensor-group-identifier><sensor-paths>{sp}</sensor-paths></sensor-group>"


SETUP = native(f"<sensor-groups>{group('G1', '/a', '/b')}{group('G2', '/c')}</sensor-groups>"
               "<destination-groups><destination-group><destination-id>D1</destination-id><ipv4-destinations>"
               "<ipv4-destination><ipv4-address>192.0.2.1</ipv4-address><destination-port>57500</destination-port>"
               "</ipv4-destination></ipv4-destinations></destination-group></destination-groups>"
               "<subscriptions><subscription><subscription-identifier>S1</subscription-identifier><sensor-profiles>"
               "<sensor-profile><sensorgroupid>G1</sensorgroupid><sample-interval>1000</sample-interval></sensor-profile>"
               "</sensor-profiles><destination-profiles><destination-profile><destination-id>D1</destination-id>"
               "</destination-profile></destination-profiles></subscription></subscriptions>")


def canon(el):
    kids = sorted(canon(c) for c in el)
    text = (el.text or "").strip() if not len(el) else ""
    return (etree.QName(el).text, text, tuple(kids))


def data_of(reply):
    root = etree.fromstring(reply.xml.encode()) if hasattr(reply, "xml") else reply
    return sorted(canon(c) for c in root.find(f"{{{dl.NC}}}data"))


class ReadingCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(BINARY)
        cls.dev.start()
        cls.m = cls.dev.connect()
        cls.m.edit_config(target="running", default_operation="replace", config=config(SETUP))

    @classmethod
    def tearDownClass(cls):
        cls.m.close_session()
        rc = cls.dev.stop()
        assert rc == 0, f"device exit status {rc}: {cls.dev.log_text()}"
        cls.dev.cleanup()

    def xpath(self, select, ns, get=False, **kw):
        f = ("xpath", (ns, select))
        return data_of(self.m.get(filter=f, **kw) if get else self.m.get_config("running", filter=f, **kw))

    def subtree(self, body, get=False):
        f = ("subtree", body)
        return data_of(self.m.get(filter=f) if get else self.m.get_config("running", filter=f))

    def test_xpath_paths_with_keys_select_as_the_same_subtree_filter(self):
        cases = [  # select, namespaces, the subtree filter selecting the same
            ("/n:telemetry-model-driven/n:sensor-groups/n:sensor-group[n:sensor-group-identifier='G2']", N,
             native("<sensor-groups><sensor-group><sensor-group-identifier>G2</sensor-group-identifier>"
                    "</sensor-group></sensor-groups>")),
            ("/n:telemetry-model-driven/n:subscriptions | /n:telemetry-model-driven/n:destination-groups", N,
             native("<subscriptions/><destination-groups/>")),
            ("/o:telemetry-system/o:sensor-groups/o:sensor-group[o:sensor-group-id='G1']/o:sensor-paths", O,
             oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><sensor-paths/></sensor-group>"
                "</sensor-groups>")),
            ("/o:telemetry-system/o:subscriptions/o:persistent-subscriptions/o:persistent-subscription[o:name='S1']"
             "/o:sensor-profiles/o:sensor-profile[o:sensor-group='G1']/o:config", O,
             oc("<subscriptions><persistent-subscriptions><persistent-subscription><name>S1</name><sensor-profiles>"
                "<sensor-profile><sensor-group>G1</sensor-group><config/></sensor-profile></sensor-profiles>"
                "</persistent-subscription></persistent-subscriptions></subscriptions>")),
        ]
        for select, ns, body in cases:
            with self.subTest(select=select):
                got = self.xpath(select, ns)
                self.assertTrue(got)
                self.assertEqual(got, self.subtree(body))

    def test_arbitrary_xpath_over_both_models(self):
        def paths(d):  # the sensor paths anywhere in a reply
            out = []

            def walk(node):
                tag, text, kids = node
                if etree.QName(tag).localname in ("path", "telemetry-sensor-path") and text:
                    out.append(text)
                for k in kids:
                    walk(k)
            for n in d:
                walk(n)
            return sorted(out)

        cases = [  # select, namespaces, the sensor paths the reply holds
            ("//n:sensor-path[n:telemetry-sensor-path='/b']", N, ["/b"]),
            ("//o:sensor-path[o:path!='/b']/o:config", O, ["/a", "/a", "/c", "/c"]),  # key and config/path
            ("/o:telemetry-system/o:sensor-groups/o:sensor-group[count(o:sensor-paths/o:sensor-path)=2]"
             "/o:sensor-paths/o:sensor-path/o:path", O, ["/a", "/b"]),
            ("//n:sensor-group[starts-with(n:sensor-group-identifier,'G2')] | //o:sensor-group[o:sensor-group-id='G2']"
             "/o:sensor-paths", {**N, **O}, ["/c", "/c", "/c"]),
            ("//o:sensor-group[o:sensor-group-id='G9']", O, []),
        ]
        for select, ns, expected in cases:
            with self.subTest(select=select):
                self.assertEqual(paths(self.xpath(select, ns)), expected)

    def test_xpath_on_state_and_monitoring(self):
        me = self.xpath(f"/m:netconf-state/m:sessions/m:session[m:session-id='{self.m.session_id}']/m:username",
                        {"m": NCM}, get=True)
        self.assertIn(dl.USER, str(me))
        self.assertEqual(self.xpath("/n:telemetry-model-driven", N, get=True),
                         self.xpath("/n:telemetry-model-driven", N))

    def test_bad_xpath_filters_are_refused(self):
        cases = [  # select, namespaces
            ("count(//n:sensor-group)", N),
            ("/n:telemetry-model-driven[", N),
            ("/x:telemetry-system", {"x": "urn:example:not-a-module"}),
        ]
        for select, ns in cases:
            with self.subTest(select=select), self.assertRaises(RPCError) as cm:
                self.m.get_config("running", filter=("xpath", (ns, select)))
            self.assertIn(cm.exception.tag, ("invalid-value", "operation-failed"))
            self.assertTrue(cm.exception.message)
        # the session serves on
        self.assertTrue(self.xpath("/n:telemetry-model-driven/n:sensor-groups", N))

    def test_whole_reads_sent_beside_libnetconf2_match_the_copied_reply_in_both_framings(self):
        # a subtree filter (or none) in the explicit mode is printed straight from the datastore
        # and spliced into the reply by the transport; an XPath filter takes the copying path
        copied = self.xpath("/n:telemetry-model-driven", N)
        for version in ("1.0", "1.1"):
            raw = rawnc.RawSession(self.dev.sock, version=version)
            try:
                for _ in range(2):  # a second reply on the session gets its own text
                    whole = raw.rpc(f'<get-config><source><running/></source><filter type="subtree">'
                                    f'<telemetry-model-driven xmlns="{dl.NATIVE_NS}"/></filter></get-config>')
                    self.assertEqual(data_of(whole), copied, version)
                    everything = raw.rpc("<get-config><source><running/></source></get-config>")
                    self.assertIn(copied[0], data_of(everything), version)
                    self.assertEqual(len(data_of(everything)), 3, version)  # native, interfaces, OpenConfig
                ok = raw.rpc("<get-config><source><running/></source><filter type=\"subtree\">"
                             "<telemetry-model-driven xmlns=\"urn:none\"/></filter></get-config>")
                self.assertEqual(data_of(ok), [], version)
            finally:
                raw.close()

    def test_xpath_prefix_declared_on_the_rpc_over_the_unix_socket(self):
        raw = rawnc.RawSession(self.dev.sock)
        try:
            reply = raw.rpc(f'<get-config xmlns:q="{dl.OC_NS}"><source><running/></source>'
                            '<filter type="xpath" select="/q:telemetry-system/q:sensor-groups/'
                            'q:sensor-group[q:sensor-group-id=&apos;G2&apos;]/q:config"/></get-config>')
        finally:
            raw.close()
        self.assertEqual(data_of(reply), self.subtree(
            oc("<sensor-groups><sensor-group><sensor-group-id>G2</sensor-group-id><config/></sensor-group>"
               "</sensor-groups>")))

    def test_with_defaults_modes(self):
        caps = [c for c in self.m.server_capabilities if "with-defaults:1.0" in c]
        self.assertEqual(caps, ["urn:ietf:params:netconf:capability:with-defaults:1.0?basic-mode=explicit"
                                "&also-supported=report-all,report-all-tagged,trim"])
        # the device's models declare no defaults: every mode reports what is kept, in both models
        for body in (native(""), oc("")):
            explicit = data_of(self.m.get_config("running", filter=("subtree", body)))
            self.assertTrue(explicit)
            for mode in ("explicit", "report-all", "report-all-tagged", "trim"):
                with self.subTest(filter=body, mode=mode):
                    self.assertEqual(data_of(self.m.get_config("running", filter=("subtree", body), with_defaults=mode)),
                                     explicit)
                    self.assertEqual(data_of(self.m.get(filter=("subtree", body), with_defaults=mode)),
                                     data_of(self.m.get(filter=("subtree", body))))
        self.assertEqual(self.xpath("//n:sensor-group", N, with_defaults="report-all"), self.xpath("//n:sensor-group", N))
        raw = rawnc.RawSession(self.dev.sock)
        try:
            reply = raw.rpc('<get-config><source><running/></source><with-defaults '
                            'xmlns="urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults">everything</with-defaults>'
                            '</get-config>')
        finally:
            raw.close()
        self.assertTrue(rawnc.error_tags(reply), etree.tostring(reply))


if __name__ == "__main__":
    unittest.main(verbosity=2)
