#!/usr/bin/python3
"""The rolling update over a fleet of simulated hosts, then the modules' other answers.

Rollout: 32 hosts in batches of 8, 4 and the rest, at most 20 % failing per batch; the QBX
of host 2 (first batch: 1 of 8 fails, the rollout goes on) and of host 9 (second batch:
1 of 4 fails, past the limit) fail the flash. So hosts 0-11 are updated or failed and
hosts 12-31 are never touched.

With --hosts N (at least 14) hosts 12 to N-1 are the untouched ones.
Then, on two untouched hosts: the facts, check mode, a busy host, refused images (a missing
file, a firmware type the QBX does not update, a file without a type) and the service data. usage: fleet_test.py --build DIR [--hosts N] [--keep]
"""

import argparse
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402

ARGS = None
SERIAL = [8, 4, "100%"]
FAILING = (2, 9)
MODULE_CHECKS = os.path.join(fleet.HERE, "module_checks.yml")


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fleet = fleet.Fleet(ARGS.hosts, ARGS.build, scale="0.01", failing=FAILING, keep=ARGS.keep)
        cls.fleet.__enter__()

    @classmethod
    def tearDownClass(cls):
        if ARGS.keep:
            print("kept", cls.fleet.work, file=sys.stderr)
        cls.fleet.close()

    def report(self, i):
        p = os.path.join(self.fleet.work, "reports", self.fleet.name(i) + ".json")
        if not os.path.exists(p):
            return None
        with open(p) as f:
            return json.load(f)

    def test_rolling_update_then_module_answers(self):
        f = self.fleet
        reports = os.path.join(f.work, "reports")
        os.makedirs(reports)
        rc, out, seconds, _ = f.run_playbook(forks=32, extra={
            "fwupdate_serial": SERIAL, "fwupdate_max_fail_percentage": 20,
            "fwupdate_report_dir": reports, "fwupdate_poll_interval": 0.1, "fwupdate_timeout": 300})
        # The rollout stopped: ansible-playbook fails, and no later batch ran.
        self.assertNotEqual(rc, 0, out)
        touched = list(range(12))
        for i in range(f.count):
            r = self.report(i)
            with self.subTest(host=i):
                if i not in touched:
                    self.assertIsNone(r, "a host past the stop was updated")
                    self.assertFalse(f.image_on_host(i))
                    self.assertNotIn(f.name(i), out)
                    continue
                self.assertIsNotNone(r, "no outcome for a host of a batch that ran:\n" + out[-4000:])
                if i in FAILING:
                    self.assertTrue(r["failed"])
                    self.assertEqual(r["failure"], "failed")
                    self.assertEqual(r["job_state"], 10)
                    self.assertTrue(r["text"])
                    self.assertIn("%s:" % f.name(i), out)
                    self.assertIn("(failed: failed: %s" % r["text"], out)
                    self.assertTrue(r["last_stage"], "the stage the job failed in")
                    # A failed job keeps the payload for another try.
                    self.assertTrue(f.image_on_host(i))
                else:
                    self.assertFalse(r.get("failed", False), r)
                    self.assertTrue(r["changed"])
                    self.assertEqual(r["job_status"], "0x0|Process Completed")
                    self.assertEqual((r["job_state"], r["code"]), (7, "0x0"))
                    self.assertGreater(r["duration"], 0)
                    # Removed by the provider only after a successful job.
                    self.assertFalse(f.image_on_host(i))
                    if r["version_before"] is not None:
                        # The inventory is served: the image's version runs afterwards.
                        self.assertIsNotNone(r["version_after"])
                        self.assertNotEqual(r["version_after"], r["version_before"])
                    else:
                        self.assertIsNone(r["version_after"])
        # The summary per host is printed for every touched host.
        for i in touched:
            self.assertIn("%s: " % f.name(i), out)
        versions = set((self.report(i) or {}).get("version_before") for i in touched)
        print("summary lines (version assertions %s):" % ("made" if versions != {None} else "skipped: no inventory served"))
        for line in out.splitlines():
            if '"msg": "qbx' in line:
                print(line.strip())

        # The modules on two hosts the rollout never reached.
        a, b = f.count - 2, f.count - 1
        wrong_type = os.path.join(f.work, "images", "bmcx-fleet.bin")
        fleet.run([fleet.SOURCE + "/tools/demo-payload", wrong_type, "--type", "bmcx"])
        no_type = os.path.join(f.work, "images", "no-type.bin")
        with open(no_type, "wb") as out:
            out.write(b"\x5a" * 65536)  # no XML part at all
        rc, out, _, _ = f.run_playbook(MODULE_CHECKS, forks=4, extra={
            "busy_host": f.name(a), "idle_host": f.name(b),
            "wrong_type_image": wrong_type, "no_type_image": no_type,
            "ffdc_dir": f.root(b) + "/var/tmp/ZYLQBXFFDC", "fwupdate_ffdc_fetch_dir": f.work + "/ffdc"})
        self.assertEqual(rc, 0, out[-6000:])
        self.assertIn("ok=", out)
        self.assertNotIn("failed=1", out)
        # Neither refused image was flashed, and both stay on the host for another look; the
        # QBX refused to open a transaction for the foreign type.
        events = f.sim_events(b)
        refusals = [e for e in events if e.get("what") == "refused" and "'bmcx'" in str(e.get("reason"))]
        self.assertTrue(refusals, events[-20:])
        self.assertEqual([e for e in events if e.get("what") == "opened" and e.get("fw_type") == "bmcx"], [])
        for image in (wrong_type, no_type):
            self.assertTrue(os.path.exists(os.path.join(f.root(b), "var/tmp/fw", os.path.basename(image))))
        # The archive fetched over the host's SSH connection is the simulator's, whole.
        with open(os.path.join(f.work, "ffdc", f.name(b), "ffdc_qbx_20261222120000.tgz"), "rb") as got:
            data = got.read()
        self.assertEqual(data[:4], b"\x1f\x8b\x08\x00")
        self.assertEqual(len(data), 4096)

        # Every server stops cleanly after all of it (the last job has ended).
        self.assertEqual(f.stop_servers(), [])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--hosts", type=int, default=32)
    ap.add_argument("--keep", action="store_true")
    ARGS, rest = ap.parse_known_args()
    if ARGS.hosts < 14:
        ap.error("the batches need at least 14 hosts (12 touched, 2 for the module checks)")
    why = fleet.preflight()
    if why:
        print("skipped:", why)
        return 77
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
