"""Checks gen-oc-config on a table of seeds and sizes: yanglint accepts each
file as a complete configuration (-t config, which resolves every reference)
and as an edit (-t edit); the translator maps it without a refusal and writes
one native entry per generated sensor path, destination and subscription; the
XML form holds the same data as the JSON form; the same seed gives the same bytes; the default sizes are those of the benchmark
file; bad sizes are refused.

usage: check_gen_oc_config.py GENERATOR YANGLINT YANG_DIR TOOL
"""
import json
import os
import re
import subprocess
import sys
import tempfile

GEN, YANGLINT, YANG, TOOL = sys.argv[1:5]
failures = []

CASES = [  # (seed, generator arguments)
    (1, ["--sensor-groups", "12", "--destination-groups", "4", "--subscriptions", "8"]),
    (2, ["--sensor-groups", "5", "--paths-per-group", "1", "--destination-groups", "3",
         "--destinations-per-group", "3", "--subscriptions", "6", "--profiles-per-subscription", "3",
         "--groups-per-subscription", "2"]),
    (3, ["--sensor-groups", "4", "--destination-groups", "0", "--subscriptions", "0"]),
    (4, ["--sensor-groups", "0", "--destination-groups", "0", "--subscriptions", "3"]),
] + [(seed, ["--sensor-groups", "40", "--paths-per-group", "6", "--destination-groups", "10",
             "--subscriptions", "20", "--compact"]) for seed in range(5, 11)]


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def generate(path, seed, args):
    return subprocess.run(["/usr/bin/python3", GEN, "--seed", str(seed), "-o", path] + args,
                          capture_output=True, text=True)


def yanglint(path, data_type, printed=None):
    """Validates the file; with printed, returns libyang's JSON print of it there."""
    cmd = [YANGLINT, "-p", os.path.join(YANG, "openconfig"), "-p", os.path.join(YANG, "ietf"),
           "-t", data_type, "-f", "json", os.path.join(YANG, "openconfig", "openconfig-telemetry.yang"), path]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if printed is not None:
        printed.append(r.stdout)
    return r.returncode == 0 and not r.stderr.strip(), r.stderr


def counts(doc):
    ts = doc["openconfig-telemetry:telemetry-system"]
    sgs = ts.get("sensor-groups", {}).get("sensor-group", [])
    dgs = ts.get("destination-groups", {}).get("destination-group", [])
    subs = ts.get("subscriptions", {}).get("persistent-subscriptions", {}).get("persistent-subscription", [])
    dests = [d for g in dgs for d in g["destinations"]["destination"]]
    return {"sensor-group": len(sgs),
            "sensor-path": sum(len(g["sensor-paths"]["sensor-path"]) for g in sgs),
            "destination-group": len(dgs),
            "ipv4": sum(1 for d in dests if ":" not in d["destination-address"]),
            "ipv6": sum(1 for d in dests if ":" in d["destination-address"]),
            "subscription": len(subs)}


def translate(tmp, doc):
    """Runs the translator; returns (ok, output)."""
    src = os.path.join(tmp, "in.json")
    with open(src, "w") as f:
        json.dump(doc, f)
    env = dict(os.environ, OCTELEMETRY_YANG_PATH=YANG)
    r = subprocess.run([TOOL, src], capture_output=True, text=True, env=env)
    return r.returncode == 0, r.stdout + r.stderr


def native_count(out, leaf):
    return len(re.findall(r'\b%s"?\s*[=:]' % re.escape(leaf), out))


def check_case(tmp, seed, args):
    name = "seed %d %s" % (seed, " ".join(args))
    path = os.path.join(tmp, "oc-%d.json" % seed)
    r = generate(path, seed, args)
    if r.returncode != 0:
        return fail("%s: generator exit %d: %s" % (name, r.returncode, r.stderr))
    for data_type in ("config", "edit"):
        ok, err = yanglint(path, data_type)
        if not ok:
            fail("%s: yanglint -t %s: %s" % (name, data_type, err))
    with open(path) as f:
        doc = json.load(f)
    ok, out = translate(tmp, doc)
    if not ok:
        return fail("%s: translation failed:\n%s" % (name, out[-2000:]))
    if "Not Supported" in out:
        fail("%s: a DSCP value without a native name" % name)
    want = counts(doc)
    got = {"sensor-path": native_count(out, "telemetry-sensor-path"),
           "ipv4": native_count(out, "ipv4-address"),
           "ipv6": native_count(out, "ipv6-address"),
           "subscription": native_count(out, "subscription-identifier")}
    for k, v in got.items():
        if v != want[k]:
            fail("%s: %d native %s entries for %d generated" % (name, v, k, want[k]))


def check_determinism(tmp):
    args = ["--sensor-groups", "30", "--destination-groups", "8", "--subscriptions", "15"]
    texts = []
    for i, seed in enumerate((7, 7, 8)):
        path = os.path.join(tmp, "det-%d.json" % i)
        generate(path, seed, args)
        with open(path, "rb") as f:
            texts.append(f.read())
    if texts[0] != texts[1]:
        fail("the same seed gave different files")
    if texts[0] == texts[2]:
        fail("two seeds gave the same file")


def check_xml(tmp):
    for seed in (3, 4):
        args = ["--sensor-groups", "20", "--destination-groups", "5", "--subscriptions", "10"]
        printed = []
        for fmt in ("json", "xml"):
            path = os.path.join(tmp, "form.%s" % fmt)
            r = generate(path, seed, args + ["--format", fmt])
            if r.returncode != 0:
                return fail("--format %s: generator exit %d: %s" % (fmt, r.returncode, r.stderr))
            for data_type in ("config", "edit"):
                ok, err = yanglint(path, data_type, printed if data_type == "config" else None)
                if not ok:
                    fail("seed %d --format %s: yanglint -t %s: %s" % (seed, fmt, data_type, err))
        if not printed[0] or printed[0] != printed[1]:
            fail("seed %d: the XML form holds other data than the JSON form" % seed)


def check_defaults(tmp):
    path = os.path.join(tmp, "default.json")
    r = generate(path, 1, [])
    if r.returncode != 0:
        return fail("default sizes: generator exit %d: %s" % (r.returncode, r.stderr))
    with open(path) as f:
        got = counts(json.load(f))
    want = {"sensor-group": 8000, "sensor-path": 32000, "destination-group": 2000, "ipv4": 2000,
            "ipv6": 2000, "subscription": 4000}
    if got != want:
        fail("default sizes: %s, not %s" % (got, want))
    size = os.path.getsize(path)
    if not 15e6 <= size <= 18e6:
        fail("default file is %d bytes, not about 16 MB" % size)


def check_refusals(tmp):
    for args in (["--sensor-groups", "-1"], ["--paths-per-group", "1000"], ["--seed", "x"]):
        r = generate(os.path.join(tmp, "bad.json"), 1, args)
        if r.returncode != 2 or not r.stderr.strip():
            fail("%s: exit %d, message '%s'" % (" ".join(args), r.returncode, r.stderr.strip()))


with tempfile.TemporaryDirectory() as tmp:
    for seed, args in CASES:
        check_case(tmp, seed, args)
    check_determinism(tmp)
    check_xml(tmp)
    check_defaults(tmp)
    check_refusals(tmp)
sys.exit(1 if failures else 0)
