"""The FFDC side of a node: the archive offered over HTTP (QBXv1) and SFTP (QBXv2).

HTTP serves GET /ffdc.tgz; SFTP offers /download/ffdc/<archive> with the login that the
node hands out over IPMI (0x3A/0x79). The archive lives on disk and is sent in blocks, so a
large one (a benchmark's 256 MiB) never sits in memory. No event names the login."""

import asyncio
import os

ARCHIVE_MAGIC = b"\x1f\x8b\x08\x00"   # a gzip header, so the archive looks like one
BLOCK = 64 * 1024                     # a multiple of the pattern's period of 256
FFDC_DIR = "/download/ffdc"
DEFAULT_ARCHIVE = "ffdc_qbx_20261222120000.tgz"
HTTP_PATH = "/ffdc.tgz"
HTTP_REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found",
                500: "Internal Server Error", 503: "Service Unavailable"}


def archive_block():
    """One block of the archive body: byte i of the body is (7 i + 3) mod 256."""
    return bytes((i * 7 + 3) & 0xFF for i in range(BLOCK))


def archive_bytes(size):
    """The whole archive of `size` bytes (for tests that compare small archives)."""
    return b"".join(archive_chunks(size))


def archive_chunks(size):
    """The archive of `size` bytes as a sequence of blocks: the gzip magic, then the body."""
    head = ARCHIVE_MAGIC[:size]
    yield head
    left = size - len(head)
    block = archive_block()
    while left > 0:
        n = min(left, BLOCK)
        yield block[:n]
        left -= n


def write_archive(path, size):
    with open(path, "wb") as f:
        for chunk in archive_chunks(size):
            f.write(chunk)


