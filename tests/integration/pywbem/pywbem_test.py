#!/usr/bin/python3
"""pywbem and pywbemcli, a second real client, against `cimhost serve` on HTTP and HTTPS:
profile discovery through the Interop namespace, the intrinsic operations with their flags,
jobs followed to their end with the standard job properties, and the error paths. Every
answer the client receives is validated against the CIM-XML DTD."""

import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYWBEM_DIR = os.environ.get("FW_PYWBEM_DIR", "/work/shared/clients/pywbem")
sys.path.insert(0, os.path.join(PYWBEM_DIR, "site"))
sys.path.insert(0, HERE)
# pywbem prefers these to no_verification: the servers' certificate is a self-signed one.
for _k in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
    os.environ.pop(_k, None)

import pywbem  # noqa: E402
from lxml import etree  # noqa: E402

import server_fixture  # noqa: E402

DTD = etree.DTD(os.path.join(PYWBEM_DIR, "dtd", "DSP0203_2.4.0.dtd"))
SERVICE = pywbem.CIMInstanceName(
    "ZYL_SoftwareInstallationService", namespace="zyl/cimv2",
    keybindings={"SystemCreationClassName": "ZYL_ComputerSystem",
                 "SystemName": "Management Controller",
                 "CreationClassName": "ZYL_SoftwareInstallationService",
                 "Name": "QBXSoftwareInstallationService"})
CAPS = pywbem.CIMInstanceName(
    "ZYL_SoftwareInstallationServiceCapabilities", namespace="zyl/cimv2",
    keybindings={"InstanceID": "QBXSoftwareInstallationServiceCapabilities"})
PROFILE = pywbem.CIMInstanceName("ZYL_RegisteredProfile", namespace="zyl/cimv2",
                                 keybindings={"InstanceID": "ZYL:Software Update Profile"})
SU_PROFILE = pywbem.CIMInstanceName("CIM_RegisteredProfile", namespace="interop",
                                    keybindings={"InstanceID": "ZYL:DMTF:Software Update:1.0.0"})

sandbox = None


def setUpModule():
    global sandbox
    sandbox = server_fixture.Sandbox("127.82.0").start()


def tearDownModule():
    if sandbox:
        unclean = sandbox.stop()
        if unclean:
            raise AssertionError("\n".join(unclean))


class Checked:
    """A WBEMConnection whose every answer (errors too) must be valid CIM-XML."""

    def __init__(self, url, namespace="zyl/cimv2"):
        self.conn = pywbem.WBEMConnection(url, (server_fixture.USER, server_fixture.PASSWORD),
                                          default_namespace=namespace, no_verification=True,
                                          timeout=60)
        self.conn.debug = True
        self.replies = 0

    def validate(self):
        raw = self.conn.last_raw_reply
        if raw is None:
            raise AssertionError("no reply recorded")
        doc = etree.fromstring(raw if isinstance(raw, bytes) else raw.encode())
        if not DTD.validate(doc):
            raise AssertionError("reply not valid CIM-XML: %s\n%s" % (
                DTD.error_log.filter_from_errors(), raw[:2000]))
        self.replies += 1

    def __getattr__(self, name):
        fn = getattr(self.conn, name)

        def call(*args, **kwargs):
            try:
                return fn(*args, **kwargs)
            finally:
                self.validate()
        return call


def pywbemcli(*args, url=None):
    argv = [os.path.join(PYWBEM_DIR, "pywbemcli"), "-s", url or sandbox.url(), "-u",
            server_fixture.USER, "-p", server_fixture.PASSWORD, "--no-verify"] + list(args)
    env = dict(os.environ)
    for k in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        env.pop(k, None)
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120, env=env)
    return r.returncode, r.stdout, r.stderr


