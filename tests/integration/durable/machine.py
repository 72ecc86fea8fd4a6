"""One simulated host for the durability tests: a sandbox root with the tree's providers, the
QBX simulator (a QBXv2 in secure mode taking the image by SFTP on port 22), the in-band network
configurator, `cimhost serve`, the `cimhost` tool and wbemcli, all real processes. Every
process started here is stopped by close()."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "sim"))
from qbxsim import testing as sim_testing  # noqa: E402

SERVICE = ('zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName='
           '"ZYL_ComputerSystem",SystemName="Management Controller",'
           'CreationClassName="ZYL_SoftwareInstallationService",'
           'Name="QBXSoftwareInstallationService"')
REFUSED = "An installation process is running"
COMPLETED = '"0x0|Process Completed"'


def job_path(job_id):
    return 'zyl/cimv2:ZYL_ConcreteJob.InstanceID="%s"' % job_id


class Machine:
    def __init__(self, source, build, qbx_ip, server_ip, scale, ffdc=False):
        self.source, self.build = source, build
        self.qbx_ip, self.server_ip = qbx_ip, server_ip
        self.root = tempfile.mkdtemp(prefix="durable-")
        self.env = dict(os.environ, FWUPDATE_ROOT=self.root, FWUPDATE_TIME_SCALE=str(scale))
        self.procs = []
        self.server = None
        self.server_log = os.path.join(self.root, "serve.log")
        for d in ("dev", "tmp", "var/tmp/fw", "var/tmp/filestore", "etc/cim/zyl",
                  "usr/lib/cim"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        for lib in ("libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"):
            os.symlink(os.path.join(build, "lib", lib),
                       os.path.join(self.root, "usr/lib/cim", lib))
        scenario = {"controller": "QBXv2", "secure_mode": "yes", "fpga": "no",
                    "nodes": [{"qbx_ip": qbx_ip, "upload": {"sftp": {"port": 22}}}]}
        if ffdc:
            # Service data by SFTP, generated over a few status polls (50 s apart).
            scenario["ffdc"] = {"statuses": [2, 2, 2, 1]}
            scenario["nodes"][0]["ffdc"] = {"sftp": {"port": 115,
                                                     "archives": ["ffdc_qbx_1.tgz"]}}
        with open(os.path.join(self.root, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        self._spawn(["/usr/bin/python3", os.path.join(source, "sim/qbxsim/run.py"), "--root",
                     self.root, "--scenario", os.path.join(self.root, "scenario.json")],
                    "sim.out")
        self._spawn(["/usr/bin/python3", os.path.join(source, "sim/agents/network_configurator.py"),
                     "--root", self.root, "--node", "/dev/ipmi0,vusb0,127.0.0.1,%s" % qbx_ip],
                    "net.out")
        try:
            self._until(lambda: os.path.exists(os.path.join(self.root, "qbxsim/ready")) and
                        "ready" in self.read("net.out"), "the simulator and the configurator")
        except BaseException:
            self.close()  # no tearDown follows a failed setUp: nothing is left running
            raise

    # --- plumbing -----------------------------------------------------------------------

    def _spawn(self, argv, out_name, **kw):
        out = open(os.path.join(self.root, out_name), "ab")
        p = subprocess.Popen(argv, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, **kw)
        out.close()
        self.procs.append(p)
        return p

    def _until(self, cond, what, limit=30):
        deadline = time.monotonic() + limit
        while not cond():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what + "\n" + self.read("sim.out"))
            time.sleep(0.02)

    def read(self, name):
        try:
            with open(os.path.join(self.root, name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the host's files and the simulator's log ------------------------------------------

    def payload(self, name, size):
        """A payload of `size` image bytes (a size of its own identifies its flash)."""
        path = "/var/tmp/fw/" + name
        subprocess.run([os.path.join(self.source, "tools/demo-payload"), self.root + path,
                        "--type", "qbx2", "--size", str(size)], check=True,
                       stdout=subprocess.DEVNULL)
        return path

    def sim_control(self, command):
        """One command on the simulator's control socket; its answer (refused: an error)."""
        with open(os.path.join(self.root, "qbxsim/ready")) as f:
            path = json.load(f)["control"]
        answer = sim_testing.control(path, command, timeout=30)
        if not answer.get("ok"):
            raise RuntimeError("simulator refused %r: %s" % (command, answer.get("error")))
        return answer

    def events(self, kind=None):
        out = []
        for line in self.read("qbxsim/events.jsonl").splitlines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if kind is None or e.get("kind") == kind:
                out.append(e)
        return out

    def transactions(self, what):
        return [e for e in self.events("transaction") if e.get("what") == what]

    def status_code(self, job_id):
        number = int(job_id.split("-", 1)[1])
        try:
            with open(os.path.join(self.root, "tmp/sfcb/%d.flashstat" % number), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        return int.from_bytes(data, "little", signed=True) if len(data) == 4 else None

    def ffdc_status_code(self, job_id):
        number = int(job_id.split("-", 1)[1])
        try:
            with open(os.path.join(self.root, "tmp/sfcb/%d.getFFDCstat" % number), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        return int.from_bytes(data, "little", signed=True) if len(data) == 4 else None

    def wait_status(self, job_id, codes, limit=60):
        self._until(lambda: self.status_code(job_id) in codes,
                    "job %s to reach %s" % (job_id, [hex(c) for c in codes]), limit)

    # --- the server -----------------------------------------------------------------------

    def start_server(self, *extra):
        self.server = self._spawn([os.path.join(self.build, "bin/cimhost"), "serve", "--root",
                                   self.root, "--provider-dir", os.path.join(self.build, "lib"),
                                   "--listen", self.server_ip + ":5988"] +
                                  (list(extra) or ["--no-auth"]), "serve.log")
        start = len(self.read("serve.log").split("cimhost: ready")) - 1
        self._until(lambda: self.read("serve.log").count("cimhost: ready") > start,
                    "the server")
        return self.server

    def url(self, user=None):
        login = "%s@" % user if user else ""
        return "http://%s%s:5988" % (login, self.server_ip)

    def wbemcli(self, *args, user=None, target=SERVICE):
        r = subprocess.run(["/usr/bin/wbemcli", args[0], self.url(user) + "/" + target] +
                           list(args[1:]), env=self.env, capture_output=True, text=True,
                           timeout=120)
        return r.returncode, r.stdout + r.stderr

    # --- the tool -------------------------------------------------------------------------

    def tool_argv(self, *args):
        return [os.path.join(self.build, "bin/cimhost"), "--root", self.root, "--provider-dir",
                os.path.join(self.build, "lib"), "--poll", "0.02", "--provider-log",
                os.path.join(self.root, "cimhost-provider.log")] + list(args)

    def tool(self, *args):
        p = subprocess.Popen(self.tool_argv(*args), env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p


def job_id_in(text):
    m = re.search(r'InstanceID="([^"]+)"', text)
    return m.group(1) if m else None
