# -*- coding: utf-8 -*-
# Shared by the modules: the connection to a host's CIM-XML server, the profile's objects,
# following a job, and reading the firmware version where the inventory is served.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import time
import traceback

try:
    import pywbem

    HAS_PYWBEM = True
    PYWBEM_IMPORT_ERROR = None
except ImportError:
    HAS_PYWBEM = False
    PYWBEM_IMPORT_ERROR = traceback.format_exc()

NAMESPACE = "zyl/cimv2"
SERVICE_CLASS = "ZYL_SoftwareInstallationService"
SERVICE_KEYS = {
    "SystemCreationClassName": "ZYL_ComputerSystem",
    "SystemName": "Management Controller",
    "CreationClassName": "ZYL_SoftwareInstallationService",
    "Name": "QBXSoftwareInstallationService",
}
BUSY_TEXT = "An installation process is running"
# The job code of an image without a readable firmware type.
NO_FW_TYPE_CODE = "0x09"

# CIM_ConcreteJob.JobState
JOB_STATES = {
    2: "New",
    3: "Starting",
    4: "Running",
    5: "Suspended",
    6: "Shutting Down",
    7: "Completed",
    8: "Terminated",
    9: "Killed",
    10: "Exception",
    11: "Service",
    12: "Query Pending",
}
ACTIVE_JOB_STATES = (2, 3, 4, 5, 6, 11, 12)
FINAL_JOB_STATES = (7, 8, 9, 10)

# The same options for every module; the password never reaches a log.
CONNECTION_ARGS = dict(
    hostname=dict(type="str", required=True),
    port=dict(type="int", default=5989),
    protocol=dict(type="str", default="https", choices=["https", "http"]),
    username=dict(type="str", required=True),
    password=dict(type="str", required=True, no_log=True),
    validate_certs=dict(type="bool", default=True),
    ca_path=dict(type="path"),
    namespace=dict(type="str", default=NAMESPACE),
    request_timeout=dict(type="int", default=30),
)


def connection_argument_spec(**extra):
    args = dict((k, dict(v)) for k, v in CONNECTION_ARGS.items())
    args.update(extra)
    return args


def require_pywbem(module):
    if not HAS_PYWBEM:
        from ansible.module_utils.basic import missing_required_lib

        module.fail_json(msg=missing_required_lib("pywbem"), exception=PYWBEM_IMPORT_ERROR)


def connect(module):
    p = module.params
    url = "%s://%s:%d" % (p["protocol"], p["hostname"], p["port"])
    return pywbem.WBEMConnection(
        url,
        (p["username"], p["password"]),
        default_namespace=p["namespace"],
        no_verification=not p["validate_certs"],
        ca_certs=p["ca_path"],
        timeout=p["request_timeout"],
    )


def error_text(exc):
    """The server's own words for a failed request, never the credentials."""
    if HAS_PYWBEM and isinstance(exc, pywbem.CIMError):
        return exc.status_description or exc.status_code_name
    return str(exc)


def is_error(exc, *names):
    return HAS_PYWBEM and isinstance(exc, pywbem.CIMError) and exc.status_code_name in names


def service_path(namespace):
    return pywbem.CIMInstanceName(SERVICE_CLASS, keybindings=dict(SERVICE_KEYS), namespace=namespace)


def plain(value):
    """A CIM value as JSON-friendly data."""
    if isinstance(value, list):
        return [plain(v) for v in value]
    if HAS_PYWBEM and isinstance(value, pywbem.CIMInstanceName):
        return str(value)
    if HAS_PYWBEM and isinstance(value, pywbem.CIMDateTime):
        return str(value)
    if isinstance(value, (bool, str)) or value is None:
        return value
    if isinstance(value, int):
        return int(value)
    if isinstance(value, float):
        return float(value)
    return str(value)


def instance_dict(inst):
    return dict((name, plain(prop.value)) for name, prop in inst.properties.items())


def split_status(job_status):
    """'0x0|Process Completed' -> ('0x0', 'Process Completed'); other forms keep their text."""
    if job_status is None:
        return None, None
    code, sep, text = str(job_status).partition("|")
    if not sep:
        return None, str(job_status)
    return code.strip(), text


def read_version(conn, namespace):
    """The QBX firmware's version from the served software inventory, or None where the
    server has no such class (older providers) or no instance."""
    try:
        insts = conn.EnumerateInstances("CIM_SoftwareIdentity", namespace=namespace)
    except pywbem.CIMError as exc:
        if exc.status_code_name in ("CIM_ERR_INVALID_CLASS", "CIM_ERR_NOT_SUPPORTED", "CIM_ERR_NOT_FOUND"):
            return None, None
        raise
    # The firmware (Classifications 10) before any other software, then by InstanceID, so
    # that on a complex of several nodes the first node's QBX is the one reported.
    ranked = sorted(
        insts,
        key=lambda i: (0 if 10 in [int(c) for c in (i.get("Classifications") or [])] else 1,
                       str(i.get("InstanceID") or "")),
    )
    if not ranked:
        return None, None
    inst = ranked[0]
    return plain(inst.get("VersionString")), instance_dict(inst)


def job_summary(inst):
    state = inst.get("JobState")
    state = int(state) if state is not None else None
    status = inst.get("JobStatus")
    code, text = split_status(status)
    out = dict(
        job_state=state,
        job_state_name=JOB_STATES.get(state, "Unknown"),
        job_status=plain(status),
        code=code,
        text=text,
        percent_complete=plain(inst.get("PercentComplete")),
    )
    # Standard properties a newer server adds; absent ones are left out.
    # (a newer provider writes the versions before and after into the Description).
    for name in ("Description", "ErrorCode", "ErrorDescription", "ElapsedTime", "StartTime", "TimeOfLastStateChange"):
        if name in inst.properties and inst.properties[name].value is not None:
            out[name.lower()] = plain(inst.properties[name].value)
    return out


def follow_job(conn, job_path, timeout, poll_interval, clock=time.monotonic, sleep=time.sleep):
    """Polls the job until it reaches a final state or `timeout` seconds pass.
    Returns (summary, timed_out); the summary's last_stage is the last JobStatus seen while
    the job ran (the stage a failed job was in)."""
    deadline = clock() + timeout
    last_stage = None
    while True:
        inst = conn.GetInstance(job_path)
        summary = job_summary(inst)
        if summary["job_state"] in FINAL_JOB_STATES:
            summary["last_stage"] = last_stage
            return summary, False
        last_stage = summary["job_status"]
        if clock() >= deadline:
            summary["last_stage"] = last_stage
            return summary, True
        sleep(max(0.0, min(poll_interval, deadline - clock())))


def running_jobs(conn, namespace):
    try:
        jobs = conn.EnumerateInstances("CIM_ConcreteJob", namespace=namespace)
    except pywbem.CIMError as exc:
        if exc.status_code_name in ("CIM_ERR_INVALID_CLASS", "CIM_ERR_NOT_FOUND"):
            return []
        raise
    out = []
    for job in jobs:
        state = job.get("JobState")
        if state is not None and int(state) in ACTIVE_JOB_STATES:
            d = job_summary(job)
            d["instance_id"] = plain(job.get("InstanceID"))
            out.append(d)
    return out
