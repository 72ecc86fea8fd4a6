"""The upload side: the node's real FTP and SFTP servers drive the uploading progress."""

import asyncio
import ftplib
import os
import shutil
import socket
import tempfile
import time
import unittest
import warnings

from qbxsim.testing import IpmiClient, SimProcess

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import asyncssh

FTP_PORT = 2121
SFTP_PORT = 2222


def free_address(second, ports):
    """A loopback address 127.<second>.x.1 whose ports no other run holds: several build
    trees run these tests at the same time."""
    first = os.getpid() % 250
    for i in range(250):
        addr = "127.%d.%d.1" % (second, (first + i) % 250 + 1)
        try:
            for port in ports:
                with socket.socket() as s:
                    s.bind((addr, port))
        except OSError:
            continue
        return addr
    raise RuntimeError("no free loopback address under 127.%d" % second)


ADDRESS = free_address(77, (FTP_PORT, SFTP_PORT))
PAYLOAD = bytes(range(256)) * 40          # 10240 bytes


def dword(v):
    return ("dword", [v])


def string(s):
    return ("string", s.encode())


class Uploads(unittest.TestCase):
    scenario = {
        "controller": "QBXv2",
        "nodes": [{"qbx_ip": ADDRESS,
                   "upload": {"ftp": {"port": FTP_PORT, "user": "fu", "password": "fsecret1"},
                              "sftp": {"port": SFTP_PORT, "user": "su",
                                       "password": "ssecret2"}}}],
        "flash": {"queries": {"upload_init": 1, "upload_completed": 0, "updating": 0}},
    }

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qbxsim-up-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.sim = SimProcess(self.root, self.scenario).start()
        self.addCleanup(self.sim.stop)
        self.client = IpmiClient(self.sim.device(0))
        self.addCleanup(self.client.close)

    def open_transaction(self, flag):
        c = self.client
        h = c.flash(1, [string("VAVADU")])[3][0][1][0]
        c.flash(3, [dword(h), string("qbx2")] + ([dword(0x80)] if flag else []))
        creds = c.flash(10, [dword(h), string("upload_creds"), ("bytes", b"\x00")])[3][0][1]
        name = c.flash(10, [dword(h), string("update_filename"), ("bytes", b"\x00")])[3][0][1]
        self.assertTrue(c.flash(23, [dword(h), dword(len(PAYLOAD))])[2] is not None)
        self.assertEqual(c.status(h)["state"], "upload_initialization")
        self.assertEqual(c.status(h)["state"], "uploading")
        return h, creds.decode().split(":"), name.decode()

    def wait_progress(self, h, want, limit=10.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            s = self.client.status(h)
            if s["progress"] >= want:
                return s
            time.sleep(0.05)
        self.fail("progress stayed below %d" % want)

    def finish(self, h):
        c = self.client
        self.assertEqual(c.status(h)["progress"], 100)
        self.assertTrue(c.flash(24, [dword(h)])[1])
        self.assertEqual(c.status(h)["state"], "update_completed")

    def stored(self):
        with open(os.path.join(self.root, "qbxsim", "node0", "upload", "firmware.img"),
                  "rb") as f:
            return f.read()

    def test_ftp_upload_drives_progress(self):
        h, (user, password, port), name = self.open_transaction(flag=False)
        self.assertEqual((user, password, port), ("fu", "fsecret1", str(FTP_PORT)))
        self.assertEqual(self.client.status(h)["progress"], 0)
        with ftplib.FTP() as ftp:
            ftp.connect(ADDRESS, int(port), timeout=10)
            ftp.login(user, password)
            ftp.cwd("upload")
            ftp.storbinary("STOR " + name.rsplit("/", 1)[-1], _Reader(PAYLOAD), blocksize=4096)
        self.wait_progress(h, 100)
        self.finish(h)
        self.assertEqual(self.stored(), PAYLOAD)
        # The server reports the finished file on its own thread, maybe after the client left.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            uploads = self.sim.events(kind="upload")
            if "complete" in [e["event"] for e in uploads]:
                break
            time.sleep(0.05)
        self.assertIn("complete", [e["event"] for e in uploads])
        progress = [e["progress"] for e in uploads if e["event"] == "bytes"]
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100)
        with open(self.sim.event_log) as f:
            log = f.read()
        self.assertNotIn("fsecret1", log)
        self.assertNotIn("ssecret2", log)

    def test_sftp_upload_with_the_flag_and_rekey(self):
        h, (user, password, port), name = self.open_transaction(flag=True)
        self.assertEqual((user, password, port), ("su", "ssecret2", str(SFTP_PORT)))

        async def put():
            async with asyncssh.connect(ADDRESS, int(port), username=user, password=password,
                                        known_hosts=None, client_keys=None) as conn:
                key = conn.get_server_host_key().get_fingerprint()
                async with conn.start_sftp_client() as sftp:
                    async with sftp.open("/upload/" + name.rsplit("/", 1)[-1], "wb") as f:
                        await f.write(PAYLOAD)
                return key

        first_key = asyncio.run(asyncio.wait_for(put(), 30))
        self.wait_progress(h, 100)
        self.finish(h)
        self.assertEqual(self.stored(), PAYLOAD)

        async def fingerprint():
            async with asyncssh.connect(ADDRESS, SFTP_PORT, username="su", password="ssecret2",
                                        known_hosts=None, client_keys=None) as conn:
                return conn.get_server_host_key().get_fingerprint()

        self.assertEqual(asyncio.run(asyncio.wait_for(fingerprint(), 30)), first_key)
        self.sim.control_ok({"cmd": "sftp_rekey"})
        self.assertNotEqual(asyncio.run(asyncio.wait_for(fingerprint(), 30)), first_key)

    def test_restart_and_refuse_close_the_servers(self):
        ftp = ftplib.FTP()
        ftp.connect(ADDRESS, FTP_PORT, timeout=10)
        ftp.close()
        self.sim.control_ok({"cmd": "restart", "down_requests": None})
        with self.assertRaises(ConnectionRefusedError):
            ftplib.FTP().connect(ADDRESS, FTP_PORT, timeout=10)
        self.sim.control_ok({"cmd": "revive"})
        ftp = ftplib.FTP()
        ftp.connect(ADDRESS, FTP_PORT, timeout=10)
        ftp.close()
        self.sim.control_ok({"cmd": "upload_refuse", "server": "ftp", "on": True})
        with self.assertRaises(ConnectionRefusedError):
            ftplib.FTP().connect(ADDRESS, FTP_PORT, timeout=10)
        # A refused server stays refused across a restart.
        self.sim.control_ok({"cmd": "restart", "down_requests": 0})
        with self.assertRaises(ConnectionRefusedError):
            ftplib.FTP().connect(ADDRESS, FTP_PORT, timeout=10)


