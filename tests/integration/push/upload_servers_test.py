#!/usr/bin/python3
"""The upload servers used from Python, as the QBX simulator uses them: events through the
callback and refusing connections on demand."""

import asyncio
import ftplib
import io
import os
import socket
import sys
import tempfile
import unittest
import warnings

warnings.simplefilter("ignore")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "sim", "qbxsim"))

import asyncssh  # noqa: E402
from ftp_server import FtpUploadServer  # noqa: E402
from sftp_server import SftpUploadServer  # noqa: E402

# Per process, so that runs of several build trees at once do not meet.
ADDRESS = "127.63.%d.%d" % ((os.getpid() >> 7) & 0xFF, (os.getpid() & 0x7F) + 1)
DATA = os.urandom(300000)


def refused(port):
    with socket.socket() as s:
        s.settimeout(5)
        return s.connect_ex((ADDRESS, port)) != 0


class FtpServerApi(unittest.TestCase):
    def test_bytes_events_and_refusing(self):
        with tempfile.TemporaryDirectory() as root:
            seen = []
            srv = FtpUploadServer(ADDRESS, 2121, root, "u", "pw", on_event=seen.append)
            srv.start()
            try:
                def upload(name, user="u", pw="pw"):
                    with ftplib.FTP() as ftp:
                        ftp.connect(ADDRESS, 2121, timeout=10)
                        ftp.login(user, pw)
                        ftp.cwd("upload")
                        ftp.storbinary("STOR " + name, io.BytesIO(DATA))

                upload("a.img")
                totals = [e["total"] for e in seen if e["event"] == "bytes"]
                self.assertEqual(totals, sorted(totals))
                self.assertEqual(totals[-1], len(DATA))
                self.assertIn({"path": "/upload/a.img", "size": len(DATA)},
                              [{k: e[k] for k in ("path", "size")}
                               for e in seen if e["event"] == "complete"])
                self.assertFalse(any("pw" == e.get("arg") for e in seen))

                srv.set_refusing(True)
                self.assertTrue(refused(2121))
                srv.set_refusing(False)
                srv.set_credentials("u2", "pw2")
                with self.assertRaises(ftplib.error_perm):
                    upload("b.img")
                upload("b.img", "u2", "pw2")
                with open(os.path.join(root, "upload", "b.img"), "rb") as f:
                    self.assertEqual(f.read(), DATA)
            finally:
                srv.stop()


class SftpServerApi(unittest.TestCase):
    def test_bytes_events_and_refusing(self):
        asyncio.run(self._run())

    async def _run(self):
        with tempfile.TemporaryDirectory() as root:
            seen = []
            srv = SftpUploadServer(ADDRESS, 2222, root, "u", "pw",
                                   host_key_path=os.path.join(root, "hk"),
                                   on_event=seen.append)
            await srv.start()
            try:
                async def upload(name):
                    async with asyncssh.connect(ADDRESS, 2222, username="u", password="pw",
                                                known_hosts=None) as conn:
                        async with conn.start_sftp_client() as sftp:
                            async with sftp.open("/upload/" + name, "wb") as f:
                                await f.write(DATA)

                await upload("a.img")
                totals = [e["total"] for e in seen if e["event"] == "bytes"]
                self.assertEqual(max(totals), len(DATA))
                self.assertTrue(any(e["event"] == "complete" and e["size"] == len(DATA)
                                    for e in seen))

                await srv.set_refusing(True)
                self.assertTrue(refused(2222))
                await srv.set_refusing(False)
                await upload("b.img")

                # A new host key and a new login take effect for the next connection.
                old_key = srv.host_key.export_public_key()
                await srv.set_host_key(os.path.join(root, "hk2"))
                self.assertNotEqual(srv.host_key.export_public_key(), old_key)
                srv.set_credentials("u2", "pw2")
                with self.assertRaises(asyncssh.PermissionDenied):
                    await upload("c.img")
                async with asyncssh.connect(ADDRESS, 2222, username="u2", password="pw2",
                                            known_hosts=None) as conn:
                    self.assertEqual(conn.get_server_host_key().export_public_key(),
                                     srv.host_key.export_public_key())
                with open(os.path.join(root, "upload", "b.img"), "rb") as f:
                    self.assertEqual(f.read(), DATA)
            finally:
                await srv.stop()


if __name__ == "__main__":
    unittest.main()