class Discovery(unittest.TestCase):
    def test_wbemserver_finds_the_profile_and_its_central_instance(self):
        for https in (False, True):
            with self.subTest(https=https):
                conn = Checked(sandbox.url(https))
                server = pywbem.WBEMServer(conn.conn)
                self.assertEqual(server.interop_ns, "interop")
                self.assertEqual(sorted(server.namespaces),
                                 ["interop", "root/interop", "vmware/esxv2", "zyl/cimv2"])
                self.assertEqual(server.brand, "cimhost")
                self.assertRegex(server.version, r"^\d+\.\d+\.\d+$")
                profiles = server.get_selected_profiles("DMTF", "Software Update")
                self.assertEqual(len(profiles), 1)
                self.assertEqual(profiles[0]["RegisteredVersion"], "1.0.0")
                central = server.get_central_instances(profiles[0].path)
                self.assertEqual(len(central), 1)
                got = central[0].copy()
                got.host = None
                self.assertEqual(got, SERVICE)
                # Profile Registration is advertised, and referenced by Software Update.
                self.assertEqual(len(server.get_selected_profiles("DMTF", "Profile Registration")),
                                 1)
                refd = conn.AssociatorNames(profiles[0].path, AssocClass="CIM_ReferencedProfile",
                                            ResultRole="Antecedent")
                self.assertEqual([p["InstanceID"] for p in refd],
                                 ["ZYL:DMTF:Profile Registration:1.0.0"])
                self.assertGreater(conn.replies, 0)

    def test_root_interop_answers_the_same(self):
        conn = Checked(sandbox.url(), "root/interop")
        names = conn.EnumerateInstanceNames("CIM_Namespace")
        self.assertIn("zyl/cimv2", [n["Name"] for n in names])
        self.assertEqual(len(conn.EnumerateInstances("CIM_ObjectManager")), 1)
        # The profile's own registration stays where it was.
        conn = Checked(sandbox.url())
        self.assertEqual(conn.GetInstance(PROFILE)["RegisteredName"], "Software Update")

    def test_pywbemcli_discovery_commands(self):
        for https in (False, True):
            url = sandbox.url(https)
            rows = [
                (("profile", "list"), ["Software Update", "Profile Registration"]),
                (("profile", "centralinsts", "--organization", "DMTF", "--profile",
                  "Software Update"),
                 ["zyl/cimv2:ZYL_SoftwareInstallationService", "QBXSoftwareInstallationService"]),
                (("namespace", "list"), ["interop", "root/interop", "vmware/esxv2", "zyl/cimv2"]),
                (("server", "brand"), ["cimhost"]),
                (("server", "info"), ["cimhost", "interop"]),
            ]
            for args, wanted in rows:
                with self.subTest(https=https, args=args):
                    rc, out, err = pywbemcli(*args, url=url)
                    self.assertEqual(rc, 0, err)
                    for w in wanted:
                        self.assertIn(w, out)


