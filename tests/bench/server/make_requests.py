#!/usr/bin/env python3
"""Turns captured CIM-XML requests (the .http files of a standard client's traffic) into wrk
scripts for the benchmark's five operations on our provider: the same headers (CIMOperation,
CIMMethod, CIMObject, CIMProtocolVersion, Content-Type) and the same body layout, with the
namespace, classes and keys of the firmware-update provider put in place of the captured ones.

usage: make_requests.py CAPTURED_DIR OUT_DIR [--auth USER:PASSWORD]
Writes OUT_DIR/NAME.lua and OUT_DIR/NAME.xml (the body) for ei, ein, gi, assoc, install.
"""
import base64
import re
import sys

NS = "zyl/cimv2"
SERVICE_KEYS = [
    ("SystemCreationClassName", "ZYL_ComputerSystem"),
    ("SystemName", "Management Controller"),
    ("CreationClassName", "ZYL_SoftwareInstallationService"),
    ("Name", "QBXSoftwareInstallationService"),
]
SERVICE_NAME = ('<INSTANCENAME CLASSNAME="ZYL_SoftwareInstallationService">' + "".join(
    '<KEYBINDING NAME="%s"><KEYVALUE VALUETYPE="string">%s</KEYVALUE></KEYBINDING>' % kv
    for kv in SERVICE_KEYS) + "</INSTANCENAME>")
SERVICE_OBJECT = "zyl%2Fcimv2%3AZYL_SoftwareInstallationService." + ",".join(
    '%s="%s"' % kv for kv in SERVICE_KEYS)


def read(path):
    raw = open(path, "rb").read().decode("utf-8")
    head, _, body = raw.replace("\r\n", "\n").partition("\n\n")
    headers = []
    for line in head.split("\n")[1:]:
        name, _, value = line.partition(":")
        if name.lower() not in ("host", "content-length", "connection", "authorization"):
            headers.append((name, value.strip()))
    return headers, body


def in_namespace(text):
    text = text.replace(
        '<NAMESPACE NAME="root"></NAMESPACE><NAMESPACE NAME="cimv2"></NAMESPACE>',
        '<NAMESPACE NAME="zyl"></NAMESPACE><NAMESPACE NAME="cimv2"></NAMESPACE>')
    return text.replace('<NAMESPACE NAME="root"/><NAMESPACE NAME="cimv2"/>',
                        '<NAMESPACE NAME="zyl"/><NAMESPACE NAME="cimv2"/>')


def make(captured, name, edit_body, cim_object):
    headers, body = read(captured)
    body = edit_body(in_namespace(body))
    headers = [(n, cim_object if n.lower() == "cimobject" else v) for n, v in headers]
    return headers, body


def on_service(body):
    return re.sub(r'<INSTANCENAME CLASSNAME="TST_SoftwareIdentity">.*?</INSTANCENAME>',
                  SERVICE_NAME, body, flags=re.S)


def main():
    captured, out = sys.argv[1], sys.argv[2]
    auth = None
    if len(sys.argv) == 5 and sys.argv[3] == "--auth":
        auth = "Basic " + base64.b64encode(sys.argv[4].encode()).decode()
    profile = lambda b: b.replace("TST_SoftwareIdentity", "ZYL_RegisteredProfile")
    requests = {
        "ei": make(captured + "/ei.1.http", "ei", profile, "zyl%2Fcimv2"),
        "ein": make(captured + "/ein.1.http", "ein", profile, "zyl%2Fcimv2"),
        "gi": make(captured + "/gi.1.http", "gi", on_service, "zyl%2Fcimv2"),
        # The service's link to its capabilities (the hosting association leads to the host's
        # computer system, in a namespace of the host's own).
        "assoc": make(captured + "/ri.1.http", "assoc", lambda b: on_service(b).replace(
            '<IPARAMVALUE NAME="IncludeQualifiers">',
            '<IPARAMVALUE NAME="ResultClass"><CLASSNAME NAME="ZYL_ElementCapabilities"/>'
            '</IPARAMVALUE>\n<IPARAMVALUE NAME="IncludeQualifiers">'), "zyl%2Fcimv2"),
        # Refused before any work: the payload named does not exist.
        "install": make(
            captured + "/cm_InstallFromURI.2.METHODCALL.http", "install",
            lambda b: re.sub(r'<INSTANCENAME CLASSNAME="TST_SoftwareInstallationService">.*?'
                             r'</INSTANCENAME>', SERVICE_NAME, b, flags=re.S).replace(
                                 "http://127.0.0.1:8080/fw.bin",
                                 "file:///var/tmp/filestore/no-such-payload.bin"),
            SERVICE_OBJECT),
    }
    for name, (headers, body) in requests.items():
        if "TST_" in body:
            sys.exit("make_requests: %s still names a captured class" % name)
        open("%s/%s.xml" % (out, name), "w").write(body)
        lua = ['wrk.method = "POST"', 'wrk.path = "/cimom"',
               "wrk.body = [==[%s]==]" % body]
        for n, v in headers:
            lua.append("wrk.headers[%r] = %r" % (n, v))
        if auth:
            lua.append("wrk.headers['Authorization'] = %r" % auth)
        lua.append("""
function done(summary, latency, requests)
  io.write(string.format("WRK %d %d %d %d %d %d\\n", summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end""")
        open("%s/%s.lua" % (out, name), "w").write("\n".join(lua) + "\n")


main()
