#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: fwupdate_ffdc
short_description: Collects the QBX's service data archive (GetFFDC) on a host and follows the job to its end
version_added: "0.1.0"
description:
  - Calls GetFFDC of the host's installation service as a job and polls it until it ends or
    I(timeout) passes. The archive is then in the directory the call names (I(destination)) on the host.
  - The CIM interface does not name the archive's file. When I(archive_dir) is given (the
    directory as this module sees it, where the task runs on the host itself or the host's
    files are visible to the control node), the newest archive there is returned as I(archive).
    Otherwise the role C(zyl.fwupdate.service_data) finds it over the host's own connection.
  - C(changed) is true when an archive was collected. A busy host fails with I(failure=busy),
    a failed collection with I(failure=failed).
  - Not supported in check mode (it would only say that it would run).
  - Run it on the control node (C(delegate_to=localhost)); it needs the pywbem library there.
extends_documentation_fragment:
  - zyl.fwupdate.connection
options:
  timeout:
    description: Seconds the collection may take; at real time a QBX may take almost an hour.
    type: int
    default: 3600
  poll_interval:
    description: Seconds between two readings of the job.
    type: float
    default: 5
  archive_dir:
    description: Where this module sees the host's I(destination) directory, to name the archive.
    type: path
requirements:
  - pywbem
author:
  - libfwupdate developers
"""

EXAMPLES = r"""
- name: Collect the service data
  zyl.fwupdate.fwupdate_ffdc:
    hostname: "{{ ansible_host }}"
    username: admin
    password: "{{ cim_password }}"
    ca_path: /etc/ssl/fleet-ca.pem
  delegate_to: localhost
  register: ffdc

- name: Fetch the archive
  ansible.builtin.fetch:
    src: "{{ ffdc.destination }}{{ archive_name }}"
    dest: "ffdc/{{ inventory_hostname }}/"
    flat: true
"""

RETURN = r"""
destination:
  description: The directory on the host that holds the archive (DestinationURI).
  returned: when the job was started
  type: str
  sample: /var/tmp/ZYLQBXFFDC/
archive:
  description: Path of the newest archive in I(archive_dir) (only with I(archive_dir)).
  returned: success with archive_dir
  type: str
job:
  description: Reference of the job.
  returned: when the job was started
  type: str
job_state:
  description: Final JobState (7 completed, 10 exception).
  returned: when the job was started
  type: int
job_status:
  description: The job's JobStatus.
  returned: when the job was started
  type: str
code:
  description: The code part of I(job_status).
  returned: when the job was started
  type: str
text:
  description: The text part of I(job_status), or the refusal's text.
  returned: always
  type: str
duration:
  description: Seconds from the request to the job's end.
  returned: always
  type: float
failure:
  description: C(busy), C(refused), C(failed), C(timeout) or C(unreachable).
  returned: on failure
  type: str
"""

import os
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zyl.fwupdate.plugins.module_utils import cim


def newest_archive(directory):
    # Names of four characters or fewer are not archives (the provider keeps them).
    names = [n for n in os.listdir(directory) if len(n) > 4 and os.path.isfile(os.path.join(directory, n))]
    if not names:
        return None
    return os.path.join(directory, max(names, key=lambda n: os.stat(os.path.join(directory, n)).st_mtime))


def main():
    args = cim.connection_argument_spec(
        timeout=dict(type="int", default=3600),
        poll_interval=dict(type="float", default=5),
        archive_dir=dict(type="path"),
    )
    module = AnsibleModule(argument_spec=args, supports_check_mode=False)
    cim.require_pywbem(module)
    p = module.params
    conn = cim.connect(module)
    started = time.monotonic()

    def fail(failure, msg, **result):
        result.setdefault("text", msg)
        result["duration"] = round(time.monotonic() - started, 3)
        module.fail_json(msg=msg, failure=failure, **result)

    try:
        rv, out = conn.InvokeMethod("GetFFDC", cim.service_path(p["namespace"]), Params=[("InstallOptions", [cim.pywbem.Uint16(32769)])])
    except Exception as exc:
        text = cim.error_text(exc)
        if cim.BUSY_TEXT in text:
            fail("busy", text)
        if isinstance(exc, cim.pywbem.CIMError):
            fail("refused", text)
        fail("unreachable", "no answer from %s: %s" % (p["hostname"], text))
    job = out.get("Job") if out else None
    if rv is None or int(rv) != 4096 or job is None:
        fail("refused", "GetFFDC returned %s" % rv, return_value=rv)
    result = dict(changed=False, job=str(job), destination=out.get("DestinationURI"))
    try:
        remaining = max(0.0, p["timeout"] - (time.monotonic() - started))
        summary, timed_out = cim.follow_job(conn, job, remaining, p["poll_interval"])
    except Exception as exc:
        fail("unreachable", "lost the job: %s" % cim.error_text(exc), **result)
    result.update(summary)
    if timed_out:
        fail("timeout", "the job had not ended after %d s: %s" % (p["timeout"], summary["job_status"]), **result)
    if summary["job_state"] != 7:
        fail("failed", summary["job_status"] or summary["job_state_name"], **result)
    result["changed"] = True
    if p["archive_dir"]:
        result["archive"] = newest_archive(p["archive_dir"])
        if result["archive"] is None:
            fail("failed", "no archive in %s" % p["archive_dir"], **result)
    result["duration"] = round(time.monotonic() - started, 3)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