class Operations(unittest.TestCase):
    def setUp(self):
        self.conn = Checked(sandbox.url())
        self.addCleanup(self.conn.conn.close)

    def test_intrinsic_operations_with_their_flags(self):
        c = self.conn
        insts = c.EnumerateInstances("ZYL_RegisteredProfile", DeepInheritance=True,
                                     LocalOnly=False, IncludeQualifiers=False,
                                     IncludeClassOrigin=True,
                                     PropertyList=["RegisteredName", "RegisteredVersion"])
        self.assertEqual(len(insts), 1)
        self.assertEqual(sorted(insts[0].properties), ["RegisteredName", "RegisteredVersion"])
        self.assertEqual(insts[0].properties["RegisteredName"].class_origin,
                         "CIM_RegisteredProfile")
        # Without the flag no origin is said.
        inst = c.GetInstance(PROFILE, PropertyList=["RegisteredName"])
        self.assertIsNone(inst.properties["RegisteredName"].class_origin)
        inst = c.GetInstance(PROFILE, IncludeClassOrigin=True)
        self.assertEqual(inst.properties["InstanceID"].class_origin, "CIM_RegisteredProfile")
        self.assertEqual(inst["RegisteredOrganization"], 2)

        self.assertEqual([p["InstanceID"] for p in c.EnumerateInstanceNames(
            "CIM_RegisteredProfile", namespace="interop")],
            ["ZYL:DMTF:Profile Registration:1.0.0", "ZYL:DMTF:Software Update:1.0.0"])

        # Associations of the service with each filter.
        rows = [
            ({}, {"ZYL_ComputerSystem", "ZYL_SoftwareInstallationServiceCapabilities"}),
            ({"AssocClass": "CIM_ElementCapabilities"},
             {"ZYL_SoftwareInstallationServiceCapabilities"}),
            ({"ResultClass": "CIM_ManagedElement", "Role": "Dependent"}, {"ZYL_ComputerSystem"}),
            ({"ResultRole": "Capabilities"}, {"ZYL_SoftwareInstallationServiceCapabilities"}),
            ({"Role": "Antecedent"}, set()),
        ]
        for kw, classes in rows:
            with self.subTest(kw=kw):
                names = c.AssociatorNames(SERVICE, **kw)
                self.assertEqual({n.classname for n in names}, classes)
                full = c.Associators(SERVICE, IncludeClassOrigin=True, **kw)
                self.assertEqual({i.classname for i in full}, classes)
        refs = c.References(SERVICE, ResultClass="CIM_ElementCapabilities")
        self.assertEqual([r.classname for r in refs], ["ZYL_ElementCapabilities"])
        self.assertEqual(len(c.ReferenceNames(CAPS, Role="Capabilities")), 1)

        cls = c.GetClass("ZYL_RegisteredProfile", LocalOnly=False, IncludeQualifiers=True,
                         IncludeClassOrigin=True)
        org = cls.properties["RegisteredOrganization"]
        self.assertEqual(org.class_origin, "CIM_RegisteredProfile")
        self.assertEqual(list(org.qualifiers["Values"].value)[:2], ["Other", "DMTF"])
        self.assertIn("ZYL_ConcreteJob",
                      c.EnumerateClassNames(ClassName="CIM_Job", DeepInheritance=True))
        # Classes per namespace: the schema's everywhere, the providers' where they are.
        esx = c.EnumerateClassNames(namespace="vmware/esxv2", DeepInheritance=True)
        self.assertIn("VMWARE_ESXComputerSystem", esx)
        self.assertIn("CIM_ComputerSystem", esx)
        self.assertNotIn("ZYL_ConcreteJob", esx)
        self.assertTrue(c.EnumerateClasses(ClassName="CIM_Job", DeepInheritance=True))
        rv, out = c.InvokeMethod("GetEsxiFirewallStatus", SERVICE)
        self.assertEqual(rv, 0)

    def test_class_level_association_queries(self):
        c = self.conn
        caps = "ZYL_SoftwareInstallationServiceCapabilities"
        names = c.AssociatorNames(caps, AssocClass="ZYL_ElementCapabilities")
        self.assertEqual([n.classname for n in names], ["ZYL_SoftwareInstallationService"])
        self.assertEqual(names[0].namespace, "zyl/cimv2")
        self.assertEqual(c.AssociatorNames(caps, AssocClass="ZYL_ElementCapabilities",
                                           ResultRole="Capabilities"), [])
        assoc = c.Associators("ZYL_SoftwareInstallationService", AssocClass="ZYL_HostedService",
                              Role="Dependent", IncludeQualifiers=True)
        self.assertEqual([cls.classname for _, cls in assoc], ["ZYL_ComputerSystem"])
        refs = {n.classname for n in c.ReferenceNames(caps)}
        self.assertIn("ZYL_ElementCapabilities", refs)
        self.assertNotIn("ZYL_HostedService", refs)
        self.assertEqual([cls.classname for _, cls in
                          c.References(caps, ResultClass="ZYL_ElementCapabilities")],
                         ["ZYL_ElementCapabilities"])
        rc, out, err = pywbemcli("class", "associators", "ZYL_SoftwareInstallationService",
                                 "--assoc-class", "ZYL_HostedService", "-n", "zyl/cimv2",
                                 "--names-only")
        self.assertEqual(rc, 0, err)
        self.assertIn("ZYL_ComputerSystem", out)

    def test_errors(self):
        c = self.conn
        wrong_keys = SERVICE.copy()
        wrong_keys["Name"] = "x"
        rows = [
            (lambda: c.GetInstance(wrong_keys), pywbem.CIM_ERR_NOT_FOUND),
            (lambda: c.GetInstance(pywbem.CIMInstanceName(
                "ZYL_SoftwareInstallationServiceCapabilities", {"InstanceID": "nope"})),
             pywbem.CIM_ERR_NOT_FOUND),
            (lambda: c.EnumerateInstances("ZYL_NoSuchClass"), pywbem.CIM_ERR_INVALID_CLASS),
            (lambda: c.EnumerateInstances("zyl_registeredprofile"), pywbem.CIM_ERR_INVALID_CLASS),
            (lambda: c.EnumerateInstances("CIM_Namespace", namespace="no/such"),
             pywbem.CIM_ERR_INVALID_NAMESPACE),
            (lambda: c.GetClass("ZYL_NoSuchClass"), pywbem.CIM_ERR_NOT_FOUND),
            (lambda: c.GetClass("ZYL_ConcreteJob", namespace="vmware/esxv2"),
             pywbem.CIM_ERR_NOT_FOUND),
            (lambda: c.InvokeMethod("NoSuchMethod", SERVICE), pywbem.CIM_ERR_METHOD_NOT_FOUND),
            (lambda: c.InvokeMethod("InstallFromURI", SERVICE, [("NoSuchParam", "x")]),
             pywbem.CIM_ERR_INVALID_PARAMETER),
            (lambda: c.ExecQuery("WQL", "SELECT * FROM CIM_Job"), pywbem.CIM_ERR_NOT_SUPPORTED),
            (lambda: c.DeleteInstance(pywbem.CIMInstanceName(
                "ZYL_ConcreteJob", {"InstanceID": "ZYL:FirmwareUpdate-999"})),
             pywbem.CIM_ERR_NOT_FOUND),
        ]
        for call, code in rows:
            with self.subTest(code=code):
                with self.assertRaises(pywbem.CIMError) as e:
                    call()
                self.assertEqual(e.exception.status_code, code, str(e.exception))


