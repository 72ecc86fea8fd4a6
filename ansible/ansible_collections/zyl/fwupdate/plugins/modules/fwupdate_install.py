#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: fwupdate_install
short_description: Updates the QBX firmware of a host from an image already on it and follows the job to its end
version_added: "0.1.0"
description:
  - Calls InstallFromURI of the host's installation service with the C(file://) URI of an
    image that is already on the host (copy it there first, for example with M(ansible.builtin.copy)),
    then polls the update job until it ends or I(timeout) passes.
  - Returns the job's final state, its code and text, the duration and the firmware version
    before and after (null where the server serves no software inventory).
  - C(changed) is true only when an update ran. A refused request (a host where an
    installation process is running, a refused image) and a job that ends in failure fail the
    task with I(failure) naming which, so that a playbook can act on it.
  - In check mode the service is read and a running job reported, nothing is started.
  - Run it on the control node (C(delegate_to=localhost)); it needs the pywbem library there.
extends_documentation_fragment:
  - zyl.fwupdate.connection
options:
  image_path:
    description: Absolute path of the image on the host, as the host's provider sees it.
    type: path
    required: true
  timeout:
    description: Seconds the job may take from the request to its end; past them the task
      fails with I(failure=timeout) and the job goes on on the host.
    type: int
    default: 3600
  poll_interval:
    description: Seconds between two readings of the job.
    type: float
    default: 5
requirements:
  - pywbem
author:
  - libfwupdate developers
"""

EXAMPLES = r"""
- name: Update the QBX firmware from the copied image
  zyl.fwupdate.fwupdate_install:
    hostname: "{{ ansible_host }}"
    username: admin
    password: "{{ cim_password }}"
    ca_path: /etc/ssl/fleet-ca.pem
    image_path: /var/tmp/fw/qbx2.bin
    timeout: 2400
  delegate_to: localhost
  register: update

- name: Skip hosts that are busy
  zyl.fwupdate.fwupdate_install:
    hostname: "{{ ansible_host }}"
    username: admin
    password: "{{ cim_password }}"
    image_path: /var/tmp/fw/qbx2.bin
  delegate_to: localhost
  register: update
  failed_when: update.failed and update.failure != 'busy'
"""

RETURN = r"""
job:
  description: Reference of the update job.
  returned: when a job was started
  type: str
  sample: 'zyl/cimv2:ZYL_ConcreteJob.InstanceID="ZYL:FirmwareUpdate-1"'
job_state:
  description: Final CIM_ConcreteJob JobState (7 completed, 10 exception), or the last one read at a time-out.
  returned: when a job was started
  type: int
  sample: 7
job_state_name:
  description: Name of I(job_state).
  returned: when a job was started
  type: str
  sample: Completed
job_status:
  description: The job's JobStatus as the provider wrote it.
  returned: when a job was started
  type: str
  sample: 0x0|Process Completed
code:
  description: The code part of I(job_status).
  returned: when a job was started
  type: str
  sample: "0x0"
text:
  description: The text part of I(job_status), or the refusal's text.
  returned: always
  type: str
  sample: Process Completed
last_stage:
  description: The last JobStatus read while the job ran, the stage a failed job was in.
  returned: when a job was started
  type: str
  sample: 0xf2|Transfering file to QBX
duration:
  description: Seconds from the request to the job's end.
  returned: always
  type: float
  sample: 1212.4
version_before:
  description: Firmware VersionString before the update, null when not served.
  returned: always
  type: str
version_after:
  description: Firmware VersionString after the update, null when not served.
  returned: always
  type: str
description:
  description: The job's Description where the server fills it (the versions before and after, on newer servers).
  returned: when a job was started and the server fills it
  type: str
  sample: "Firmware version: 1.00.0 -> 1.10.0"
return_value:
  description: InstallFromURI's return value (4096 when a job was started).
  returned: when the server answered the call
  type: int
