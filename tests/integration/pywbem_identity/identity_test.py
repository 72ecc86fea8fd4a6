"""ZYL_SoftwareIdentity through pywbem: the identity, its associations both ways, and a QBX
that does not answer Get Device ID, against `cimhost serve` and the QBX simulator."""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest

SITE = os.environ.get("PYWBEM_SITE", "")
if not os.path.isdir(SITE):
    print("pywbem not found at %r: skipped" % SITE)
    sys.exit(77)
sys.path.insert(0, SITE)
sys.path.insert(0, os.path.join(os.environ["FW_SOURCE_DIR"], "sim"))

import pywbem  # noqa: E402
from qbxsim.testing import SimProcess  # noqa: E402

BUILD = os.environ["FW_BUILD_DIR"]
NS = "zyl/cimv2"


def address():
    # An address of this build tree's own, so that trees testing at once never collide.
    h = hashlib.md5((BUILD + ":pywbem").encode()).digest()
    return "127.67.%d.%d" % (h[0], h[1] % 250 + 2)


class SoftwareIdentity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="pywbem-identity-")
        root = cls.tmp.name
        for d in ("dev", "tmp", "usr/lib/cim"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        cls.sim = SimProcess(root, {"nodes": [{"device_id": {"version": "3.4.5"}}]})
        cls.sim.start()
        listen = address() + ":5988"
        cls.log = open(os.path.join(root, "serve.log"), "w+")
        cls.server = subprocess.Popen(
            [os.path.join(BUILD, "bin/cimhost"), "serve", "--root", root, "--provider-dir",
             os.path.join(BUILD, "lib"), "--listen", listen, "--no-auth"],
            stdin=subprocess.DEVNULL, stdout=cls.log, stderr=cls.log,
            env=dict(os.environ, FWUPDATE_ROOT=root))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(cls.log.name) as f:
                if "cimhost: ready" in f.read():
                    break
            if cls.server.poll() is not None:
                break
            time.sleep(0.05)
        cls.conn = pywbem.WBEMConnection("http://" + listen, default_namespace=NS, timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()
        cls.server.terminate()
        try:
            cls.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
        cls.sim.stop()
        cls.log.close()
        cls.tmp.cleanup()

    def test_identity_and_its_associations(self):
        ids = self.conn.EnumerateInstances("ZYL_SoftwareIdentity")
        self.assertEqual(len(ids), 1)
        i = ids[0]
        self.assertEqual(i["InstanceID"], "ZYL:QBXFirmware:0")
        self.assertEqual(i["VersionString"], "3.04.5")
        self.assertEqual((i["MajorVersion"], i["MinorVersion"], i["RevisionNumber"]), (3, 4, 5))
        self.assertEqual(list(i["Classifications"]), [10])
        self.assertIs(i["IsEntity"], True)
        self.assertEqual(list(i["TargetTypes"]), ["qbx2"])

        system = self.conn.EnumerateInstanceNames("ZYL_ComputerSystem")[0]
        found = self.conn.AssociatorNames(system, AssocClass="CIM_InstalledSoftwareIdentity")
        self.assertEqual([p.keybindings["InstanceID"] for p in found], ["ZYL:QBXFirmware:0"])
        back = self.conn.Associators(i.path, ResultClass="CIM_ComputerSystem")
        self.assertEqual([b.classname for b in back], ["ZYL_ComputerSystem"])
        refs = self.conn.ReferenceNames(i.path)
        self.assertEqual(sorted(r.classname for r in refs),
                         ["ZYL_ElementSoftwareIdentity", "ZYL_InstalledSoftwareIdentity"])
        got = self.conn.GetInstance(i.path, PropertyList=["VersionString"])
        self.assertEqual(got["VersionString"], "3.04.5")

    def test_a_qbx_that_does_not_answer(self):
        self.sim.control({"cmd": "fault", "action": "no_answer", "netfn": 6, "match_cmd": 1,
                          "times": None})
        try:
            with self.assertRaises(pywbem.CIMError) as e:
                self.conn.EnumerateInstances("ZYL_SoftwareIdentity")
            self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_FAILED)
            self.assertEqual(e.exception.status_description,
                             "Fail to read the QBX firmware version: no answer to Get Device ID "
                             "from /dev/ipmi0")
            # The rest of the profile is not affected.
            self.assertEqual(len(self.conn.EnumerateInstances(
                "ZYL_SoftwareInstallationService")), 1)
        finally:
            self.sim.control({"cmd": "clear_faults"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
