"""Durability of octelemetry-device's OpenConfig configuration across restarts and kills.

An edit answered ok survives a SIGTERM restart and a kill -9. A kill -9 at spread-out
moments of a large edit (and at the moment its change is being written to the journal)
leaves, after a restart, exactly the old or exactly the new configuration; a restart on a
journal of over 1 MiB of changes (folded on helper processes) shows exactly the text of
before. Rounds of
kill -9 at random moments in streams of edits from several sessions at once (the journal
compacted every few edits): after the restart every answered edit is there, and an edit in
flight at the kill is there whole or not at all. A second device on the same state
directory is refused; an edit on a full disk fails with the cause and leaves the
configuration as it was, and edits work again once there is room.
"""
import contextlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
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


SESSIONS = 4
ROUNDS = int(os.environ.get("OCTDEV_KILL_ROUNDS", "5"))


def native_group(gid, paths=(), op=None):
    sp = "".join(f"<sensor-path><telemetry-sensor-path>{p}</telemetry-sensor-path></sensor-path>" for p in paths)
    attr = f' nc:operation="{op}"' if op else ""
    return (f"<sensor-group{attr}><sensor-group-identifier>{gid}</sensor-group-identifier>"
            f"{'<sensor-paths>' + sp + '</sensor-paths>' if sp else ''}</sensor-group>")


class FoldedStart(unittest.TestCase):
    def test_restart_on_a_large_journal_shows_the_same_configuration(self):
        """More than 1 MiB of changes in the journal: on two cores or more, helper processes
        fold them at the start, and get-config shows exactly the text it showed before."""
        dev = dl.Device(BINARY, extra_args=["--compact-bytes", str(1 << 30), "--verbose"])
        try:
            dev.start()
            m = dev.connect()
            m.edit_config(target="running", config=dl.config(generated(*LARGE)))
            # the whole configuration replaced (entries kept, dropped, listed in another order)
            m.edit_config(target="running", config=dl.config(generated(*SMALL)), default_operation="replace")
            m.edit_config(target="running", config=dl.config(generated(*SMALL[:-1], "15")))
            before = m.get_config("running").data_xml
            m.close_session()
            dev.kill9()
            dev.start()
            m = dev.connect()
            self.assertEqual(m.get_config("running").data_xml, before)
            m.close_session()
            if len(os.sched_getaffinity(0)) > 1:
                self.assertRegex(dev.log_text(), r"folded on [2-9] helper processes")
        finally:
            dev.cleanup()


class Stream:
    """One session's edits: edit k creates group g<k> with three paths and the marker m<k>,
    and deletes g<k-2>; so after n edits the session has g<n-1>, g<n> and m1..m<n>."""

    def __init__(self, prefix):
        self.prefix, self.sent, self.answered, self.error = prefix, 0, 0, None

    def paths(self, k):
        return [f"/{self.prefix}/e{k}/p{j}/" + "x" * 60 for j in range(3)]

    def edit(self, k):
        body = native_group(f"{self.prefix}g{k}", self.paths(k)) + native_group(f"{self.prefix}m{k}")
        if k > 2:
            body += native_group(f"{self.prefix}g{k - 2}", op="delete")
        return dl.config(dl.native(f"<sensor-groups>{body}</sensor-groups>"))

    def own(self, groups):
        return {g: p for g, p in groups.items() if g.startswith(self.prefix)}

    def state(self, n):
        groups = {f"{self.prefix}m{k}": () for k in range(1, n + 1)}
        groups.update({f"{self.prefix}g{k}": tuple(sorted(self.paths(k))) for k in (n - 1, n) if k >= 1})
        return groups

    def run(self, m):
        try:
            while True:
                self.sent += 1
                m.edit_config(target="running", config=self.edit(self.sent))
                self.answered = self.sent
        except dl.RPCError as e:  # a refusal is a fault of the device; a lost connection is the kill
            self.error = e
        except Exception:
            pass


