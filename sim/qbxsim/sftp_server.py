#!/usr/bin/python3
"""An SFTP upload server for one address and port, as a QBX offers it for firmware images.

Importable (SftpUploadServer, asyncio) and runnable:

    sftp_server.py --address 127.61.0.1 --port 2222 --root DIR --user U --password-file F
                   --host-key KEYFILE [--methods password,keyboard-interactive,publickey]
                   [--prompt "Password: "]... [--stall-after N] [--silent] [--event-log FILE]

Files are stored under DIR (the client's "/upload/x" is DIR/upload/x). Login methods offered:
any of "password", "keyboard-interactive" (with the given prompts; a prompt holding
"password" in any letter case expects the password, others are only recorded as empty or
not) and "publickey" (no key is ever accepted). The host key is read from KEYFILE, or made
and written there when the file does not exist; a new file gives a changed host key.
--stall-after N stops answering writes once N bytes have arrived; --silent accepts TCP
connections and never speaks SSH. Importing code may also stop answering reads once
read_stall_after bytes of a file were served, and serve a directory's listing as given
(listings): the names in that order, each with the attributes of the file it resolves to, or
of a plain file when there is none. Events (login, login_failed, kbdint_answers, open, bytes,
complete, stalled, disconnect) go to a callback and/or a JSON-lines log; credentials never do.
At run time: set_credentials(), set_host_key(), set_refusing(); methods, prompts and
stall_after are read at each use and may be changed at any time.
"""

import argparse
import asyncio
import os
import signal
import sys

import asyncssh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_events import EventSink  # noqa: E402

ALL_METHODS = ("password", "keyboard-interactive", "publickey")


def load_or_make_host_key(path, key_type="ssh-ed25519"):
    if os.path.exists(path):
        return asyncssh.read_private_key(path)
    key = asyncssh.generate_private_key(key_type)
    key.write_private_key(path)
    os.chmod(path, 0o600)
    return key


class SftpUploadServer:
    def __init__(self, address, port, root, user, password, *, host_key_path,
                 host_key_type="ssh-ed25519", methods=("password",), prompts=None,
                 stall_after=None, silent=False, event_log=None, on_event=None,
                 dirs=("upload",), read_stall_after=None, listings=None):
        unknown = set(methods) - set(ALL_METHODS)
        if unknown:
            raise ValueError("unknown login methods: %s" % ", ".join(sorted(unknown)))
        self.address = address
        self.port = port
        self.root = os.path.abspath(root)
        self._user = user
        self._password = password
        self.methods = tuple(methods)
        self.prompts = list(prompts) if prompts else ["Password: "]
        self.stall_after = stall_after
        self.read_stall_after = read_stall_after
        # Directory listings served as given ({"/dir": [names]}) instead of from the disk, so
        # that a listing may hold names no file system allows ("a/b", "..", "../x").
        self.listings = dict(listings or {})
        self.silent = silent
        self.events = EventSink(event_log, on_event)
        self.host_key = load_or_make_host_key(host_key_path, host_key_type)
        for d in dirs:
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self._listener = None
        self._stalls = []
        self._silent_peers = []

    # -- life cycle ---------------------------------------------------------------------

    async def start(self):
        if self._listener is not None:
            return
        if self.silent:
            self._listener = await asyncio.start_server(self._silent_peer, self.address,
                                                        self.port, reuse_address=True)
            self.port = self._listener.sockets[0].getsockname()[1]
        else:
            self._listener = await asyncssh.listen(
                self.address, self.port, server_factory=self._make_server,
                server_host_keys=[self.host_key], sftp_factory=self._make_sftp,
                allow_scp=False, reuse_address=True)
            self.port = self._listener.sockets[0].getsockname()[1]
        self.events.emit("listening", address=self.address, port=self.port)

    async def stop(self):
        await self._close_listener()
        for ev in self._stalls:
            ev.set()
        for w in self._silent_peers:
            w.close()
        self._silent_peers.clear()

    def set_credentials(self, user, password):
        """The login the next connections must use (the QBX hands out a new one)."""
        self._user = user
        self._password = password

    async def set_host_key(self, path, key_type="ssh-ed25519"):
        """Serves with the key of `path` (made when missing) from now on, as a QBX that
        came back from a firmware update with a new key."""
        self.host_key = load_or_make_host_key(path, key_type)
        if self._listener is not None:
            await self._close_listener()
            await self.start()
        self.events.emit("host_key_changed")

    async def set_refusing(self, refusing):
        if refusing:
            await self._close_listener()
        else:
            await self.start()
        self.events.emit("refusing", on=bool(refusing))

    async def _close_listener(self):
        if self._listener is None:
            return
        self._listener.close()
        await self._listener.wait_closed()
        self._listener = None

    async def _silent_peer(self, reader, writer):
        self.events.emit("silent_connection")
        self._silent_peers.append(writer)

    # -- factories ------------------------------------------------------------------------

    def _make_server(self):
        return _UploadSSHServer(self)

    def _make_sftp(self, chan):
        return _UploadSFTPServer(chan, self)


