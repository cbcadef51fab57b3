"""16 ncclient sessions at once against octelemetry-device on the loopback, each making 200
small OpenConfig edits to its own sensor groups, each edit followed by a get filtered to
some of them. Each session churns a few groups with random merges, replaces, creates and
deletes (checked against the reference model, refusals included) and in the same edit
keeps adding groups of its own (every tenth edit deletes its oldest instead), so that the
configuration grows to thousands of groups that the filters select from. No session may
fail; every get shows exactly the session's own edits so far; afterwards the
configuration holds exactly the edits answered ok.

Prints the latency percentiles of edit and get (for the performance notes); nothing here
depends on them. OCTDEV_LOAD_SESSIONS and OCTDEV_LOAD_EDITS change the counts; with
OCTDEV_LOAD_REPORT=FILE the figures also go to FILE as JSON.
"""
import contextlib
import json
import multiprocessing
import os
import queue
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
SESSIONS = int(os.environ.get("OCTDEV_LOAD_SESSIONS", "16"))
EDITS = int(os.environ.get("OCTDEV_LOAD_EDITS", "200"))
GROUPS = 4
RECENT = 3  # kept groups that each filter asks for, the newest
# ncclient's SSH thread looks for a request to send only every TICK seconds (0.1 s), which
# would hide the device's own latency behind the client's.
ncclient.transport.ssh.TICK = 0.001


def own_groups(s):
    return [f"load-{s:02d}-{g}" for g in range(GROUPS)]


def kept_group(s, n):
    return f"load-{s:02d}-k{n:04d}"


def kept_groups(s, tree):
    prefix = kept_group(s, 0)[:-4]
    return sorted(g for g in tree.get("sensor-groups", {}) if g.startswith(prefix))


def keep_edit(s, n, tree):
    """The growing part of an edit: a new group of the session, or the oldest one deleted."""
    kept = kept_groups(s, tree)
    if n % 10 == 9 and kept:
        return (["sensor-groups", kept[0]], "delete", None)
    return (["sensor-groups", kept_group(s, n)], "merge", {"sensor-paths": {f"/interfaces/interface[name=eth{s}/{n}]/state/counters": {}}})


def groups_filter(names):
    entries = "".join(f"<sensor-group><sensor-group-id>{n}</sensor-group-id></sensor-group>" for n in names)
    return "subtree", dl.oc(f"<sensor-groups>{entries}</sensor-groups>")


def sensor_groups_of(reply):
    """The sensor groups of a reply, from their config nodes (state is dropped)."""
    root = etree.fromstring(reply.xml.encode())
    for st in root.iter(om.q("state")):
        st.getparent().remove(st)
    problems = []
    tree = om.parse_system(root.find(f"{{{dl.NC}}}data/{om.q('telemetry-system')}"), problems)
    return tree.get("sensor-groups", {}), problems


def random_edit(rng, s, n, tree):
    """One small edit of the session's groups: one or two operations."""
    names = own_groups(s)
    ops = []
    for g in rng.sample(names, 1 if rng.random() < 0.7 else 2):
        path = f"/load/{s}/{n}/{g}"
        kind = rng.randrange(6)
        if kind == 0:
            ops.append((["sensor-groups", g], "replace", {"sensor-paths": {path: {}}}))
        elif kind == 1 and g in tree.get("sensor-groups", {}):
            ops.append((["sensor-groups", g], "delete", None))
        elif kind == 2:
            ops.append((["sensor-groups", g], "create", {"sensor-paths": {path: {}}}))
        else:
            ops.append((["sensor-groups", g, "sensor-paths", path], "merge", {}))
    return ops


