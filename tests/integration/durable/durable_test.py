#!/usr/bin/python3
"""An update outlives the processes around it, shown with the real library in `cimhost serve`
and in the `cimhost` tool, wbemcli, and the QBX simulator:

  Admission  two processes (the server and a tool, or two tools) asked at the same moment, 50
             times: exactly one runs, the other is refused, no job number twice, and every
             success is a flash of that very image in the simulator's log.
  ServerStop SIGTERM during the upload, the flash and the restart: the job completes before
             the server exits 0, the log names the job, a request meanwhile is refused, a
             second SIGTERM is answered; SIGHUP adds a login.
  ToolSignals SIGINT, SIGTERM, SIGHUP to the tool following a job in each stage, and SIGINT
             during a synchronous call: the update completes and the tool says so.
  Crash      SIGKILL of the server mid-flash, then a new server: the job is reported
             interrupted, the QBX's transaction and the payload lock are ended, the next update
             of the same payload completes.
"""

import argparse
import fcntl
import http.client
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import COMPLETED, REFUSED, SERVICE, Machine, job_id_in, job_path  # noqa: E402

ARGS = None


def install_arg(path, synchronous=False):
    arg = 'InstallFromURI.URI="file://%s"' % path
    return arg + (",InstallOptions=32768" if synchronous else "")


class Base(unittest.TestCase):
    scale = 0.01
    ffdc = False

    def setUp(self):
        self.m = Machine(ARGS.source, ARGS.build, ARGS.qbx_ip, ARGS.server_ip, self.scale,
                         self.ffdc)

    def tearDown(self):
        log = self.m.read("serve.log")
        self.m.close()
        # A sanitizer build's report in the server's log fails the test.
        self.assertNotIn("Sanitizer", log, log)

    def slot_free(self):
        path = os.path.join(self.m.root, "tmp/sfcb/job_slot.lock")
        if not os.path.exists(path):
            return True
        with open(path, "rb") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(f, fcntl.LOCK_UN)
            return True

    def wait_slot_free(self):
        self.m._until(self.slot_free, "the job slot to be free")

    def server_job(self, payload):
        rc, out = self.m.wbemcli("cm", install_arg(payload).replace('"', ""))
        self.assertEqual(rc, 0, out)
        self.assertIn("InstallFromURI: 4096", out)
        return job_id_in(out)


