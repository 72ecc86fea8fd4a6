#!/usr/bin/python3
"""A fleet of simulated hosts for the collection's playbooks.

Each host is a network namespace of its own, linked by a veth pair to a bridge in a control
namespace, with an address of a private test range that exists only inside these namespaces.
A host runs, in its own sandbox root (FWUPDATE_ROOT): the QBX simulator (the QBX on the
host's loopback), the network configurator, `cimhost serve` (HTTPS with a login, on the
host's address) and an OpenSSH sshd for Ansible's connection. The control namespace runs
ansible-playbook. Everything made here is removed by close().
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ANSIBLE_DIR = os.path.dirname(HERE)
SOURCE = os.path.dirname(ANSIBLE_DIR)
# The collection's playbook by its name, as an operator runs it.
PLAYBOOK = "zyl.fwupdate.rolling_update"

SUBNET = "10.225.0"  # only inside the namespaces made here
CONTROL_IP = SUBNET + ".1"
QBX_IP = "127.64.0.2"  # each host's own loopback
CIM_USER = "admin"
CIM_PASSWORD = "fleet-login-pw"
READY_LIMIT = 120.0


def host_ip(i):
    return "%s.%d" % (SUBNET, 10 + i)


def pywbem_site():
    if os.environ.get("FW_PYWBEM_DIR"):
        site = os.path.join(os.environ["FW_PYWBEM_DIR"], "site")
        if os.path.isdir(os.path.join(site, "pywbem")):
            return os.path.abspath(site)
    candidates = []
    if os.environ.get("FWUPDATE_SHARED"):
        candidates.append(os.environ["FWUPDATE_SHARED"])
    candidates += [os.path.join(SOURCE, "..", "shared"), os.path.join(SOURCE, "..", "..", "shared")]
    for c in candidates:
        site = os.path.join(c, "clients", "pywbem", "site")
        if os.path.isdir(os.path.join(site, "pywbem")):
            return os.path.abspath(site)
    return None


def run(cmd, **kw):
    kw.setdefault("check", True)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    return subprocess.run(cmd, **kw)


def scenario(failing):
    node = {
        "qbx_ip": QBX_IP,
        "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}, "rekey_on_restart": True},
        "ffdc": {"sftp": {"port": 115}},
    }
    s = {
        "controller": "QBXv2",
        "secure_mode": "yes",
        "fpga": "no",
        "nodes": [node],
        "ffdc": {"statuses": [2, 1], "sftp_user": "ffdcuser", "sftp_password": "ffdcpass"},
    }
    if failing:
        # The flash fails on every try, retries of the provider included.
        s["flash"] = {"script": [{"in": "updating", "after": 1, "to": "error", "last_error": "update_error", "times": None}]}
    return s


class Fleet:
    def __init__(self, count, build, scale="0.01", failing=(), prefix=None, work=None, keep=False):
        self.count = count
        self.build = os.path.abspath(build)
        self.scale = str(scale)
        self.failing = set(failing)
        self.prefix = prefix or "fwfleet%d" % os.getpid()
        self.keep = keep
        self.work = work or tempfile.mkdtemp(prefix="fwfleet-")
        os.makedirs(self.work, exist_ok=True)
        self.control = self.prefix + "-c"
        self.namespaces = []
        self.procs = []
        self.servers = {}
        self.site = pywbem_site()

    # --- names -----------------------------------------------------------------------
    def ns(self, i):
        return "%s-h%d" % (self.prefix, i)

    def root(self, i):
        return os.path.join(self.work, "h%d" % i, "root")

    def hostdir(self, i):
        return os.path.join(self.work, "h%d" % i)

    def name(self, i):
        return "qbx%02d" % i

    # --- set-up ----------------------------------------------------------------------
    def __enter__(self):
        try:
            self.setup()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def setup(self):
        self.make_network()
        self.make_credentials()
        for i in range(self.count):
            self.make_host(i)
        for i in range(self.count):
            self.start_host(i)
        self.wait_ready()
        self.write_inventory()

    def make_network(self):
        c = self.control
        run(["ip", "netns", "add", c])
        self.namespaces.append(c)
        run(["ip", "-n", c, "link", "set", "lo", "up"])
        run(["ip", "-n", c, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", c, "addr", "add", CONTROL_IP + "/24", "dev", "br0"])
        run(["ip", "-n", c, "link", "set", "br0", "up"])
        for i in range(self.count):
            h = self.ns(i)
            run(["ip", "netns", "add", h])
            self.namespaces.append(h)
            run(["ip", "-n", h, "link", "set", "lo", "up"])
            run(["ip", "-n", c, "link", "add", "vh%d" % i, "type", "veth", "peer", "name", "eth0", "netns", h])
            run(["ip", "-n", c, "link", "set", "vh%d" % i, "master", "br0", "up"])
            run(["ip", "-n", h, "addr", "add", host_ip(i) + "/24", "dev", "eth0"])
            run(["ip", "-n", h, "link", "set", "eth0", "up"])

    def make_credentials(self):
        w = self.work
        # One certificate for every host's server, naming each address; the modules check it.
        sans = ",".join("IP:" + host_ip(i) for i in range(self.count))
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=fleet",
             "-addext", "subjectAltName=" + sans, "-keyout", w + "/key.pem", "-out", w + "/cert.pem"])
        os.chmod(w + "/key.pem", 0o600)
        run([self.build + "/bin/cimhost", "passwd", w + "/passwd", CIM_USER], input=(CIM_PASSWORD + "\n").encode())
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-host", "-f", w + "/ssh_host_key"])
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-control", "-f", w + "/id_control"])
        with open(w + "/ssh_host_key.pub") as f:
            pub = f.read().split()
        with open(w + "/known_hosts", "w") as f:
            for i in range(self.count):
                f.write("%s %s %s\n" % (host_ip(i), pub[0], pub[1]))
        shutil.copy(w + "/id_control.pub", w + "/authorized_keys")
        payload_dir = os.path.join(w, "images")
        os.makedirs(payload_dir, exist_ok=True)
        self.image = os.path.join(payload_dir, "qbx2-fleet.bin")
        run([SOURCE + "/tools/demo-payload", self.image, "--type", "qbx2"])

    def make_host(self, i):
        r = self.root(i)
        for d in ("dev", "tmp", "var/tmp/fw", "var/tmp/filestore", "etc/cim/zyl", "usr/lib/cim"):
            os.makedirs(os.path.join(r, d), exist_ok=True)
        for lib in ("libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"):
            src = os.path.join(self.build, "lib", lib)
            if os.path.exists(src):
                os.symlink(src, os.path.join(r, "usr/lib/cim", lib))
        with open(os.path.join(r, "scenario.json"), "w") as f:
            json.dump(scenario(i in self.failing), f)
        d = self.hostdir(i)
        # The hosts' root is this machine's root, whose ~/.bashrc (a Python version manager's
        # set-up) would run for every command of Ansible's SSH sessions, some 0.14 s of CPU each
        # and several times that on a loaded machine; a managed host has no such profile. bash
        # reads ~/.bashrc for an SSH command only as a top-level shell, so the sessions start
        # one level down (SHLVL), as if nested.
        with open(os.path.join(d, "sshd_config"), "w") as f:
            f.write(
                "ListenAddress %s:22\n" % host_ip(i)
                + "HostKey %s/ssh_host_key\n" % self.work
                + "PidFile none\nUsePAM no\nStrictModes no\n"
                + "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                + "PubkeyAuthentication yes\nAuthorizedKeysFile %s/authorized_keys\n" % self.work
                + "PermitRootLogin prohibit-password\nAllowUsers root\n"
                + "Subsystem sftp internal-sftp\nLogLevel INFO\nSetEnv SHLVL=1\n"
            )

    def spawn(self, i, argv, log, env=None):
        e = dict(os.environ)
        e.update(FWUPDATE_ROOT=self.root(i), FWUPDATE_TIME_SCALE=self.scale, PYTHONDONTWRITEBYTECODE="1")
        e.pop("REQUESTS_CA_BUNDLE", None)
        if env:
            e.update(env)
        out = open(os.path.join(self.hostdir(i), log), "wb")
        p = subprocess.Popen(["ip", "netns", "exec", self.ns(i)] + argv, stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, env=e, start_new_session=True)
        out.close()
        self.procs.append(p)
        return p

    def start_host(self, i):
        r = self.root(i)
        self.spawn(i, ["/usr/bin/python3", SOURCE + "/sim/qbxsim/run.py", "--root", r, "--scenario", r + "/scenario.json"], "qbxsim.log")
        self.spawn(i, ["/usr/bin/python3", SOURCE + "/sim/agents/network_configurator.py", "--root", r,
                       "--node", "/dev/ipmi0,vusb0,127.0.0.1,%s" % QBX_IP], "configurator.log")
        self.servers[i] = self.spawn(i, [self.build + "/bin/cimhost", "serve", "--root", r, "--passwd", self.work + "/passwd",
                       "--listen", "127.0.0.1:5988", "--https", host_ip(i) + ":5989",
                       "--cert", self.work + "/cert.pem", "--key", self.work + "/key.pem"], "serve.log")
        self.spawn(i, ["/usr/sbin/sshd", "-D", "-e", "-f", self.hostdir(i) + "/sshd_config"], "sshd.log")

    def host_ready(self, i):
        d, r = self.hostdir(i), self.root(i)

        def has(log, text):
            try:
                with open(os.path.join(d, log), "rb") as f:
                    return text in f.read()
            except OSError:
                return False

        return (os.path.exists(r + "/qbxsim/ready") and has("configurator.log", b"ready")
                and has("serve.log", b"cimhost: ready") and has("sshd.log", b"Server listening"))

    def wait_ready(self):
        deadline = time.monotonic() + READY_LIMIT
        waiting = set(range(self.count))
        while waiting:
            for p in self.procs:
                if p.poll() is not None:
                    raise RuntimeError("a host's process ended early: %s\n%s" % (p.args, self.logs()))
            waiting = set(i for i in waiting if not self.host_ready(i))
            if not waiting:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("hosts not ready: %s\n%s" % (sorted(waiting), self.logs()))
            time.sleep(0.1)

    def logs(self, hosts=None):
        out = []
        for i in hosts if hosts is not None else range(self.count):
            for log in ("qbxsim.log", "configurator.log", "serve.log", "sshd.log"):
                p = os.path.join(self.hostdir(i), log)
                if os.path.exists(p):
                    with open(p, "rb") as f:
                        tail = f.read()[-1500:].decode(errors="replace")
                    if tail.strip():
                        out.append("--- %s %s\n%s" % (self.name(i), log, tail))
        return "\n".join(out)

    def write_inventory(self):
        w = self.work
        hosts = {}
        for i in range(self.count):
            hosts[self.name(i)] = {"ansible_host": host_ip(i), "fwupdate_host_root": self.root(i)}
        inv = {
            "all": {
                "children": {"qbx_hosts": {"hosts": hosts}},
                "vars": {
                    "ansible_user": "root",
                    "ansible_python_interpreter": "/usr/bin/python3",
                    "ansible_ssh_private_key_file": w + "/id_control",
                    "ansible_ssh_common_args": "-o UserKnownHostsFile=%s/known_hosts -o StrictHostKeyChecking=yes" % w,
                    "fwupdate_ca_path": w + "/cert.pem",
                    "fwupdate_cim_user": CIM_USER,
                },
            }
        }
        self.inventory = w + "/inventory.json"
        with open(self.inventory, "w") as f:
            json.dump(inv, f, indent=1)
        # The login travels in a vars file, never on a command line.
        self.secrets = w + "/cim-login.json"
        with open(self.secrets, "w") as f:
            json.dump({"fwupdate_cim_password": CIM_PASSWORD}, f)
        os.chmod(self.secrets, 0o600)

    # --- the control node ------------------------------------------------------------
    def ansible_env(self):
        w = self.work
        e = dict(os.environ)
        for k in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "ANSIBLE_CONFIG"):
            e.pop(k, None)
        e.update(
            HOME=w + "/home",
            ANSIBLE_HOME=w + "/home/.ansible",
            ANSIBLE_COLLECTIONS_PATH=ANSIBLE_DIR,
            ANSIBLE_LOCAL_TEMP=w + "/ansible-local",
            ANSIBLE_ASYNC_DIR=w + "/ansible-async",
            ANSIBLE_REMOTE_TEMP=w + "/ansible-remote",
            ANSIBLE_SSH_CONTROL_PATH_DIR=w + "/cp",
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_RETRY_FILES_ENABLED="0",
            ANSIBLE_PYTHON_INTERPRETER="/usr/bin/python3",
            # One SSH round trip a module instead of several (a standard operator setting).
            ANSIBLE_PIPELINING="1",
            PYTHONDONTWRITEBYTECODE="1",
        )
        if self.site:
            e["PYTHONPATH"] = self.site + ((":" + e["PYTHONPATH"]) if e.get("PYTHONPATH") else "")
        os.makedirs(w + "/home", exist_ok=True)
        return e

    def playbook_argv(self, playbook, forks, extra=None):
        extra = dict(extra or {}, fwupdate_image=self.image)
        path = os.path.join(self.work, "extra-%d.json" % time.monotonic_ns())
        with open(path, "w") as f:
            json.dump(extra, f)
        return ["ip", "netns", "exec", self.control, "ansible-playbook", "-i", self.inventory, "-f", str(forks),
                "-e", "@" + self.secrets, "-e", "@" + path, playbook]

    def run_playbook(self, playbook=PLAYBOOK, forks=32, extra=None, sample=False):
        """Runs a playbook in the control namespace; returns (rc, output, seconds, usage)."""
        argv = self.playbook_argv(playbook, forks, extra)
        log = open(os.path.join(self.work, "playbook-%d.log" % time.monotonic_ns()), "w+b")
        before = os.times()
        start = time.monotonic()
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             env=self.ansible_env(), start_new_session=True)
        peak = 0
        main_cpu = 0.0
        while p.poll() is None:
            if sample:
                peak = max(peak, tree_rss(p.pid))
                main_cpu = max(main_cpu, own_cpu(p.pid))
            time.sleep(0.1)
        seconds = time.monotonic() - start
        after = os.times()
        log.seek(0)
        out = log.read().decode(errors="replace")
        log.close()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        return p.returncode, out, seconds, {"cpu_s": cpu, "peak_rss_kib": peak, "main_cpu_s": main_cpu}

    # --- what a host shows ------------------------------------------------------------
    def image_on_host(self, i):
        return os.path.exists(os.path.join(self.root(i), "var/tmp/fw", os.path.basename(self.image)))

    def sim_events(self, i):
        p = os.path.join(self.root(i), "qbxsim", "events.jsonl")
        if not os.path.exists(p):
            return []
        with open(p) as f:
            return [json.loads(line) for line in f if line.strip()]

    def hosts_cpu(self):
        """CPU seconds the hosts' processes have used so far, with their reaped children
        (sshd's sessions and the Python of Ansible's modules on the hosts)."""
        total = 0
        for p in self.procs:
            try:
                with open("/proc/%d/stat" % p.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            total += sum(int(x) for x in fields[11:15])  # utime stime cutime cstime
        return total / os.sysconf("SC_CLK_TCK")

    def stop_servers(self, limit=60):
        """Stops every host's `cimhost serve` (SIGTERM) and returns what went wrong: an exit
        status other than 0, or a sanitizer's report in its log."""
        for p in self.servers.values():
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        problems = []
        for i, p in sorted(self.servers.items()):
            try:
                rc = p.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                problems.append("%s: cimhost serve still running after SIGTERM" % self.name(i))
                continue
            with open(os.path.join(self.hostdir(i), "serve.log"), "rb") as f:
                log = f.read().decode(errors="replace")
            if rc != 0:
                problems.append("%s: cimhost serve exit %d\n%s" % (self.name(i), rc, log[-2000:]))
            elif "Sanitizer" in log or "runtime error:" in log:
                problems.append("%s: sanitizer report\n%s" % (self.name(i), log[-2000:]))
        return problems

    # --- tear-down -------------------------------------------------------------------
    def close(self):
        for p in self.procs:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 20
        for p in self.procs:
            try:
                p.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.procs = []
        for n in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.namespaces = []
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def own_cpu(pid):
    """CPU seconds of the process itself (ansible-playbook's main process, not its forks)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_rss(pid):
    """Resident memory of a process and all its descendants, in KiB (from /proc)."""
    children = {}
    rss = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ppid = int(fields[1])
            with open("/proc/%s/statm" % entry) as f:
                pages = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
        rss[int(entry)] = pages * os.sysconf("SC_PAGE_SIZE") // 1024
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        total += rss.get(p, 0)
        todo.extend(children.get(p, []))
    return total


def preflight():
    """Why the fleet cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (network namespaces, sshd, the QBX's upload ports)"
    for tool in ("ansible-playbook", "ip", "openssl", "ssh-keygen", "/usr/sbin/sshd"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    if pywbem_site() is None:
        return "pywbem is not found (shared/clients/pywbem/site beside the checkout, or FWUPDATE_SHARED)"
    return None


if __name__ == "__main__":
    sys.exit("fleet.py is a library: see fleet_test.py and bench_fleet.py")
