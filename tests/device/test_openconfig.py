"""ncclient over SSH against octelemetry-device: OpenConfig edits translated into
the native running configuration, and OpenConfig reads of it."""
import os
import sys
import unittest

from lxml import etree

import devicelib as dl
from devicelib import RPCError, config, oc, native
from test_native import DeviceCase, data_of, data_of_text, NATIVE_FILTER

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
OC_FILTER = ("subtree", oc(""))
NC_ATTR = f"{{{dl.NC}}}operation"


def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
        return f.read()


def without_operations(xml):
    root = etree.fromstring(xml.encode())
    for el in root.iter():
        el.attrib.pop(NC_ATTR, None)
    return etree.tostring(root, encoding="unicode")


def oc_group(gid, *paths):
    sp = "".join(f"<sensor-path><path>{p}</path><config><path>{p}</path></config></sensor-path>" for p in paths)
    sp = f"<sensor-paths>{sp}</sensor-paths>" if paths else ""
    return (f"<sensor-group><sensor-group-id>{gid}</sensor-group-id><config><sensor-group-id>{gid}"
            f"</sensor-group-id></config>{sp}</sensor-group>")


def oc_subscription(name, gid, op=""):
    return (f"<subscriptions><persistent-subscriptions><persistent-subscription {op}><name>{name}</name><config>"
            f"<name>{name}</name></config><sensor-profiles><sensor-profile><sensor-group>{gid}</sensor-group>"
            f"<config><sensor-group>{gid}</sensor-group></config></sensor-profile></sensor-profiles>"
            f"</persistent-subscription></persistent-subscriptions></subscriptions>")