class Qualifiers(unittest.TestCase):
    """The qualifier declarations the server's classes are read against."""

    def setUp(self):
        self.conn = Checked(sandbox.url())
        self.addCleanup(self.conn.conn.close)

    def test_declarations_as_the_schema_declares_them(self):
        c = self.conn
        with open(os.path.join(server_fixture.SOURCE, "cimhost/mof/qualifiers.mof")) as f:
            declared = re.findall(r"^Qualifier (\w+)", f.read(), re.M)
        decls = {q.name: q for q in c.EnumerateQualifiers()}
        self.assertEqual(sorted(decls), sorted(declared))
        # Type, array, default, scopes and flavors of a few unlike ones.
        all_scopes = {s: True for s in ("CLASS", "ASSOCIATION", "REFERENCE", "PROPERTY",
                                        "METHOD", "PARAMETER", "INDICATION")}
        rows = [
            ("Key", "boolean", False, False, {"PROPERTY": True, "REFERENCE": True},
             dict(overridable=False, tosubclass=True, translatable=False)),
            ("Abstract", "boolean", False, False,
             {"CLASS": True, "ASSOCIATION": True, "INDICATION": True},
             dict(overridable=True, tosubclass=False)),
            ("Description", "string", False, None, all_scopes,
             dict(overridable=True, tosubclass=True, translatable=True)),
            ("ArrayType", "string", False, "Bag", {"PROPERTY": True, "PARAMETER": True},
             dict(overridable=False)),
            ("ValueMap", "string", True, None, None, {}),
            ("MinLen", "uint32", False, 0, None, {}),
            ("In", "boolean", False, True, None, {}),
        ]
        for name, type_, is_array, value, scopes, flavors in rows:
            with self.subTest(qualifier=name):
                q = c.GetQualifier(name.lower())
                self.assertEqual(q.name, name)
                self.assertEqual((q.type, q.is_array, q.value), (type_, is_array, value))
                if scopes is not None:
                    self.assertEqual({k: v for k, v in q.scopes.items() if v}, scopes)
                for flavor, want in flavors.items():
                    self.assertEqual(getattr(q, flavor), want, flavor)
                self.assertEqual(q, decls[name])
        # Every namespace served has them; an undeclared name is not found.
        self.assertEqual(c.GetQualifier("Key", namespace="interop").type, "boolean")
        for ns in ("zyl/cimv2", "interop"):
            with self.subTest(ns=ns):
                with self.assertRaises(pywbem.CIMError) as e:
                    c.GetQualifier("NoSuchQualifier", namespace=ns)
                self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_NOT_FOUND)
        with self.assertRaises(pywbem.CIMError) as e:
            c.EnumerateQualifiers(namespace="no/such")
        self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_INVALID_NAMESPACE)

    def test_pywbemcli_qualifier_commands(self):
        rc, out, err = pywbemcli("qualifier", "enumerate", "-n", "zyl/cimv2")
        self.assertEqual(rc, 0, err)
        self.assertIn("Qualifier Key : boolean = false,", out)
        self.assertIn("Qualifier Values : string[],", out)
        rc, out, err = pywbemcli("qualifier", "get", "Key", "-n", "zyl/cimv2")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"Qualifier Key : boolean = false,\s+Scope\(property, reference\),"
                              r"\s+Flavor\(DisableOverride, ToSubclass\);")
        rc, out, err = pywbemcli("qualifier", "get", "NoSuchQualifier", "-n", "zyl/cimv2")
        self.assertNotEqual(rc, 0)
        self.assertIn("CIM_ERR_NOT_FOUND", out + err)

    def test_class_qualifiers_typed_as_declared(self):
        cls = self.conn.GetClass("CIM_Namespace", namespace="interop", LocalOnly=False,
                                 IncludeQualifiers=True)
        name = cls.properties["Name"].qualifiers
        self.assertEqual((name["MaxLen"].type, name["MaxLen"].value), ("uint32", 256))
        self.assertEqual((name["Key"].type, name["Key"].value), ("boolean", True))
        self.assertFalse(name["Key"].overridable)
        self.assertTrue(cls.qualifiers["Description"].translatable)
        # The MOF a client writes from it is the MOF the schema has.
        rc, out, err = pywbemcli("class", "get", "CIM_Namespace", "-n", "interop")
        self.assertEqual(rc, 0, err)
        self.assertIn("MaxLen ( 256 )", out)


