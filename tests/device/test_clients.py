"""The device with NETCONF clients written elsewhere: yangcli (a NETCONF client on libssh2),
OpenSSH's `ssh -s netconf`, a libssh2 client of ctypes (each host key type on its own),
ncclient, and raw sockets. The hello that goes out at once, host keys that each of them
knows, the deviations in the hello, a clean close of the SSH channel, the log at default and
verbose levels, the error of an edit without namespaces, and the README's SSH session as it
is written."""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import parse_qs, urlparse

from lxml import etree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devicelib as dl  # noqa: E402
import ssh2nc  # noqa: E402

BINARY = os.path.abspath(os.environ["OCTDEV_BINARY"])
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NC = dl.NC
EOM = b"]]>]]>"
YLIB = "urn:ietf:params:xml:ns:yang:ietf-yang-library"
DEVIATIONS = "octelemetry-openconfig-telemetry-deviations"
YANGCLI = shutil.which("yangcli")


def hello(*versions):
    caps = "".join(f"<capability>urn:ietf:params:netconf:base:{v}</capability>" for v in versions)
    return f'<hello xmlns="{NC}"><capabilities>{caps}</capabilities></hello>'


def rpc(body, mid):
    return f'<rpc xmlns="{NC}" message-id="{mid}">{body}</rpc>'


def chunk(text):
    data = text.encode()
    return b"\n#%d\n" % len(data) + data + b"\n##\n"


def read_until(stream_read, marker, timeout):
    """Bytes from stream_read() until marker, or what came before the timeout."""
    got, deadline = b"", time.monotonic() + timeout
    while marker not in got and time.monotonic() < deadline:
        data = stream_read()
        if not data:
            break
        got += data
    return got


def run_yangcli(port, commands, home):
    """yangcli in batch mode: logs in with the test's password over SSH, runs the commands in
    one session and exits. The login is in a configuration file of mode 0600 (not on the
    command line); HOME is empty, so no agent, no key of the user's and no ~/.yuma of theirs."""
    conf, script = os.path.join(home, "yangcli.conf"), os.path.join(home, "commands")
    with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(f'yangcli {{\n  ncport {port}\n  user {dl.USER}\n  password "{dl.PASSWORD}"\n'
                '  transport ssh\n  timeout 30\n  display-mode xml\n}\n')
    with open(script, "w") as f:
        f.write("".join(c + "\n" for c in commands))
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
    # --server only on the command line: yangcli connects at start only when it is there
    return subprocess.run([YANGCLI, f"--config={conf}", "--server=127.0.0.1", "--batch-mode",
                           f"--run-script={script}"],
                          capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=120)


