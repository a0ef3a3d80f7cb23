#!/usr/bin/python3
"""Stands in for the status-line bridge installer.

FAKE_INSTALLER_MODE picks the behaviour; FAKE_INSTALLER_ARGS, when set, names
a file that receives sys.argv (script path first) as a JSON list.
"""

import json
import os
import signal
import sys
import time

MODES = {
    # mode: (standard error, exit status)
    "ok": ("", 0),
    "ok-with-noise": ("Invalid thing, Permission denied\n", 0),
    "permission": ("PermissionError: [Errno 13] Permission denied: '/home/x/.claude/settings.json'\n", 1),
    "not-permitted": ("[Errno 1] Operation not permitted\n", 1),
    "unsupported": ("The existing statusLine is not a supported command\n", 1),
    "expecting": ("json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)\n", 1),
    "expected-object": ("Expected a JSON object in settings.json\n", 1),
    "invalid": ("Invalid settings file\n", 1),
    "invalid-and-permission": ("Invalid settings file; Permission denied\n", 1),
    "other": ("something else went wrong\n", 2),
    "silent-failure": ("", 3),
    "bad-utf8": ("\udcff\udcfe Operation not permitted\n", 1),
}


def main():
    arguments_file = os.environ.get("FAKE_INSTALLER_ARGS")
    if arguments_file:
        with open(arguments_file, "w") as handle:
            json.dump(sys.argv, handle)  # the script path as passed, then the arguments
    mode = os.environ.get("FAKE_INSTALLER_MODE", "ok")
    if mode == "hang":
        time.sleep(600)
        return 0
    if mode == "hang-after-closing-stderr":
        os.close(2)
        time.sleep(600)
        return 0
    if mode == "late-phrase":
        # The cause only appears after the first 4,096 bytes, which are all that count.
        sys.stderr.write("x" * 5000 + " Permission denied\n")
        return 1
    if mode == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
    text, status = MODES[mode]
    sys.stderr.buffer.write(text.encode("utf-8", "surrogateescape"))
    return status


if __name__ == "__main__":
    sys.exit(main())