class ExplicitCredentials(unittest.TestCase):
    def test_scenario_creds_are_handed_out_as_given(self):
        root = tempfile.mkdtemp(prefix="qbxsim-up-")
        self.addCleanup(shutil.rmtree, root, True)
        address = free_address(78, (FTP_PORT,))
        scenario = {"nodes": [{"qbx_ip": address,
                               "upload": {"ftp": {"port": FTP_PORT}}}],
                    "flash": {"info": {"upload_creds": "fwuser:wrong:%d" % FTP_PORT}}}
        with SimProcess(root, scenario) as sim, IpmiClient(sim.device(0)) as c:
            h = c.flash(1, [string("VAVADU")])[3][0][1][0]
            c.flash(3, [dword(h), string("qbx2")])
            creds = c.flash(10, [dword(h), string("upload_creds"), ("bytes", b"\x00")])[3]
            self.assertEqual(creds, [("string", b"fwuser:wrong:2121")])
            with self.assertRaises(ftplib.error_perm):
                with ftplib.FTP() as ftp:
                    ftp.connect(address, FTP_PORT, timeout=10)
                    ftp.login("fwuser", "wrong")


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk


class Ffdc(unittest.TestCase):
    """The FFDC archive over HTTP and over SFTP with the login handed out over IPMI."""

    ADDRESS = free_address(79, (8080, 2115))

    def start(self, ffdc):
        root = tempfile.mkdtemp(prefix="qbxsim-ffdc-")
        self.addCleanup(shutil.rmtree, root, True)
        sim = SimProcess(root, {"nodes": [{"qbx_ip": self.ADDRESS}],
                                "ffdc": dict(ffdc, archive_size=3000)}).start()
        self.addCleanup(sim.stop)
        return sim

    def http_get(self, port, path):
        import http.client
        conn = http.client.HTTPConnection(self.ADDRESS, port, timeout=10)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def test_http_archive_and_error_page(self):
        sim = self.start({"http": {"port": 8080}})
        status, body = self.http_get(8080, "/ffdc.tgz")
        self.assertEqual((status, len(body), body[:2]), (200, 3000, b"\x1f\x8b"))
        self.assertEqual(self.http_get(8080, "/other")[0], 404)
        sim.control_ok({"cmd": "set", "key": "ffdc.http.status", "value": 500})
        status, body = self.http_get(8080, "/ffdc.tgz")
        self.assertEqual(status, 500)
        self.assertIn(b"error 500", body)
        # The server logs a request after it has answered it: wait a bounded time for the last.
        deadline = time.monotonic() + 5
        while True:
            requests = [e for e in sim.events(kind="ffdc") if e.get("event") == "request"]
            if len(requests) >= 3 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual([e["status"] for e in requests], [200, 404, 500])

    def test_sftp_archive_with_the_ipmi_login(self):
        sim = self.start({"sftp": {"port": 2115, "archives": ["ffdc_a_20261222.tgz"]},
                          "sftp_user": "ffdcu", "sftp_password": "ffdcpw99"})
        with IpmiClient(sim.device(0)) as c:
            cc, rest = c.command(0x3A, 0x79, b"\x01")
        self.assertEqual(cc, 0)
        user = rest[1:1 + rest[0]].decode()
        plen = rest[1 + rest[0]]
        password = rest[2 + rest[0]:2 + rest[0] + plen].decode()

        async def fetch():
            async with asyncssh.connect(self.ADDRESS, 2115, username=user, password=password,
                                        known_hosts=None, client_keys=None) as conn:
                async with conn.start_sftp_client() as sftp:
                    names = sorted(await sftp.listdir("/download/ffdc/"))
                    async with sftp.open("/download/ffdc/" + names[-1], "rb") as f:
                        return names, await f.read()

        names, data = asyncio.run(asyncio.wait_for(fetch(), 30))
        self.assertEqual(names, [".", "..", "ffdc_a_20261222.tgz"])
        self.assertEqual(len(data), 3000)
        with open(sim.event_log) as f:
            self.assertNotIn("ffdcpw99", f.read())


if __name__ == "__main__":
    unittest.main()
