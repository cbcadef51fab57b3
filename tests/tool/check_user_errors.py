"""Errors that name the user's node and value, on the translator and on the device.

Each case is an OpenConfig or native document; the translator must end with the case's exit
status and report the path and every word of the case (in its text and in --error-format json),
and where the case applies to the device, an edit-config of the same document must be refused
with an rpc-error of that path and words.

usage: check_user_errors.py TOOL [DEVICE]"""
import json
import os
import subprocess
import sys
import tempfile

OC = '<telemetry-system xmlns="http://openconfig.net/yang/telemetry" xmlns:nc="urn:ietf:params:xml:ns:netconf:base:1.0">'
NATIVE = '<telemetry-model-driven xmlns="http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg">'
OCP = "/openconfig-telemetry:telemetry-system"
NP = "/Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven"
SG = OCP + "/sensor-groups/sensor-group"


def oc(body):
    return OC + body + "</telemetry-system>"


def sensor_groups(entries):
    return oc("<sensor-groups>" + entries + "</sensor-groups>")


def group(gid, inner=""):
    return f"<sensor-group><sensor-group-id>{gid}</sensor-group-id>{inner}</sensor-group>"


# (name, document, tool exit status, error path, words of the message, also on the device)
CASES = [
    ("key port out of range",
     oc("<destination-groups><destination-group><group-id>D</group-id><destinations><destination>"
        "<destination-address>192.0.2.9</destination-address><destination-port>70000</destination-port>"
        "</destination></destinations></destination-group></destination-groups>"),
     2, OCP + "/destination-groups/destination-group[group-id='D']/destinations/destination/destination-port",
     ["70000"], True),
    ("key differs from its config copy",
     sensor_groups(group("G1", "<config><sensor-group-id>G2</sensor-group-id></config>")),
     1, SG + "[sensor-group-id='G1']/config/sensor-group-id", ["'G1'", "'G2'", "sensor-group-id", "same value"], True),
    ("code point without a native name",
     oc("<subscriptions><persistent-subscriptions><persistent-subscription><name>S</name><config><name>S</name>"
        "<originated-qos-marking>7</originated-qos-marking></config></persistent-subscription>"
        "</persistent-subscriptions></subscriptions>"),
     1, OCP + "/subscriptions/persistent-subscriptions/persistent-subscription[name='S']/config/originated-qos-marking",
     ["originated-qos-marking 7", "DSCP", "0, 8, 10,", "46, 48, 56"], True),
    ("node a deviation removes",
     sensor_groups(group("G", "<sensor-paths><sensor-path><path>P</path><config><path>P</path>"
                              "<exclude-filter>x</exclude-filter></config></sensor-path></sensor-paths>")),
     2, SG + "[sensor-group-id='G']/sensor-paths/sensor-path[path='P']/config/exclude-filter",
     ["exclude-filter", "not supported by this device", "deviation"], True),
    ("unknown operation",
     sensor_groups('<sensor-group nc:operation="frobnicate"><sensor-group-id>G</sensor-group-id></sensor-group>'),
     2, SG, ['"frobnicate"', "merge, replace, create, delete or remove"], True),
    ("duplicate OpenConfig entries",
     sensor_groups(group("G") + group("G", "<sensor-paths><sensor-path><path>P</path></sensor-path></sensor-paths>")),
     2, SG + "[sensor-group-id='G']", ["duplicate", "sensor-group-id 'G'", "entry 1 and entry 2"], True),
    ("duplicate native entries",
     NATIVE + "<destination-groups><destination-group><destination-id>D</destination-id><ipv4-destinations>"
     + "<ipv4-destination><ipv4-address>192.0.2.1</ipv4-address><destination-port>1</destination-port>"
       "</ipv4-destination>" * 2
     + "</ipv4-destinations></destination-group></destination-groups></telemetry-model-driven>",
     2, NP + "/destination-groups/destination-group[destination-id='D']/ipv4-destinations/ipv4-destination"
             "[ipv4-address='192.0.2.1'][destination-port='1']",
     ["duplicate", "ipv4-address '192.0.2.1', destination-port '1'", "entry 1 and entry 2"], True),
    ("schema error on its line",
     OC + "\n<sensor-groups>\n" + group("G", "\n<bogus>1</bogus>\n") + "</sensor-groups></telemetry-system>",
     2, SG + "[sensor-group-id='G']/bogus", ["line 4", 'unknown node "bogus"'], False),
]

JSON_CASES = [
    ("unknown operation (JSON)",
     '{"openconfig-telemetry:telemetry-system": {"sensor-groups": {"sensor-group": '
     '[{"@": {"ietf-netconf:operation": "frobnicate"}, "sensor-group-id": "G"}]}}}',
     2, SG, ['"frobnicate"', "merge, replace"]),
]


def run_tool(tool, text, suffix, *opts):
    with tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False) as f:
        f.write(text)
    try:
        return subprocess.run([tool, *opts, f.name], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(f.name)


def check_tool(tool, name, text, suffix, status, path, words):
    faults = []
    p = run_tool(tool, text, suffix)
    if p.returncode != status:
        faults.append(f"exit status {p.returncode}, want {status}: {p.stderr}{p.stdout}")
    out = p.stdout + p.stderr
    for w in [path] + words:
        if w not in out:
            faults.append(f"no {w!r} in: {out}")
    # The same error, machine-readable: the rpc-error fields on standard output.
    j = run_tool(tool, text, suffix, "--error-format=json")
    try:
        errors = json.loads(j.stdout)["ietf-restconf:errors"]["error"]
    except (ValueError, KeyError) as ex:
        faults.append(f"--error-format json: no rpc-errors ({ex}): {j.stdout!r}")
        errors = []
    if errors:
        e = errors[0]
        if e.get("error-path") != path:
            faults.append(f"--error-format json: error-path {e.get('error-path')!r}, want {path!r}")
        if not e.get("error-tag") or not all(w in e.get("error-message", "") for w in words if not w.startswith("line")):
            faults.append(f"--error-format json: {e}")
    return [f"tool, {name}: {f}" for f in faults]


def check_device(binary, cases):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "device"))
    import devicelib as d
    faults = []
    dev = d.Device(binary).start()
    try:
        m = dev.connect()
        for name, doc, _status, path, words, on_device in cases:
            if not on_device:
                continue
            try:
                m.edit_config(target="running", config=d.config(doc))
                faults.append(f"device, {name}: accepted")
                continue
            except d.RPCError as e:
                got_path, message = (e.path or "").strip(), e.message or ""
            if got_path != path:
                faults.append(f"device, {name}: error-path {got_path!r}, want {path!r}")
            missing = [w for w in words if w not in message]
            if missing:
                faults.append(f"device, {name}: no {missing} in {message!r}")
        # nothing of the refused edits reached the running configuration
        data = m.get_config("running").data_xml
        if "<sensor-group>" in data or "<destination-group>" in data or "<subscription>" in data:
            faults.append(f"device: a refused edit left data behind: {data}")
        m.close_session()
    finally:
        dev.stop()
        dev.cleanup()
    return faults


def main():
    tool = sys.argv[1]
    faults = []
    for name, doc, status, path, words, _ in CASES:
        faults += check_tool(tool, name, doc, ".xml", status, path, words)
    for name, doc, status, path, words in JSON_CASES:
        faults += check_tool(tool, name, doc, ".json", status, path, words)
    if len(sys.argv) > 2:
        faults += check_device(sys.argv[2], CASES)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