class Session:
    """One client session, in a process of its own so that the clients do not share one
    interpreter lock; it puts its result on the queue."""

    def __init__(self, dev, s, start, results):
        self.dev, self.s, self.start_evt, self.results = dev, s, start, results
        self.tree, self.edit_lat, self.get_lat, self.error = {}, [], [], None

    def run(self):
        try:
            m = self.dev.connect()
            self.start_evt.wait()
            rng = random.Random(self.s)
            for n in range(EDITS):
                self.step(m, rng, n)
            m.close_session()
        except Exception as e:  # reported by the test
            self.error = f"session {self.s}: {type(e).__name__}: {e}"
        self.results.put((self.s, self.tree, self.edit_lat, self.get_lat, self.error))

    def step(self, m, rng, n):
        ops = random_edit(rng, self.s, n, self.tree) + [keep_edit(self.s, n, self.tree)]
        try:
            want, refused = om.apply_edit(self.tree, ops), None
        except om.Refused as r:
            want, refused = self.tree, r
        t0 = time.monotonic()
        try:
            m.edit_config(target="running", config=dl.config(om.edit_xml(ops)))
            tag = None
        except RPCError as e:
            tag = e.tag
        t1 = time.monotonic()
        self.edit_lat.append(t1 - t0)
        if (tag is None) != (refused is None) or (refused and tag not in refused.tags):
            raise AssertionError(f"edit {n} {ops}: answered {tag or 'ok'}, expected {refused.tags if refused else 'ok'}")
        self.tree = want
        names = own_groups(self.s) + kept_groups(self.s, self.tree)[-RECENT:]
        reply = m.get(filter=groups_filter(names))
        self.get_lat.append(time.monotonic() - t1)
        got, problems = sensor_groups_of(reply)
        groups = self.tree.get("sensor-groups", {})
        want = {g: groups[g] for g in names if g in groups}
        if problems or got != want:
            raise AssertionError(f"get after edit {n}: {problems or got} but the session made {want}")


def percentiles(xs):
    xs = sorted(xs)
    pick = lambda p: round(xs[min(len(xs) - 1, int(p * len(xs)))] * 1000, 2)  # noqa: E731
    return {"count": len(xs), "p50_ms": pick(0.5), "p90_ms": pick(0.9), "p99_ms": pick(0.99),
            "max_ms": round(xs[-1] * 1000, 2)}


def shown(p):
    return f"p50 {p['p50_ms']:.1f} ms, p90 {p['p90_ms']:.1f} ms, p99 {p['p99_ms']:.1f} ms, max {p['max_ms']:.1f} ms"


class Load(unittest.TestCase):
    def test_sessions_at_once_lose_and_tear_nothing(self):
        dev = dl.Device(BINARY)
        dev.start()
        try:
            mp = multiprocessing.get_context("fork")
            start, results = mp.Event(), mp.Queue()
            procs = [mp.Process(target=Session(dev, s, start, results).run, daemon=True) for s in range(SESSIONS)]
            for p in procs:
                p.start()
            t0 = time.monotonic()
            start.set()
            done = []
            with contextlib.suppress(queue.Empty):
                while len(done) < SESSIONS:
                    done.append(results.get(timeout=600))
            wall = time.monotonic() - t0
            for p in procs:
                p.join(timeout=30)
            self.assertEqual(len(done), SESSIONS, "sessions did not finish")
            self.assertEqual([d[4] for d in done if d[4]], [])
            m = dev.connect()
            got, problems = sensor_groups_of(m.get_config("running", filter=("subtree", dl.oc(""))))
            m.close_session()
            want = {}
            for d in done:
                want.update(d[1].get("sensor-groups", {}))
            self.assertEqual(problems, [])
            self.assertEqual(got, want)
            report = {"sessions": SESSIONS, "edits_per_session": EDITS, "wall_s": round(wall, 2),
                      "sensor_groups_at_end": len(got),
                      "edit": percentiles([x for d in done for x in d[2]]),
                      "filtered_get": percentiles([x for d in done for x in d[3]])}
            print(f"\n{SESSIONS} sessions x {EDITS} edits, each followed by a filtered get, in {wall:.1f} s; "
                  f"{len(got)} sensor groups at the end", file=sys.stderr)
            print(f"edit-config: {shown(report['edit'])}", file=sys.stderr)
            print(f"get:         {shown(report['filtered_get'])}", file=sys.stderr)
            if os.environ.get("OCTDEV_LOAD_REPORT"):
                with open(os.environ["OCTDEV_LOAD_REPORT"], "w") as f:
                    json.dump(report, f, indent=2)
            self.assertEqual(dev.stop(), 0)
        finally:
            dev.cleanup()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
