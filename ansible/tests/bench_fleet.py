#!/usr/bin/python3
"""The rolling update's wall time over a fleet of simulated hosts (a benchmark, not a test).

One fleet of N hosts (default 32) at time scale 0.01; the playbook runs one batch
(serial 100 %) with 1, 8 and N forks, beside the same playbook on one host alone. Every
run must update every host it names ("0x0|Process Completed"), or the figures are refused.
For each run: wall time, the control node's CPU (user + system of ansible-playbook and
everything it started) and the peak resident memory of that process tree, the load average
of the machine when it started.

usage: bench_fleet.py --build DIR [--hosts N] [--forks 1,8,32] [--scale 0.01] [--json FILE]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402

# Half a second between two readings of a job: 50 s at real time, against an update of some
# twenty minutes (the default is 5 s; 0.05 s at this scale would make the readings, not the
# rollout, the measure).
POLL = 0.5


def one_run(f, forks, limit, label):
    reports = os.path.join(f.work, "reports-%s" % label)
    os.makedirs(reports)
    extra = {"fwupdate_serial": ["100%"], "fwupdate_max_fail_percentage": 0, "fwupdate_report_dir": reports,
             "fwupdate_poll_interval": POLL, "fwupdate_timeout": 600}
    if limit:
        extra["fwupdate_hosts"] = limit
    load = os.getloadavg()[0]
    hosts_before = f.hosts_cpu()
    rc, out, seconds, usage = f.run_playbook(forks=forks, extra=extra, sample=True)
    hosts_cpu = f.hosts_cpu() - hosts_before
    names = [f.name(0)] if limit else [f.name(i) for i in range(f.count)]
    done = 0
    durations = []
    for n in names:
        p = os.path.join(reports, n + ".json")
        if os.path.exists(p):
            with open(p) as fh:
                r = json.load(fh)
            if r.get("job_status") == "0x0|Process Completed" and not r.get("failed"):
                done += 1
                durations.append(r["duration"])
    if rc != 0 or done != len(names):
        raise SystemExit("run %s: %d of %d hosts updated (rc %d)\n%s" % (label, done, len(names), rc, out[-4000:]))
    return {
        "run": label, "hosts": len(names), "forks": forks, "wall_s": round(seconds, 2),
        "cpu_s": round(usage["cpu_s"], 2), "peak_rss_mib": round(usage["peak_rss_kib"] / 1024.0, 1),
        "update_s_max": max(durations), "load_before": round(load, 1), "hosts_cpu_s": round(hosts_cpu, 2),
        "main_cpu_s": round(usage["main_cpu_s"], 2),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--hosts", type=int, default=32)
    ap.add_argument("--forks", default="1,8,32")
    ap.add_argument("--scale", default="0.01")
    ap.add_argument("--json")
    args = ap.parse_args()
    why = fleet.preflight()
    if why:
        sys.exit("bench_fleet: " + why)
    forks = [int(x) for x in args.forks.split(",")]
    rows = []
    with fleet.Fleet(args.hosts, args.build, scale=args.scale) as f:
        # Warm-up: the first run pays for Python's and ssh's first start on the control node.
        one_run(f, 1, f.name(0), "warm-up")
        rows.append(one_run(f, 1, f.name(0), "one host"))
        for n in forks:
            rows.append(one_run(f, n, None, "%d forks" % n))
    alone = rows[0]["wall_s"]
    print("%d cores, time scale %s" % (os.cpu_count(), args.scale))
    print("| run | hosts | forks | wall time (s) | x one host | control CPU (s) | control peak RSS (MiB) "
          "| of it the main process (s) | hosts' CPU (s) | slowest update (s) | load before |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %d | %d | %.2f | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %.1f |" % (
            r["run"], r["hosts"], r["forks"], r["wall_s"], r["wall_s"] / alone, r["cpu_s"], r["peak_rss_mib"],
            r["main_cpu_s"], r["hosts_cpu_s"], r["update_s_max"], r["load_before"]))
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(rows, fh, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
