"""Round trip of generated OpenConfig configurations through the translator.

For each seed: gen-oc-config writes an OpenConfig configuration; octelemetry-map turns it into
the native edit; that edit (merge only: no operation anywhere) applied to an empty native
configuration is its own content, which yanglint must accept as a complete native
configuration (-t config); octelemetry-map reads that configuration back with get-config and
with get; the OpenConfig result must equal the input as a tree (list entries in any order),
except for the documented conversion of a read with state: get also returns each config
container's copy as state, which must equal the config container.

usage: check_round_trip.py TOOL GENERATOR YANGLINT YANG_DIR PROJECT_YANG_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

TOOL, GEN, YANGLINT, YANG, OWN = sys.argv[1:6]
failures = []

CASES = [  # (seed, generator arguments)
    (1, ["--sensor-groups", "12", "--destination-groups", "4", "--subscriptions", "8"]),
    (2, ["--sensor-groups", "5", "--paths-per-group", "1", "--destination-groups", "3",
         "--destinations-per-group", "3", "--subscriptions", "6", "--profiles-per-subscription", "3",
         "--groups-per-subscription", "2"]),
    (3, ["--sensor-groups", "300", "--destination-groups", "80", "--subscriptions", "150"]),
]


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def canonical(node):
    """The tree with lists as sorted lists of canonical entries (entry order does not count)."""
    if isinstance(node, dict):
        return {k: canonical(v) for k, v in node.items()}
    if isinstance(node, list):
        return sorted((canonical(v) for v in node), key=lambda v: json.dumps(v, sort_keys=True))
    return node


def strip_state(node, where, problems):
    """Removes every state container, checking it equals its config sibling."""
    if isinstance(node, list):
        return [strip_state(v, where, problems) for v in node]
    if not isinstance(node, dict):
        return node
    out = {}
    for k, v in node.items():
        if k == "state":
            if canonical(v) != canonical(node.get("config")):
                problems.append("%s: state %s differs from config %s" % (where, v, node.get("config")))
            continue
        out[k] = strip_state(v, where + "/" + k, problems)
    return out


def has_metadata(node):
    if isinstance(node, dict):
        return any(k.startswith("@") or has_metadata(v) for k, v in node.items())
    if isinstance(node, list):
        return any(has_metadata(v) for v in node)
    return False


def has_key(node, key):
    if isinstance(node, dict):
        return key in node or any(has_key(v, key) for v in node.values())
    if isinstance(node, list):
        return any(has_key(v, key) for v in node)
    return False


def tool(args):
    return subprocess.run([TOOL] + args, capture_output=True, text=True)


def first_difference(a, b, where=""):
    if type(a) is not type(b):
        return "%s: %r != %r" % (where, a, b)
    if isinstance(a, dict):
        for k in sorted(set(a) | set(b)):
            if k not in a or k not in b:
                return "%s/%s: only in %s" % (where, k, "input" if k in a else "output")
            d = first_difference(a[k], b[k], where + "/" + k)
            if d:
                return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return "%s: %d entries != %d" % (where, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            d = first_difference(x, y, "%s[%d]" % (where, i))
            if d:
                return d
        return None
    return None if a == b else "%s: %r != %r" % (where, a, b)


def round_trip(tmp, seed, args):
    oc_file = os.path.join(tmp, "oc-%d.json" % seed)
    gen = subprocess.run(["/usr/bin/python3", GEN, "--seed", str(seed), "-o", oc_file] + args,
                         capture_output=True, text=True)
    if gen.returncode:
        return fail("seed %d: generator: %s" % (seed, gen.stderr))
    edit = tool([oc_file])
    if edit.returncode:
        return fail("seed %d: edit exits %d: %s" % (seed, edit.returncode, edit.stderr[:2000]))
    native = json.loads(edit.stdout)
    if has_metadata(native):
        return fail("seed %d: the native edit of a configuration carries operations" % seed)
    native_file = os.path.join(tmp, "native-%d.json" % seed)
    with open(native_file, "w") as f:
        f.write(edit.stdout)
    lint = subprocess.run([YANGLINT, "-p", OWN, "-p", os.path.join(YANG, "openconfig"), "-p",
                           os.path.join(YANG, "ietf"), "-t", "config", "-f", "json",
                           os.path.join(OWN, "Kelpa-NABEK-telemetry-model-driven-cfg.yang"), native_file],
                          capture_output=True, text=True)
    if lint.returncode:
        return fail("seed %d: the native configuration does not validate: %s" % (seed, lint.stderr[:2000]))
    with open(oc_file) as f:
        want = canonical(json.load(f))
    for request in ("get-config", "get"):
        back = tool(["--request", request, native_file])
        if back.returncode:
            fail("seed %d %s: exits %d: %s" % (seed, request, back.returncode, back.stderr[:2000]))
            continue
        got = json.loads(back.stdout)
        problems = []
        if request == "get":
            got = strip_state(got, "", problems)
        elif has_key(got, "state"):
            problems.append("get-config returns state")
        diff = first_difference(want, canonical(got))
        if diff:
            problems.append(diff)
        for p in problems:
            fail("seed %d %s: %s" % (seed, request, p))


with tempfile.TemporaryDirectory() as tmp:
    for seed, args in CASES:
        round_trip(tmp, seed, args)
print("%d round trips, %d failures" % (len(CASES) * 2, len(failures)))
sys.exit(1 if failures else 0)