class _UploadSSHServer(asyncssh.SSHServer):
    def __init__(self, owner):
        self._o = owner

    def connection_made(self, conn):
        self._o.events.emit("connect")

    def connection_lost(self, exc):
        # asyncssh reports a clean close by the client (reason 11, by application) as None.
        self._o.events.emit("disconnect", by_application=exc is None,
                            reason=None if exc is None else str(exc))

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return "password" in self._o.methods

    def validate_password(self, username, password):
        ok = username == self._o._user and password == self._o._password
        self._o.events.emit("login" if ok else "login_failed", user=username, method="password")
        return ok

    def kbdint_auth_supported(self):
        return "keyboard-interactive" in self._o.methods

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [(p, False) for p in self._o.prompts]

    def validate_kbdint_response(self, username, responses):
        answers = []
        ok = username == self._o._user and len(responses) == len(self._o.prompts)
        for prompt, resp in zip(self._o.prompts, responses):
            if "password" in prompt.lower():
                good = resp == self._o._password
                answers.append("password" if good else "wrong")
                ok = ok and good
            else:
                answers.append("empty" if resp == "" else "answered")
        self._o.events.emit("kbdint_answers", answers=answers)
        self._o.events.emit("login" if ok else "login_failed", user=username,
                            method="keyboard-interactive")
        return ok

    def public_key_auth_supported(self):
        return "publickey" in self._o.methods

    def validate_public_key(self, username, key):
        self._o.events.emit("login_failed", user=username, method="publickey")
        return False


class _UploadSFTPServer(asyncssh.SFTPServer):
    def __init__(self, chan, owner):
        super().__init__(chan, chroot=owner.root)
        self._o = owner
        self._names = {}
        self._sizes = {}
        self._served = {}     # files opened for reading: bytes served (highest offset reached)
        self._stall_told = set()

    def _logical(self, path):
        return "/" + os.path.relpath(self.map_path(path).decode(), self._o.root)

    def open(self, path, pflags, attrs):
        f = super().open(path, pflags, attrs)
        name = self._logical(path)
        self._names[id(f)] = name
        self._sizes[id(f)] = 0
        if not pflags & (asyncssh.FXF_WRITE | asyncssh.FXF_APPEND | asyncssh.FXF_CREAT):
            self._served[id(f)] = 0
        perms = attrs.permissions
        self._o.events.emit("open", path=name, pflags=pflags,
                            mode=None if perms is None else "%04o" % (perms & 0o7777))
        return f

    async def write(self, file_obj, offset, data):
        key = id(file_obj)
        stall = self._o.stall_after
        if stall is not None and self._sizes.get(key, 0) >= stall:
            ev = asyncio.Event()
            self._o._stalls.append(ev)
            self._o.events.emit("stalled", path=self._names.get(key), total=self._sizes[key])
            await ev.wait()
            raise asyncssh.SFTPFailure("server stopped")
        n = super().write(file_obj, offset, data)
        self._sizes[key] = max(self._sizes.get(key, 0), offset + len(data))
        self._o.events.emit("bytes", path=self._names.get(key), total=self._sizes[key])
        return n

    async def read(self, file_obj, offset, size):
        key = id(file_obj)
        stall = self._o.read_stall_after
        if stall is not None and offset >= stall:
            # Bytes past the stall point are never served, whatever offset a pipelining
            # client asks for.
            ev = asyncio.Event()
            self._o._stalls.append(ev)
            if key not in self._stall_told:
                self._stall_told.add(key)
                self._o.events.emit("stalled", path=self._names.get(key),
                                    total=self._served.get(key, 0))
            await ev.wait()
            raise asyncssh.SFTPFailure("server stopped")
        if stall is not None:
            size = min(size, stall - offset)
        data = super().read(file_obj, offset, size)
        if key in self._served:
            self._served[key] = max(self._served[key], offset + len(data))
        return data

    def listdir(self, path):
        logical = self._logical(path)
        names = self._o.listings.get(logical)
        if names is None:
            return super().listdir(path)
        entries = []
        for name in names:
            local = os.path.normpath(os.path.join(self.map_path(path).decode(), name))
            try:
                attrs = asyncssh.SFTPAttrs.from_local(os.lstat(local))
            except OSError:
                attrs = asyncssh.SFTPAttrs(type=asyncssh.FILEXFER_TYPE_REGULAR, size=0,
                                           permissions=0o100644, uid=0, gid=0,
                                           atime=0, mtime=0)
            entries.append(asyncssh.SFTPName(name.encode(), attrs=attrs))
        self._o.events.emit("listed", path=logical, names=len(entries))
        return entries

    def close(self, file_obj):
        key = id(file_obj)
        super().close(file_obj)
        if key in self._served:
            name = self._names.pop(key)
            self._sizes.pop(key, None)
            served = self._served.pop(key)
            size = os.path.getsize(os.path.join(self._o.root, name.lstrip("/")))
            self._o.events.emit("fetched", path=name, bytes=served, size=size,
                                complete=served >= size)
            return
        if key in self._names:
            name = self._names.pop(key)
            size = os.path.getsize(os.path.join(self._o.root, name.lstrip("/")))
            self._o.events.emit("complete", path=name, size=size)
            self._sizes.pop(key, None)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--address", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password-file", required=True,
                   help="file holding the password (kept off the command line)")
    p.add_argument("--host-key", required=True)
    p.add_argument("--host-key-type", default="ssh-ed25519")
    p.add_argument("--methods", default="password")
    p.add_argument("--prompt", action="append")
    p.add_argument("--stall-after", type=int)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--event-log")
    a = p.parse_args(argv)
    with open(a.password_file) as f:
        password = f.read().rstrip("\n")
    methods = [m for m in a.methods.split(",") if m]

    async def run():
        srv = SftpUploadServer(a.address, a.port, a.root, a.user, password,
                               host_key_path=a.host_key, host_key_type=a.host_key_type,
                               methods=methods, prompts=a.prompt, stall_after=a.stall_after,
                               silent=a.silent, event_log=a.event_log)
        await srv.start()
        done = asyncio.Event()
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGTERM, done.set)
        loop.add_signal_handler(signal.SIGINT, done.set)
        print("READY %s %d" % (a.address, srv.port), flush=True)
        await done.wait()
        await srv.stop()

    asyncio.run(run())
    return 0


if __name__ == "__main__":
    sys.exit(main())
