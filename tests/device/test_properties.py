"""Round-trip properties of octelemetry-device over seeded random OpenConfig configurations.

For each seed: a generated configuration, sent as the generator writes it, edited into
an empty device reads back the same; then random merges, replaces, creates, deletes and removes of subtrees (a few in
one edit now and then) agree with the reference model in ocmodel.py, and a refused edit
leaves the configuration as it was. A failing seed is reported with its seed and the
smallest sequence of edits that still fails.

One edit in five has default-operation none. OCTDEV_SEEDS (default 300) sets how many
seeds run, OCTDEV_FIRST_SEED (default 1) the first, OCTDEV_SEED runs one seed alone; the
seeds stop with a failure when TIME_BOUND_S has passed.
"""
import importlib.machinery
import importlib.util
import os
import random
import sys
import time
import unittest

import ncclient.transport.ssh
from lxml import etree

import devicelib as dl
import ocmodel as om
from devicelib import RPCError

BINARY = os.environ["OCTDEV_BINARY"]
HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.environ.get("OCTDEV_GENERATOR", os.path.join(HERE, "..", "..", "tools", "gen-oc-config"))
STEPS = 6
TIME_BOUND_S = 600
# ncclient's SSH thread looks for a request to send only every TICK seconds (0.1 s), which
# would make each request cost that much; a short tick lets hundreds of seeds run.
ncclient.transport.ssh.TICK = 0.002


