"""The event log: one JSON object per line, written and flushed at once."""

import json
import threading
import time


class EventLog:
    def __init__(self, path):
        self.path = path
        self.seq = 0
        self.lock = threading.Lock()   # the upload servers may log from their own threads
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, kind, **fields):
        with self.lock:
            self.seq += 1
            record = {"seq": self.seq, "time": round(time.time(), 6), "kind": kind}
            record.update({k: v for k, v in fields.items() if v is not None})
            if self.file is not None:
                self.file.write(json.dumps(record, sort_keys=False) + "\n")
                self.file.flush()
            return record

    def close(self):
        with self.lock:
            if self.file is not None:
                self.file.close()
                self.file = None


def read_events(path, kind=None, node=None):
    """Parses an event log; filters by kind and node when given."""
    out = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    break           # a line still being written
                line = line.strip()
                if not line:
                    continue
                e = json.loads(line)
                if kind is not None and e.get("kind") != kind:
                    continue
                if node is not None and e.get("node") != node:
                    continue
                out.append(e)
    except FileNotFoundError:
        pass
    return out
