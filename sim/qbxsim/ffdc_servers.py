"""The FFDC side of a node: the archive offered over HTTP (QBXv1) and SFTP (QBXv2).

HTTP serves GET /ffdc.tgz; SFTP offers /download/ffdc/<archive> with the login that the
node hands out over IPMI (0x3A/0x79)."""

import asyncio
import os

ARCHIVE_MAGIC = b"\x1f\x8b\x08\x00"   # a gzip header, so the archive looks like one


def archive_bytes(size):
    body = bytes((i * 7 + 3) & 0xFF for i in range(max(0, size - len(ARCHIVE_MAGIC))))
    return (ARCHIVE_MAGIC + body)[:size]


class NodeFfdc:
    def __init__(self, node, sim_root, events):
        self.node = node
        self.events = events
        self.cfg = node.settings.get("ffdc")
        self.dir = os.path.join(sim_root, "qbxsim", "ffdc-node%d" % node.index)
        self.archive = archive_bytes(self.cfg.get("archive_size", 4096))
        self.http = None
        self.sftp = None

    @property
    def address(self):
        return self.node.settings.qbx_ip

    def _log(self, **fields):
        self.events.write("ffdc", node=self.node.index, **fields)

    async def start(self):
        os.makedirs(self.dir, exist_ok=True)
        http_cfg = self.cfg.get("http")
        if http_cfg is not None:
            self.http = await asyncio.start_server(self._serve_http, self.address,
                                                   http_cfg.get("port", 80),
                                                   reuse_address=True)
            self._log(server="http", event="listening",
                      port=self.http.sockets[0].getsockname()[1])
        sftp_cfg = self.cfg.get("sftp")
        if sftp_cfg is not None:
            from .sftp_server import SftpUploadServer
            ffdc_dir = os.path.join(self.dir, "download", "ffdc")
            os.makedirs(ffdc_dir, exist_ok=True)
            names = sftp_cfg.get("archives", ["ffdc_qbx_20261222120000.tgz"])
            for name in names:
                with open(os.path.join(ffdc_dir, name), "wb") as f:
                    f.write(self.archive)
            self.sftp = SftpUploadServer(
                self.address, sftp_cfg.get("port", 115), self.dir,
                self.cfg["sftp_user"], self.cfg["sftp_password"],
                host_key_path=os.path.join(self.dir, "ssh_host_key"),
                methods=sftp_cfg.get("methods", ["password"]), prompts=sftp_cfg.get("prompts"),
                dirs=("download/ffdc",), on_event=self._from_sftp)
            self.loop = asyncio.get_running_loop()
            await self.sftp.start()

    async def stop(self):
        if self.http is not None:
            self.http.close()
            await self.http.wait_closed()
        if self.sftp is not None:
            await self.sftp.stop()

    def _from_sftp(self, record):
        record = dict(record)
        event = record.pop("event", None)
        record.pop("time", None)
        self.loop.call_soon_threadsafe(lambda: self._log(server="sftp", event=event, **record))

    async def _serve_http(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split()
            method, path = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
            status = self.cfg["http"].get("status", 200)
            if method != "GET" or path != "/ffdc.tgz":
                status, body = 404, b"not found\n"
            elif status != 200:
                body = ("<html><body>error %d</body></html>\n" % status).encode()
            else:
                body = self.archive
            reason = {200: "OK", 404: "Not Found"}.get(status, "Error")
            # Logged before the answer goes out, so a client that has it finds the line.
            self._log(server="http", event="request", method=method, path=path, status=status,
                      size=len(body))
            writer.write(("HTTP/1.1 %d %s\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: %d\r\nConnection: close\r\n\r\n"
                          % (status, reason, len(body))).encode() + body)
            await writer.drain()
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ConnectionError):
            pass
        finally:
            writer.close()
