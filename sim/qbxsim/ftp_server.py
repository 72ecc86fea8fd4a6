#!/usr/bin/python3
"""An FTP upload server for one address and port, as a QBX offers it for firmware images.

Importable (FtpUploadServer, run in a thread of its own) and runnable:

    ftp_server.py --address 127.61.0.1 --port 2121 --root DIR --user U --password-file F
                  [--stall-after N] [--event-log FILE]

The server stores uploads under DIR (which gets an "upload" folder), accepts the one user,
and reports events (login, login_failed, command, bytes, complete, incomplete) to a callback
and/or a JSON-lines log. --stall-after N stops reading a data connection once N bytes have
arrived (the upload then hangs until the client gives up). set_refusing(True) closes the
listening socket so that connections are refused; set_refusing(False) listens again.
"""

import argparse
import logging
import os
import signal
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, PassiveDTP
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_events import EventSink  # noqa: E402

# The server loop runs in short slices; pyftpdlib would announce each one, and it turns its
# own logging on unless a handler is there already.
logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
logging.getLogger("pyftpdlib").setLevel(logging.WARNING)

# Arguments of these commands are shown in events; others (PASS above all) are not.
_SHOWN_ARGS = {"CWD", "STOR", "TYPE", "USER", "PASV", "EPSV", "PORT", "MKD", "DELE"}


class FtpUploadServer:
    def __init__(self, address, port, root, user, password, *, stall_after=None,
                 event_log=None, on_event=None, dirs=("upload",)):
        self.address = address
        self.port = port
        self.root = os.path.abspath(root)
        self._user = user
        self._password = password
        self.stall_after = stall_after
        self.events = EventSink(event_log, on_event)
        for d in dirs:
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self._thread = None
        self._stop = threading.Event()
        self._lock = threading.Lock()

    # -- life cycle ---------------------------------------------------------------------

    def start(self):
        with self._lock:
            if self._thread is not None:
                return
            ready = threading.Event()
            failure = []
            self._stop.clear()
            self._thread = threading.Thread(target=self._serve, args=(ready, failure),
                                            daemon=True)
            self._thread.start()
            ready.wait()
            if failure:
                self._thread.join()
                self._thread = None
                raise failure[0]

    def stop(self):
        with self._lock:
            if self._thread is None:
                return
            self._stop.set()
            self._thread.join()
            self._thread = None

    def set_credentials(self, user, password):
        """The login the next connections must use (the QBX hands out a new one)."""
        self._user = user
        self._password = password
        authorizer = getattr(self, "_authorizer", None)
        if authorizer is not None:
            for name in list(authorizer.user_table):
                authorizer.remove_user(name)
            authorizer.add_user(user, password, self.root, perm="elradfmwMT")

    def set_refusing(self, refusing):
        if refusing:
            self.stop()
            self.events.emit("refusing", on=True)
        else:
            self.start()
            self.events.emit("refusing", on=False)

    # -- the server thread --------------------------------------------------------------

    def _handler_classes(self):
        server = self

        class UploadDTP(DTPHandler):
            stalled = False

            def handle_read(self):
                if self.stalled:
                    return
                before = self.tot_bytes_received
                DTPHandler.handle_read(self)
                if self.tot_bytes_received != before and self.file_obj is not None:
                    server.events.emit("bytes", path=self._logical_name(),
                                       total=self.tot_bytes_received)
                if (server.stall_after is not None and not self.stalled
                        and self.tot_bytes_received >= server.stall_after):
                    # Stop reading but keep the connection: the client's sends back up.
                    self.stalled = True
                    self.modify_ioloop_events(0)
                    server.events.emit("stalled", path=self._logical_name(),
                                       total=self.tot_bytes_received)

            handle_read_event = handle_read

            def _logical_name(self):
                name = getattr(self.file_obj, "name", "")
                return "/" + os.path.relpath(name, server.root) if name else ""

        class UploadPassiveDTP(PassiveDTP):
            def __init__(self, cmd_channel, extmode=False):
                PassiveDTP.__init__(self, cmd_channel, extmode)
                if server.stall_after is not None:
                    # A small window, so that a stalled upload backs up quickly.
                    self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)

        class UploadHandler(FTPHandler):
            dtp_handler = UploadDTP
            passive_dtp = UploadPassiveDTP
            auth_failed_timeout = 0
            banner = "QBX upload server ready."

            def pre_process_command(self, line, cmd, arg):
                # The argument as the client sent it, before it is mapped to a local path.
                shown = arg if cmd in _SHOWN_ARGS else None
                server.events.emit("command", cmd=cmd, arg=shown)
                return FTPHandler.pre_process_command(self, line, cmd, arg)

            def on_login(self, username):
                server.events.emit("login", user=username, method="password")

            def on_login_failed(self, username, password):
                server.events.emit("login_failed", user=username)

            def on_file_received(self, file):
                server.events.emit("complete", path="/" + os.path.relpath(file, server.root),
                                   size=os.path.getsize(file))

            def on_incomplete_file_received(self, file):
                server.events.emit("incomplete", path="/" + os.path.relpath(file, server.root))

        authorizer = DummyAuthorizer()
        authorizer.add_user(self._user, self._password, self.root, perm="elradfmwMT")
        UploadHandler.authorizer = authorizer
        self._authorizer = authorizer
        return UploadHandler

    def _serve(self, ready, failure):
        ioloop = IOLoop()
        try:
            server = FTPServer((self.address, self.port), self._handler_classes(), ioloop=ioloop)
        except Exception as exc:  # reported to start()
            failure.append(exc)
            ioloop.close()
            ready.set()
            return
        self.port = server.address[1]
        self.events.emit("listening", address=self.address, port=self.port)
        ready.set()
        try:
            while not self._stop.is_set():
                server.serve_forever(timeout=0.05, blocking=False, handle_exit=False)
        finally:
            server.close_all()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--address", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password-file", required=True,
                   help="file holding the password (kept off the command line)")
    p.add_argument("--stall-after", type=int)
    p.add_argument("--event-log")
    a = p.parse_args(argv)
    with open(a.password_file) as f:
        password = f.read().rstrip("\n")
    srv = FtpUploadServer(a.address, a.port, a.root, a.user, password,
                          stall_after=a.stall_after, event_log=a.event_log)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    srv.start()
    print("READY %s %d" % (a.address, srv.port), flush=True)
    while not done.wait(0.2):
        pass
    srv.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
