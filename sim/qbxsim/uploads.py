"""The upload side of one node: its FTP and SFTP servers on the node's QBX address.

The servers themselves live in ftp_server.py and sftp_server.py; this module starts them for
a node, hands out their credentials through "upload_creds", and turns the bytes they receive
into the uploading transaction's progress."""

import asyncio
import os


class NodeUploads:
    def __init__(self, node, sim_root, events):
        self.node = node
        self.settings = node.settings
        self.config = node.settings.upload
        self.events = events
        self.dir = os.path.join(sim_root, "qbxsim", "node%d" % node.index)
        self.host_key_path = os.path.join(self.dir, "ssh_host_key")
        self.ftp = None
        self.sftp = None
        self.loop = None
        self.refusing = {"ftp": False, "sftp": False}
        self.last_image = None          # the file of the last complete upload

    @property
    def address(self):
        return self.settings.qbx_ip

    def server_config(self, kind):
        return self.config.get(kind)

    # --- life cycle ---------------------------------------------------------------------

    async def start(self):
        self.loop = asyncio.get_running_loop()
        os.makedirs(self.dir, exist_ok=True)
        ftp_cfg = self.server_config("ftp")
        if ftp_cfg is not None:
            from .ftp_server import FtpUploadServer
            self.ftp = FtpUploadServer(self.address, ftp_cfg.get("port", 21), self.dir,
                                       ftp_cfg.get("user", "fwuser"),
                                       ftp_cfg.get("password", "fwpass"),
                                       stall_after=ftp_cfg.get("stall_after"),
                                       on_event=lambda r: self._from_server("ftp", r))
            await asyncio.get_running_loop().run_in_executor(None, self.ftp.start)
            if ftp_cfg.get("refuse"):
                await self.set_refusing("ftp", True)
        sftp_cfg = self.server_config("sftp")
        if sftp_cfg is not None:
            self.sftp = self._make_sftp()
            await self.sftp.start()
            if sftp_cfg.get("refuse"):
                await self.set_refusing("sftp", True)

    def _make_sftp(self):
        from .sftp_server import SftpUploadServer
        cfg = self.server_config("sftp")
        return SftpUploadServer(self.address, cfg.get("port", 22), self.dir,
                                cfg.get("user", "fwuser"), cfg.get("password", "fwpass"),
                                host_key_path=self.host_key_path,
                                host_key_type=cfg.get("host_key_type", "ssh-ed25519"),
                                methods=cfg.get("methods", ["password"]),
                                prompts=cfg.get("prompts"),
                                stall_after=cfg.get("stall_after"),
                                silent=cfg.get("silent", False),
                                on_event=lambda r: self._from_server("sftp", r))

    async def stop(self):
        if self.sftp is not None:
            await self.sftp.stop()
        if self.ftp is not None:
            await asyncio.get_running_loop().run_in_executor(None, self.ftp.stop)

    async def set_refusing(self, kind, on):
        server = self.ftp if kind == "ftp" else self.sftp if kind == "sftp" else None
        if server is None:
            raise ValueError("node %d has no %s server" % (self.node.index, kind))
        if self.refusing[kind] == bool(on):
            return
        self.refusing[kind] = bool(on)
        if kind == "ftp":
            await asyncio.get_running_loop().run_in_executor(None, server.set_refusing, on)
        else:
            await server.set_refusing(on)

    async def rekey(self):
        """A new SSH host key: the next connection sees a changed key."""
        if self.sftp is None:
            raise ValueError("node %d has no sftp server" % self.node.index)
        await self.sftp.stop()
        try:
            os.unlink(self.host_key_path)
        except FileNotFoundError:
            pass
        self.sftp = self._make_sftp()
        await self.sftp.start()
        self.events.write("upload", node=self.node.index, server="sftp", event="rekeyed")

    async def restart_changed(self, what):
        # A restarting QBX refuses connections; it may come back with a new host key.
        if what == "down":
            for kind, server in (("ftp", self.ftp), ("sftp", self.sftp)):
                if server is not None and not self.refusing[kind]:
                    if kind == "ftp":
                        await asyncio.get_running_loop().run_in_executor(
                            None, server.set_refusing, True)
                    else:
                        await server.set_refusing(True)
        elif what == "up":
            if self.sftp is not None and self.config.get("rekey_on_restart"):
                await self.rekey()
            for kind, server in (("ftp", self.ftp), ("sftp", self.sftp)):
                if server is not None and not self.refusing[kind]:
                    if kind == "ftp":
                        await asyncio.get_running_loop().run_in_executor(
                            None, server.set_refusing, False)
                    else:
                        await server.set_refusing(False)

    # --- what the flash manager hands out -----------------------------------------------

    def method_for(self, transaction):
        """The server a transaction's client is told to use."""
        controller = self.settings.get("controller")
        secure = "yes" in self.settings.get("secure_mode").lower()
        wants_sftp = controller == "QBXv2" and (secure or transaction.flag == 0x80)
        if wants_sftp and self.sftp is not None:
            return "sftp"
        if self.ftp is not None:
            return "ftp"
        return "sftp" if self.sftp is not None else None

    def creds_for(self, transaction):
        kind = self.method_for(transaction)
        if kind is None:
            return None
        cfg = self.server_config(kind)
        server = self.ftp if kind == "ftp" else self.sftp
        return "%s:%s:%d" % (cfg.get("user", "fwuser"), cfg.get("password", "fwpass"),
                             server.port)

    # --- events from the servers (any thread) -------------------------------------------

    def _from_server(self, kind, record):
        self.loop.call_soon_threadsafe(self._on_server_event, kind, dict(record))

    def _on_server_event(self, kind, record):
        event = record.pop("event", None)
        record.pop("time", None)
        fields = {"server": kind, "event": event}
        fields.update(record)
        if event == "complete" and isinstance(record.get("path"), str):
            self.last_image = os.path.normpath(
                os.path.join(self.dir, record["path"].lstrip("/")))
        if event == "bytes":
            t = self.node.flash.set_received_bytes(record.get("total", 0))
            if t is not None:
                fields["handle"] = t.handle
                fields["progress"] = t.progress
        self.events.write("upload", node=self.node.index, **fields)
