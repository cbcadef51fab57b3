"""Load over SSH: 16 sessions at once, each making 200 small OpenConfig edits of its
own sensor groups, interleaved with gets filtered to them. No session may fail, and
afterwards the configuration holds exactly the edits that were answered ok.

Prints the latency percentiles of the edits and the filtered gets (for
docs/performance.md); with OCTDEV_LOAD_REPORT=FILE they also go to FILE as JSON."""
import json
import os
import sys
import threading
import time
import unittest

from lxml import etree

import devicelib as dl
from devicelib import config, oc

BINARY = os.environ["OCTDEV_BINARY"]
SESSIONS = int(os.environ.get("OCTDEV_LOAD_SESSIONS", "16"))
EDITS = int(os.environ.get("OCTDEV_LOAD_EDITS", "200"))
OC_NS = dl.OC_NS


def group_edit(gid, path):
    return oc(f"<sensor-groups><sensor-group><sensor-group-id>{gid}</sensor-group-id><config><sensor-group-id>{gid}"
              f"</sensor-group-id></config><sensor-paths><sensor-path><path>{path}</path><config><path>{path}</path>"
              f"</config></sensor-path></sensor-paths></sensor-group></sensor-groups>")


def group_delete(gid):
    return oc(f"<sensor-groups><sensor-group nc:operation='delete'><sensor-group-id>{gid}</sensor-group-id>"
              f"</sensor-group></sensor-groups>")


def group_filter(gids):
    entries = "".join(f"<sensor-group><sensor-group-id>{g}</sensor-group-id></sensor-group>" for g in gids)
    return ("subtree", oc(f"<sensor-groups>{entries}</sensor-groups>"))


def groups_in(xml):
    """{sensor-group-id: [paths]} of an OpenConfig reply."""
    root = etree.fromstring(xml.encode())
    out = {}
    for g in root.iter(f"{{{OC_NS}}}sensor-group"):
        gid = g.find(f"{{{OC_NS}}}sensor-group-id").text
        out[gid] = sorted(p.text for p in g.iter(f"{{{OC_NS}}}path") if p.getparent().tag == f"{{{OC_NS}}}sensor-path")
    return out


def percentiles(values):
    s = sorted(values)
    pick = lambda q: s[min(len(s) - 1, int(q * len(s)))] * 1000.0
    return {"count": len(s), "p50_ms": round(pick(0.50), 2), "p90_ms": round(pick(0.90), 2),
            "p99_ms": round(pick(0.99), 2), "max_ms": round(s[-1] * 1000.0, 2)}


class Load(unittest.TestCase):
    def test_sessions_at_once_lose_nothing(self):
        dev = dl.Device(BINARY)
        dev.start()
        try:
            self.run_load(dev)
            self.assertEqual(dev.stop(), 0)
        finally:
            dev.cleanup()

    def run_load(self, dev):
        managers = [dev.connect() for _ in range(SESSIONS)]
        barrier = threading.Barrier(SESSIONS)
        expected = {}
        failures = []
        edit_lat, get_lat = [], []
        lock = threading.Lock()

        def worker(n, m):
            mine = {}
            e_lat, g_lat = [], []
            try:
                barrier.wait(timeout=60)
                for i in range(EDITS):
                    if i % 10 == 9:  # every tenth edit deletes one of its own groups
                        gid = sorted(mine)[0]
                        body = group_delete(gid)
                    else:
                        gid, path = f"s{n}-g{i}", f"/interfaces/interface[name=eth{n}/{i}]/state/counters"
                        body = group_edit(gid, path)
                    t0 = time.perf_counter()
                    m.edit_config(target="running", config=config(body))
                    e_lat.append(time.perf_counter() - t0)
                    if i % 10 == 9:
                        del mine[gid]
                    else:
                        mine[gid] = [path]
                    recent = sorted(mine)[-3:]
                    t0 = time.perf_counter()
                    reply = m.get(filter=group_filter(recent)).xml
                    g_lat.append(time.perf_counter() - t0)
                    got = groups_in(reply)
                    if got != {g: mine[g] for g in recent}:
                        raise AssertionError(f"session {n} edit {i}: read {got}, wrote {({g: mine[g] for g in recent})}")
            except Exception as ex:  # noqa: BLE001 -- reported below with the session number
                with lock:
                    failures.append(f"session {n}: {ex!r}")
            with lock:
                expected.update(mine)
                edit_lat.extend(e_lat)
                get_lat.extend(g_lat)

        threads = [threading.Thread(target=worker, args=(n, m)) for n, m in enumerate(managers)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        wall = time.perf_counter() - t0
        self.assertFalse([t for t in threads if t.is_alive()], "sessions still running after the time bound")
        self.assertEqual(failures, [])
        final = groups_in(managers[0].get_config("running", filter=("subtree", oc("<sensor-groups/>"))).xml)
        self.assertEqual(final, expected)
        for m in managers:
            m.close_session()
        report = {"sessions": SESSIONS, "edits_per_session": EDITS, "wall_s": round(wall, 2),
                  "edit": percentiles(edit_lat), "filtered_get": percentiles(get_lat)}
        print(json.dumps(report, indent=2))
        if os.environ.get("OCTDEV_LOAD_REPORT"):
            with open(os.environ["OCTDEV_LOAD_REPORT"], "w") as f:
                json.dump(report, f, indent=2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