failure:
  description: >-
    Why the task failed: C(busy) (an installation process is running on the host),
    C(refused) (the request was refused, or the job found no firmware type in the image),
    C(failed) (the job ended in failure; an image of a type the QBX does not take ends so,
    with code 0x13, as the QBX refuses to open its transaction),
    C(timeout) (the job had not ended within I(timeout)), C(unreachable) (no answer from the server).
  returned: on failure
  type: str
  sample: busy
would_run:
  description: In check mode, whether an update would be started.
  returned: in check mode
  type: bool
"""

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zyl.fwupdate.plugins.module_utils import cim


def fail(module, failure, msg, **result):
    result.setdefault("text", msg)
    module.fail_json(msg=msg, failure=failure, changed=result.pop("changed", False), **result)


def run(module, conn):
    p = module.params
    ns = p["namespace"]
    started = time.monotonic()
    result = dict(changed=False)
    try:
        service = cim.service_path(ns)
        try:
            result["version_before"], _ = cim.read_version(conn, ns)
        except cim.pywbem.CIMError:
            # An unreadable version is a gap in the report, never a reason not to update.
            result["version_before"] = None
        if module.check_mode:
            jobs = cim.running_jobs(conn, ns)
        else:
            uri = "file://" + p["image_path"]
            rv, out = conn.InvokeMethod("InstallFromURI", service, Params=[("URI", uri)])
    except Exception as exc:
        text = cim.error_text(exc)
        result["duration"] = round(time.monotonic() - started, 3)
        result.setdefault("version_before", None)
        result["version_after"] = result["version_before"]
        if cim.BUSY_TEXT in text:
            fail(module, "busy", text, **result)
        if cim.HAS_PYWBEM and isinstance(exc, cim.pywbem.CIMError):
            fail(module, "refused", text, **result)
        fail(module, "unreachable", "no answer from %s: %s" % (p["hostname"], text), **result)

    if module.check_mode:
        # What the host would answer now; the image itself is checked only by the real call.
        result.update(changed=not jobs, would_run=not jobs, text=cim.BUSY_TEXT if jobs else "", duration=0.0)
        result["version_after"] = result["version_before"]
        module.exit_json(**result)

    result["return_value"] = int(rv) if rv is not None else None
    job = out.get("Job") if out else None
    if rv is None or int(rv) != 4096 or job is None:
        # 0 from a synchronous run is not asked for; anything else is a refusal.
        result["duration"] = round(time.monotonic() - started, 3)
        result["version_after"] = result["version_before"]
        fail(module, "refused", "InstallFromURI returned %s" % rv, **result)

    result["changed"] = True
    result["job"] = str(job)
    try:
        remaining = max(0.0, p["timeout"] - (time.monotonic() - started))
        summary, timed_out = cim.follow_job(conn, job, remaining, p["poll_interval"])
    except Exception as exc:
        result["duration"] = round(time.monotonic() - started, 3)
        fail(module, "unreachable", "lost the job: %s" % cim.error_text(exc), **result)
    result.update(summary)
    result["duration"] = round(time.monotonic() - started, 3)
    try:
        result["version_after"], _ = cim.read_version(conn, ns)
    except Exception:  # the version is a report, not the outcome
        result["version_after"] = None
    if timed_out:
        fail(module, "timeout", "the job had not ended after %d s: %s" % (p["timeout"], summary["job_status"]), **result)
    if summary["job_state"] != 7:
        # The provider found no firmware type in the file: the image itself is refused, and
        # another try of the same file cannot succeed.
        failure = "refused" if summary["code"] == cim.NO_FW_TYPE_CODE else "failed"
        fail(module, failure, summary["job_status"] or summary["job_state_name"], **result)
    module.exit_json(**result)


def main():
    args = cim.connection_argument_spec(
        image_path=dict(type="path", required=True),
        timeout=dict(type="int", default=3600),
        poll_interval=dict(type="float", default=5),
    )
    module = AnsibleModule(argument_spec=args, supports_check_mode=True)
    cim.require_pywbem(module)
    if not module.params["image_path"].startswith("/"):
        module.fail_json(msg="image_path must be absolute", failure="refused")
    run(module, cim.connect(module))


if __name__ == "__main__":
    main()