def native_groups(dev):
    m = dev.connect()
    reply = m.get_config("running", filter=("subtree", dl.native("<sensor-groups/>")))
    m.close_session()
    data = etree.fromstring(reply.xml.encode()).find(f"{{{dl.NC}}}data")
    groups = {}
    for g in data.iter(f"{{{dl.NATIVE_NS}}}sensor-group"):
        gid = g.findtext(f"{{{dl.NATIVE_NS}}}sensor-group-identifier")
        groups[gid] = tuple(sorted(p.text for p in g.iter(f"{{{dl.NATIVE_NS}}}telemetry-sensor-path")))
    return groups


class KillsDuringEditStreams(unittest.TestCase):
    def test_answered_edits_survive_kills_at_random_moments(self):
        base = int(os.environ.get("OCTDEV_KILL_SEED", random.SystemRandom().randrange(1 << 30)))
        dev = dl.Device(BINARY)
        dev.extra_args = ["--compact-bytes", "16384"]  # a compaction every few edits, so kills meet them too
        self.addCleanup(dev.cleanup)
        kept = []  # (stream, edits it has) of the rounds before
        try:
            for r in range(ROUNDS):
                seed = base + r
                rng = random.Random(seed)
                dev.start()
                streams = [Stream(f"r{r}s{i}-") for i in range(SESSIONS)]
                sessions = [dev.connect() for _ in streams]
                threads = [threading.Thread(target=st.run, args=(m,), daemon=True) for st, m in zip(streams, sessions)]
                delay = rng.uniform(0.0, 0.8)
                for t in threads:
                    t.start()
                # the kill comes at a random moment once every session's edits are answered
                deadline = time.monotonic() + 60
                while not all(st.answered or st.error for st in streams) and time.monotonic() < deadline:
                    time.sleep(0.001)
                time.sleep(delay)
                dev.kill9()
                for t in threads:
                    t.join(timeout=60)
                for st in streams:
                    self.assertIsNone(st.error, f"round {r} (seed {seed}): {st.prefix} refused")
                dev.start()
                got = native_groups(dev)
                outcome = []
                for st in streams:
                    mine = st.own(got)
                    # answered edits are there; the one in flight is there whole or not at all
                    match = [n for n in {st.answered, st.sent} if mine == st.state(n)]
                    self.assertTrue(match, f"round {r} (seed {seed}): {st.prefix} answered {st.answered}, sent "
                                           f"{st.sent}, found {sorted(mine)}")
                    kept.append((st, match[0]))
                    outcome.append(f"{st.answered}+{match[0] - st.answered}")
                for st, n in kept:  # earlier rounds stay as they were
                    self.assertEqual(st.own(got), st.state(n), f"round {r} (seed {seed}): {st.prefix}")
                print(f"\nround {r} seed {seed}: kill {delay:.2f} s after the first answers; answered+in flight found per session: "
                      f"{outcome}", file=sys.stderr)
                self.assertTrue(all(st.answered for st in streams), f"round {r}: a session had no edit answered")
                dev.kill9()
        finally:
            with open(os.path.join(dev.state_dir, "device.log"), errors="replace") as f:
                notes = [line.strip() for line in f if "cut off" in line or "compaction failed" in line]
            with open(os.path.join(dev.state_dir, "snapshot.json"), "rb") as f:
                trailer = f.read().rstrip(b"\n").rsplit(b"\n", 1)[-1].decode(errors="replace")
            print(f"\nlast snapshot: {trailer}; device log: {notes[-5:]}", file=sys.stderr)