class PullOperations(unittest.TestCase):
    def setUp(self):
        self.conn = Checked(sandbox.url())
        self.addCleanup(self.conn.conn.close)

    def test_open_pull_and_end_of_sequence(self):
        c = self.conn
        r = c.OpenEnumerateInstances("CIM_RegisteredProfile", namespace="interop",
                                     MaxObjectCount=1, IncludeClassOrigin=True)
        self.assertEqual(len(r.instances), 1)
        self.assertFalse(r.eos)
        self.assertEqual(r.instances[0].path.namespace, "interop")
        self.assertEqual(r.instances[0].properties["InstanceID"].class_origin,
                         "CIM_RegisteredProfile")
        r2 = c.PullInstancesWithPath(r.context, MaxObjectCount=5)
        self.assertTrue(r2.eos)
        self.assertEqual(sorted(i["RegisteredName"] for i in r.instances + r2.instances),
                         ["Profile Registration", "Software Update"])
        # Ended: the context is gone.
        with self.assertRaises(pywbem.CIMError) as e:
            c.PullInstancesWithPath(r.context, MaxObjectCount=1)
        self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_INVALID_ENUMERATION_CONTEXT)

        # Everything in the Open answer: no context left open.
        r = c.OpenEnumerateInstancePaths("CIM_Namespace", namespace="interop",
                                         MaxObjectCount=100)
        self.assertTrue(r.eos)
        self.assertEqual(len(r.paths), 4)

        # Paths pulled with zero, then the rest; a wrong pull and a close.
        r = c.OpenEnumerateInstancePaths("CIM_Namespace", namespace="interop")
        self.assertEqual((len(r.paths), r.eos), (0, False))
        with self.assertRaises(pywbem.CIMError) as e:
            c.PullInstancesWithPath(r.context, MaxObjectCount=1)
        self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_INVALID_ENUMERATION_CONTEXT)
        p = c.PullInstancePaths(r.context, MaxObjectCount=3)
        self.assertEqual((len(p.paths), p.eos), (3, False))
        c.CloseEnumeration(r.context)
        with self.assertRaises(pywbem.CIMError) as e:
            c.PullInstancePaths(r.context, MaxObjectCount=1)
        self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_INVALID_ENUMERATION_CONTEXT)

    def test_iter_operations_pull_one_at_a_time(self):
        pulled = pywbem.WBEMConnection(sandbox.url(), (server_fixture.USER,
                                                       server_fixture.PASSWORD),
                                       default_namespace="zyl/cimv2", use_pull_operations=True)
        plain = self.conn
        rows = [
            ("IterEnumerateInstances", ("CIM_ManagedElement",), "EnumerateInstances"),
            ("IterEnumerateInstancePaths", ("CIM_ManagedElement",), "EnumerateInstanceNames"),
            ("IterAssociatorInstances", (SERVICE,), "Associators"),
            ("IterAssociatorInstancePaths", (SERVICE,), "AssociatorNames"),
            ("IterReferenceInstances", (CAPS,), "References"),
            ("IterReferenceInstancePaths", (CAPS,), "ReferenceNames"),
        ]
        for it, args, classic in rows:
            with self.subTest(op=it):
                got = list(getattr(pulled, it)(*args, MaxObjectCount=1))
                want = getattr(plain, classic)(*args)
                def key(o):
                    p = (o.path if isinstance(o, pywbem.CIMInstance) else o).copy()
                    p.host = None
                    return str(p)
                self.assertEqual(sorted(map(key, got)), sorted(map(key, want)))
                self.assertGreater(len(got), 0)
        rc, out, err = pywbemcli("--use-pull", "yes", "instance", "enumerate",
                                 "ZYL_RegisteredProfile", "-n", "zyl/cimv2")
        self.assertEqual(rc, 0, err)
        self.assertIn('InstanceID = "ZYL:Software Update Profile"', out)

    def test_refusals_and_limits(self):
        c = self.conn
        rows = [
            (dict(OperationTimeout=0), pywbem.CIM_ERR_INVALID_OPERATION_TIMEOUT),
            (dict(OperationTimeout=301), pywbem.CIM_ERR_INVALID_OPERATION_TIMEOUT),
            (dict(FilterQueryLanguage="DMTF:FQL", FilterQuery="RegisteredName = 'x'"),
             pywbem.CIM_ERR_FILTERED_ENUMERATION_NOT_SUPPORTED),
            (dict(ContinueOnError=True), pywbem.CIM_ERR_CONTINUATION_ON_ERROR_NOT_SUPPORTED),
        ]
        for kw, code in rows:
            with self.subTest(kw=kw):
                with self.assertRaises(pywbem.CIMError) as e:
                    c.OpenEnumerateInstances("CIM_RegisteredProfile", namespace="interop", **kw)
                self.assertEqual(e.exception.status_code, code)
        # A context not pulled within its time is gone.
        r = c.OpenEnumerateInstancePaths("CIM_Namespace", namespace="interop",
                                         OperationTimeout=1)
        time.sleep(2.5)
        with self.assertRaises(pywbem.CIMError) as e:
            c.PullInstancePaths(r.context, MaxObjectCount=1)
        self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_INVALID_ENUMERATION_CONTEXT)
        # Bounded in number: the next one beyond the limit is refused; closing makes room.
        contexts = []
        try:
            with self.assertRaises(pywbem.CIMError) as e:
                for _ in range(257):
                    contexts.append(c.OpenEnumerateInstancePaths(
                        "CIM_Namespace", namespace="interop").context)
            self.assertEqual(e.exception.status_code, pywbem.CIM_ERR_SERVER_LIMITS_EXCEEDED)
            self.assertEqual(len(contexts), 256)
            c.CloseEnumeration(contexts.pop())
            contexts.append(c.OpenEnumerateInstancePaths("CIM_Namespace",
                                                         namespace="interop").context)
        finally:
            for ctx in contexts:
                c.CloseEnumeration(ctx)