def load_generator():
    loader = importlib.machinery.SourceFileLoader("gen_oc_config", GENERATOR)
    spec = importlib.util.spec_from_loader("gen_oc_config", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


gen = load_generator()


def generated(seed):
    """A small generated configuration: (the generator's XML text, its model tree)."""
    rng = random.Random(seed)
    sgs = rng.randint(1, 5)
    dgs = rng.randint(0, 3)
    args = gen.parse_args(["--seed", str(seed), "--sensor-groups", str(sgs),
                           "--paths-per-group", str(rng.randint(0, 3)),
                           "--destination-groups", str(dgs),
                           "--destinations-per-group", str(rng.randint(0, 3)),
                           "--subscriptions", str(rng.randint(0, 3)),
                           "--profiles-per-subscription", str(rng.randint(0, min(2, sgs))),
                           "--groups-per-subscription", str(rng.randint(0, min(1, dgs))),
                           "--format", "xml", "--compact"])
    text = gen.render(gen.generate(args), args)
    problems = []
    tree = om.parse_system(etree.fromstring(text), problems)
    assert not problems, problems
    return text, tree


def initial_edit(tree):
    """The whole configuration as one edit of merges, one per top entry."""
    return [([lst, k], "merge", v) for lst, entries in tree.items() for k, v in entries.items()]


def entry_paths(tree, prefix=()):
    """The paths of every list entry of a model tree."""
    out = []
    for name, v in tree.items():
        if name in om.LISTS:
            for k, e in v.items():
                out.append(list(prefix) + [name, k])
                out += entry_paths(e, tuple(prefix) + (name, k))
    return out


class Mutator:
    """Random edits on a model tree: existing names most of the time, new ones otherwise."""

    def __init__(self, rng):
        self.rng = rng
        self.fresh = 0

    def pick(self, tree, lst, fresh_prefix):
        names = list(tree.get(lst, {}))
        if names and self.rng.random() < 0.75:
            return self.rng.choice(names)
        self.fresh += 1
        return f"{fresh_prefix}-new-{self.fresh}"

    def sensor_group(self):
        paths = {gen.sensor_path(self.rng) for _ in range(self.rng.randint(0, 3))}
        return {"sensor-paths": {p: {} for p in paths}} if paths else {}

    def destinations(self):
        out = {}
        for i in range(self.rng.randint(0, 3)):
            addr = gen.ipv4(self.rng) if i % 2 == 0 else gen.ipv6(self.rng)
            out[(addr, str(self.rng.choice(gen.COLLECTOR_PORTS)))] = {}
        return out

    def profile(self):
        cfg = {"sample-interval": str(self.rng.choice(gen.SAMPLE_INTERVALS_MS))}
        if self.rng.random() < 0.7:
            cfg["heartbeat-interval"] = str(self.rng.choice(gen.HEARTBEATS_S))
        return {"config": cfg}

    def subscription(self, tree):
        addr = gen.ipv4(self.rng) if self.rng.random() < 0.6 else gen.ipv6(self.rng)
        sub = {"config": {"local-source-address": addr, "originated-qos-marking": str(self.rng.choice(gen.DSCP))}}
        profiles = {self.pick(tree, "sensor-groups", "sg"): self.profile() for _ in range(self.rng.randint(0, 2))}
        if profiles:
            sub["sensor-profiles"] = profiles
        if self.rng.random() < 0.5:
            sub["destination-groups"] = {self.pick(tree, "destination-groups", "dg"): {}}
        return sub

    def op(self, *choices):
        return self.rng.choice(choices)

    def one(self, tree):
        r = self.rng
        kind = r.randrange(12)
        if kind == 0:
            return ["sensor-groups", self.pick(tree, "sensor-groups", "sg")], \
                self.op("merge", "replace", "create", "delete", "remove"), self.sensor_group()
        if kind == 1:
            g = self.pick(tree, "sensor-groups", "sg")
            paths = list(tree.get("sensor-groups", {}).get(g, {}).get("sensor-paths", {}))
            p = r.choice(paths) if paths and r.random() < 0.7 else gen.sensor_path(r)
            return ["sensor-groups", g, "sensor-paths", p], self.op("merge", "create", "delete", "remove"), {}
        if kind == 2:
            entry = r.choice(entry_paths(tree) or [["sensor-groups", self.pick(tree, "sensor-groups", "sg")]])
            lst, key = entry[-2], entry[-1]
            leaf = r.choice(om.LISTS[lst][2])
            return entry + (["config"] if r.random() < 0.5 else ["config", leaf]), self.op("delete", "remove"), None
        if kind == 3:
            keep = {k: v for k, v in tree.get("sensor-groups", {}).items() if r.random() < 0.6}
            keep.update({self.pick({}, "sensor-groups", "sg"): self.sensor_group() for _ in range(r.randint(0, 2))})
            return ["sensor-groups"], "replace", keep
        if kind == 4:
            return ["destination-groups", self.pick(tree, "destination-groups", "dg")], \
                self.op("merge", "replace", "create", "delete", "remove"), \
                ({"destinations": d} if (d := self.destinations()) else {})
        if kind == 5:
            return ["destination-groups", self.pick(tree, "destination-groups", "dg"), "destinations"], \
                self.op("delete", "remove"), None
        if kind == 6:
            g = self.pick(tree, "destination-groups", "dg")
            dests = list(tree.get("destination-groups", {}).get(g, {}).get("destinations", {}))
            d = r.choice(dests) if dests and r.random() < 0.7 else (gen.ipv4(r), str(r.choice(gen.COLLECTOR_PORTS)))
            return ["destination-groups", g, "destinations", d], self.op("merge", "delete", "remove"), {}
        if kind == 7:
            return ["subscriptions", self.pick(tree, "subscriptions", "sub")], \
                self.op("merge", "replace", "create", "delete", "remove"), self.subscription(tree)
        s = self.pick(tree, "subscriptions", "sub")
        profiles = list(tree.get("subscriptions", {}).get(s, {}).get("sensor-profiles", {}))
        sg = r.choice(profiles) if profiles and r.random() < 0.7 else self.pick(tree, "sensor-groups", "sg")
        if kind == 8:
            return ["subscriptions", s, "sensor-profiles", sg], self.op("merge", "replace", "delete"), self.profile()
        if kind == 9:
            op = self.op("merge", "delete", "remove")
            return ["subscriptions", s, "sensor-profiles", sg, "config", "heartbeat-interval"], op, \
                (str(r.choice(gen.HEARTBEATS_S)) if op == "merge" else None)
        if kind == 10:
            op = self.op("merge", "delete")
            return ["subscriptions", s, "config", "originated-qos-marking"], op, \
                (str(r.choice(gen.DSCP)) if op == "merge" else None)
        return ["subscriptions", s, "destination-groups", self.pick(tree, "destination-groups", "dg")], \
            self.op("merge", "delete", "remove"), {}

    def edit(self, tree):
        """One to three edits on distinct top entries."""
        ops, tops = [], set()
        for _ in range(1 if self.rng.random() < 0.6 else self.rng.randint(2, 3)):
            o = self.one(tree)
            top = tuple(o[0][:2])
            if any(t[:len(top)] == top or top[:len(t)] == t for t in tops):
                continue
            tops.add(top)
            ops.append(o)
        if self.rng.random() < 0.2:
            ops.insert(0, (om.DEFAULT, "none", None))
        return ops


def seed_case(seed):
    """The generator's text and the edits of one seed: the generated configuration (the
    text stands for the first edit), then random edits."""
    rng = random.Random(seed * 7919 + 1)
    text, tree = generated(seed)
    edits = [initial_edit(tree)]
    mut = Mutator(rng)
    for _ in range(STEPS):
        ops = mut.edit(tree)
        edits.append(ops)
        try:
            tree = om.apply_edit(tree, ops)
        except om.Refused:
            pass
    return text, edits


class Runner:
    def __init__(self, m):
        self.m = m

    def reset(self):
        self.m.edit_config(target="running", default_operation="replace", config=dl.config(dl.native("")))

    def read(self):
        reply = self.m.get_config("running", filter=("subtree", dl.oc("")))
        data = etree.fromstring(reply.xml.encode()).find(f"{{{dl.NC}}}data")
        problems = []
        tree = om.parse_system(data.find(om.q("telemetry-system")), problems)
        return tree, problems

    def failure(self, edits, first_text=None):
        """The first disagreement with the model while replaying edits on an empty device, or
        None; first_text, when given, is sent in place of the first edit's own XML."""
        self.reset()
        tree = {}
        for i, ops in enumerate(edits):
            try:
                want, refused = om.apply_edit(tree, ops), None
            except om.Refused as r:
                want, refused = tree, r
            body = first_text if i == 0 and first_text else om.edit_xml(ops)
            try:
                dflt = om.default_of(ops)
                self.m.edit_config(target="running", config=dl.config(body),
                                   default_operation=None if dflt == "merge" else dflt)
                got_tag, error_path = None, None
            except RPCError as e:
                got_tag, message, error_path = e.tag, f"{e.tag}: {e.path} {e.message}", e.path
            if got_tag and not (error_path or "").strip():
                return i, f"rpc-error without error-path: {message}"
            if refused and got_tag not in refused.tags:
                return i, f"expected an rpc-error in {sorted(refused.tags)} ({refused}), got {message if got_tag else 'ok'}"
            if not refused and got_tag:
                return i, f"expected ok, got rpc-error {message}"
            got, problems = self.read()
            if problems:
                return i, "reply: " + "; ".join(problems)
            if got != want:
                return i, f"read back differs from the model:\n  model:  {want}\n  device: {got}"
            tree = want
        return None

    def shrink(self, edits, budget=150):
        """Drops edits, operations and list entries while the sequence still fails."""
        def fails(cand):
            nonlocal budget
            budget -= 1
            return self.failure(cand) is not None

        changed = True
        while changed and budget > 0:
            changed = False
            for cand in candidates(edits):
                if budget <= 0:
                    break
                if fails(cand):
                    edits, changed = cand, True
                    break
        return edits


def candidates(edits):
    """Smaller variants: an edit less, an operation less, a list entry less in a value."""
    last = len(edits) - 1
    for i in range(last):
        yield edits[:i] + edits[i + 1:]
    for i, ops in enumerate(edits):
        for j in range(len(ops)):
            if len(ops) > 1:
                yield edits[:i] + [ops[:j] + ops[j + 1:]] + edits[i + 1:]
            path, op, value = ops[j]
            for smaller in smaller_values(value):
                yield edits[:i] + [ops[:j] + [(path, op, smaller)] + ops[j + 1:]] + edits[i + 1:]


def smaller_values(value):
    if not isinstance(value, dict):
        return
    for k in list(value):
        yield {kk: vv for kk, vv in value.items() if kk != k}
        for s in smaller_values(value[k]):
            yield {**value, k: s}


def describe(seed, edits, failure):
    i, why = failure
    lines = [f"seed {seed}: edit {i + 1} of {len(edits)} fails: {why}", "smallest failing sequence of edits:"]
    for n, ops in enumerate(edits):
        lines.append(f"--- edit {n + 1} (default-operation {om.default_of(ops)}):\n{om.edit_xml(ops)}")
    return "\n".join(lines)


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(BINARY)
        cls.dev.start()
        cls.m = cls.dev.connect()

    @classmethod
    def tearDownClass(cls):
        cls.m.close_session()
        rc = cls.dev.stop()
        cls.dev.cleanup()
        assert rc == 0, f"device exit status {rc}"

    def test_seeds_agree_with_the_model(self):
        one = os.environ.get("OCTDEV_SEED")
        first = int(os.environ.get("OCTDEV_FIRST_SEED", "1"))
        seeds = [int(one)] if one else range(first, first + int(os.environ.get("OCTDEV_SEEDS", "300")))
        run = Runner(self.m)
        deadline = time.monotonic() + TIME_BOUND_S
        for n, seed in enumerate(seeds):
            self.assertLess(time.monotonic(), deadline, f"time bound reached after {n} seeds")
            text, edits = seed_case(seed)
            failure = run.failure(edits, text)
            if failure and failure[0] == 0 and not run.failure(edits[:1]):
                self.fail(f"seed {seed}: the generated configuration, as the generator writes it, "
                          f"fails ({failure[1]}) where its model form does not:\n{text}")
            if failure:
                print(f"seed {seed} fails, shrinking: {failure[1]}", file=sys.stderr, flush=True)
                small = run.shrink(edits[:failure[0] + 1])
                self.fail(describe(seed, small, run.failure(small) or failure))

    def test_default_operation_none(self):
        """Under default-operation none an explicit merge or create still creates its node,
        a node without an operation must exist (data-missing, naming the OpenConfig node),
        and a leaf without an operation is not applied."""
        run = Runner(self.m)
        none = (om.DEFAULT, "none", None)
        for ops in ([none, (["sensor-groups", "G"], "merge", {})],
                    [none, (["sensor-groups", "G"], "create", {"sensor-paths": {"/a": {}}})],
                    [none, (["subscriptions", "S", "sensor-profiles", "G"], "merge", {})]):
            with self.subTest(ops=ops):
                failure = run.failure([ops])
                self.assertIsNone(failure, failure and describe(0, [ops], failure))
        run.reset()
        setup = [(["sensor-groups", "G"], "merge", {}),
                 (["subscriptions", "S"], "merge", {"config": {"originated-qos-marking": "8"}})]
        self.m.edit_config(target="running", config=dl.config(om.edit_xml(setup)))
        body = dl.oc("<subscriptions><persistent-subscriptions><persistent-subscription><name>S</name>"
                     "<config><originated-qos-marking>16</originated-qos-marking></config><sensor-profiles>"
                     "<sensor-profile nc:operation='merge'><sensor-group>G</sensor-group><config><sensor-group>G"
                     "</sensor-group></config></sensor-profile></sensor-profiles></persistent-subscription>"
                     "</persistent-subscriptions></subscriptions>")
        self.m.edit_config(target="running", default_operation="none", config=dl.config(body))
        got, _ = run.read()
        self.assertEqual(got["subscriptions"]["S"], {"config": {"originated-qos-marking": "8"},
                                                     "sensor-profiles": {"G": {}}})
        with self.assertRaises(RPCError) as cm:
            self.m.edit_config(target="running", default_operation="none", config=dl.config(
                dl.oc("<sensor-groups><sensor-group><sensor-group-id>X</sensor-group-id><sensor-paths>"
                      "<sensor-path nc:operation='merge'><path>/p</path></sensor-path></sensor-paths>"
                      "</sensor-group></sensor-groups>")))
        self.assertEqual(cm.exception.tag, "data-missing")
        self.assertIn("sensor-group[sensor-group-id='X']", cm.exception.path)
        self.assertEqual(run.read()[0], got)

    def test_model_rules(self):
        """The model's own rules on a fixed tree, so that a wrong model cannot pass unseen."""
        tree = {"sensor-groups": {"G": {}}, "subscriptions": {"S": {"sensor-profiles": {"G": {}}}}}
        cases = [
            ([(["sensor-groups", "G"], "create", {})], {"data-exists"}),
            ([(["sensor-groups", "X"], "delete", None)], {"data-missing"}),
            ([(["sensor-groups", "G"], "delete", None)], {"data-missing"}),  # still referenced
            ([(["sensor-groups", "G", "config"], "delete", None)], {"operation-not-supported"}),
            ([(["subscriptions", "S", "sensor-profiles", "G", "config", "sensor-group"], "remove", None)],
             {"operation-not-supported"}),
            ([(["destination-groups", "D", "destinations"], "delete", None)], {"data-missing"}),
        ]
        for ops, tags in cases:
            with self.subTest(ops=ops):
                with self.assertRaises(om.Refused) as cm:
                    om.apply_edit(tree, ops)
                self.assertEqual(cm.exception.tags, tags)
        after = om.apply_edit(tree, [(["subscriptions", "S"], "delete", None), (["sensor-groups", "G"], "remove", None)])
        self.assertEqual(after, {})
        self.assertEqual(om.apply_edit(tree, [(["sensor-groups"], "replace", {"G": {}, "H": {}})])["sensor-groups"],
                         {"G": {}, "H": {}})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
