"""Durability of octelemetry-device's OpenConfig configuration across restarts and kills.

An edit answered ok survives a SIGTERM restart and a kill -9. A kill -9 at spread-out
moments of a large edit (and at the moment its change is being written to the journal)
leaves, after a restart, exactly the old or exactly the new configuration.
"""
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

import ncclient.transport.ssh
from lxml import etree

import devicelib as dl
import ocmodel as om

BINARY = os.environ["OCTDEV_BINARY"]
HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.environ.get("OCTDEV_GENERATOR", os.path.join(HERE, "..", "..", "tools", "gen-oc-config"))
ncclient.transport.ssh.TICK = 0.005  # see test_properties.py


def generated(*args):
    out = subprocess.run([sys.executable, GENERATOR, "--format", "xml", "--compact", *args],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def model_of(xml):
    problems = []
    tree = om.parse_system(etree.fromstring(xml), problems)
    assert not problems, problems
    return tree


def read_oc(dev):
    m = dev.connect()
    reply = m.get_config("running", filter=("subtree", dl.oc("")))
    m.close_session()
    problems = []
    data = etree.fromstring(reply.xml.encode()).find(f"{{{dl.NC}}}data")
    tree = om.parse_system(data.find(om.q("telemetry-system")), problems)
    assert not problems, problems
    return tree


SMALL = ["--sensor-groups", "3", "--destination-groups", "2", "--subscriptions", "2", "--seed", "11"]
# about 2 MB of XML: long enough to be killed in the middle
LARGE = ["--sensor-groups", "1600", "--destination-groups", "400", "--subscriptions", "800", "--seed", "12"]


class Durability(unittest.TestCase):
    def setUp(self):
        self.dev = dl.Device(BINARY)
        self.dev.start()

    def tearDown(self):
        self.dev.cleanup()

    def edit(self, xml, **kw):
        m = self.dev.connect()
        m.edit_config(target="running", config=dl.config(xml), **kw)
        m.close_session()

    def test_answered_edits_survive_restart_and_kill(self):
        xml = generated(*SMALL)
        self.edit(xml)
        want = model_of(xml)
        self.assertEqual(read_oc(self.dev), want)
        self.assertEqual(self.dev.stop(), 0)
        self.dev.start()
        self.assertEqual(read_oc(self.dev), want)
        # one more edit, answered ok, then no orderly shutdown at all
        self.edit(generated(*SMALL[:-1], "13"))
        after = read_oc(self.dev)
        self.assertNotEqual(after, want)
        self.dev.kill9()
        self.dev.start()
        self.assertEqual(read_oc(self.dev), after)

    def test_kill9_during_a_large_edit_leaves_old_or_new(self):
        old_xml, new_xml = generated(*SMALL), generated(*LARGE)
        self.edit(old_xml)
        old = read_oc(self.dev)
        new = om.apply_edit(old, [([lst, k], "merge", v) for lst, es in model_of(new_xml).items()
                                  for k, v in es.items()])
        # the store's files of the old configuration, put back before each kill's round
        store = [os.path.join(self.dev.state_dir, f) for f in ("snapshot.json", "journal")]
        saved = {f: f + ".old" for f in store if os.path.exists(f)}
        self.assertIn(store[1], saved)
        for f, kept in saved.items():
            shutil.copy(f, kept)
        # the whole edit once, for its duration and the new configuration
        t0 = time.monotonic()
        self.edit(new_xml)
        full = time.monotonic() - t0
        self.assertEqual(read_oc(self.dev), new)
        outcomes = []
        # kills spread over the edit, then kills as soon as the new file is being written
        for when in [full * f for f in (0.2, 0.4, 0.6, 0.8, 0.95)] + ["saving"] * 3:
            self.dev.kill9()
            for f in store:
                if f in saved:
                    shutil.copy(saved[f], f)
                elif os.path.exists(f):
                    os.remove(f)
            self.dev.start()
            outcomes.append(self.kill_during(new_xml, when))
            self.dev.start()
            got = read_oc(self.dev)
            self.assertIn(got, (old, new), f"torn configuration after a kill at {when}")
            outcomes[-1] += "/" + ("old" if got == old else "new")
        print(f"\nedit {full:.2f} s; kills (moment/result): {outcomes}", file=sys.stderr)

    def kill_during(self, xml, when):
        """Sends the edit and kills the server after `when` seconds, or once the journal
        has begun to grow ("saving"); tells which happened."""
        m = self.dev.connect()
        done = threading.Event()

        def send():
            try:
                m.edit_config(target="running", config=dl.config(xml))
            except Exception:  # the connection dies with the server
                pass
            done.set()

        threading.Thread(target=send, daemon=True).start()
        journal = os.path.join(self.dev.state_dir, "journal")
        size = os.path.getsize(journal)
        deadline = time.monotonic() + (when if when != "saving" else 60)
        seen = "timer"
        while time.monotonic() < deadline and not done.is_set():
            if when == "saving" and os.path.getsize(journal) > size:
                seen = "saving"
                break
            time.sleep(0.0005)
        if done.is_set():
            seen = "answered"
        self.dev.kill9()
        done.wait(timeout=30)
        return seen


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
