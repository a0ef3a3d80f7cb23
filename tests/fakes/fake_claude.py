#!/usr/bin/python3
"""A stand-in for Claude Code's command-line tool, for tests.

Tests link it as `claude` into a bin folder of a temporary home and put that
folder first on PATH. It answers "auth status" and the stream-json control
exchange ("kv_init" / "kv_usage"), writes chosen debug lines to standard error
after chosen delays, and records how it was started.

Chosen by environment variables (or, when unset, by the file
"$HOME/fake-claude-scenario" holding the usage scenario name):
  FAKE_CLAUDE_SCENARIO  usage scenario, see SCENARIOS below (default "fresh")
  FAKE_CLAUDE_AUTH      "in" (default), "out", "text", "none", "big", "hang"
  FAKE_CLAUDE_DELAY     seconds to wait before the debug lines (default 0)
  FAKE_CLAUDE_NOW       seconds since 1970 from which the reset times are counted
                        (default the clock): five hours resets 3 h and 0.25 s on,
                        seven days 5 days on (written with a +08:00 offset)
  FAKE_CLAUDE_GRANDCHILD  when set, "auth status" first starts a process that
                        keeps standard output open and records its id in
                        "$HOME/fake-claude-grandchild"
Every start appends one JSON line to "$HOME/fake-claude-record.jsonl":
arguments, working directory, environment and process id.
"""

import datetime
import json
import os
import signal
import sys
import time

HOME = os.environ.get("HOME", "/tmp")


def reset_times():
    """The two reset times, counted from now so that they never lie in the past."""
    base = int(float(os.environ.get("FAKE_CLAUDE_NOW") or time.time()))
    utc = datetime.timezone.utc
    five_hour = datetime.datetime.fromtimestamp(base + 3 * 3600, utc)
    seven_day = datetime.datetime.fromtimestamp(base + 5 * 86400, datetime.timezone(datetime.timedelta(hours=8)))
    return five_hour.strftime("%Y-%m-%dT%H:%M:%S") + ".250Z", seven_day.isoformat()


FIVE_HOUR_RESET, SEVEN_DAY_RESET = reset_times()

USAGE = {
    "rate_limits_available": True,
    "rate_limits": {
        "five_hour": {"utilization": 37.5, "resets_at": FIVE_HOUR_RESET},
        "seven_day": {"utilization": 12, "resets_at": SEVEN_DAY_RESET},
    },
}

FETCH_GET = "[DEBUG] fetchUtilization: GET https://example.invalid/api/oauth/usage"
FETCH_OK = "[DEBUG] fetchUtilization: 200 after 1 attempt(s)"

# name: (kv_init error or None, exit after kv_init, usage answer or None,
#        debug lines, exit at end of input)
SCENARIOS = {
    "fresh": (None, False, USAGE, [FETCH_GET, FETCH_OK], True),
    "fresh-late": (None, False, USAGE, [FETCH_GET, FETCH_OK], True),
    "noise": (None, False, USAGE, [FETCH_OK], True),
    "snapshot-120": (None, False, USAGE,
                     ["[DEBUG] Usage read answered from a snapshot 120s old; endpoint not asked"], True),
    "snapshot-301": (None, False, USAGE,
                     ["[DEBUG] Usage read answered from a snapshot 301s old; endpoint not asked"], True),
    "limits-unavailable": (None, False, {"rate_limits_available": False}, [FETCH_OK], True),
    "init-rate-limit": ("Rate Limit reached for this account", False, None, [], True),
    "init-429": ("upstream answered 429", False, None, [], True),
    "init-other": ("something else went wrong", False, None, [], True),
    "exit-after-init": (None, True, None, [], True),
    "no-evidence": (None, False, USAGE, ["[DEBUG] starting up"], True),
    "attempt-only": (None, False, USAGE, [FETCH_GET], True),
    "status-401": (None, False, USAGE,
                   [FETCH_GET, "[ERROR] Failed to load usage data: Request failed with status code 401"], True),
    "status-403": (None, False, USAGE,
                   [FETCH_GET, "[ERROR] Failed to load usage data: Request failed with status code 403"], True),
    "status-429": (None, False, USAGE, [FETCH_GET, "[DEBUG] fetchUtilization: 429 after 3 attempt(s)"], True),
    "silence": (None, False, None, [], False),
    "ignore-term": (None, False, None, [], False),
}


