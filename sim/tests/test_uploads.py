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

from qbxsim.ffdc_servers import archive_bytes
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


class FfdcCase(unittest.TestCase):
    """A simulator with FFDC servers on a loopback address of its own."""

    HTTP_PORT = 8080
    SFTP_PORT = 2115
    ADDRESS = free_address(79, (HTTP_PORT, SFTP_PORT, SFTP_PORT + 1))

    def start(self, ffdc, archive_size=3000):
        root = tempfile.mkdtemp(prefix="qbxsim-ffdc-")
        self.addCleanup(shutil.rmtree, root, True)
        sim = SimProcess(root, {"nodes": [{"qbx_ip": self.ADDRESS}],
                                "ffdc": dict(ffdc, archive_size=archive_size)}).start()
        self.addCleanup(sim.stop)
        return sim

    def wait_events(self, sim, event, count=1, limit=10.0):
        deadline = time.monotonic() + limit
        while True:
            found = [e for e in sim.events(kind="ffdc") if e.get("event") == event]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def log_text(self, sim):
        with open(sim.event_log) as f:
            return f.read()


class FfdcHttp(FfdcCase):
    def http_get(self, path, timeout=10):
        import http.client
        conn = http.client.HTTPConnection(self.ADDRESS, self.HTTP_PORT, timeout=timeout)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def test_archive_error_page_and_unknown_path(self):
        sim = self.start({"http": {"port": self.HTTP_PORT}})
        self.assertEqual(self.http_get("/ffdc.tgz"), (200, archive_bytes(3000)))
        self.assertEqual(self.http_get("/other")[0], 404)
        sim.control_ok({"cmd": "set", "key": "ffdc.http.status", "value": 500})
        status, body = self.http_get("/ffdc.tgz")
        self.assertEqual(status, 500)
        self.assertIn(b"error 500", body)
        requests = self.wait_events(sim, "request", 3)
        self.assertEqual([e["status"] for e in requests], [200, 404, 500])
        fetched = self.wait_events(sim, "fetched", 3)
        self.assertEqual([(e["path"], e["status"], e["bytes"], e["complete"]) for e in fetched],
                         [("/ffdc.tgz", 200, 3000, True), ("/other", 404, 36, True),
                          ("/ffdc.tgz", 500, len(body), True)])

    def test_stall_mid_file_holds_the_connection(self):
        sim = self.start({"http": {"port": self.HTTP_PORT, "stall_after": 1000}})
        with socket.create_connection((self.ADDRESS, self.HTTP_PORT), timeout=10) as s:
            s.sendall(b"GET /ffdc.tgz HTTP/1.1\r\nHost: qbx\r\n\r\n")
            got = b""
            s.settimeout(1.0)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            except socket.timeout:
                pass
            head, _, body = got.partition(b"\r\n\r\n")
            self.assertIn(b"Content-Length: 3000", head)
            self.assertEqual(body, archive_bytes(3000)[:1000])   # then nothing, no close
            self.assertEqual(len(self.wait_events(sim, "stalled")), 1)
        fetched = self.wait_events(sim, "fetched")
        self.assertEqual([(e["bytes"], e["complete"]) for e in fetched], [(1000, False)])

    def test_closed_while_the_qbx_restarts(self):
        sim = self.start({"http": {"port": self.HTTP_PORT}})
        sim.control_ok({"cmd": "restart", "down_requests": None})
        with self.assertRaises(ConnectionRefusedError):
            self.http_get("/ffdc.tgz")
        sim.control_ok({"cmd": "revive"})
        self.assertEqual(self.http_get("/ffdc.tgz")[0], 200)

    def test_large_archive_is_streamed_not_held(self):
        size = 160 * 1024 * 1024
        sim = self.start({"http": {"port": self.HTTP_PORT}}, archive_size=size)
        import http.client
        conn = http.client.HTTPConnection(self.ADDRESS, self.HTTP_PORT, timeout=60)
        total = 0
        try:
            conn.request("GET", "/ffdc.tgz")
            r = conn.getresponse()
            head = r.read(4)
            total = len(head)
            while True:
                chunk = r.read(1 << 20)
                if not chunk:
                    break
                total += len(chunk)
        finally:
            conn.close()
        self.assertEqual((head, total), (b"\x1f\x8b\x08\x00", size))
        with open("/proc/%d/status" % sim.proc.pid) as f:
            peak = [int(line.split()[1]) for line in f if line.startswith("VmHWM:")][0]
        self.assertLess(peak * 1024, size // 2, "the simulator held the archive in memory")


class FfdcSftp(FfdcCase):
    def credentials(self, sim):
        with IpmiClient(sim.device(0)) as c:
            cc, rest = c.command(0x3A, 0x79, b"\x01")
        self.assertEqual(cc, 0)
        user = rest[1:1 + rest[0]].decode()
        plen = rest[1 + rest[0]]
        return user, rest[2 + rest[0]:2 + rest[0] + plen].decode()

    def sftp(self, user, password, work, **options):
        """Runs `work(sftp)` in a session; returns its result and the server's host key."""
        async def run():
            async with asyncssh.connect(self.ADDRESS, self.SFTP_PORT, username=user,
                                        password=password, known_hosts=None,
                                        client_keys=None, **options) as conn:
                async with conn.start_sftp_client() as sftp:
                    return (await work(sftp),
                            conn.get_server_host_key().get_fingerprint("sha256"))
        return asyncio.run(asyncio.wait_for(run(), 30))

    @staticmethod
    async def fetch_newest(sftp):
        names = await sftp.listdir("/download/ffdc/")
        async with sftp.open("/download/ffdc/" + sorted(names)[-1], "rb") as f:
            return names, await f.read()

    def test_archive_with_the_ipmi_login_and_rekey(self):
        sim = self.start({"sftp": {"port": self.SFTP_PORT, "archives": ["ffdc_a_20261222.tgz"]},
                          "sftp_user": "ffdcu", "sftp_password": "ffdcpw99"})
        user, password = self.credentials(sim)
        (names, data), key1 = self.sftp(user, password, self.fetch_newest)
        self.assertEqual(sorted(names), [".", "..", "ffdc_a_20261222.tgz"])
        self.assertEqual(data, archive_bytes(3000))
        fetched = self.wait_events(sim, "fetched")
        self.assertEqual([(e["path"], e["bytes"], e["size"], e["complete"]) for e in fetched],
                         [("/download/ffdc/ffdc_a_20261222.tgz", 3000, 3000, True)])
        sim.control_ok({"cmd": "ffdc_rekey"})
        _, key2 = self.sftp(user, password, self.fetch_newest)
        self.assertNotEqual(key1, key2)
        text = self.log_text(sim)
        self.assertNotIn("ffdcpw99", text)
        self.assertNotIn("ffdcu", text)

    def test_keyboard_interactive_only_and_wrong_login(self):
        sim = self.start({"sftp": {"port": self.SFTP_PORT, "methods": ["keyboard-interactive"],
                                   "prompts": ["Token: ", "PASSWORD: "]},
                          "sftp_password": "kbd-pw-5"})
        user, password = self.credentials(sim)
        with self.assertRaises(asyncssh.PermissionDenied):
            self.sftp(user, password, self.fetch_newest, preferred_auth="password")
        class Answering(asyncssh.SSHClient):
            def kbdint_auth_requested(self):
                return ""

            def kbdint_challenge_received(self, name, instructions, lang, prompts):
                return [password if "password" in p.lower() else "" for p, _echo in prompts]
        (names, _), _ = self.sftp(user, None, self.fetch_newest,
                                  preferred_auth="keyboard-interactive",
                                  client_factory=Answering)
        self.assertEqual(len(names), 3)
        answers = [e["answers"] for e in self.wait_events(sim, "kbdint_answers")]
        self.assertEqual(answers, [["empty", "password"]])

        sim = self.start({"sftp": {"port": self.SFTP_PORT + 1, "password": "not-handed-out"}})
        user, password = self.credentials(sim)
        port, self.SFTP_PORT = self.SFTP_PORT, self.SFTP_PORT + 1
        try:
            with self.assertRaises(asyncssh.PermissionDenied):
                self.sftp(user, password, self.fetch_newest)
        finally:
            self.SFTP_PORT = port
        self.assertEqual(len(self.wait_events(sim, "login_failed")), 1)

    def test_listing_as_given_and_names_that_leave_the_folder(self):
        listing = [".", "..", "../escape.tgz", "sub/inner.tgz", "../../../../etc/passwd",
                   "ffdc_ok.tgz"]
        sim = self.start({"sftp": {"port": self.SFTP_PORT, "archives": ["ffdc_ok.tgz"],
                                   "listing": listing}})
        user, password = self.credentials(sim)

        async def work(sftp):
            names = [n.filename async for n in sftp.scandir("/download/ffdc/")]
            async with sftp.open("/download/ffdc/../escape.tgz", "rb") as f:
                return names, await f.read()
        (names, data), _ = self.sftp(user, password, work)
        self.assertEqual(names, listing)
        self.assertEqual(data, archive_bytes(3000))   # followed, it leads out of the folder
        self.assertEqual([e["path"] for e in self.wait_events(sim, "fetched")],
                         ["/download/escape.tgz"])

        sim = self.start({"sftp": {"port": self.SFTP_PORT + 1, "archives": []}})
        user, password = self.credentials(sim)
        port, self.SFTP_PORT = self.SFTP_PORT, self.SFTP_PORT + 1
        try:
            names, _ = self.sftp(user, password, lambda s: s.listdir("/download/ffdc/"))
        finally:
            self.SFTP_PORT = port
        self.assertEqual(sorted(names), [".", ".."])

    def test_stall_mid_file(self):
        sim = self.start({"sftp": {"port": self.SFTP_PORT, "stall_after": 5000}},
                         archive_size=20000)
        user, password = self.credentials(sim)

        async def run():
            conn = await asyncssh.connect(self.ADDRESS, self.SFTP_PORT, username=user,
                                          password=password, known_hosts=None,
                                          client_keys=None)
            try:
                sftp = await conn.start_sftp_client()
                names = await sftp.listdir("/download/ffdc/")
                name = [n for n in names if len(n) > 4][0]
                f = await sftp.open("/download/ffdc/" + name, "rb")
                got = b""
                try:
                    while True:
                        chunk = await asyncio.wait_for(f.read(1024), 1.5)
                        if not chunk:
                            break
                        got += chunk
                except asyncio.TimeoutError:
                    pass
                return got
            finally:
                conn.abort()     # a stalled session is given up, not closed politely
        got = asyncio.run(asyncio.wait_for(run(), 30))
        self.assertEqual(got, archive_bytes(20000)[:5000])
        self.assertEqual([e["total"] for e in self.wait_events(sim, "stalled")], [5000])


if __name__ == "__main__":
    unittest.main()