class OpenConfigEdits(DeviceCase):
    def oc_data(self):
        return data_of(self.m.get_config("running", filter=OC_FILTER))

    def test_edit_reads_back_in_both_models(self):
        self.edit(example("oc-edit-create.xml"))
        self.assertEqual(self.oc_data(), data_of_text(without_operations(example("oc-edit-create.xml"))))
        self.assertEqual(self.native_data(),
                         data_of_text(without_operations(example("expected/oc-edit-create.xml"))))
        # an unfiltered get-config holds both, beside the simulated interfaces' configuration
        whole = [top for top in data_of(self.m.get_config("running")) if top[0] != "interfaces"]
        self.assertEqual(whole, sorted(self.native_data() + self.oc_data()))

    def test_replace_and_delete(self):
        self.edit(example("oc-edit-create.xml"))
        self.edit(example("oc-edit-replace.xml"))
        got = self.m.get_config("running", filter=OC_FILTER).xml
        self.assertIn("/system/memory/state", got)
        self.assertNotIn("/interfaces/interface/state/counters", got)
        self.assertIn("<heartbeat-interval>60</heartbeat-interval>", got)
        self.edit(example("oc-edit-delete.xml"))
        got = self.m.get_config("running", filter=OC_FILTER).xml
        self.assertNotIn("<sensor-group-id>G2</sensor-group-id>", got)
        self.assertNotIn("2001:db8::1", got)
        self.assertIn("192.0.2.1", got)
        self.assertNotIn("heartbeat-interval", got)
        # the same delete again: the OpenConfig nodes it names are gone
        self.assert_refused(example("oc-edit-delete.xml"), "data-missing", "sensor-group[sensor-group-id='G2']")

    def test_refusals_change_nothing(self):
        self.edit(example("oc-edit-create.xml"))
        cases = [
            ("create of an existing entry", example("oc-edit-create.xml"), "data-exists",
             "sensor-group[sensor-group-id='G1']"),
            ("unsupported node",
             oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><sensor-paths><sensor-path>"
                "<path>/system/state</path><config><path>/system/state</path><exclude-filter>x</exclude-filter>"
                "</config></sensor-path></sensor-paths></sensor-group></sensor-groups>"),
             "unknown-element", "exclude-filter"),
            ("state data",
             oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><state><sensor-group-id>G1"
                "</sensor-group-id></state></sensor-group></sensor-groups>"),
             "bad-element", "sensor-group[sensor-group-id='G1']/state"),
            ("dangling sensor group", oc(oc_subscription("S2", "G9")), "data-missing",
             "/openconfig-telemetry:telemetry-system/subscriptions/persistent-subscriptions/persistent-subscription"
             "[name='S2']/sensor-profiles/sensor-profile[sensor-group='G9']/sensor-group"),
            ("delete in a missing destination group",
             oc("<destination-groups><destination-group><group-id>D9</group-id><destinations nc:operation='delete'/>"
                "</destination-group></destination-groups>"),
             "data-missing", "destination-group[group-id='D9']"),
            ("delete of a sensor group's config (its key)",
             oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><config nc:operation='delete'/>"
                "</sensor-group></sensor-groups>"),
             "operation-not-supported", "sensor-group[sensor-group-id='G1']/config"),
            ("delete of a sensor group's config/sensor-group-id",
             oc("<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><config><sensor-group-id "
                "nc:operation='delete'>G1</sensor-group-id></config></sensor-group></sensor-groups>"),
             "operation-not-supported", "config/sensor-group-id"),
            ("remove of a persistent subscription's config/name",
             oc("<subscriptions><persistent-subscriptions><persistent-subscription><name>S1</name><config><name "
                "nc:operation='remove'>S1</name></config></persistent-subscription></persistent-subscriptions>"
                "</subscriptions>"),
             "operation-not-supported", "config/name"),
        ]
        for name, body, tag, path in cases:
            with self.subTest(name):
                self.assert_refused(body, tag, path)

    def test_metadata_of_an_openconfig_module_is_refused_and_the_device_serves_on(self):
        # OpenConfig modules define no annotation; libyang once crashed looking one up among their
        # extensions. The namespace may be spelt with a character reference.
        self.edit(example("oc-edit-create.xml"))
        tele = "http://openconfig.net/yang/telemetry"
        cases = [
            ("on a list entry", tele, "<sensor-groups><sensor-group t:x='1'><sensor-group-id>G1</sensor-group-id>"
                                      "</sensor-group></sensor-groups>"),
            ("on the root's child", tele + "-types", "<sensor-groups t:x='1'/>"),
            ("character reference", tele.replace("y", "&#x79;"), "<sensor-groups t:x='1'/>"),
        ]
        for name, ns, body in cases:
            with self.subTest(name):
                refused = self.assert_refused(oc(body).replace("<telemetry-system ", f"<telemetry-system xmlns:t='{ns}' "),
                                              "operation-failed", "")
                self.assertIn("Annotation definition for attribute", refused.message)
        self.assertTrue(self.oc_data())

    def test_delete_of_both_destination_families_is_judged_on_the_openconfig_node(self):
        # D2 has only an IPv4 destination: the native IPv6 container is missing, the OpenConfig node is not
        self.edit(oc("<destination-groups><destination-group><group-id>D2</group-id><config><group-id>D2</group-id>"
                     "</config><destinations><destination><destination-address>192.0.2.7</destination-address>"
                     "<destination-port>1000</destination-port><config><destination-address>192.0.2.7"
                     "</destination-address><destination-port>1000</destination-port></config></destination>"
                     "</destinations></destination-group></destination-groups>"))
        self.edit(oc("<destination-groups><destination-group><group-id>D2</group-id>"
                     "<destinations nc:operation='delete'/></destination-group></destination-groups>"))
        self.assertNotIn("192.0.2.7", self.m.get_config("running").xml)

    def test_lock_denies_an_openconfig_edit(self):
        other = self.dev.connect()
        try:
            other.lock("running")
            with self.assertRaises(RPCError) as cm:
                self.edit(example("oc-edit-create.xml"))
            self.assertEqual(cm.exception.tag, "lock-denied")
        finally:
            other.close_session()
        self.edit(example("oc-edit-create.xml"))

    def test_filters_select_exactly(self):
        self.edit(example("oc-edit-create.xml"))
        flt = etree.fromstring(example("oc-get-content-match.xml").encode())[0]
        got = data_of(self.m.get(("subtree", etree.tostring(flt, encoding="unicode"))))
        want = data_of_text(oc(
            "<sensor-groups><sensor-group><sensor-group-id>G1</sensor-group-id><sensor-paths><sensor-path>"
            "<path>/interfaces/interface/state/counters</path></sensor-path><sensor-path><path>/system/state</path>"
            "</sensor-path></sensor-paths></sensor-group></sensor-groups><subscriptions><persistent-subscriptions>"
            "<persistent-subscription><name>S1</name><state><name>S1</name><originated-qos-marking>10"
            "</originated-qos-marking></state></persistent-subscription></persistent-subscriptions></subscriptions>"))
        self.assertEqual(got, want)
        # a filter of both models: each part selects from its own model
        both = oc("<sensor-groups><sensor-group><sensor-group-id>G2</sensor-group-id></sensor-group></sensor-groups>") + \
            native("<sensor-groups><sensor-group><sensor-group-identifier>G1</sensor-group-identifier></sensor-group>"
                   "</sensor-groups>")
        both = etree.fromstring(f'<filter xmlns="{dl.NC}" type="subtree">{both}</filter>')
        got = self.m.get_config("running", filter=both).xml
        self.assertIn("<sensor-group-id>G2</sensor-group-id>", got)
        self.assertNotIn("<sensor-group-id>G1</sensor-group-id>", got)
        self.assertIn("<sensor-group-identifier>G1</sensor-group-identifier>", got)
        self.assertNotIn("<sensor-group-identifier>G2</sensor-group-identifier>", got)


class OperationalState(unittest.TestCase):
    """A device seeded with the bundled native and private operational state."""

    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(os.environ["OCTDEV_BINARY"])
        for src, dst in (("native-oper.json", "operational.json"), ("private-oper.json", "private.json")):
            with open(os.path.join(cls.dev.state_dir, dst), "w") as f:
                f.write(example(src))
        cls.dev.start()
        cls.m = cls.dev.connect()

    @classmethod
    def tearDownClass(cls):
        cls.m.close_session()
        assert cls.dev.stop() == 0
        cls.dev.cleanup()

    def test_get_returns_state_and_get_config_does_not(self):
        dyn = ("subtree", oc("<subscriptions><dynamic-subscriptions/></subscriptions>"))
        got = self.m.get(filter=dyn).xml
        self.assertIn("<dynamic-subscription>", got)
        self.assertIn("<id>42</id>", got)
        self.assertNotIn("dynamic-subscription", self.m.get_config("running", filter=dyn).xml)
        # the native state is there too, and never in get-config
        self.assertIn("Kelpa-NABEK-PRIVATE-oc-telemetry-oper", self.m.get().xml)
        self.assertNotIn("Kelpa-NABEK-PRIVATE-oc-telemetry-oper", self.m.get_config("running").xml)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