class Admission(Base):
    # The 5-second answer limit of the QBX exchange is 20 ms here: a simulator held up longer
    # than that on a loaded machine fails a step, and a step outside the retried attempts
    # (the controller type, the secure mode) fails the job.
    scale = 0.004
    # A flash of this many status answers lasts until the test lets it go: the winner's job is
    # held until the other process's ask has been answered, however slowly that process starts
    # (within the update's own patience for a flash: 40 min, 9.6 s here).
    HELD = 1000000
    UPDATING = 3  # the simulator's default

    def start_server_client(self, payload):
        return subprocess.Popen(["/usr/bin/wbemcli", "cm", self.m.url() + "/" + SERVICE,
                                 install_arg(payload).replace('"', "")], env=self.m.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def asks_meeting(self, starts):
        """Starts both processes with the next flash held, lets it go once one of them is
        refused (or both have ended), and returns their (exit code, output)."""
        self.m.sim_control({"cmd": "set", "key": "flash.queries.updating", "value": self.HELD})
        procs = [start() for start in starts]
        outs = [None, None]
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                for k, p in enumerate(procs):
                    if outs[k] is None and p.poll() is not None:
                        out, err = p.communicate()
                        outs[k] = (p.returncode, out + (err or ""))
                if None not in outs or any(o and REFUSED in o[1] for o in outs):
                    break
                time.sleep(0.01)
        finally:
            self.m.sim_control({"cmd": "set", "key": "flash.queries.updating",
                                "value": self.UPDATING})
            self.m.sim_control({"cmd": "hurry"})
        for k, p in enumerate(procs):
            if outs[k] is None:
                out, err = p.communicate(timeout=120)
                outs[k] = (p.returncode, out + (err or ""))
        return outs

    def test_one_update_at_a_time_on_the_host(self):
        self.m.start_server()
        ids = []
        flashed = uploads = 0  # activations and completed uploads seen so far
        for i in range(50):
            kinds = ("server", "tool") if i % 2 == 0 else ("tool", "tool")
            sizes = (40000 + 4 * i, 40002 + 4 * i)
            payloads = [self.m.payload("r%d-%d.bin" % (i, k), sizes[k]) for k in (0, 1)]
            lengths = [os.path.getsize(self.m.root + p) for p in payloads]
            starts = [(lambda p=p: self.start_server_client(p)) if kind == "server"
                      else (lambda p=p: self.m.tool("--follow", "cm", SERVICE, install_arg(p)))
                      for kind, p in zip(kinds, payloads)]
            outs = self.asks_meeting(starts)
            trace = "round %d (%s)\n%s\n---\n%s" % (i, "+".join(kinds), outs[0][1], outs[1][1])
            refused = [k for k in (0, 1) if REFUSED in outs[k][1]]
            self.assertEqual(len(refused), 1, trace)
            winner = 1 - refused[0]
            self.assertNotEqual(outs[refused[0]][0], 0, trace)
            self.assertNotIn("4096", outs[refused[0]][1], trace)
            job = job_id_in(outs[winner][1])
            self.assertIsNotNone(job, trace)
            ids.append(job)
            if kinds[winner] == "server":
                self.m.wait_status(job, [0])
            else:
                self.assertEqual(outs[winner][0], 0, trace)
                self.assertIn("JobState=7,JobStatus=" + COMPLETED, outs[winner][1], trace)
            self.wait_slot_free()
            # The success is an activation of the winner's own image, and nothing else is
            # activated. An attempt that failed after its upload (a QBX answer that came too
            # late) is tried again and uploads once more, and one whose activation was carried
            # out but answered too late activates once more: every upload and every activation
            # of the round is the winner's image.
            activated = self.m.transactions("activated")
            this_round_activated = activated[flashed:]
            flashed = len(activated)
            sizes_of = {e.get("handle"): e.get("size")
                        for e in self.m.transactions("upload_begin")}
            self.assertEqual({sizes_of.get(e.get("handle")) for e in this_round_activated},
                             {lengths[winner]}, trace)
            complete = [e for e in self.m.events("upload") if e.get("event") == "complete"]
            this_round = complete[uploads:]
            uploads = len(complete)
            self.assertEqual({e.get("size") for e in this_round}, {lengths[winner]}, trace)
            self.assertTrue(os.path.exists(self.m.root + payloads[refused[0]]), trace)
        numbers = [int(j.split("-", 1)[1]) for j in ids]
        self.assertEqual(len(set(numbers)), len(numbers), ids)


class ServerStop(Base):
    def test_sigterm_waits_for_the_job_in_each_stage(self):
        for stage in (0xF2, 0xF3, 0xF4):
            with self.subTest(stage=hex(stage)):
                server = self.m.start_server()
                payload = self.m.payload("stop-%x.bin" % stage, 50000 + stage)
                job = self.server_job(payload)
                self.m.wait_status(job, [stage])
                server.send_signal(signal.SIGTERM)
                self.m._until(lambda: "new requests are refused" in self.m.read("serve.log"),
                              "the stop to begin")
                # Refused cleanly meanwhile: an HTTP answer, not a dropped connection.
                rc, out = self.m.wbemcli("ein", target="zyl/cimv2:ZYL_ConcreteJob")
                self.assertNotEqual(rc, 0, out)
                conn = http.client.HTTPConnection(self.m.server_ip, 5988, timeout=30)
                conn.request("POST", "/cimom", body="<CIM/>",
                             headers={"CIMOperation": "MethodCall"})
                answer = conn.getresponse()
                self.assertEqual(answer.status, 503)
                self.assertIn(b"the server is stopping", answer.read())
                conn.close()
                server.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(timeout=120), 0, self.m.read("serve.log"))
                log = self.m.read("serve.log")
                self.assertEqual(self.m.status_code(job), 0, log)
                self.assertIn("waiting for job %s (0x" % job, log)
                self.assertIn("SIGTERM again: still waiting for", log)
                self.assertLess(log.rfind("waiting for job " + job), log.rfind("stopped"))
                self.assertEqual(len(self.m.transactions("activated")),
                                 [0xF2, 0xF3, 0xF4].index(stage) + 1)

    ffdc = True

    def test_sigterm_waits_for_a_service_data_job(self):
        server = self.m.start_server()
        rc, out = self.m.wbemcli("cm", "GetFFDC")
        self.assertEqual(rc, 0, out)
        self.assertIn("GetFFDC: 4096", out)
        job = job_id_in(out)
        self.assertTrue(job.startswith("ZYL:GetFFDC-"), out)
        # Running: the collection waits 50 s (scaled) after each of its status polls.
        self.assertEqual(self.m.ffdc_status_code(job), 1)
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=120), 0, self.m.read("serve.log"))
        log = self.m.read("serve.log")
        self.assertIn("waiting for job %s (" % job, log)
        self.assertLess(log.rfind("waiting for job " + job), log.rfind("stopped"))
        self.assertEqual(self.m.ffdc_status_code(job), 0, log)
        self.assertTrue(os.path.exists(self.m.root + "/var/tmp/ZYLQBXFFDC/ffdc_qbx_1.tgz"), log)

    def test_the_stop_limit_ends_the_wait_without_tearing_the_providers_down(self):
        server = self.m.start_server("--no-auth", "--stop-timeout", "1")
        job = self.server_job(self.m.payload("limit.bin", 50500))
        self.m.wait_status(job, [0xF2, 0xF3])
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=60), 1, self.m.read("serve.log"))
        log = self.m.read("serve.log")
        self.assertIn("stop-timeout of 1 s reached with 1 job(s) running", log)
        self.assertNotIn("stopped", log.split("stop-timeout of 1 s reached")[1])

    def test_sighup_adds_a_login(self):
        passwd = os.path.join(self.m.root, "passwd")
        tool = os.path.join(ARGS.build, "bin/cimhost")
        subprocess.run([tool, "passwd", passwd, "first"], input="pw1\n", text=True, check=True)
        server = self.m.start_server("--passwd", passwd)
        target = "zyl/cimv2:ZYL_ConcreteJob"
        rc, out = self.m.wbemcli("ein", user="second:pw2", target=target)
        self.assertNotEqual(rc, 0, out)
        subprocess.run([tool, "passwd", passwd, "second"], input="pw2\n", text=True, check=True)
        server.send_signal(signal.SIGHUP)
        self.m._until(lambda: "SIGHUP: logins" in self.m.read("serve.log"), "the reload")
        for user in ("second:pw2", "first:pw1"):
            rc, out = self.m.wbemcli("ein", user=user, target=target)
            self.assertEqual(rc, 0, out)
        # A broken file read at a reload keeps the logins in use, and says so.
        with open(passwd, "a") as f:
            f.write("no colon here\n")
        server.send_signal(signal.SIGHUP)
        self.m._until(lambda: "logins not read again" in self.m.read("serve.log"), "the refusal")
        rc, out = self.m.wbemcli("ein", user="second:pw2", target=target)
        self.assertEqual(rc, 0, out)
        self.assertIsNone(server.poll(), "SIGHUP stopped the server")