def follow(conn, path, limit=120.0):
    """The job's instance once it has left New and Running (bounded)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        job = conn.GetInstance(path)
        if job["JobState"] not in (2, 4):
            return job
        time.sleep(0.2)
    raise AssertionError("job %s still running after %.0f s" % (path, limit))


class UpdateJobs(unittest.TestCase):
    def start(self, url):
        conn = Checked(url)
        rv, out = conn.InvokeMethod("InstallFromURI", SERVICE,
                                    [("URI", "file:///var/tmp/fw/qbx2.bin")])
        self.assertEqual(rv, 4096)
        return conn, out["Job"]

    def check_times(self, job):
        submitted, start, change = (job["TimeSubmitted"], job["StartTime"],
                                    job["TimeOfLastStateChange"])
        for t in (submitted, start, change):
            self.assertIsInstance(t, pywbem.CIMDateTime)
            self.assertFalse(t.is_interval)
        self.assertIsInstance(job["ElapsedTime"], pywbem.CIMDateTime)
        self.assertTrue(job["ElapsedTime"].is_interval)
        self.assertLessEqual(submitted.datetime, start.datetime)
        self.assertLessEqual(start.datetime, change.datetime)
        self.assertLess(job["ElapsedTime"].timedelta.total_seconds(), 600)

    def test_completed_job(self):
        conn, path = self.start(sandbox.url())
        running = conn.GetInstance(path)
        self.assertIn(running["JobState"], (4, 7))
        if running["JobState"] == 4:
            self.assertEqual(list(running["OperationalStatus"]), [2])
            self.assertIsNone(running.get("ErrorCode"))
        job = follow(conn, path)
        self.assertEqual(job["JobState"], 7, job["JobStatus"])
        self.assertEqual(list(job["OperationalStatus"]), [2, 17])
        self.assertEqual(job["ErrorCode"], 0)
        self.assertIsNone(job.get("ErrorDescription"))
        self.assertEqual(job["PercentComplete"], 100)
        self.check_times(job)
        conn.DeleteInstance(path)

    def test_failed_job(self):
        conn, path = self.start(sandbox.url(bare=True))
        job = follow(conn, path)
        self.assertEqual(job["JobState"], 10)
        self.assertEqual(list(job["OperationalStatus"]), [6, 17])
        self.assertEqual(job["ErrorCode"], 6)
        self.assertEqual(job["ErrorDescription"], "Unable to ping through QBX IP address")
        self.check_times(job)


if __name__ == "__main__":
    unittest.main(verbosity=2)