class Keys:
    """A client key pair of OpenSSH's, listed in the state directory's authorized_keys."""

    def __init__(self, state_dir):
        self.tmp = tempfile.mkdtemp(prefix="octdev-keys-")
        self.path = os.path.join(self.tmp, "id_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path], check=True)
        with open(self.path + ".pub") as pub, open(os.path.join(state_dir, "authorized_keys"), "w") as f:
            t, b64 = pub.read().split()[:2]
            f.write(f"{t} {b64} {dl.USER}\n")

    def ssh(self, port, *options):
        return ["ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                "-o", f"UserKnownHostsFile={os.path.join(self.tmp, 'known_hosts')}", "-o", "LogLevel=ERROR",
                *options, "-i", self.path, "-p", str(port), f"{dl.USER}@127.0.0.1", "-s", "netconf"]


class NetconfClients(unittest.TestCase):
    """One device with an RSA host key of its own from before (made by ssh-keygen)."""

    @classmethod
    def setUpClass(cls):
        cls.dev = dl.Device(BINARY)
        cls.rsa = os.path.join(cls.dev.state_dir, "ssh_host_rsa_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", cls.rsa],
                       check=True)
        os.remove(cls.rsa + ".pub")
        cls.keys = Keys(cls.dev.state_dir)
        cls.dev.start()

    @classmethod
    def tearDownClass(cls):
        rc = cls.dev.stop()
        cls.dev.cleanup()
        shutil.rmtree(cls.keys.tmp, ignore_errors=True)
        assert rc == 0, f"device exit status {rc}"

    def test_the_devices_hello_goes_out_before_the_clients(self):
        """A client that waits for the device's hello gets it at once (UNIX socket, OpenSSH)."""
        for transport in ("unix", "openssh"):
            with self.subTest(transport):
                if transport == "unix":
                    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    sock.settimeout(5)
                    sock.connect(self.dev.sock)
                    read, done = (lambda: sock.recv(65536)), sock.close
                else:
                    p = subprocess.Popen(self.keys.ssh(self.dev.port), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    read, done = (lambda: p.stdout.read1(65536)), (lambda: (p.kill(), p.wait()))
                start = time.monotonic()
                got = read_until(read, EOM, 5)
                waited = time.monotonic() - start
                done()
                self.assertIn(EOM, got, got)
                msg = etree.fromstring(got.split(EOM)[0])
                self.assertEqual(msg.tag, f"{{{NC}}}hello")
                self.assertTrue(msg.findtext(f"{{{NC}}}session-id"))
                self.assertLess(waited, 5)

    def test_host_keys_of_each_type_and_the_old_rsa_key_kept(self):
        """ssh-keyscan sees an Ed25519, an ECDSA P-256 and the RSA key the directory had; each key
        file is private and regular; a restart offers the same keys."""
        def scan():
            out = subprocess.run(["ssh-keyscan", "-p", str(self.dev.port), "-t", "rsa,ecdsa,ed25519", "127.0.0.1"],
                                 capture_output=True, text=True, timeout=30).stdout
            return {line.split()[1]: line.split()[2] for line in out.splitlines() if not line.startswith("#")}
        offered = scan()
        self.assertEqual(set(offered), {"ssh-rsa", "ecdsa-sha2-nistp256", "ssh-ed25519"}, offered)
        own_rsa = subprocess.run(["ssh-keygen", "-y", "-f", self.rsa], capture_output=True, text=True,
                                 check=True).stdout.split()[1]
        self.assertEqual(offered["ssh-rsa"], own_rsa)
        for name in ("ssh_host_rsa_key", "ssh_host_ecdsa_key", "ssh_host_ed25519_key"):
            st = os.lstat(os.path.join(self.dev.state_dir, name))
            self.assertTrue(stat.S_ISREG(st.st_mode), name)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600, name)
        self.dev.stop()
        self.dev.start()
        self.assertEqual(scan(), offered)

    @unittest.skipUnless(YANGCLI, "yangcli is not installed (scripts/setup.sh installs it)")
    def test_yangcli_logs_in_and_reads_both_views(self):
        """Debian's yangcli (libssh2, no rsa-sha2-*) logs in with a password, loads
        openconfig-telemetry with its deviations from the hello, and reads a group written
        before: in the whole running configuration and through a subtree filter of the
        OpenConfig view (which yangcli builds from the loaded module). yangcli checks no host
        key (it logs in with a wrong key for the device in ~/.ssh/known_hosts too), so HOME
        holds no known_hosts."""
        with self.dev.connect() as m:
            m.edit_config(target="running", config=dl.config(dl.oc(
                "<sensor-groups><sensor-group><sensor-group-id>YANGCLI-G</sensor-group-id><config>"
                "<sensor-group-id>YANGCLI-G</sensor-group-id></config></sensor-group></sensor-groups>")))
        home = tempfile.mkdtemp(prefix="octdev-yangcli-")
        self.addCleanup(shutil.rmtree, home, True)
        p = run_yangcli(self.dev.port, ["get-config source=running",
                                        "sget-config /telemetry-system source=running"], home)
        out = p.stdout + p.stderr
        self.assertEqual(p.returncode, 0, out)  # 0 also when the login fails: the output tells
        self.assertIn("NETCONF session established", out)
        # a module yangcli cannot load leaves its data in xmlns="INVALID" (or no node at all)
        self.assertNotIn("has no child node 'telemetry-system'", out)
        self.assertNotRegex(out, r"<telemetry-system xmlns=\"INVALID\"")
        self.assertRegex(out, rf"openconfig-telemetry@\S+\n\s+Deviations:\s*\n\s+{DEVIATIONS}")
        replies = re.findall(r"<rpc-reply .*?</rpc-reply>", p.stdout, re.S)
        self.assertEqual(len(replies), 2, out)
        for reply in replies:
            views = re.findall(rf'<telemetry-system xmlns="{dl.OC_NS}">.*?</telemetry-system>', reply, re.S)
            self.assertEqual(len(views), 1, reply)
            ids = etree.fromstring(views[0]).findall(f".//{{{dl.OC_NS}}}sensor-group-id")
            self.assertEqual([i.text for i in ids], ["YANGCLI-G"] * 2, reply)
        filtered = etree.fromstring(replies[1]).find(f"{{{NC}}}data")
        self.assertEqual([c.tag for c in filtered], [f"{{{dl.OC_NS}}}telemetry-system"], replies[1])

    def test_libssh2_client_logs_in_and_reads_with_each_key_type(self):
        """libssh2 1.10 knows no rsa-sha2-*: it logs in with the Ed25519 or the ECDSA key, reads the
        hello before sending its own, gets the configuration and closes with exit status 0."""
        for key_type in ("ssh-ed25519", "ecdsa-sha2-nistp256"):
            with self.subTest(key_type):
                s = ssh2nc.Ssh2Session(self.dev.port, dl.USER, dl.PASSWORD, key_type)
                try:
                    self.assertEqual(s.host_key_type, key_type)
                    server = etree.fromstring(s.read_message())
                    self.assertEqual(server.tag, f"{{{NC}}}hello")
                    s.send(hello("1.0"))
                    s.send(rpc("<get-config><source><running/></source></get-config>", 1))
                    reply = etree.fromstring(s.read_message())
                    self.assertIsNotNone(reply.find(f"{{{NC}}}data"), etree.tostring(reply))
                    s.send(rpc("<close-session/>", 2))
                    self.assertIsNotNone(etree.fromstring(s.read_message()).find(f"{{{NC}}}ok"))
                    self.assertEqual(s.end(), (0, True))
                finally:
                    s.close()

    def test_openssh_close_session_ends_the_channel_cleanly(self):
        """exit-status 0, EOF and close before the connection goes: ssh exits 0, says nothing,
        in both framings, whether its input is still open or already at its end."""
        for version, stdin_open in (("1.0", True), ("1.1", True), ("1.0", False)):
            with self.subTest(version=version, stdin_open=stdin_open):
                p = subprocess.Popen(self.keys.ssh(self.dev.port), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = read_until(lambda: p.stdout.read1(65536), EOM, 10)
                self.assertIn(EOM, first)
                close = rpc("<close-session/>", 1)
                p.stdin.write(hello(version).encode() + EOM +
                              (chunk(close) if version == "1.1" else close.encode() + EOM))
                p.stdin.flush()
                if not stdin_open:
                    p.stdin.close()
                try:
                    rc = p.wait(timeout=10)
                finally:
                    p.kill()
                err = p.stderr.read().decode()
                rest = p.stdout.read()
                self.assertEqual((rc, err), (0, ""))
                self.assertIn(b"<ok/>", rest)

    def test_the_deviations_are_in_the_hello_and_the_library_agrees(self):
        """The deviation module is YANG 1.0: a capability of its own, named by openconfig-telemetry's
        capability, and the YANG library says the same."""
        m = self.dev.connect()
        try:
            caps = {parse_qs(urlparse(c).query).get("module", [""])[0]: parse_qs(urlparse(c).query)
                    for c in m.server_capabilities}
            self.assertIn(DEVIATIONS, caps)
            self.assertEqual(caps["openconfig-telemetry"].get("deviations"), [DEVIATIONS])
            lib = etree.fromstring(m.get(filter=("subtree", f'<yang-library xmlns="{YLIB}"/>')).xml.encode())
            mods = {e.findtext(f"{{{YLIB}}}name"): e for e in lib.iter(f"{{{YLIB}}}module")}
            self.assertEqual([d.text for d in mods["openconfig-telemetry"].iter(f"{{{YLIB}}}deviation")], [DEVIATIONS])
            self.assertEqual(mods[DEVIATIONS].findtext(f"{{{YLIB}}}revision"), caps[DEVIATIONS]["revision"][0])
        finally:
            m.close_session()

    def test_an_edit_without_namespaces_names_the_element_and_its_namespace(self):
        """ncclient's common mistake, <config><telemetry-system> with no xmlns: every element at
        fault named with the namespace it needs."""
        m = self.dev.connect()
        try:
            for config, named in (
                    ("<config><telemetry-system><sensor-groups/></telemetry-system></config>",
                     [("config", NC), ("telemetry-system", dl.OC_NS)]),
                    ("<config><telemetry-model-driven/></config>",
                     [("config", NC), ("telemetry-model-driven", dl.NATIVE_NS)]),
                    (f'<config xmlns:x="{NC}"><x:telemetry-system/></config>', [("config", NC)]),
                    (f'<x:config xmlns:x="{NC}"><telemetry-system/></x:config>',
                     "unknown element telemetry-system without a namespace"),
                    (f'<config xmlns="{NC}"><telemetry-system/></config>',
                     f"unknown element telemetry-system in namespace {NC}"),
                    (f'<config xmlns="{NC}"><telemetry-system xmlns="{dl.OC_NS}"><sensor-groups xmlns="">'
                     "</sensor-groups></telemetry-system></config>", None)):
                with self.subTest(config):
                    with self.assertRaises(dl.RPCError) as e:
                        m.edit_config(target="running", config=config)
                    err = e.exception
                    if named is None:  # an empty namespace keeps its own refusal
                        self.assertIn("empty value", err.message)
                        continue
                    if isinstance(named, str):  # inside a <config> of the NETCONF namespace
                        self.assertEqual((err.tag, err.message), ("unknown-element", f'{named}: it needs xmlns="{dl.OC_NS}"'))
                        continue
                    self.assertEqual(err.tag, "unknown-namespace", err.message)
                    info = etree.fromstring(etree.tostring(err.xml)).find(f"{{{NC}}}error-info")
                    self.assertEqual(info.findtext(f"{{{NC}}}bad-element"), named[0][0])
                    self.assertEqual(err.message, "; ".join(f'element {n} has no namespace: it needs xmlns="{ns}"'
                                                            for n, ns in named))
        finally:
            m.close_session()


class DeviceLog(unittest.TestCase):
    def test_default_log_is_quiet_and_verbose_tells(self):
        """A UNIX client gone without close-session and libyang's warnings on the published
        modules are in the log only with --verbose; the start's own lines stay."""
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                dev = dl.Device(BINARY, extra_args=["--verbose"] if verbose else [])
                self.addCleanup(dev.cleanup)
                dev.start()
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(10)
                    s.connect(dev.sock)
                    read_until(lambda: s.recv(65536), EOM, 10)
                    s.sendall(hello("1.0").encode() + EOM)
                    s.sendall(rpc("<get-config><source><running/></source></get-config>", 1).encode() + EOM)
                    read_until(lambda: s.recv(65536), b"rpc-reply", 10)
                for junk in (b"", b"no hello" + EOM, hello().encode() + EOM):  # gone before a session
                    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                        s.connect(dev.sock)
                        read_until(lambda: s.recv(65536), EOM, 10)
                        s.sendall(junk)
                        time.sleep(0.1)
                time.sleep(0.3)
                self.assertEqual(dev.stop(), 0)
                log = dev.log_text()
                self.assertIn("listening on", log)
                for text in ("unexpectedly closed", "[WRN]"):
                    self.assertEqual(text in log, verbose, log)
                if not verbose:
                    self.assertNotIn("[ERR]", log)


class ProgramHelp(unittest.TestCase):
    def test_help_names_every_option(self):
        """The device's usage lines name every option its --help describes (and each is one the
        device takes); octelemetry-gnmi's --help says all its docstring says."""
        out = subprocess.run([BINARY, "--help"], capture_output=True, text=True, check=True).stdout
        lines = out.splitlines()
        usage = "\n".join(lines[:next(i for i, line in enumerate(lines) if line.startswith("  --"))])
        described = set(re.findall(r"(--[a-z][a-z-]*)", "\n".join(lines[len(usage.splitlines()):])))
        self.assertGreater(len(described), 15, out)
        self.assertEqual(sorted(described - set(re.findall(r"(--[a-z][a-z-]*)", usage))), [], out)
        for option in sorted(described - {"--help", "--version", "--verbose"}):
            with self.subTest(option):  # taken: a missing value, not an unknown option
                p = subprocess.run([BINARY, option], capture_output=True, text=True)
                self.assertEqual(p.returncode, 2)
                self.assertNotIn("unknown option", p.stderr)
        client = os.path.join(SOURCE, "device", "octelemetry-gnmi")
        out = subprocess.run([client, "--help"], capture_output=True, text=True, check=True,
                             env={**os.environ, "OCTDEV_GNMI_STUBS": "/nonexistent"}).stdout
        doc = subprocess.run(["/usr/bin/python3", "-c", "import ast, sys; print(ast.get_docstring(ast.parse("
                              "open(sys.argv[1]).read()), clean=False))", client],
                             capture_output=True, text=True, check=True).stdout.strip()
        self.assertIn(doc, out)


class ReadmeSshSession(unittest.TestCase):
    def test_the_readme_ssh_block_runs_as_pasted(self):
        """The README's block, on a fresh directory (the first start makes the host keys), with a
        free port; every line must work."""
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        m = re.search(r"\n((?:    .*\n)*    .*--ssh 127\.0\.0\.1:8300(?:.*\n)*?    kill %1.*\n)", readme)
        self.assertIsNotNone(m, "no SSH session block in README.md")
        block = "\n".join(line[4:] for line in m.group(1).splitlines())
        tmp = tempfile.mkdtemp(prefix="octdev-readme-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.makedirs(os.path.join(tmp, "build", "device"))
        os.symlink(BINARY, os.path.join(tmp, "build", "device", "octelemetry-device"))
        for name in ("device", "examples"):
            os.symlink(os.path.join(SOURCE, name), os.path.join(tmp, name))
        block = block.replace("8300", str(dl.free_port()))
        # its own process group: a device the block leaves behind on a failure is ended with it
        p = subprocess.Popen(["bash", "-c", "set -e\n" + block], cwd=tmp, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env={**os.environ, "HOME": tmp},
                             start_new_session=True)
        try:
            out = p.communicate(timeout=120)[0]
        finally:
            try:
                os.killpg(p.pid, 9)
            except ProcessLookupError:
                pass
            p.wait()
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("<sensor-group-id>G1</sensor-group-id>", out)
        self.assertIn("<sensor-group-identifier>G1</sensor-group-identifier>", out)


if __name__ == "__main__":
    unittest.main()
