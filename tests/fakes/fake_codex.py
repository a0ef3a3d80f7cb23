#!/usr/bin/python3
"""A stand-in for the Codex tool's app-server mode, for tests.

It speaks newline-delimited JSON-RPC on standard input and output: it answers
"initialize" (id 0), takes the "initialized" notification, and answers
"account/rateLimits/read" (id 1) with a "result" object.

FAKE_CODEX_MODE chooses the behaviour:
  normal       answer both requests
  banner       print a banner and notifications before (and between) the answers
  error        answer "initialize" with an "error" member
  no-result    answer the rate-limit request without "result" (the read times out)
  exit         exit at once
  flood        write 4 MiB and more without a line feed
  silent       never answer
  ignore-term  ignore SIGTERM and never answer
  double-init  send a second answer with id 0 after the rate-limit request came
  close-input  close standard input after "initialize", then answer it and wait
  grandchild   start a process that keeps standard output open, then exit at once
FAKE_CODEX_RESULT  JSON text of the rate-limit "result" (a default otherwise, whose
                   primary window resets 3 h after FAKE_CODEX_NOW)
FAKE_CODEX_NOW     seconds since 1970 the default reset time is counted from
                   (default the clock)
FAKE_CODEX_LOG     file that receives one JSON line for the start (arguments,
                   working directory, process id) and one per line read from standard input
"""

import json
import os
import signal
import sys
import time

DEFAULT_RESULT = {
    "rateLimits": {
        "limitId": "codex",
        "primary": {
            "usedPercent": 42.5,
            "resetsAt": int(float(os.environ.get("FAKE_CODEX_NOW") or time.time())) + 3 * 3600,
            "windowDurationMins": 300,
        },
        "secondary": {"usedPercent": 10, "windowDurationMins": 10080},
    },
    "rateLimitResetCredits": {"availableCount": 2},
}

mode = os.environ.get("FAKE_CODEX_MODE", "normal")
log_path = os.environ.get("FAKE_CODEX_LOG")


def log(entry):
    if log_path:
        with open(log_path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(entry) + "\n")


def send(message):
    if isinstance(message, (dict, list)):
        message = json.dumps(message, separators=(",", ":"))
    sys.stdout.buffer.write(message.encode("utf-8") + b"\n")
    sys.stdout.buffer.flush()


def receive():
    line = sys.stdin.buffer.readline()
    if not line:
        return None
    text = line.decode("utf-8").rstrip("\n")
    log({"received": text})
    try:
        return json.loads(text)
    except ValueError:
        return {}


def sleep_forever():
    while True:
        time.sleep(60)


def log_arrivals(seconds):
    """Log whatever arrives on standard input for a while, without answering."""
    import select

    pending = b""
    until = time.monotonic() + seconds
    while True:
        left = until - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([0], [], [], left)
        if not ready:
            continue
        data = os.read(0, 65536)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            log({"received": line.decode("utf-8")})


def drain():
    """Keep logging what arrives until standard input ends."""
    while receive() is not None:
        pass


def main():
    # Ignore the terminate request before announcing the start, so that a test
    # that sees the start knows the request will be ignored.
    if mode == "ignore-term":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    log({"argv": sys.argv[1:], "cwd": os.getcwd(), "pid": os.getpid()})
    if mode == "exit":
        return 0
    if mode == "grandchild":
        import subprocess
        held = subprocess.Popen(["/bin/sleep", "60"])
        log({"grandchild": held.pid})
        return 0
    if mode in ("ignore-term", "silent"):
        sleep_forever()
    if mode == "flood":
        chunk = b"x" * 65536
        for _ in range(4 * 16 + 1):
            sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
        sleep_forever()

    result = json.loads(os.environ["FAKE_CODEX_RESULT"]) if "FAKE_CODEX_RESULT" in os.environ else DEFAULT_RESULT
    if mode == "banner":
        send("Codex app-server 1.2.3 starting")
        send({"method": "notice", "params": {"text": "welcome"}})
        send({"id": "text-id", "result": {}})
        send({"id": 1.5, "result": {}})
        send("[1, 2, 3]")
        send({"id": 1, "result": "not an object"})
        send({"id": 2, "result": {}})

    request = receive()
    if request is None:
        return 0
    if mode == "error":
        send({"id": 0, "error": {"code": -32600, "message": "not signed in"}})
        drain()
        return 0
    if mode == "close-input":
        os.close(0)
        send({"id": 0, "result": {"userAgent": "fake-codex"}})
        sleep_forever()
    send({"id": 0, "result": {"userAgent": "fake-codex"}})

    while True:
        message = receive()
        if message is None:
            return 0
        if message.get("method") == "account/rateLimits/read":
            break
    if mode == "banner":
        send({"method": "account/updated", "params": {}})
    if mode == "no-result":
        send({"id": 1, "other": {}})
        drain()
        return 0
    if mode == "double-init":
        send({"id": 0, "result": {"again": True}})
        # Give a faulty client the chance to send its messages twice.
        log_arrivals(0.3)
    send({"id": 1, "result": result})
    drain()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