class ToolSignals(Base):
    def test_a_signal_stops_the_following_not_the_update(self):
        cases = ((0xF2, signal.SIGINT), (0xF3, signal.SIGTERM), (0xF4, signal.SIGHUP))
        for n, (stage, sig) in enumerate(cases):
            with self.subTest(stage=hex(stage), signal=sig.name):
                payload = self.m.payload("tool-%x.bin" % stage, 50000 + stage)
                p = self.m.tool("--follow", "cm", SERVICE, install_arg(payload))
                number = self._job_number_when_running()
                job = "ZYL:FirmwareUpdate-%d" % number
                self.m.wait_status(job, [stage])
                p.send_signal(sig)
                time.sleep(0.2)
                p.send_signal(sig)
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 0, out + err)
                self.assertNotIn("Sanitizer", err)
                self.assertIn(sig.name + ": the follow stops, not the work", err)
                self.assertIn(sig.name + " again: still waiting for", err)
                self.assertIn("went on after the signal and has ended: JobState=7,JobStatus=" +
                              COMPLETED, err)
                self.assertEqual(self.m.status_code(job), 0)
                self.assertEqual(len(self.m.transactions("activated")), n + 1)

    def test_a_job_started_without_following_keeps_the_tool_alive(self):
        p = self.m.tool("cm", SERVICE, install_arg(self.m.payload("nofollow.bin", 53500)))
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, out + err)
        job = job_id_in(out)
        self.assertIn("InstallFromURI: 4096", out)
        self.assertIn("job %s (0xf" % job, err)
        self.assertIn("runs in this process: the tool waits until it has ended", err)
        self.assertEqual(self.m.status_code(job), 0)
        self.assertEqual(len(self.m.transactions("activated")), 1)

    def test_a_reader_that_went_away_does_not_cut_the_update(self):
        # As a pipeline's reader ends with the same Ctrl-C: the tool's next line finds no one.
        payload = self.m.payload("pipe.bin", 53000)
        p = subprocess.Popen(self.m.tool_argv("--follow", "cm", SERVICE, install_arg(payload)),
                             env=self.m.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        self.m.procs.append(p)
        job = "ZYL:FirmwareUpdate-%d" % self._job_number_when_running()
        self.m.wait_status(job, [0xF2, 0xF3])
        p.stdout.close()
        p.wait(timeout=120)
        self.assertEqual(self.m.status_code(job), 0)
        self.assertEqual(len(self.m.transactions("activated")), 1)

    def test_a_signal_does_not_cut_a_synchronous_call(self):
        payload = self.m.payload("sync.bin", 52000)
        p = self.m.tool("cm", SERVICE, install_arg(payload, synchronous=True))
        self.m._until(lambda: self.m.transactions("upload_begin"), "the upload")
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, out + err)
        self.assertIn("InstallFromURI: 0", out)
        self.assertIn("SIGINT: the follow stops, not the work: the synchronous call "
                      "InstallFromURI goes on", err)
        self.assertIn("the synchronous call InstallFromURI went on after the signal", err)
        self.assertEqual(len(self.m.transactions("activated")), 1)

    def _job_number_when_running(self):
        sfcb = os.path.join(self.m.root, "tmp/sfcb")
        seen = set(os.listdir(sfcb)) if os.path.isdir(sfcb) else set()
        found = []

        def new_status():
            if not os.path.isdir(sfcb):
                return False
            for name in os.listdir(sfcb):
                if name.endswith(".flashstat") and name not in seen:
                    found.append(int(name.split(".")[0]))
                    return True
            return False
        self.m._until(new_status, "the job's status file")
        return found[0]


