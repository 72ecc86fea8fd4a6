#!/usr/bin/python3
"""pywbem and pywbemcli against SFCB, a real broker, with the tree's providers: profile
discovery through SFCB's interop namespace (the Software Update profile registered beside
SFCB's own Profile Registration, its central instance answered by the provider), and the QBX
firmware's identity with its associations, read through the broker from the simulator."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["FW_SOURCE_DIR"]
BUILD = os.environ["FW_BUILD_DIR"]
PREFIX = os.environ["FW_SFCB_PREFIX"]
PYWBEM_DIR = os.environ.get("FW_PYWBEM_DIR", "/work/shared/clients/pywbem")
sys.path.insert(0, os.path.join(PYWBEM_DIR, "site"))
sys.path.insert(0, os.path.join(SOURCE, "sim"))

import pywbem  # noqa: E402
from qbxsim.testing import SimProcess  # noqa: E402

SFCB = os.path.join(SOURCE, "tools", "sfcb")
SERVICE = pywbem.CIMInstanceName(
    "ZYL_SoftwareInstallationService", namespace="zyl/cimv2",
    keybindings={"SystemCreationClassName": "ZYL_ComputerSystem",
                 "SystemName": "Management Controller",
                 "CreationClassName": "ZYL_SoftwareInstallationService",
                 "Name": "QBXSoftwareInstallationService"})
HOST = pywbem.CIMInstanceName(
    "VMWARE_ESXComputerSystem", namespace="vmware/esxv2",
    keybindings={"CreationClassName": "VMWARE_ESXComputerSystem",
                 "Name": "esx-host-01.lab.local"})


def address():
    # An address of this build tree's own, so that trees testing at once never collide.
    h = hashlib.md5((BUILD + ":sfcb-pywbem").encode()).digest()
    return "127.86.%d.%d" % (h[0], h[1] % 250 + 2)


URL = "http://%s:5988" % address()
tmp = sim = None


def setUpModule():
    global tmp
    tmp = tempfile.TemporaryDirectory(prefix="sfcb-pywbem-")
    try:
        start_machine()
    except BaseException:
        # unittest does not call tearDownModule when setUpModule fails.
        tearDownModule()
        raise


def start_machine():
    global sim
    root = os.path.join(tmp.name, "root")
    for d in ("dev", "tmp", "etc/cim/zyl", "etc/vmware", "usr/lib/cim"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    open(os.path.join(root, "etc/vmware/esx.conf"), "w").close()
    for lib in ("libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"):
        os.symlink(os.path.join(BUILD, "lib", lib), os.path.join(root, "usr/lib/cim", lib))
    sim = SimProcess(root, {"nodes": [{"device_id": {"version": "3.4.5"}}]})
    sim.start()
    r = subprocess.run([SFCB, "start", os.path.join(tmp.name, "sfcb"), "--prefix", PREFIX,
                        "--listen", URL[len("http://"):], "--root", root, "--scale", "0.01"],
                       capture_output=True, text=True, timeout=90)
    if r.returncode != 0:
        raise RuntimeError("tools/sfcb start failed:\n" + r.stderr)
    # The host's computer system is kept in SFCB's repository, made as a client makes it.
    conn = pywbem.WBEMConnection(URL, timeout=30)
    inst = pywbem.CIMInstance("VMWARE_ESXComputerSystem", path=HOST, properties={
        "CreationClassName": "VMWARE_ESXComputerSystem", "Name": "esx-host-01.lab.local",
        "ElementName": "esx-host-01.lab.local",
        "EnabledState": pywbem.Uint16(2)})
    conn.CreateInstance(inst, namespace="vmware/esxv2")
    conn.close()


def tearDownModule():
    if tmp is None:
        return
    subprocess.run([SFCB, "stop", os.path.join(tmp.name, "sfcb")], timeout=60)
    if sim:
        sim.stop()
    tmp.cleanup()


def sfcbd_log():
    with open(os.path.join(tmp.name, "sfcb", "sfcbd.log"), errors="replace") as f:
        return f.read()[-4000:]


def pywbemcli(*args):
    r = subprocess.run([os.path.join(PYWBEM_DIR, "pywbemcli"), "-s", URL] + list(args),
                       capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout, r.stderr


def without_host(path):
    p = path.copy()
    p.host = None
    return p


class Discovery(unittest.TestCase):
    def setUp(self):
        self.conn = pywbem.WBEMConnection(URL, timeout=60)
        self.addCleanup(self.conn.close)

    def test_wbemserver_finds_the_profile_and_its_central_instance(self):
        server = pywbem.WBEMServer(self.conn)
        self.assertEqual(server.interop_ns, "root/interop")
        self.assertEqual(server.brand, "SFCB")
        self.assertTrue({"root/interop", "zyl/cimv2", "vmware/esxv2"} <= set(server.namespaces),
                        server.namespaces)
        profiles = server.get_selected_profiles("DMTF", "Software Update")
        self.assertEqual(len(profiles), 1, sfcbd_log())
        self.assertEqual(profiles[0]["RegisteredVersion"], "1.0.0")
        central = server.get_central_instances(profiles[0].path)
        self.assertEqual([without_host(p) for p in central], [SERVICE])
        # The registration names the service the provider serves.
        live = self.conn.GetInstance(central[0])
        self.assertEqual(live["Name"], "QBXSoftwareInstallationService")
        # SFCB's own profile stays, and Software Update references it.
        self.assertEqual(len(server.get_selected_profiles("DMTF", "Profile Registration")), 1)
        refd = self.conn.AssociatorNames(profiles[0].path, AssocClass="CIM_ReferencedProfile",
                                         ResultRole="Antecedent")
        self.assertEqual([p["InstanceID"] for p in refd], ["CIM:SFCB_PR"])

    def test_pywbemcli_discovery_commands(self):
        rows = [
            (("profile", "list"), ["Software Update", "Profile Registration"]),
            (("profile", "centralinsts", "--organization", "DMTF", "--profile",
              "Software Update"),
             ["zyl/cimv2:ZYL_SoftwareInstallationService", "QBXSoftwareInstallationService"]),
            (("namespace", "interop"), ["root/interop"]),
            (("server", "brand"), ["SFCB"]),
        ]
        for args, wanted in rows:
            with self.subTest(args=args):
                rc, out, err = pywbemcli(*args)
                self.assertEqual(rc, 0, err)
                for w in wanted:
                    self.assertIn(w, out)


class SoftwareIdentity(unittest.TestCase):
    def setUp(self):
        self.conn = pywbem.WBEMConnection(URL, default_namespace="zyl/cimv2", timeout=60)
        self.addCleanup(self.conn.close)

    def test_identity_and_its_associations_through_the_broker(self):
        c = self.conn
        ids = c.EnumerateInstances("ZYL_SoftwareIdentity")
        self.assertEqual(len(ids), 1, sfcbd_log())
        i = ids[0]
        self.assertEqual(i["InstanceID"], "ZYL:QBXFirmware:0")
        self.assertEqual(i["VersionString"], "3.04.5")
        self.assertEqual((i["MajorVersion"], i["MinorVersion"], i["RevisionNumber"]), (3, 4, 5))
        system = c.EnumerateInstanceNames("ZYL_ComputerSystem")
        self.assertEqual([s["Name"] for s in system], ["esx-host-01.lab.local"])
        found = c.AssociatorNames(system[0], AssocClass="CIM_InstalledSoftwareIdentity")
        self.assertEqual([p["InstanceID"] for p in found], ["ZYL:QBXFirmware:0"])
        rows = [
            ("ZYL_InstalledSoftwareIdentity", "System"),
            ("ZYL_ElementSoftwareIdentity", "Dependent"),
        ]
        for assoc, role in rows:
            with self.subTest(assoc=assoc):
                back = c.AssociatorNames(i.path, AssocClass=assoc, ResultRole=role)
                self.assertEqual([b.classname for b in back], ["ZYL_ComputerSystem"])
        refs = c.ReferenceNames(i.path)
        self.assertEqual(sorted(r.classname for r in refs),
                         ["ZYL_ElementSoftwareIdentity", "ZYL_InstalledSoftwareIdentity"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