class StateDirectory(unittest.TestCase):
    def test_second_device_on_the_directory_is_refused(self):
        dev = dl.Device(BINARY)
        self.addCleanup(dev.cleanup)
        dev.start()
        other = subprocess.run([BINARY, "--state-dir", dev.state_dir, "--unix", dev.sock + "2"],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(other.returncode, 1)
        self.assertIn(f"is in use by another device (pid {dev.proc.pid},", other.stderr)
        self.assertFalse(os.path.exists(dev.sock + "2"))

    def test_files_are_private_and_no_link_redirects_a_save(self):
        dev = dl.Device(BINARY)
        self.addCleanup(dev.cleanup)
        victim = os.path.join(dev.state_dir, "victim")
        with open(victim, "w") as f:
            f.write("keep me")
        for name in ("running.json.tmp", "snapshot.json.tmp", "journal.tmp", ".snapshot.json.x.tmp",
                     "ssh_host_rsa_key.tmp"):
            os.symlink(victim, os.path.join(dev.state_dir, name))
        dev.start()
        m = dev.connect()
        m.edit_config(target="running", config=dl.config(dl.native(
            f"<sensor-groups>{native_group('G1', ['/a'])}</sensor-groups>")))
        m.close_session()
        self.assertEqual(dev.stop(), 0)  # the stop compacts: a new snapshot and journal
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        for name in ("snapshot.json", "journal", "lock", "ssh_host_rsa_key"):
            st = os.lstat(os.path.join(dev.state_dir, name))
            self.assertTrue(stat.S_ISREG(st.st_mode), name)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600, name)
        dev.start()
        self.assertEqual(native_groups(dev), {"G1": ("/a",)})

    def test_damaged_journal_at_the_start(self):
        """A journal cut inside its last record starts without that edit and says so in the
        log; a byte altered in an earlier record stops the start naming the file and the byte."""
        for case in ("cut", "altered"):
            with self.subTest(case):
                dev = dl.Device(BINARY)
                self.addCleanup(dev.cleanup)
                dev.start()
                m = dev.connect()
                for gid in ("G1", "G2", "G3"):
                    m.edit_config(target="running", config=dl.config(dl.native(
                        f"<sensor-groups>{native_group(gid, ['/' + gid])}</sensor-groups>")))
                m.close_session()
                dev.kill9()  # no compaction at the stop: the edits stay in the journal
                journal = os.path.join(dev.state_dir, "journal")
                with open(journal, "r+b") as f:
                    data = f.read()
                    if case == "cut":
                        f.truncate(len(data) - 10)
                    else:
                        f.seek(24 + 24 + 5)  # inside the first record's payload
                        f.write(bytes([data[24 + 24 + 5] ^ 1]))
                if case == "cut":
                    dev.start()
                    self.assertEqual(sorted(native_groups(dev)), ["G1", "G2"])
                    self.assertIn(f"{journal}: cut off an incomplete group of records at byte", dev.log_text())
                else:
                    with self.assertRaises(RuntimeError) as failed:
                        dev.start()
                    self.assertIn(f"{journal}: the record at byte 24 (seq 1) does not match its checksum",
                                  str(failed.exception))

    def test_full_disk_fails_the_edit_then_edits_work_again(self):
        mnt = tempfile.mkdtemp(prefix="octdev-full-")
        self.addCleanup(shutil.rmtree, mnt, True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt], capture_output=True).returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mnt])
        dev = dl.Device(BINARY, state_dir=mnt)
        self.addCleanup(dev.cleanup)
        dev.start()
        m = dev.connect()
        # more than a page of change, so that it cannot fit in the journal's last page
        big = [f"/full/{i}/" + "y" * 200 for i in range(40)]
        edit = dl.config(dl.native(f"<sensor-groups>{native_group('BIG', big)}</sensor-groups>"))
        m.edit_config(target="running", config=dl.config(dl.native(
            f"<sensor-groups>{native_group('KEPT', ['/kept'])}</sensor-groups>")))
        fd = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        with contextlib.suppress(OSError):
            while os.write(fd, b"z" * 65536):
                pass
        os.close(fd)
        with self.assertRaises(dl.RPCError) as refused:
            m.edit_config(target="running", config=edit)
        self.assertEqual(refused.exception.tag, "operation-failed")
        self.assertIn("No space left on device", refused.exception.message)
        self.assertEqual(sorted(native_groups(dev)), ["KEPT"])
        os.unlink(os.path.join(mnt, "filler"))
        m.edit_config(target="running", config=edit)
        m.close_session()
        self.assertEqual(dev.stop(), 0)
        dev.start()
        self.assertEqual(native_groups(dev), {"KEPT": ("/kept",), "BIG": tuple(sorted(big))})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