class Crash(Base):
    def test_sigkill_mid_flash_then_a_new_server(self):
        open(os.path.join(self.m.root, "tmp/ZYLQBXLOG"), "w").close()
        server = self.m.start_server()
        payload = self.m.payload("crash.bin", 51000)
        job = self.server_job(payload)
        self.m.wait_status(job, [0xF3])
        server.send_signal(signal.SIGKILL)
        server.wait(timeout=30)
        opened = self.m.transactions("opened")
        self.assertEqual(len(opened), 1)
        handle = opened[0]["handle"]
        self.assertFalse(any(e["handle"] == handle for e in self.m.transactions("destroyed")))
        self.assertTrue(os.path.exists(self.m.root + payload + "xfer_fw.!lock"))

        self.m.start_server()
        log = self.m.read("tmp/ZYLQBXLog.log")
        number = int(job.split("-", 1)[1])
        self.assertIn("update job %d was interrupted at \"0xf3|updating firmware\"" % number, log)
        rc, out = self.m.wbemcli("gi", "JobState,JobStatus", target=job_path(job))
        self.assertEqual(rc, 0, out)
        self.assertIn('JobState=10,JobStatus="0x43|Interrupted: the process running the update '
                      'ended"', out)

        # The slot is free, the same payload is not refused by the dead run's lock, and the
        # QBX's old transaction is ended before the new one.
        again = self.server_job(payload)
        self.assertGreater(int(again.split("-", 1)[1]), number)
        self.m.wait_status(again, [0])
        events = self.m.events("transaction")
        ended = [i for i, e in enumerate(events)
                 if e.get("handle") == handle and e.get("what") == "destroyed"]
        created = [i for i, e in enumerate(events) if e.get("what") == "created"]
        self.assertTrue(ended, events)
        self.assertLess(ended[0], created[-1])
        self.assertEqual(len(self.m.transactions("activated")), 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--qbx-ip", required=True)
    parser.add_argument("--server-ip", required=True)
    parser.add_argument("tests", nargs="*")
    ARGS = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIPPED: the simulator's SFTP server needs port 22 (root)")
        return 77
    argv = [sys.argv[0]] + ARGS.tests
    prog = unittest.main(argv=argv, exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
