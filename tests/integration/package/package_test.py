#!/usr/bin/python3
"""The Debian package from build to a firmware update, on this machine alone.

1. tools/package builds the .deb from the source tree in a build folder of its own.
2. Every shared library the package's programs and providers link belongs to a package its
   Depends names.
3. dpkg installs it into a fresh root without chroot (dpkg --root with
   --force-script-chrootless: the maintainer scripts run here with DPKG_ROOT set), the root's
   database knowing this host's packages of the dependencies.
4. From here on in a network namespace of its own, so that the server listens where the
   shipped settings say (127.0.0.1:5988) whatever else runs on this machine: a login is added
   as an operator does; the server is started as the installed unit says, from the installed
   files, with FWUPDATE_ROOT at the root (the providers' host paths, their IPMI devices among
   them).
5. A wrong password is refused; then the README's first update, as written (wbemcli ein, an
   asynchronous InstallFromURI, its job until it ends), against the QBX simulator and the
   network configurator (waits at a hundredth): the provider registers its job through its
   installed /usr/lib/cim/libconcretejob.so, the same library the server loaded, and the job
   reaches "0x0|Process Completed".
6. The package is purged: nothing of it is left in the root.

usage: package_test.py --work DIR --qbx-ip 127.x.y.z
"""

import argparse
import json
import os
import resource
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "sim"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration", "readme"))
from unit_file import read_unit  # noqa: E402
from qbxsim.testing import SimProcess  # noqa: E402
from readme_examples import run_examples  # noqa: E402

SERVICE = ('zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName='
           '"ZYL_ComputerSystem",SystemName="Management Controller",'
           'CreationClassName="ZYL_SoftwareInstallationService",'
           'Name="QBXSoftwareInstallationService"')
PASSWORD = "first-login-pw"


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(argv, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(argv, **kw)


def must(argv, what, **kw):
    r = run(argv, **kw)
    check(r.returncode == 0, "%s failed (%d):\n%s%s" % (what, r.returncode, r.stdout, r.stderr))
    return r


def step(text):
    print("== " + text, flush=True)


def build_package(work):
    step("tools/package")
    out = os.path.join(work, "dist")
    must([os.path.join(SOURCE, "tools", "package"), "--build", os.path.join(work, "build"),
          "--out", out], "tools/package", timeout=1200, stdout=None, stderr=None)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, "dist/ holds %r" % debs)
    return os.path.join(out, debs[0])


def field(deb, name):
    return must(["dpkg-deb", "--field", deb, name], "dpkg-deb --field").stdout.strip()


def depends_names(deb):
    names = set()
    for group in field(deb, "Depends").split(","):
        for alt in group.split("|"):
            names.add(alt.split("(")[0].strip())
    return names


def check_dependencies(deb, work):
    step("the dependencies cover every library linked")
    tree = os.path.join(work, "contents")
    shutil.rmtree(tree, ignore_errors=True)
    must(["dpkg-deb", "-x", deb, tree], "dpkg-deb -x")
    declared = depends_names(deb)
    elves = []
    for d, _, files in os.walk(tree):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                if fh.read(4) == b"\x7fELF":
                    elves.append(p)
    check(len(elves) == 4, "ELF files in the package: %r" % elves)
    for elf in elves:
        out = must(["ldd", elf], "ldd " + elf).stdout
        check("not found" not in out, "%s links a missing library:\n%s" % (elf, out))
        # The libraries it names itself: what those link in turn is their packages' concern.
        where = dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))
        dump = must(["objdump", "-p", elf], "objdump -p " + elf).stdout
        needed = re.findall(r"^\s*NEEDED\s+(\S+)$", dump, re.M)
        check(needed, "%s names no library" % elf)
        for name in needed:
            path = where.get(name) or next(
                (p for p in re.findall(r"^\s*(/\S+) \(", out, re.M) if p.endswith("/" + name)),
                None)
            check(path, "ldd does not resolve %s of %s:\n%s" % (name, elf, out))
            owner = run(["dpkg", "-S", os.path.realpath(path)])
            if owner.returncode != 0:
                owner = run(["dpkg", "-S", path])
            check(owner.returncode == 0, "no package owns %s (linked by %s)" % (path, elf))
            pkg = owner.stdout.split(":")[0].strip()
            check(pkg in declared, "%s links %s of package %s, which Depends does not name (%s)"
                  % (os.path.basename(elf), path, pkg, ", ".join(sorted(declared))))