def record():
    entry = {
        "arguments": sys.argv[1:],
        "cwd": os.getcwd(),
        "environment": dict(os.environ),
        "pid": os.getpid(),
    }
    with open(os.path.join(HOME, "fake-claude-record.jsonl"), "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def scenario_name():
    name = os.environ.get("FAKE_CLAUDE_SCENARIO")
    if name:
        return name
    try:
        with open(os.path.join(HOME, "fake-claude-scenario"), encoding="utf-8") as source:
            return source.read().strip() or "fresh"
    except OSError:
        return "fresh"


def emit(stream, text):
    stream.write(text + "\n")
    stream.flush()


def auth_status():
    mode = os.environ.get("FAKE_CLAUDE_AUTH", "in")
    if os.environ.get("FAKE_CLAUDE_GRANDCHILD"):
        import subprocess
        held = subprocess.Popen(["/bin/sleep", "60"])
        with open(os.path.join(HOME, "fake-claude-grandchild"), "w", encoding="utf-8") as out:
            out.write(str(held.pid))
    if mode == "hang":
        while True:
            time.sleep(1)
    if mode == "big":
        sys.stdout.write(json.dumps({"loggedIn": True, "padding": "x" * 70000}))
    elif mode == "text":
        sys.stdout.write(json.dumps({"loggedIn": "yes"}))
    elif mode in ("in", "out"):
        sys.stdout.write(json.dumps({"loggedIn": mode == "in", "authMethod": "claude.ai"}))
    sys.stdout.flush()
    return 0


def answer(request_id, error=None, payload=None):
    inner = {"request_id": request_id}
    if error is None:
        inner["subtype"] = "success"
        if payload is not None:
            inner["response"] = payload
    else:
        inner["subtype"] = "error"
        inner["error"] = error
    emit(sys.stdout, json.dumps({"type": "control_response", "response": inner}))


def stream_mode(name):
    init_error, exit_after_init, usage, debug_lines, exit_at_end = SCENARIOS[name]
    delay = float(os.environ.get("FAKE_CLAUDE_DELAY", "0"))
    if name == "noise":
        emit(sys.stdout, "not json at all")
        emit(sys.stdout, json.dumps({"type": "system", "subtype": "init"}))
        emit(sys.stdout, json.dumps({"type": "control_response", "response": {"request_id": "other"}}))
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("type") != "control_request":
            continue
        request_id = message.get("request_id")
        subtype = message.get("request", {}).get("subtype")
        if name in ("silence", "ignore-term"):
            continue
        if request_id == "kv_init" and subtype == "initialize":
            answer("kv_init", error=init_error)
            if exit_after_init:
                return 0
        elif request_id == "kv_usage" and subtype == "get_usage":
            if name == "fresh-late":
                answer("kv_usage", payload=usage)
                time.sleep(delay)
                for debug in debug_lines:
                    emit(sys.stderr, debug)
            else:
                time.sleep(delay)
                for debug in debug_lines:
                    emit(sys.stderr, debug)
                answer("kv_usage", payload=usage)
    if not exit_at_end:
        while True:
            time.sleep(1)
    return 0


def main():
    auth = sys.argv[1:3] == ["auth", "status"]
    # Ignore the terminate request before announcing the start, so that a test
    # that sees the record knows the request will be ignored.
    if (auth and os.environ.get("FAKE_CLAUDE_AUTH") == "hang") or (not auth and scenario_name() == "ignore-term"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    record()
    if auth:
        return auth_status()
    return stream_mode(scenario_name())


if __name__ == "__main__":
    sys.exit(main())
