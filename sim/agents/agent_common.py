"""What the host agent stand-ins share: the sandbox root, the time scale, a stop on SIGTERM.

Paths are the system's logical paths ("/tmp/networkflag"), placed under the root given by
--root or FWUPDATE_ROOT. Every duration an agent takes (poll interval, delay) is in the
system's seconds and lasts FWUPDATE_TIME_SCALE times as long, like the provider's own waits.
"""

import json
import os
import signal
import sys
import threading
import time


def time_scale():
    try:
        s = float(os.environ.get("FWUPDATE_TIME_SCALE", ""))
    except ValueError:
        return 1.0
    return s if s > 0 and s != float("inf") else 1.0


def host_path(root, logical):
    if not root or root == "/" or not logical.startswith("/"):
        return logical
    return root.rstrip("/") + logical


def add_common_options(parser):
    parser.add_argument("--root", default=os.environ.get("FWUPDATE_ROOT", ""),
                        help="sandbox root (default: $FWUPDATE_ROOT, else /)")
    parser.add_argument("--poll", type=float, default=1.0,
                        help="seconds between looks at the flag file (default 1)")
    parser.add_argument("--delay", type=float, default=0.0,
                        help="seconds between seeing the flag and answering (default 0)")
    parser.add_argument("--never", action="store_true",
                        help="never answer: leave the flag in place")
    parser.add_argument("--events", default="",
                        help="append one JSON line per handled request to this file")


class Agent:
    """Polls for one flag file until SIGTERM (or SIGINT)."""

    def __init__(self, args, flag_logical):
        if args.poll <= 0 or args.delay < 0:
            raise SystemExit("--poll must be positive and --delay not negative")
        self.args = args
        self.root = args.root
        self.flag = host_path(self.root, flag_logical)
        self.scale = time_scale()
        self.stop = threading.Event()
        signal.signal(signal.SIGTERM, self._on_signal)
        signal.signal(signal.SIGINT, self._on_signal)

    def _on_signal(self, _signum, _frame):
        self.stop.set()

    def path(self, logical):
        return host_path(self.root, logical)

    def wait(self, seconds):
        """Sleeps for system seconds; False when asked to stop meanwhile."""
        return not self.stop.wait(seconds * self.scale)

    def event(self, **fields):
        if not self.args.events:
            return
        fields["time"] = time.time()
        with open(self.args.events, "a", encoding="utf-8") as f:
            f.write(json.dumps(fields) + "\n")

    def flag_present(self):
        return os.path.lexists(self.flag)

    def remove_flag(self):
        try:
            os.unlink(self.flag)
        except FileNotFoundError:
            pass

    def run(self, handle):
        """Calls handle() for each raised flag; handle answers and removes the flag."""
        print("ready", flush=True)
        while not self.stop.is_set():
            if self.flag_present():
                self.event(event="flag_seen")
                if self.args.never:
                    # Seen once per raise is enough; wait until it goes away.
                    while self.flag_present() and self.wait(self.args.poll):
                        pass
                    continue
                if not self.wait(self.args.delay):
                    break
                handle()
                continue
            self.wait(self.args.poll)
        return 0


def main_guard(fn):
    try:
        sys.exit(fn())
    except KeyboardInterrupt:
        sys.exit(0)