class NodeFfdc:
    def __init__(self, node, sim_root, events):
        self.node = node
        self.events = events
        self.cfg = node.settings.get("ffdc")
        self.dir = os.path.join(sim_root, "qbxsim", "ffdc-node%d" % node.index)
        self.archive_path = os.path.join(self.dir, "ffdc.tgz")
        self.size = self.cfg.get("archive_size", 4096)
        self.host_key_path = os.path.join(self.dir, "ssh_host_key")
        self.http = None
        self.sftp = None
        self.loop = None
        self.restarting = False
        self._http_stalls = []

    @property
    def address(self):
        return self.node.settings.qbx_ip

    def _log(self, **fields):
        self.events.write("ffdc", node=self.node.index, **fields)

    # --- life cycle ---------------------------------------------------------------------

    async def start(self):
        self.loop = asyncio.get_running_loop()
        os.makedirs(self.dir, exist_ok=True)
        write_archive(self.archive_path, self.size)
        if self.cfg.get("http") is not None:
            await self._start_http()
        sftp_cfg = self.cfg.get("sftp")
        if sftp_cfg is not None:
            self._lay_out_sftp_files(sftp_cfg)
            self.sftp = self._make_sftp()
            await self.sftp.start()

    async def stop(self):
        await self._stop_http()
        if self.sftp is not None:
            await self.sftp.stop()

    async def _start_http(self):
        self.http = await asyncio.start_server(self._serve_http, self.address,
                                               self.cfg["http"]["port"], reuse_address=True)
        self._log(server="http", event="listening",
                  port=self.http.sockets[0].getsockname()[1])

    async def _stop_http(self):
        # Stalled answers end first: closing waits for every connection.
        for ev in self._http_stalls:
            ev.set()
        self._http_stalls = []
        if self.http is not None:
            self.http.close()
            await self.http.wait_closed()
            self.http = None

    async def restart_changed(self, what):
        # A restarting QBX serves nothing.
        if what == "down":
            self.restarting = True
            await self._stop_http()
            if self.sftp is not None:
                await self.sftp.set_refusing(True)
        elif what == "up":
            self.restarting = False
            if self.cfg.get("http") is not None and self.http is None:
                await self._start_http()
            if self.sftp is not None:
                await self.sftp.set_refusing(False)

    async def rekey(self):
        """The FFDC SFTP server comes back with a new host key."""
        if self.sftp is None:
            raise ValueError("node %d has no FFDC SFTP server" % self.node.index)
        await self.sftp.stop()
        try:
            os.unlink(self.host_key_path)
        except FileNotFoundError:
            pass
        self.sftp = self._make_sftp()
        await self.sftp.start()
        if self.restarting:
            await self.sftp.set_refusing(True)
        self._log(server="sftp", event="rekeyed")

    # --- SFTP ---------------------------------------------------------------------------

    def _lay_out_sftp_files(self, sftp_cfg):
        """The archives in /download/ffdc/, and a file for every listed name that resolves
        inside the server's root ("sub/x.tgz", "../x.tgz"), so that a client which follows
        such a name really fetches something, and the event log shows it."""
        ffdc_dir = os.path.join(self.dir, FFDC_DIR.lstrip("/"))
        os.makedirs(ffdc_dir, exist_ok=True)
        root = os.path.realpath(self.dir)
        names = list(sftp_cfg.get("archives", [DEFAULT_ARCHIVE]))
        for name in sftp_cfg.get("listing") or []:
            target = os.path.normpath(os.path.join(ffdc_dir, name))
            if target.startswith(root + os.sep) and not os.path.isdir(target):
                names.append(os.path.relpath(target, ffdc_dir))
        for name in names:
            target = os.path.normpath(os.path.join(ffdc_dir, name))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if not os.path.exists(target):
                os.link(self.archive_path, target)   # one copy on disk, however many names

    def _make_sftp(self):
        from .sftp_server import SftpUploadServer
        sftp_cfg = self.cfg["sftp"]
        listing = sftp_cfg.get("listing")
        return SftpUploadServer(
            self.address, sftp_cfg["port"], self.dir,
            sftp_cfg.get("user", self.cfg["sftp_user"]),
            sftp_cfg.get("password", self.cfg["sftp_password"]),
            host_key_path=self.host_key_path,
            host_key_type=sftp_cfg.get("host_key_type", "ssh-ed25519"),
            methods=sftp_cfg.get("methods", ["password"]), prompts=sftp_cfg.get("prompts"),
            dirs=(FFDC_DIR.lstrip("/"),), read_stall_after=sftp_cfg.get("stall_after"),
            listings=None if listing is None else {FFDC_DIR: listing},
            on_event=self._from_sftp)

    def _from_sftp(self, record):
        record = dict(record)
        event = record.pop("event", None)
        record.pop("time", None)
        # The user name is half of the login the QBX hands out: it stays out of the log.
        record.pop("user", None)
        self.loop.call_soon_threadsafe(lambda: self._log(server="sftp", event=event, **record))

    # --- HTTP ---------------------------------------------------------------------------

    async def _serve_http(self, reader, writer):
        path = ""
        status = None
        sent = 0
        size = 0
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split()
            method, path = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
            http_cfg = self.cfg["http"]
            status = http_cfg["status"]
            if method != "GET" or path != HTTP_PATH:
                status, page = 404, b"<html><body>not found</body></html>\n"
            elif status != 200:
                page = ("<html><body>error %d</body></html>\n" % status).encode()
            else:
                page = None
            size = self.size if page is None else len(page)
            reason = HTTP_REASONS.get(status, "Error")
            # Logged before the answer goes out, so a client that has it finds the line.
            self._log(server="http", event="request", method=method, path=path,
                      status=status, size=size)
            kind = "application/octet-stream" if page is None else "text/html"
            writer.write(("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                          "Connection: close\r\n\r\n" % (status, reason, kind, size)).encode())
            stall = http_cfg.get("stall_after") if page is None else None
            chunks = [page] if page is not None else self._file_chunks()
            for chunk in chunks:
                if stall is not None and sent + len(chunk) > stall:
                    chunk = chunk[:stall - sent]
                writer.write(chunk)
                await writer.drain()
                sent += len(chunk)
                if stall is not None and sent >= stall:
                    await self._stall_http(reader, path, sent)
                    return
            self._log(server="http", event="fetched", path=path, status=status, bytes=sent,
                      size=size, complete=True)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ConnectionError):
            if size:
                self._log(server="http", event="fetched", path=path, status=status,
                          bytes=sent, size=size, complete=False)
        finally:
            writer.close()

    def _file_chunks(self):
        with open(self.archive_path, "rb") as f:
            while True:
                chunk = f.read(BLOCK)
                if not chunk:
                    return
                yield chunk

    async def _stall_http(self, reader, path, sent):
        """Holds the connection open without sending more, until the client goes away or the
        server stops."""
        self._log(server="http", event="stalled", path=path, total=sent)
        ev = asyncio.Event()
        self._http_stalls.append(ev)
        waits = [asyncio.ensure_future(ev.wait()), asyncio.ensure_future(reader.read())]
        try:
            await asyncio.wait(waits, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for w in waits:
                w.cancel()
        self._log(server="http", event="fetched", path=path, status=200, bytes=sent,
                  size=self.size, complete=False)