def fresh_root(deb, work):
    """A root whose dpkg database knows only this host's packages of the dependencies."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    db = os.path.join(root, "var", "lib", "dpkg")
    for d in ("info", "updates", "triggers", "alternatives"):
        os.makedirs(os.path.join(db, d))
    open(os.path.join(db, "available"), "w").close()
    with open(os.path.join(db, "status"), "w") as status:
        for name in sorted(depends_names(deb)):
            stanza = must(["dpkg-query", "-s", name], "dpkg-query -s " + name).stdout
            status.write(stanza.rstrip("\n") + "\n\n")
            arch = must(["dpkg-query", "-W", "-f=${Architecture}", name], "arch").stdout
            open(os.path.join(db, "info", "%s:%s.list" % (name, arch)), "w").close()
    return root


def dpkg(root, *args):
    return run(["dpkg", "--root=" + root, "--force-script-chrootless"] + list(args),
               timeout=300)


def install(deb, root):
    step("dpkg --root %s -i %s" % (root, os.path.basename(deb)))
    r = dpkg(root, "-i", deb)
    print(r.stdout + r.stderr, end="")
    check(r.returncode == 0, "dpkg -i failed (%d)" % r.returncode)
    listed = dpkg(root, "-L", "fwupdate").stdout.split()
    for f in ("/usr/lib/cim/libfwupdate.so", "/usr/lib/cim/libconcretejob.so",
              "/usr/lib/cim/libcimfwupdate.so", "/usr/bin/cimhost",
              "/usr/lib/systemd/system/cimhost.service", "/etc/cimhost/cimhost.conf",
              "/usr/share/cimhost/stage/reg/fwupdate.reg"):
        check(f in listed, "the package does not hold %s" % f)
    conffiles = dpkg(root, "-s", "fwupdate").stdout
    check("/etc/cimhost/cimhost.conf " in conffiles, "cimhost.conf is no conffile:\n" + conffiles)
    # What the maintainer scripts made: the repository, an empty password file for root alone.
    check(os.path.exists(os.path.join(root, "var/lib/cimhost/repository/sources")),
          "postinst built no class repository")
    pw = os.path.join(root, "etc/cimhost/passwd")
    check(stat.S_IMODE(os.stat(pw).st_mode) == 0o600, "the password file is not 0600")
    # Enabled in the fresh root, as in a chroot or an image: the service starts at boot.
    wants = os.path.join(root, "etc/systemd/system/multi-user.target.wants/cimhost.service")
    check(os.path.islink(wants) and
          os.readlink(wants) == "/usr/lib/systemd/system/cimhost.service",
          "the unit is not enabled in the fresh root")
    # The unit gives the server's stop the time its default stop-timeout may take.
    with open(os.path.join(root, "usr/lib/systemd/system/cimhost.service")) as f:
        timeout = re.search(r"^TimeoutStopSec=(\d+)$", f.read(), re.M)
    help_text = must([os.path.join(root, "usr/bin/cimhost"), "serve", "--help"], "serve --help")
    default = re.search(r"--stop-timeout SECONDS .*\(default\s+(\d+)", help_text.stdout, re.S)
    check(timeout and default and int(timeout.group(1)) >= int(default.group(1)),
          "TimeoutStopSec does not cover the server's stop-timeout")


def configure(root):
    step("a login")
    must([os.path.join(root, "usr/bin/cimhost"), "passwd",
          os.path.join(root, "etc/cimhost/passwd"), "admin"], "cimhost passwd",
         input=PASSWORD + "\n")
    conf = os.path.join(root, "etc/cimhost/cimhost.conf")
    with open(conf, encoding="utf-8") as f:
        text = f.read()
    check(re.search(r"^listen = 127\.0\.0\.1:5988$", text, re.M), "no listen line:\n" + text)


def installed(root, argv):
    """A command of the unit, run from the installed files."""
    return [root + argv[0]] + argv[1:] if argv[0].startswith("/") else argv


def start_service(root, env, log):
    step("the service, as its unit says")
    unit = read_unit(os.path.join(root, "usr/lib/systemd/system/cimhost.service"))
    env = dict(env, **unit["Environment"])
    for argv in unit["ExecStartPre"]:
        r = must(installed(root, argv), "ExecStartPre " + " ".join(argv), env=env)
        check("is up to date" in r.stdout, "the repository was not up to date:\n" + r.stdout)
    out = open(log, "wb")
    limit = unit["LimitNOFILE"]
    check(limit is not None and limit >= 1200,
          "the unit's LimitNOFILE leaves too few descriptors for its connection limits")

    def limits():
        # As systemd applies the unit's LimitNOFILE (soft and hard).
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    proc = subprocess.Popen(installed(root, unit["ExecStart"][0]), env=env,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                            preexec_fn=limits)
    out.close()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
            if "cimhost: ready" in text:
                check("open-file limit" not in text,
                      "the unit's LimitNOFILE lowered the limits:\n" + text)
                return proc
        check(proc.poll() is None, "the server ended:\n" + open(log).read())
        time.sleep(0.05)
    raise Failed("the server is not ready:\n" + open(log).read())


def wbemcli(*args):
    return run(["/usr/bin/wbemcli"] + list(args), timeout=60)


def update(root, proc, work):
    step("a wrong password")
    r = wbemcli("ein", "http://admin:wrong@127.0.0.1:5988/zyl/cimv2:ZYL_ConcreteJob")
    check(r.returncode != 0 and "Invalid username/password" in r.stderr,
          "a wrong password was taken: %r %r" % (r.stdout, r.stderr))

    step("the README's first update, as written, against the simulator")
    payload = "/var/tmp/fw/qbx2.bin"
    must([os.path.join(SOURCE, "tools", "demo-payload"), root + payload, "--type", "qbx2",
          "--size", "65536"], "demo-payload")
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8", "PW": PASSWORD}
    failures = run_examples(os.path.join(SOURCE, "README.md"), ["first-update"],
                            os.path.join(work, "readme"), env, ["/bin/bash"], 300,
                            tree_bin=False)
    check(not failures, "\n".join(failures))
    check(not os.path.exists(root + payload), "the payload is still there")
    # The provider and the job provider it registered with are the installed libraries: the
    # server maps no other copy.
    with open("/proc/%d/maps" % proc.pid, encoding="utf-8") as f:
        mapped = {line.split()[-1] for line in f if ".so" in line}
    ours = {p for p in mapped if re.search(r"lib(fwupdate|concretejob|cimfwupdate)\.so", p)}
    installed_dir = os.path.join(root, "usr/lib/cim") + "/"
    check(all(p.startswith(installed_dir) for p in ours), "the server maps %r" % sorted(ours))
    for lib in ("libfwupdate.so", "libconcretejob.so"):
        check(installed_dir + lib in ours, "the server does not map the installed " + lib)


def stop(proc, log):
    step("SIGTERM")
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failed("the server did not stop")
    check(code == 0, "the server ended with %d:\n%s" % (code, open(log).read()))


def purge(root):
    step("dpkg --purge")
    r = dpkg(root, "--purge", "fwupdate")
    check(r.returncode == 0, "purge failed:\n" + r.stdout + r.stderr)
    for d in ("usr/lib/cim", "usr/share/cimhost", "etc/cimhost", "var/lib/cimhost",
              "usr/bin/cimhost"):
        check(not os.path.exists(os.path.join(root, d)), "%s is left after the purge" % d)


def start_network(root, qbx_ip, env, log):
    out = open(log, "wb")
    p = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SOURCE, "sim/agents/network_configurator.py"),
         "--root", root, "--node", "/dev/ipmi0,vusb0,127.0.0.1," + qbx_ip],
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)
    out.close()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(log, errors="replace") as f:
            if f.read().startswith("ready"):
                return p
        check(p.poll() is None, "the network configurator ended:\n" + open(log).read())
        time.sleep(0.05)
    p.kill()
    p.wait()
    raise Failed("the network configurator is not ready")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--qbx-ip", required=True)
    ap.add_argument("--installed", metavar="DEB", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if not a.qbx_ip.startswith("127."):
        sys.exit("package_test: %s is not a loopback address" % a.qbx_ip)
    if os.geteuid() != 0:
        print("package_test: needs root (dpkg --root, a network namespace, the QBX's port 22)")
        return 77
    os.makedirs(a.work, exist_ok=True)
    if not a.installed:
        try:
            deb = build_package(a.work)
            check_dependencies(deb, a.work)
        except Failed as e:
            print("FAILED: %s" % e)
            return 1
        # The rest in a network namespace of its own, its loopback up.
        r = subprocess.run(["unshare", "--net", "--", "/bin/sh", "-c",
                            'ip link set lo up && exec "$@"', "sh", sys.executable,
                            os.path.abspath(__file__), "--work", a.work, "--qbx-ip", a.qbx_ip,
                            "--installed", deb])
        if r.returncode == 0:
            shutil.rmtree(a.work, ignore_errors=True)
        return r.returncode
    deb = a.installed
    sim = network = proc = None
    log = os.path.join(a.work, "server.log")
    try:
        root = fresh_root(deb, a.work)
        install(deb, root)
        configure(root)
        for d in ("dev", "tmp", "var/tmp/filestore", "var/tmp/fw"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        env = dict(os.environ, FWUPDATE_ROOT=root, FWUPDATE_TIME_SCALE="0.01")
        os.environ.update(FWUPDATE_ROOT=root, FWUPDATE_TIME_SCALE="0.01")
        sim = SimProcess(root, {"controller": "QBXv2", "secure_mode": "yes", "fpga": "no",
                                "nodes": [{"qbx_ip": a.qbx_ip,
                                           "upload": {"sftp": {"port": 22},
                                                      "rekey_on_restart": True}}]}).start()
        network = start_network(root, a.qbx_ip, env, os.path.join(a.work, "network.log"))
        proc = start_service(root, env, log)
        update(root, proc, a.work)
        stop(proc, log)
        proc = None
        purge(root)
    except Failed as e:
        print("FAILED: %s" % e)
        if os.path.exists(log):
            print("--- server log ---\n" + open(log, errors="replace").read())
        return 1
    finally:
        for p in (proc, network):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if sim is not None:
            sim.stop()
    print("package_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
