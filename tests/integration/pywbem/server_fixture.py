"""A sandbox with the QBX simulator, the in-band network configurator and `cimhost serve` on
HTTP and HTTPS, for the pywbem tests; and a second, bare server whose updates fail because
the host has no in-band network. Every process started is stopped by stop()."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

SOURCE = os.environ["FW_SOURCE_DIR"]
BUILD = os.environ["FW_BUILD_DIR"]
CIMHOST = os.path.join(BUILD, "bin", "cimhost")
USER, PASSWORD = "admin", "pw"
SERVICE_CLASS = "ZYL_SoftwareInstallationService"


def _wait(what, ready, procs, limit=30.0):
    """Waits until ready() is true, at most `limit` seconds, failing at once when a helper
    has ended."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if ready():
            return
        for p, log in procs:
            if p.poll() is not None:
                raise RuntimeError("%s ended early (%d):\n%s" % (what, p.returncode,
                                                                 open(log).read()))
        time.sleep(0.05)
    raise RuntimeError("%s not ready within %.0f s" % (what, limit))


class Sandbox:
    def __init__(self, ip_prefix):
        self.ip = ip_prefix
        self.procs = []
        self.servers = []
        self.dir = tempfile.mkdtemp(prefix="fw-pywbem-")
        self.env = dict(os.environ, FWUPDATE_TIME_SCALE="0.01")
        for k in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
            self.env.pop(k, None)

    def _start(self, name, argv, env):
        log = os.path.join(self.dir, name + ".log")
        p = subprocess.Popen(argv, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env,
                             start_new_session=True)
        self.procs.append((p, log))
        return p, log

    def _root(self, name):
        root = os.path.join(self.dir, name)
        for d in ("dev", "tmp", "var/tmp/fw", "etc/cim/zyl", "etc/vmware", "usr/lib/cim"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        open(os.path.join(root, "etc/vmware/esx.conf"), "w").close()
        for lib in ("libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"):
            os.symlink(os.path.join(BUILD, "lib", lib), os.path.join(root, "usr/lib/cim", lib))
        subprocess.run([os.path.join(SOURCE, "tools/demo-payload"),
                        os.path.join(root, "var/tmp/fw/qbx2.bin"), "--type", "qbx2"],
                       check=True, stdout=subprocess.DEVNULL)
        return root

    def _serve(self, name, root, port, https_port=None):
        env = dict(self.env, FWUPDATE_ROOT=root)
        argv = [CIMHOST, "serve", "--root", root, "--provider-dir", os.path.join(BUILD, "lib"),
                "--passwd", self.passwd, "--listen", "%s:%d" % (self.ip + ".1", port)]
        if https_port:
            argv += ["--https", "%s:%d" % (self.ip + ".1", https_port), "--cert", self.cert,
                     "--key", self.key]
        p, log = self._start(name, argv, env)
        self.servers.append((name, p, log))
        _wait(name, lambda: "cimhost: ready" in open(log).read(), [(p, log)])

    def start(self):
        self.passwd = os.path.join(self.dir, "passwd")
        subprocess.run([CIMHOST, "passwd", self.passwd, USER], input=PASSWORD + "\n",
                       text=True, check=True, stdout=subprocess.DEVNULL)
        self.cert = os.path.join(self.dir, "cert.pem")
        self.key = os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=localhost", "-days", "2", "-keyout", self.key, "-out", self.cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.key, 0o600)

        # The simulated host: a QBXv2 in secure mode taking the image by SFTP.
        self.root = self._root("host")
        qbx_ip = self.ip + ".2"
        sftp_port = 22 if os.geteuid() == 0 else 2222
        scenario = os.path.join(self.dir, "scenario.json")
        with open(scenario, "w") as f:
            f.write('{"controller": "QBXv2", "secure_mode": "yes", "fpga": "no", "nodes": '
                    '[{"qbx_ip": "%s", "upload": {"sftp": {"port": %d}, "ftp": {"port": %d}}}]}'
                    % (qbx_ip, sftp_port, 21 if os.geteuid() == 0 else 2121))
        env = dict(self.env, FWUPDATE_ROOT=self.root)
        sim = self._start("sim", ["/usr/bin/python3", os.path.join(SOURCE, "sim/qbxsim/run.py"),
                                  "--root", self.root, "--scenario", scenario], env)
        net = self._start("net", ["/usr/bin/python3",
                                  os.path.join(SOURCE, "sim/agents/network_configurator.py"),
                                  "--root", self.root, "--node",
                                  "/dev/ipmi0,vusb0,127.0.0.1,%s" % qbx_ip], env)
        _wait("the simulator", lambda: os.path.exists(os.path.join(self.root, "qbxsim/ready"))
              and "ready" in open(net[1]).read(), [sim, net])
        self._serve("serve", self.root, 5988, 5989)
        # A host without in-band network: its updates fail.
        self.bare_root = self._root("bare")
        self._serve("serve-bare", self.bare_root, 15988)
        return self

    def url(self, https=False, bare=False):
        if bare:
            return "http://%s.1:15988" % self.ip
        return ("https://%s.1:5989" if https else "http://%s.1:5988") % self.ip

    def stop(self):
        """Stops everything; the servers that did not end cleanly (exit 0 on SIGTERM, which a
        sanitizer's report also changes), with their logs."""
        for p, _ in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p, _ in reversed(self.procs):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        unclean = ["%s exited %d:\n%s" % (name, p.returncode, open(log).read()[-3000:])
                   for name, p, log in self.servers if p.returncode != 0]
        shutil.rmtree(self.dir, ignore_errors=True)
        return unclean
