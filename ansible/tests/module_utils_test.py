#!/usr/bin/python3
"""The job follower's time limit and the JobStatus split, on a scripted job (no server)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402

if fleet.pywbem_site():
    sys.path.insert(0, fleet.pywbem_site())
sys.path.insert(0, fleet.ANSIBLE_DIR)
from ansible_collections.zyl.fwupdate.plugins.module_utils import cim  # noqa: E402


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now

    def sleep(self, s):
        self.now += s


class ScriptedJob:
    """GetInstance answers the next (JobState, JobStatus) of the script, the last one forever."""

    def __init__(self, states):
        self.states = list(states)
        self.reads = 0

    def GetInstance(self, path):
        state, status = self.states[min(self.reads, len(self.states) - 1)]
        self.reads += 1
        inst = cim.pywbem.CIMInstance("ZYL_ConcreteJob")
        inst["JobState"] = cim.pywbem.Uint16(state)
        inst["JobStatus"] = status
        return inst


@unittest.skipUnless(cim.HAS_PYWBEM, "pywbem is not on the path")
class FollowJob(unittest.TestCase):
    def follow(self, states, timeout=10, poll=1):
        clock = Clock()
        job = ScriptedJob(states)
        summary, timed_out = cim.follow_job(job, "job", timeout, poll, clock=clock, sleep=clock.sleep)
        return summary, timed_out, job.reads, clock.now

    def test_outcomes(self):
        running = (4, "0xf2|Transfering file to QBX")
        cases = [
            # states, timed out, final state, last stage, reads
            ([running, running, (7, "0x0|Process Completed")], False, 7, running[1], 3),
            ([running, (4, "0xf3|updating firmware"), (10, "0x2a|FTP/SFTP transfer failed.")], False, 10,
             "0xf3|updating firmware", 3),
            ([(10, "0x1|refused")], False, 10, None, 1),
            ([running], True, 4, running[1], 11),
        ]
        for states, want_timeout, want_state, want_stage, want_reads in cases:
            with self.subTest(states=states):
                summary, timed_out, reads, elapsed = self.follow(states)
                self.assertEqual(timed_out, want_timeout)
                self.assertEqual(summary["job_state"], want_state)
                self.assertEqual(summary["last_stage"], want_stage)
                self.assertEqual(reads, want_reads)
                # Never waits past the limit.
                self.assertLessEqual(elapsed, 10)

    def test_limit_shorter_than_a_poll(self):
        summary, timed_out, reads, elapsed = self.follow([(4, "0xf4|QBX rebooting")], timeout=0.5, poll=5)
        self.assertTrue(timed_out)
        self.assertEqual((reads, elapsed), (2, 0.5))


class SplitStatus(unittest.TestCase):
    def test_forms(self):
        for status, want in [
            ("0x0|Process Completed", ("0x0", "Process Completed")),
            ("0x2a|FTP/SFTP transfer failed.", ("0x2a", "FTP/SFTP transfer failed.")),
            ("a|b|c", ("a", "b|c")),
            ("no code", (None, "no code")),
            (None, (None, None)),
        ]:
            self.assertEqual(cim.split_status(status), want, status)


if __name__ == "__main__":
    unittest.main()
