"""A NETCONF client on libssh2 (Debian's libssh2-1, through ctypes): the SSH library of
the common command-line NETCONF clients, which knows host keys of the types ssh-ed25519,
ecdsa-sha2-* and ssh-rsa (SHA-1) only. It negotiates one host key type, logs in with a
password, opens the netconf subsystem and reads and writes base:1.0 messages."""
import ctypes
import ctypes.util
import socket
import time

EOM = b"]]>]]>"
METHOD_HOSTKEY = 1
ERROR_EAGAIN = -37

_lib = None


def lib():
    global _lib
    if _lib is None:
        _lib = ctypes.CDLL(ctypes.util.find_library("ssh2") or "libssh2.so.1")
        _lib.libssh2_init(0)
        _lib.libssh2_session_init_ex.restype = ctypes.c_void_p
        _lib.libssh2_session_init_ex.argtypes = [ctypes.c_void_p] * 4
        for name in ("libssh2_session_handshake", "libssh2_session_method_pref", "libssh2_session_methods",
                     "libssh2_userauth_password_ex", "libssh2_channel_open_ex", "libssh2_channel_process_startup",
                     "libssh2_channel_read_ex", "libssh2_channel_write_ex", "libssh2_channel_eof",
                     "libssh2_channel_get_exit_status", "libssh2_channel_free", "libssh2_session_free",
                     "libssh2_session_disconnect_ex", "libssh2_session_last_error",
                     "libssh2_channel_wait_closed", "libssh2_session_set_timeout"):
            getattr(_lib, name).argtypes = None
        _lib.libssh2_session_methods.restype = ctypes.c_char_p
        _lib.libssh2_channel_open_ex.restype = ctypes.c_void_p
        _lib.libssh2_channel_read_ex.restype = ctypes.c_ssize_t
        _lib.libssh2_channel_write_ex.restype = ctypes.c_ssize_t
    return _lib


class SshError(Exception):
    pass


class Ssh2Session:
    """One SSH connection with the netconf subsystem; host_key_type narrows the negotiation."""

    def __init__(self, port, user, password, host_key_type, timeout=20):
        L = lib()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.s = ctypes.c_void_p(L.libssh2_session_init_ex(None, None, None, None))
        self.channel = None
        L.libssh2_session_set_timeout(self.s, ctypes.c_long(int(timeout * 1000)))
        if L.libssh2_session_method_pref(self.s, METHOD_HOSTKEY, host_key_type.encode()) != 0:
            raise SshError(f"libssh2 does not know the host key type {host_key_type}")
        if L.libssh2_session_handshake(self.s, self.sock.fileno()) != 0:
            raise SshError("SSH2 establishment failed: " + self.last_error())
        self.host_key_type = L.libssh2_session_methods(self.s, METHOD_HOSTKEY).decode()
        u, p = user.encode(), password.encode()
        if L.libssh2_userauth_password_ex(self.s, u, len(u), p, len(p), None) != 0:
            raise SshError("login refused: " + self.last_error())
        kind = b"session"
        ch = L.libssh2_channel_open_ex(self.s, kind, len(kind), 2 * 1024 * 1024, 32768, None, 0)
        if not ch:
            raise SshError("no channel: " + self.last_error())
        self.channel = ctypes.c_void_p(ch)
        if L.libssh2_channel_process_startup(self.channel, b"subsystem", 9, b"netconf", 7) != 0:
            raise SshError("no netconf subsystem: " + self.last_error())
        self.buf = b""

    def last_error(self):
        msg = ctypes.c_char_p()
        lib().libssh2_session_last_error(self.s, ctypes.byref(msg), None, 0)
        return (msg.value or b"").decode(errors="replace")

    def read_message(self):
        """The next ]]>]]>-framed message; None at the channel's end."""
        buf = ctypes.create_string_buffer(65536)
        while EOM not in self.buf:
            n = lib().libssh2_channel_read_ex(self.channel, 0, buf, len(buf))
            if n == ERROR_EAGAIN:
                continue
            if n < 0:
                raise SshError(f"read failed ({n}): " + self.last_error())
            if n == 0:
                return None
            self.buf += buf.raw[:n]
        msg, self.buf = self.buf.split(EOM, 1)
        return msg

    def send(self, text):
        data = text.encode() + EOM
        while data:
            n = lib().libssh2_channel_write_ex(self.channel, 0, data, len(data))
            if n < 0:
                raise SshError(f"write failed ({n}): " + self.last_error())
            data = data[n:]

    def end(self):
        """Waits for the server's end of the channel: (the exit status, whether EOF came first)."""
        L = lib()
        deadline = time.monotonic() + 10
        while not L.libssh2_channel_eof(self.channel) and time.monotonic() < deadline:
            if self.read_message() is None:
                break
        eof = bool(L.libssh2_channel_eof(self.channel))
        L.libssh2_channel_wait_closed(self.channel)
        return L.libssh2_channel_get_exit_status(self.channel), eof

    def close(self):
        L = lib()
        if self.channel:
            L.libssh2_channel_free(self.channel)
            self.channel = None
        if self.s:
            L.libssh2_session_disconnect_ex(self.s, 11, b"bye", b"")
            L.libssh2_session_free(self.s)
            self.s = None
        self.sock.close()
