"""The emulator's log, its counters and the summary printed at exit.

Every connection thread writes through one Journal, so lines never interleave
and each one is flushed at once (the log is often a pipe read by a test or by
the demo script while the emulator still runs).
"""

import collections
import json
import sys
import threading
import time

ANNOTATION_FIELDS = ("Configuration", "DesiredValue", "Operator", "Property")


def annotation_text(annotation):
    """An evaluation's annotation as the log shows it: each field that holds
    text, as Name="text" (JSON-quoted); empty when none does (the rule sends
    empty texts when it does not annotate)."""
    if not isinstance(annotation, dict):
        return ""
    return " ".join("%s=%s" % (field, json.dumps(annotation[field], ensure_ascii=False))
                    for field in ANNOTATION_FIELDS
                    if isinstance(annotation.get(field), str) and annotation[field])


def answered_request_id(reply):
    """The request id a reply gives its client: its X-Cos-Request-Id header
    (the object store's), or else the Response.RequestId of a JSON body that
    is sent as it is (the cloud APIs'); None when it gives none."""
    fields = {name.lower(): value for name, value in reply.headers}
    if "x-cos-request-id" in fields:
        return fields["x-cos-request-id"]
    media_type = fields.get("content-type", "").split(";")[0].strip().lower()
    if media_type != "application/json" or "content-encoding" in fields:
        return None
    try:
        request_id = json.loads(reply.body)["Response"]["RequestId"]
    except (ValueError, TypeError, KeyError):
        return None
    return request_id if isinstance(request_id, str) else None


class Journal:
    def __init__(self, stream=None, dump_path=None, by_server_name=False,
                 clock=time.monotonic):
        """by_server_name: the emulator listens as the hosts themselves
        rather than as a proxy (it changes only the summary's wording).
        clock: monotonic seconds; the dump's times count from the moment
        the journal is made, which is when the emulator starts."""
        self._clock = clock
        self._started = clock()
        self._by_server_name = by_server_name
        self._stream = stream if stream is not None else sys.stdout
        self._lock = threading.Lock()
        self._counts = collections.Counter()
        self._evaluations = []
        self._dump_path = dump_path

    def now(self):
        """Monotonic seconds, on the clock dump_request takes `arrived` in."""
        return self._clock()

    def dump_request(self, tunnel, host, request, status, arrived=None,
                     request_id=None):
        """Appends one request as received (with its protocol, "HTTP/1.1" or
        "HTTP/2"), and the status answered, to the dump file (one JSON line
        each) when one was asked for. Tests read it to check the exact
        headers and body on the wire and, by the tunnel (connection) number,
        which requests shared a connection.

        arrived: when the request had arrived, by now(); the record's "time"
        is that in seconds since the emulator started, to the millisecond
        (tests measure the waits between a client's attempts with it).
        request_id: the request id the reply gave the client (see
        answered_request_id); the record has "request_id" only when there
        is one."""
        if not self._dump_path:
            return
        record = {
            "time": round((self.now() if arrived is None else arrived)
                          - self._started, 3),
            "tunnel": tunnel,
            "host": host,
            "method": request.method,
            "target": request.target,
            "protocol": request.version,
            "headers": [[name, value] for name, value in request.headers.items()],
            "body": request.body.decode("utf-8", "backslashreplace"),
            "status": status,
        }
        if request_id is not None:
            record["request_id"] = request_id
        with self._lock:
            with open(self._dump_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")

    def log(self, line):
        with self._lock:
            # Texts from the wire may hold lone surrogates; show them escaped
            # rather than fail the write.
            safe = line.encode("utf-8", "backslashreplace").decode("utf-8")
            self._stream.write(safe + "\n")
            self._stream.flush()

    def count(self, key, amount=1):
        with self._lock:
            self._counts[key] += amount

    def add_evaluation(self, evaluation):
        with self._lock:
            self._evaluations.append(evaluation)

    def evaluations(self):
        with self._lock:
            return list(self._evaluations)

    def summary_lines(self):
        """The end-of-run report: what each emulated service saw."""
        with self._lock:
            counts = collections.Counter(self._counts)
            evaluations = list(self._evaluations)
        cos_outcomes = _outcomes(counts, "cos reply ")
        kms_outcomes = _outcomes(counts, "kms reply ")
        lines = [
            "cloud emulator summary",
            ("  listener: %d connections by server name, %d TLS handshakes "
             "failed" % (counts["connections"], counts["tls failed"]))
            if self._by_server_name else
            ("  proxy: %d tunnels opened, %d CONNECT requests refused, "
             "%d TLS handshakes failed" % (
                 counts["tunnels"], counts["connect refused"],
                 counts["tls failed"])),
            "  protocols: %d sessions over HTTP/2, %d over HTTP/1.1" % (
                counts["sessions HTTP/2"], counts["sessions HTTP/1.1"]),
            "  handshakes: %d full, %d resumed" % (
                counts["handshakes full"], counts["handshakes resumed"]),
            "  object storage: %d requests, %d signature failures%s" % (
                counts["cos requests"], counts["cos signature failures"],
                cos_outcomes),
            "  config: %d calls, %d evaluations recorded, %d API errors "
            "answered, %d signature failures" % (
                counts["config calls"], len(evaluations),
                counts["config errors"], counts["config signature failures"]),
        ]
        lines.append("  kms: %d calls, %d signature failures%s" % (
            counts["kms calls"], counts["kms signature failures"], kms_outcomes))
        if counts["config connections refused"]:
            lines.append("  refused on purpose: %d connections to the Config host "
                         "(--config-refuse-connections)"
                         % counts["config connections refused"])
        if counts["config throttled"]:
            lines.append("  throttled on purpose: %d calls answered "
                         "RequestLimitExceeded (counted among the API errors)"
                         % counts["config throttled"])
        if evaluations:
            lines.append("  recorded evaluations:")
            for index, ev in enumerate(evaluations, 1):
                lines.append(
                    "    %d. %s %s (type %s, region %s, token %s)" % (
                        index, ev.get("ComplianceResourceId"),
                        ev.get("ComplianceType"),
                        ev.get("ComplianceResourceType"),
                        ev.get("ComplianceRegion"), ev.get("ResultToken")))
                shown = annotation_text(ev.get("Annotation"))
                if shown:
                    lines.append("       annotation: " + shown)
        else:
            lines.append("  recorded evaluations: none")
        return lines


def _outcomes(counts, prefix):
    """The counts whose keys begin with `prefix`, as the summary shows them
    after a service's totals: " (2 x first, 1 x second)", or "" for none."""
    outcomes = sorted((key[len(prefix):], n) for key, n in counts.items()
                      if key.startswith(prefix))
    if not outcomes:
        return ""
    return " (" + ", ".join("%d x %s" % (n, outcome) for outcome, n in outcomes) + ")"
