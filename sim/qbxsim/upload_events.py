"""Event reporting shared by the upload servers.

Each server reports what happens to it as events: a dict with an "event" key. Events go to
an optional callback (the QBX simulator drives the upload progress from the "bytes" events)
and to an optional JSON-lines file that tests read. Credentials are never part of an event.
"""

import json
import threading
import time


class EventSink:
    def __init__(self, path=None, on_event=None):
        self._path = path
        self._on_event = on_event
        self._lock = threading.Lock()
        if path:
            open(path, "a").close()

    def emit(self, event, **fields):
        record = {"event": event, "time": time.time()}
        record.update(fields)
        with self._lock:
            if self._path:
                with open(self._path, "a") as f:
                    f.write(json.dumps(record) + "\n")
        if self._on_event is not None:
            self._on_event(record)
