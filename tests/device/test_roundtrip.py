"""Round-trip properties over seeded random OpenConfig configurations.

For each seed: a configuration from tools/gen-oc-config goes into an empty device and
must read back the same; then random replaces and deletes of subtrees must agree
with a small reference model of NETCONF semantics on the OpenConfig tree, which
encodes the device's own rules (a delete of a missing node fails with data-missing;
a sensor group a subscription names cannot be deleted; a failed edit changes
nothing). A failing seed prints the seed and the smallest request that still fails.

OCTDEV_SEEDS (default 300) sets the number of seeds, OCTDEV_FIRST_SEED the first."""
import copy
import importlib.machinery
import importlib.util
import os
import random
import sys
import time
import unittest
import xml.etree.ElementTree as ET

import devicelib as dl
from devicelib import RPCError, config

BINARY = os.environ["OCTDEV_BINARY"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SEEDS = int(os.environ.get("OCTDEV_SEEDS", "300"))
FIRST = int(os.environ.get("OCTDEV_FIRST_SEED", "1"))
TIME_BOUND_S = 600


def load_generator():
    path = os.path.join(ROOT, "tools", "gen-oc-config")
    loader = importlib.machinery.SourceFileLoader("gen_oc_config", path)
    spec = importlib.util.spec_from_loader("gen_oc_config", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


GEN = load_generator()
# list name -> its key leaves, for the OpenConfig lists the configurations hold
KEYS = {"sensor-group": ["sensor-group-id"], "sensor-path": ["path"], "destination-group": ["group-id"],
        "destination": ["destination-address", "destination-port"], "persistent-subscription": ["name"],
        "sensor-profile": ["sensor-group"]}


def entry_xml(tag, entry, op=None):
    """An entry (dict) as XML text with an optional operation on it."""
    doc = {"openconfig-telemetry:telemetry-system": {tag: entry}}
    inner = GEN.to_xml(doc)[0]
    if op:
        inner.set(f"{{{dl.NC}}}operation", op)
    return ET.tostring(inner, encoding="unicode").replace(f' xmlns="{dl.OC_NS}"', "")


def wrap(path, inner):
    """inner inside the containers and entries of path: [(tag, keys dict or None)]."""
    text = inner
    for tag, keys in reversed(path):
        key_xml = "".join(f"<{k}>{v}</{k}>" for k, v in (keys or {}).items())
        text = f"<{tag}>{key_xml}{text}</{tag}>"
    return f'<telemetry-system xmlns="{dl.OC_NS}" xmlns:nc="{dl.NC}">{text}</telemetry-system>'


def canon_dict(value, tag=""):
    """A dict tree as a comparable value (lists as sorted tuples, empty containers dropped)."""
    if isinstance(value, dict):
        items = tuple(sorted((k, canon_dict(v, k)) for k, v in value.items() if canon_dict(v, k) != ()))
        return items
    if isinstance(value, list):
        return tuple(sorted(canon_dict(e, tag) for e in value))
    return str(value)


def dict_of_xml(el):
    """An OpenConfig reply element as the generator's dict form."""
    out = {}
    for c in el:
        tag = c.tag.split("}")[1]
        val = dict_of_xml(c) if len(c) else (c.text or "")
        if tag in KEYS and len(c):
            out.setdefault(tag, []).append(val)
        else:
            out[tag] = val
    return out


class Model:
    """The OpenConfig configuration as the device should hold it, in the generator's dict form."""

    def __init__(self, system):
        self.system = copy.deepcopy(system)

    def groups(self):
        return self.system.get("sensor-groups", {}).get("sensor-group", [])

    def dest_groups(self):
        return self.system.get("destination-groups", {}).get("destination-group", [])

    def subs(self):
        return self.system.get("subscriptions", {}).get("persistent-subscriptions", {}).get(
            "persistent-subscription", [])

    def referenced_groups(self):
        return {p["sensor-group"] for s in self.subs() for p in s.get("sensor-profiles", {}).get("sensor-profile", [])}


def random_ops(rng, model):
    """Yields (description, edit XML, expected error tag or None, change(model))."""
    groups = model.groups()
    if groups:
        g = rng.choice(groups)
        new = {"sensor-group-id": g["sensor-group-id"], "config": {"sensor-group-id": g["sensor-group-id"]},
               "sensor-paths": {"sensor-path": [{"path": p, "config": {"path": p}} for p in
                                                rng.sample(GEN.SENSOR_PATHS[:7], rng.randint(1, 3))]}}

        def replace_group(m, new=new):
            lst = m.groups()
            lst[[x["sensor-group-id"] for x in lst].index(new["sensor-group-id"])] = copy.deepcopy(new)
        yield ("replace of a sensor group", wrap([("sensor-groups", None)], entry_xml("sensor-group", new, "replace")),
               None, replace_group)
        g = [x for x in model.groups() if x["sensor-group-id"] == new["sensor-group-id"]][0]  # as replaced
        paths = g.get("sensor-paths", {}).get("sensor-path", [])
        if paths:
            p = rng.choice(paths)

            def delete_path(m, gid=g["sensor-group-id"], path=p["path"]):
                grp = [x for x in m.groups() if x["sensor-group-id"] == gid][0]
                grp["sensor-paths"]["sensor-path"] = [x for x in grp["sensor-paths"]["sensor-path"] if x["path"] != path]
            yield ("delete of a sensor path",
                   wrap([("sensor-groups", None), ("sensor-group", {"sensor-group-id": g["sensor-group-id"]}),
                         ("sensor-paths", None)],
                        f"<sensor-path nc:operation='delete'><path>{p['path']}</path></sensor-path>"),
                   None, delete_path)
        g = rng.choice(model.groups())
        referenced = g["sensor-group-id"] in model.referenced_groups()

        def delete_group(m, gid=g["sensor-group-id"]):
            m.system["sensor-groups"]["sensor-group"] = [x for x in m.groups() if x["sensor-group-id"] != gid]
        yield ("delete of a sensor group" + (" that a subscription names" if referenced else ""),
               wrap([("sensor-groups", None)], f"<sensor-group nc:operation='delete'><sensor-group-id>"
                                               f"{g['sensor-group-id']}</sensor-group-id></sensor-group>"),
               "data-missing" if referenced else None, None if referenced else delete_group)
    yield ("delete of a missing sensor group",
           wrap([("sensor-groups", None)], "<sensor-group nc:operation='delete'><sensor-group-id>no-such-group"
                                           "</sensor-group-id></sensor-group>"), "data-missing", None)
    dgs = [d for d in model.dest_groups() if d.get("destinations", {}).get("destination")]
    if dgs:
        d = rng.choice(dgs)
        dest = rng.choice(d["destinations"]["destination"])

        def delete_dest(m, gid=d["group-id"], addr=dest["destination-address"], port=dest["destination-port"]):
            grp = [x for x in m.dest_groups() if x["group-id"] == gid][0]
            grp["destinations"]["destination"] = [
                x for x in grp["destinations"]["destination"]
                if (x["destination-address"], x["destination-port"]) != (addr, port)]
        yield ("delete of a destination",
               wrap([("destination-groups", None), ("destination-group", {"group-id": d["group-id"]}),
                     ("destinations", None)],
                    f"<destination nc:operation='delete'><destination-address>{dest['destination-address']}"
                    f"</destination-address><destination-port>{dest['destination-port']}</destination-port>"
                    f"</destination>"), None, delete_dest)
    subs = model.subs()
    if subs:
        s = rng.choice(subs)

        def delete_sub(m, name=s["name"]):
            ps = m.system["subscriptions"]["persistent-subscriptions"]
            ps["persistent-subscription"] = [x for x in m.subs() if x["name"] != name]
        yield ("delete of a persistent subscription",
               wrap([("subscriptions", None), ("persistent-subscriptions", None)],
                    f"<persistent-subscription nc:operation='delete'><name>{s['name']}</name>"
                    f"</persistent-subscription>"), None, delete_sub)


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(BINARY)
        cls.dev.start()
        cls.m = cls.dev.connect()

    @classmethod
    def tearDownClass(cls):
        cls.m.close_session()
        assert cls.dev.stop() == 0
        cls.dev.cleanup()

    def read(self):
        reply = dl.etree_from(self.m.get_config("running", filter=("subtree", dl.oc(""))).xml)
        data = reply.find(f"{{{dl.NC}}}data")
        ts = data.find(f"{{{dl.OC_NS}}}telemetry-system")
        return canon_dict(dict_of_xml(ts) if ts is not None else {})

    def reset(self):
        self.m.edit_config(target="running", default_operation="replace",
                           config=config(dl.native("")))

    def args(self, seed, sizes):
        return GEN.parse_args([f"--seed={seed}", "--format=xml", "--compact"] + [f"--{k}={v}" for k, v in sizes.items()])

    def check_seed(self, seed, sizes):
        """None, or (step, request) of the first disagreement."""
        self.reset()
        args = self.args(seed, sizes)
        doc = GEN.generate(args)
        system = doc["openconfig-telemetry:telemetry-system"]
        text = GEN.render(doc, args)
        self.m.edit_config(target="running", config=config(text))
        model = Model(system)
        if self.read() != canon_dict(model.system):
            return ("the configuration does not read back the same", text)
        rng = random.Random(seed)
        for desc, edit, tag, change in random_ops(rng, model):
            before = self.read()
            try:
                self.m.edit_config(target="running", config=config(edit))
                got_tag = None
            except RPCError as e:
                got_tag = e.tag
            if got_tag != tag:
                return (f"{desc}: answered {got_tag or 'ok'}, the model says {tag or 'ok'}", edit)
            if tag:
                if self.read() != before:
                    return (f"{desc}: the failed edit changed the configuration", edit)
                continue
            change(model)
            if self.read() != canon_dict(model.system):
                return (f"{desc}: the configuration disagrees with the model", edit)
        return None

    def shrink(self, seed, sizes):
        """The smallest generator sizes for which the seed still fails."""
        best = dict(sizes)
        improved = True
        while improved:
            improved = False
            for k in list(best):
                if best[k] == 0:
                    continue
                trial = dict(best, **{k: best[k] - 1})
                if self.check_seed(seed, trial):
                    best, improved = trial, True
        return best, self.check_seed(seed, best)

    def test_seeds(self):
        deadline = time.monotonic() + TIME_BOUND_S
        ran = 0
        for seed in range(FIRST, FIRST + SEEDS):
            self.assertLess(time.monotonic(), deadline, f"time bound reached after {ran} seeds")
            rng = random.Random(seed * 7919)
            sizes = {"sensor-groups": rng.randint(1, 5), "paths-per-group": rng.randint(1, 3),
                     "destination-groups": rng.randint(0, 3), "destinations-per-group": rng.randint(1, 3),
                     "subscriptions": rng.randint(0, 3), "profiles-per-subscription": rng.randint(1, 2),
                     "groups-per-subscription": 1}
            failure = self.check_seed(seed, sizes)
            ran += 1
            if failure:
                small, small_failure = self.shrink(seed, sizes)
                what, request = small_failure or failure
                self.fail(f"seed {seed} fails (sizes {small}): {what}\nsmallest failing request:\n{request}")
        print(f"{ran} seeds agree with the model")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
