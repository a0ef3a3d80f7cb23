#!/usr/bin/env python3
"""Kavelin's Claude Code status-line bridge and its installer.

Run as "claude_bridge.py install", it copies itself to ~/.claude/kavelin/bridge.py
and points Claude Code's status line at that copy. Run by Claude Code as the
status-line command (no arguments), it reads the JSON that Claude Code passes on
standard input, records the rate limits for Kavelin and prints a status line.

The bridge runs after every Claude Code reply, so it must stay quick and must
never fail: only the standard library, and nothing heavy imported up front.
"""

import json
import os
import sys
import time

SCHEMA_VERSION = 1
SNAPSHOT_NAME = "claude-quota.json"
DIAGNOSTICS_NAME = "statusline-diagnostics.json"
DIAGNOSTICS_LIMIT = 4096
INPUT_LIMIT = 4 * 1024 * 1024
# Claude Code's settings may be large (hooks, permissions) but never this large.
SETTINGS_LIMIT = 4 * 1024 * 1024
# The installer's record, "install-state.json".
RECORD_LIMIT = 65536
WINDOW_KEYS = ("five_hour", "seven_day")
WINDOW_LABELS = {"five_hour": "5小时", "seven_day": "每周"}
# A lower reading of the same window is only believed once it has been seen this
# many times in a row: an idle session reports the figures of its last reply,
# which may be older than another session's.
LOWER_READING_CONFIRMATIONS = 3
# Two readings belong to the same window when their reset times agree this closely.
SAME_WINDOW_TOLERANCE = 120.0
# Set in the environment of a status-line command the bridge runs for the user,
# so that a command which (directly or not) runs the bridge again cannot loop.
NESTED_MARKER = "KAVELIN_BRIDGE_NESTED"
PREVIOUS_COMMAND_TIMEOUT = 5.0


# ---------------------------------------------------------------------------
# Small file helpers shared by both roles


def home_directory():
    return os.environ.get("HOME") or os.path.expanduser("~")


def kavelin_folder(home):
    return os.path.join(home, ".claude", "kavelin")


def data_directory(home):
    # Empty counts as unset: it would put the files in the working directory.
    if os.environ.get("KAVELIN_DATA_DIR"):
        return os.environ["KAVELIN_DATA_DIR"]
    # The user's data folder; a relative XDG_DATA_HOME is invalid and ignored.
    data = os.environ.get("XDG_DATA_HOME", "")
    if os.path.isabs(data):
        return os.path.join(data, "Kavelin")
    return os.path.join(home, ".local", "share", "Kavelin")


def make_private_folder(path):
    if not os.path.isdir(path):
        os.makedirs(path, mode=0o700, exist_ok=True)
        os.chmod(path, 0o700)


def read_descriptor(fd, limit):
    """The bytes of the regular file open at `fd`, of at most `limit` bytes.
    Raises ValueError when the file is not regular or too large."""
    import stat

    if not stat.S_ISREG(os.fstat(fd).st_mode):
        raise ValueError("not a regular file")
    chunks = []
    total = 0
    while total <= limit:
        chunk = os.pread(fd, 65536, total)
        if not chunk:
            break
        chunks.append(chunk)
        total += len(chunk)
    if total > limit:
        raise ValueError("larger than %d bytes" % limit)
    return b"".join(chunks)


def open_for_reading(path):
    """Opened without blocking, so that a FIFO in place of the file is refused
    instead of waited on; a link at the last component is not followed."""
    return os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)


def read_regular(path, limit):
    """The bytes of a regular file of at most `limit` bytes.

    Raises OSError (FileNotFoundError for a missing file) and ValueError when
    the file is not regular or too large."""
    fd = open_for_reading(path)
    try:
        return read_descriptor(fd, limit)
    finally:
        os.close(fd)


def read_limited(path, limit):
    """The bytes of a regular file of at most `limit` bytes, else None."""
    try:
        return read_regular(path, limit)
    except (OSError, ValueError):
        return None


def read_json_object(path, limit):
    data = read_limited(path, limit)
    if data is None:
        return None
    try:
        value = json.loads(data.decode("utf-8"))
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def uuid_text():
    """A fresh random UUID in upper case, as every Kavelin program writes one
    into a file name."""
    data = bytearray(os.urandom(16))
    data[6] = (data[6] & 0x0F) | 0x40
    data[8] = (data[8] & 0x3F) | 0x80
    text = data.hex().upper()
    return "-".join((text[:8], text[8:12], text[12:16], text[16:20], text[20:]))


def is_uuid_text(text):
    return len(text) == 36 and all(
        character == "-" if index in (8, 13, 18, 23) else character in "0123456789ABCDEF"
        for index, character in enumerate(text)
    )


def write_temporary(folder, name, data):
    """A private temporary file ".NAME.<UUID>.tmp" beside `name` in `folder`, holding `data` on disk."""
    temporary = os.path.join(folder, ".%s.%s.tmp" % (name, uuid_text()))
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        try:
            view = memoryview(data)
            while view:
                written = os.write(fd, view)
                view = view[written:]
            os.fchmod(fd, 0o600)
            os.fsync(fd)
        finally:
            os.close(fd)
    except BaseException:
        remove_quietly(temporary)
        raise
    return temporary


def remove_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def write_atomically(path, data):
    """Replaces `path` with `data` through a private temporary file beside it."""
    folder, name = os.path.split(path)
    temporary = write_temporary(folder, name, data)
    try:
        os.replace(temporary, path)
    except BaseException:
        remove_quietly(temporary)
        raise


def is_number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    return value == value and value not in (float("inf"), float("-inf"))


# ---------------------------------------------------------------------------
# The bridge


def window_from_input(value):
    """The two fields Kavelin reads from one window of Claude Code's rate limits."""
    if not isinstance(value, dict):
        return None
    window = {}
    for key in ("used_percentage", "resets_at"):
        if is_number(value.get(key)):
            window[key] = value[key]
    return window


def same_window(a, b):
    first, second = a.get("resets_at"), b.get("resets_at")
    return is_number(first) and is_number(second) and abs(first - second) <= SAME_WINDOW_TOLERANCE


def merge_window(new, old):
    """Keeps the higher use of the same window until a lower one is confirmed.

    Returns the window to record and whether it holds back a lower reading."""
    if old is None or not same_window(new, old):
        return new, False
    new_used, old_used = new.get("used_percentage"), old.get("used_percentage")
    if not is_number(new_used) or not is_number(old_used) or new_used >= old_used:
        return new, False
    pending = old.get("lower_reading")
    count = old.get("lower_reading_count", 0) if pending == new_used else 0
    count = count + 1 if is_number(count) else 1
    if count >= LOWER_READING_CONFIRMATIONS:
        return new, False
    kept = dict(old)
    kept["lower_reading"] = new_used
    kept["lower_reading_count"] = count
    return kept, True


def build_snapshot(rate_limits, previous, now):
    old_windows = {}
    if previous is not None and isinstance(previous.get("rateLimits"), dict):
        old_windows = previous["rateLimits"]
    windows = {}
    conservative = False
    for key in WINDOW_KEYS:
        window = window_from_input(rate_limits.get(key))
        if window is None:
            continue
        old = old_windows.get(key)
        window, held = merge_window(window, old if isinstance(old, dict) else None)
        windows[key] = window
        conservative = conservative or held
    if not windows:
        return None
    return {"schemaVersion": SCHEMA_VERSION, "capturedAt": now, "rateLimits": windows, "conservative": conservative}


def has_api_response(payload):
    if isinstance(payload.get("rate_limits"), dict):
        return True
    cost = payload.get("cost")
    if isinstance(cost, dict):
        duration = cost.get("total_api_duration_ms")
        return is_number(duration) and duration > 0
    return False


def write_json(path, value):
    write_atomically(path, (json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8"))


def update_diagnostics(folder, now, payload, error):
    path = os.path.join(folder, DIAGNOSTICS_NAME)
    previous = read_json_object(path, DIAGNOSTICS_LIMIT) or {}
    seen_response = previous.get("hasAPIResponse") is True
    diagnostics = {
        "schemaVersion": SCHEMA_VERSION,
        "callbackReceived": True,
        "hasAPIResponse": seen_response or (payload is not None and has_api_response(payload)),
        "hasRateLimits": payload is not None and isinstance(payload.get("rate_limits"), dict),
        "lastCallbackAt": now,
    }
    if error:
        diagnostics["lastError"] = error[:200]
    write_json(path, diagnostics)


def status_text(payload):
    parts = []
    model = payload.get("model") if payload is not None else None
    if isinstance(model, dict) and isinstance(model.get("display_name"), str):
        parts.append(model["display_name"].replace("\n", " ")[:40])
    else:
        parts.append("Claude Code")
    limits = payload.get("rate_limits") if payload is not None else None
    if isinstance(limits, dict):
        for key in WINDOW_KEYS:
            window = limits.get(key)
            if isinstance(window, dict) and is_number(window.get("used_percentage")):
                used = window["used_percentage"]
                # Half away from zero, as people round percentages (round() rounds half to even).
                parts.append("%s %d%%" % (WINDOW_LABELS[key], int(used + 0.5) if used >= 0 else int(used - 0.5)))
    return " · ".join(parts)


def previous_command(home):
    state = read_json_object(os.path.join(kavelin_folder(home), "install-state.json"), RECORD_LIMIT)
    if state is None or not isinstance(state.get("previousCommand"), str):
        return None
    return state["previousCommand"] or None


def run_previous_command(command, raw_input):
    """What the user's own status-line command prints for the same input, or None."""
    if os.environ.get(NESTED_MARKER):
        return None
    import subprocess

    environment = dict(os.environ)
    environment[NESTED_MARKER] = "1"
    try:
        finished = subprocess.run(
            command,
            shell=True,
            input=raw_input,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=environment,
            timeout=PREVIOUS_COMMAND_TIMEOUT,
        )
    except (OSError, subprocess.SubprocessError):
        return None
    return finished.stdout


class BridgeLock:
    """Serialises the read-modify-write of the two files between Claude Code
    sessions that reply at the same moment. Waits briefly, then goes on
    without the lock rather than hold up the status line."""

    WAIT_SECONDS = 1.0

    def __init__(self, folder):
        self.path = os.path.join(folder, ".bridge.lock")
        self.fd = -1

    def __enter__(self):
        import fcntl

        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except OSError:
            return self
        until = time.monotonic() + self.WAIT_SECONDS
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except OSError:
                if time.monotonic() >= until:
                    return self
                time.sleep(0.01)

    def __exit__(self, *exception):
        if self.fd >= 0:
            os.close(self.fd)  # closing releases the lock
        return False


def read_input():
    data = sys.stdin.buffer.read(INPUT_LIMIT + 1)
    if len(data) > INPUT_LIMIT:
        return data[:0], None, "input larger than %d bytes" % INPUT_LIMIT
    try:
        payload = json.loads(data.decode("utf-8"))
    except ValueError as error:
        return data, None, "input is not JSON: %s" % error
    if not isinstance(payload, dict):
        return data, None, "input is not a JSON object"
    return data, payload, None


def run_bridge():
    raw, payload, error = b"", None, None
    try:
        raw, payload, error = read_input()
    except Exception as failure:  # a closed or unreadable stdin still gets a status line
        error = "input unreadable: %s" % failure
    home = home_directory()
    try:
        folder = data_directory(home)
        make_private_folder(folder)
        with BridgeLock(folder):
            now = time.time()
            if payload is not None and isinstance(payload.get("rate_limits"), dict):
                snapshot_path = os.path.join(folder, SNAPSHOT_NAME)
                previous = read_json_object(snapshot_path, 1024 * 1024)
                snapshot = build_snapshot(payload["rate_limits"], previous, now)
                if snapshot is not None:  # a reply without usable windows keeps the last reading
                    write_json(snapshot_path, snapshot)
            update_diagnostics(folder, now, payload, error)
    except Exception:  # noqa: BLE001 - Kavelin's bookkeeping must never break Claude Code
        pass
    output = None
    try:
        command = previous_command(home)
        if command:
            output = run_previous_command(command, raw)
    except Exception:  # noqa: BLE001
        output = None
    try:
        if output is not None:
            sys.stdout.buffer.write(output)
        else:
            sys.stdout.write(status_text(payload) + "\n")
        sys.stdout.flush()
    except Exception:  # noqa: BLE001
        pass
    return 0


# ---------------------------------------------------------------------------
# The installer


class InstallError(Exception):
    pass


class SettingsChanged(Exception):
    """The settings changed under the edit, which starts over from them."""


# How many times the edit of the settings is tried, each from the settings as they are then.
MAXIMUM_TRIES = 5
KEPT_CHANGING = "settings.json kept changing while it was being updated"
# How long settings that look half saved must stay as read before they count as they are.
SETTLING_SECONDS = 0.5
LOOK_INTERVAL = 0.02


class SettingsLock:
    """Kavelin's one lock around edits of Claude Code's settings, shared with
    the activity hook and telemetry installers: an exclusive open-file-description
    lock on ~/.claude/kavelin/settings.lock, held until the file is closed."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "settings.lock")
        self.fd = -1

    def __enter__(self):
        import fcntl
        import stat
        import struct

        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o600)
        try:
            if not stat.S_ISREG(os.fstat(self.fd).st_mode):
                raise InstallError("The settings lock %s is not a regular file" % self.path)
            # struct flock: l_type, l_whence, l_start, l_len, l_pid (0, as such locks require).
            request = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
            while True:
                try:
                    fcntl.fcntl(self.fd, getattr(fcntl, "F_OFD_SETLKW", 38), request)
                    return self
                except InterruptedError:
                    continue
        except BaseException:
            os.close(self.fd)
            self.fd = -1
            raise

    def __exit__(self, *exception):
        if self.fd >= 0:
            os.close(self.fd)  # closing the only descriptor releases the lock
        return False


def bridge_command(interpreter, bridge_path):
    import shlex

    # Isolated mode: a PYTHONPATH or user site folder that Claude Code happens
    # to run with can neither shadow the standard library nor slow the start.
    return "%s -I %s" % (shlex.quote(interpreter), shlex.quote(bridge_path))


def refers_to_bridge(command, bridge_path):
    return bridge_path in command or os.path.join(".claude", "kavelin", "bridge.py") in command


def refuse_number(text):
    raise ValueError("%s cannot be held by a JSON number" % text)


def finite_float(text):
    value = float(text)
    if not is_number(value):
        refuse_number(text)
    return value


def stamp_of(status):
    """Which file, and which version of it: a save within the clock's
    resolution may keep size and time, so bytes are compared besides."""
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)


def read_settings(path):
    """The settings file's bytes and stamp, or (None, None) when there is none."""
    try:
        fd = open_for_reading(path)
    except FileNotFoundError:
        return None, None
    try:
        stamp = stamp_of(os.fstat(fd))
        return read_descriptor(fd, SETTINGS_LIMIT), stamp
    except ValueError as error:
        raise InstallError("Invalid settings file %s: %s" % (path, error))
    finally:
        os.close(fd)


def parse_settings(data, path):
    """The settings object in `data`; None for a file that is empty or holds only white space."""
    if not data.strip():
        return None
    try:
        # A number such as 1e400 would be written back as Infinity, which no
        # JSON reader accepts: such a file is left as it is, with an error.
        settings = json.loads(data.decode("utf-8"), parse_float=finite_float, parse_constant=refuse_number)
    except ValueError as error:  # UnicodeDecodeError is one too
        raise InstallError("Invalid settings file %s: %s" % (path, error))
    if not isinstance(settings, dict):
        raise InstallError("Expected a JSON object in %s" % path)
    return settings


def stays_as_read(path, data, stamp):
    """Whether the file at `path` stays the one read (stamp and bytes) for
    SETTLING_SECONDS: False as soon as it is not."""
    deadline = time.monotonic() + SETTLING_SECONDS
    while True:
        at_step("waiting")
        try:
            if not is_same(path, stamp[:2], data, stamp):
                return False
        except OSError:
            return False
        now = time.monotonic()
        if now >= deadline:
            return True
        time.sleep(min(LOOK_INTERVAL, deadline - now))


def load_settings(path):
    """The settings' bytes, stamp and object; (None, None, {}) when there is no file.

    An editor that saves in place empties the file before writing it: an
    empty file, or one that does not parse, may be half a save that a moment
    later is whole. It counts (as no settings, or as invalid) only once it
    stayed as read for a while; SettingsChanged when it changed meanwhile."""
    data, stamp = read_settings(path)
    if data is None:
        return None, None, {}
    try:
        settings = parse_settings(data, path)
    except InstallError:
        if not stays_as_read(path, data, stamp):
            raise SettingsChanged()
        raise
    if settings is None:
        if not stays_as_read(path, data, stamp):
            raise SettingsChanged()
        settings = {}
    return data, stamp, settings


def settings_bytes(settings):
    text = json.dumps(settings, indent=4, sort_keys=True, ensure_ascii=False, allow_nan=False)
    return (text + "\n").encode("utf-8")


# Claude Code, an editor or another tool may save the settings at any moment.
# Checking the file and then renaming over it would revert a save that lands
# in between, so ours takes the name first, in one step that keeps the
# displaced file under the temporary name, and that file is checked.

AT_FDCWD = -100
RENAME_EXCHANGE = 2
# Bounds the putting back of displaced files against a program that saves without pause.
MAXIMUM_PUT_BACKS = 64
# Test-only: a program run with the step's name where a test plays another
# program saving the settings: "placing" (our file is ready), "placed" (it
# took the name), "putting-back" (before each put back of a displaced save,
# and before the last look once they ran out) and "waiting" (before each look
# at settings that may be half saved).
STEP_HOOK = "KAVELIN_TEST_SETTINGS_STEP"


def at_step(step):
    program = os.environ.get(STEP_HOOK)
    if program:
        import subprocess

        subprocess.run([program, step], check=True)


class Found:
    """The file at a name when looked at: its stamp, its bytes (None when it is
    not a regular file of at most the settings' size) and a descriptor that
    holds it, since the inode number of a file that goes away passes to the
    next file made, which would then pass for the one looked for."""

    def __init__(self, path):
        try:
            self.fd = open_for_reading(path)
        except FileNotFoundError:
            raise
        except OSError:  # a link, say: known by its identity alone
            self.fd = os.open(path, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC)
        try:
            self.stamp = stamp_of(os.fstat(self.fd))
            self.bytes = read_descriptor(self.fd, SETTINGS_LIMIT)
        except (OSError, ValueError):
            self.bytes = None

    def identity(self):
        return self.stamp[:2]

    def close(self):
        os.close(self.fd)


def look(path):
    """The file at `path` now, or None when there is none."""
    try:
        return Found(path)
    except FileNotFoundError:
        return None


def is_same(path, identity, data, stamp=None):
    """Whether `path` holds the file `identity` with the bytes `data` (and, given one, the stamp)."""
    found = look(path)
    if found is None:
        return False
    try:
        return found.identity() == identity and found.bytes == data and (stamp is None or found.stamp == stamp)
    finally:
        found.close()


def exchange(first, second):
    """Swaps the files of two names in one step: "done", "missing" or "unsupported"."""
    import ctypes
    import errno

    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = getattr(libc, "renameat2", None)
    if renameat2 is None:
        return "unsupported"
    renameat2.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    if renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) == 0:
        return "done"
    error = ctypes.get_errno()
    # The temporary name is ours alone, so a missing name is the target.
    if error == errno.ENOENT:
        return "missing"
    if error in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return "unsupported"
    raise OSError(error, os.strerror(error), second)


def settle(temporary, path, placed, keep):
    """Once putting back stops short, the temporary name holds a save newer
    than the file at `path`, which is the one put there last (`placed`),
    unless a yet newer save replaced that meanwhile. The newest save stays at
    the name; the temporary name is left empty or holds a superseded save.
    Where the newest save cannot be moved back, `keep` is given its temporary
    name before the failure goes on."""
    if is_same(path, placed.identity(), placed.bytes):
        # A save that lands between this look and the rename is reverted:
        # the same short window that a file system without exchanges leaves.
        # What the rename removes is an older save, superseded by the one moved back.
        try:
            os.replace(temporary, path)
        except BaseException:
            keep(temporary)
            raise


def put_back(temporary, path, ours, held, keep):
    """Undoes an exchange that displaced another program's save, without
    reverting a save of its that lands meanwhile: each exchange must bring
    back, with the same bytes, the file that the one before put in place.
    Anything else is a newer save (a rename over the name, or a write into the
    file while it held the name), which goes back in place in turn. Between
    two exchanges the temporary name holds the newest save and the name an
    older one, so whatever ends the putting back early leaves the newest at
    the name. False when saves kept landing through every put back."""
    expected = ours
    try:
        for _ in range(MAXIMUM_PUT_BACKS):
            at_step("putting-back")
            placing = look(temporary)
            if placing is None:
                return True
            held.append(placing)
            # The target removed meanwhile: that is the latest word on it.
            if exchange(temporary, path) != "done":
                return True
            if is_same(temporary, expected.identity(), expected.bytes):
                return True
            expected = placing
        at_step("putting-back")
    except BaseException:
        settle(temporary, path, expected, keep)
        raise
    settle(temporary, path, expected, keep)
    return False


def sync_folder(folder):
    """Makes a rename or link in `folder` durable. Some file systems cannot
    flush a folder and say EINVAL: nothing is lost there by going on."""
    import errno

    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
    finally:
        os.close(fd)


def replace_if_unchanged(path, original, stamp, data, backups):
    """Puts `data` at `path` (0600, on disk, in one step) while the file there
    is the one read (`original` and `stamp`; None for no file). False when
    another program's save got in the way, or took the place of ours before
    we were done: that save is then at `path`. A save that cannot be moved
    back to `path` is kept as a backup in the folder `backups`."""
    folder, name = os.path.split(path)
    temporary = write_temporary(folder, name, data)
    held = []
    # Set once the temporary name holds a save that could not be moved back:
    # it is never removed with the temporary file.
    kept = False

    def keep(displaced):
        nonlocal kept
        kept = True
        keep_as_backup(displaced, backups)

    # Set while the temporary name holds a file displaced by ours that is not
    # known to be the one read: on a failure it goes back in place of ours.
    displaced = False
    try:
        ours = Found(temporary)
        held.append(ours)
        at_step("placing")
        if stamp is None:
            # There was no file: a link never replaces one that appeared meanwhile.
            try:
                os.link(temporary, path)
            except FileExistsError:
                return False
            at_step("placed")
        else:
            outcome = exchange(temporary, path)
            if outcome == "missing":
                return False
            if outcome == "unsupported":
                # A file system without exchanges (some network ones): look as late as can be.
                if not is_same(path, stamp[:2], original, stamp):
                    return False
                os.replace(temporary, path)
                at_step("placed")
            else:
                displaced = True
                at_step("placed")
                if not is_same(temporary, stamp[:2], original, stamp):
                    # From here on the putting back sees to the displaced saves.
                    displaced = False
                    caught_up = put_back(temporary, path, ours, held, keep)
                    sync_folder(folder)
                    if not caught_up:
                        # Their newest save is at the name: another try would only race it again.
                        raise InstallError(KEPT_CHANGING)
                    return False
                displaced = False
        sync_folder(folder)
        # A save that landed once ours had the name, by rename or in place
        # into ours, is the newer word: it stays, and the edit starts over from it.
        return is_same(path, ours.identity(), data)
    except BaseException:
        if displaced:
            settle(temporary, path, ours, keep)
        raise
    finally:
        for found in held:
            found.close()
        # The temporary name now holds ours, the file read, a save that a
        # newer one superseded, or nothing: it goes with the temporary file.
        # A save that could not be moved back went into a backup, or stays.
        if not kept:
            remove_quietly(temporary)


# Backups of the settings as read before an install, and of another program's
# save that could not be moved back to the settings' name.
BACKUP_PREFIX = "settings-backup-statusline-"
DISPLACED_BACKUP_PREFIX = "settings-backup-displaced-"


def write_backup(folder, data, prefix=BACKUP_PREFIX):
    """A copy of the settings, under a new name every time: a backup is the
    user's copy of their settings, never overwritten by another."""
    path = os.path.join(folder, "%s%s.json" % (prefix, uuid_text()))
    temporary = write_temporary(folder, os.path.basename(path), data)
    try:
        # A link never replaces a file that has the name already.
        os.link(temporary, path)
    finally:
        remove_quietly(temporary)
    sync_folder(folder)


def keep_as_backup(displaced, folder):
    """Keeps another program's save, found under our temporary name, as a
    backup of its own; where that cannot be made it stays where it is."""
    try:
        write_backup(folder, read_regular(displaced, SETTINGS_LIMIT), DISPLACED_BACKUP_PREFIX)
    except (OSError, ValueError):
        return
    remove_quietly(displaced)


def temporary_target(name):
    """NAME, for the name ".NAME.<UUID>.tmp" of a temporary file; else None."""
    if not name.startswith(".") or not name.endswith(".tmp") or len(name) < 2 + 37 + 4:
        return None
    stem = name[1:-4]
    if stem[-37] != "." or not is_uuid_text(stem[-36:]):
        return None
    return stem[:-37]


def is_install_file(name):
    """The files of Kavelin's installers in ~/.claude/kavelin: the records,
    the backups and the bridge. The activity and telemetry installers tidy
    the temporary files of the same names."""
    return name in ("install-state.json", "bridge.py") or name.startswith(
        ("settings-backup-", "activity-", "telemetry-")
    )


def orphaned_temporaries(folder, owns):
    """The regular files ".NAME.<UUID>.tmp" of `folder` whose NAME `owns` accepts."""
    import stat

    try:
        names = os.listdir(folder)
    except OSError:
        return []
    found = []
    for name in names:
        target = temporary_target(name)
        if target is None or not owns(target):
            continue
        path = os.path.join(folder, name)
        try:
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.append(path)
        except OSError:
            pass
    return found


def tidy_orphaned_temporaries(claude_folder, folder, settings_path):
    """Tidies the temporary files that a stopped install of any of Kavelin's
    installers left. A settings one that is empty or holds the settings'
    current bytes goes; any other may hold another program's newest save and
    goes only once it is kept as a backup, staying where that fails. The
    others go. Only while holding the settings lock."""
    orphans = orphaned_temporaries(claude_folder, lambda name: name == "settings.json")
    if orphans:
        current = read_limited(settings_path, SETTINGS_LIMIT)
        for orphan in orphans:
            # One that cannot be read cannot be told from a save: it stays.
            data = read_limited(orphan, SETTINGS_LIMIT)
            if data is None:
                continue
            if data and data != current:
                keep_as_backup(orphan, folder)
            else:
                remove_quietly(orphan)
    for orphan in orphaned_temporaries(folder, is_install_file):
        remove_quietly(orphan)


def read_install_record(state_path):
    """The installer's record, {} when there is none. One that cannot be read
    or parsed may hold the user's own status-line command, which taking it for
    none would lose: the install stops there, before it changes anything."""

    def unreadable(cause):
        return InstallError(
            "Cannot read the status-line install record %s (%s). It may hold your own status-line "
            "command: repair the file, or move it away to set the status line up afresh, then connect again."
            % (state_path, cause)
        )

    try:
        data = read_regular(state_path, RECORD_LIMIT)
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise unreadable(error.strerror or error)
    except ValueError as error:
        raise unreadable(error)
    try:
        record = json.loads(data.decode("utf-8"))
    except ValueError:
        record = None
    if not isinstance(record, dict) or not isinstance(record.get("previousCommand", ""), str):
        raise unreadable("it is not a JSON object of the installer's")
    return record


def install(script_path):
    home = home_directory()
    claude_folder = os.path.join(home, ".claude")
    folder = kavelin_folder(home)
    make_private_folder(claude_folder)
    make_private_folder(folder)

    bridge_path = os.path.join(folder, "bridge.py")
    with open(script_path, "rb") as handle:
        bridge_source = handle.read()

    # The interpreter as it was named, not resolved, so that an upgrade of the
    # versioned binary behind /usr/bin/python3 does not break the status line.
    interpreter = os.path.abspath(sys.executable) if sys.executable else "python3"
    command = bridge_command(interpreter, bridge_path)
    state_path = os.path.join(folder, "install-state.json")

    # Edit the file the user keeps, even when settings.json is a link to it.
    settings_path = os.path.realpath(os.path.join(claude_folder, "settings.json"))
    with SettingsLock(folder):
        record = read_install_record(state_path)
        tidy_orphaned_temporaries(claude_folder, folder, settings_path)
        return install_locked(folder, settings_path, bridge_path, bridge_source, command, state_path, record)


def write_install_state(state_path, command, bridge_path, previous):
    state = {"schemaVersion": SCHEMA_VERSION, "installedCommand": command, "bridgePath": bridge_path, "installedAt": time.time()}
    if previous:
        state["previousCommand"] = previous
    write_json(state_path, state)
    sync_folder(os.path.dirname(state_path))


def install_locked(folder, settings_path, bridge_path, bridge_source, command, state_path, record):
    # The user's own status-line command, which the bridge runs for them. Once
    # found it is kept across tries: a later try may read settings that
    # already name the bridge.
    previous = record.get("previousCommand")
    for _ in range(MAXIMUM_TRIES):
        try:
            original, stamp, settings = load_settings(settings_path)
        except SettingsChanged:
            continue
        status_line = settings.get("statusLine")
        if status_line is None:
            status_line = {}
        elif not isinstance(status_line, dict):
            raise InstallError("The existing statusLine is not a supported command")
        else:
            existing = status_line.get("command")
            if status_line.get("type", "command") != "command" or not isinstance(existing, str):
                raise InstallError("The existing statusLine is not a supported command")
            if existing.strip() and not refers_to_bridge(existing, bridge_path):
                previous = existing
        updated = dict(settings)
        updated["statusLine"] = dict(status_line, type="command", command=command)
        new_bytes = settings_bytes(updated)
        # The bridge is in place before any command names it, and the record
        # of the user's own command is on disk before the settings stop naming
        # it: an install cut short anywhere after this leaves the next one
        # the command to keep running.
        write_atomically(bridge_path, bridge_source)
        write_install_state(state_path, command, bridge_path, previous)
        if original is not None and updated == settings:
            return command
        if original is not None:
            write_backup(folder, original)
        # Claude Code or another tool saved meanwhile: start over from its save.
        if replace_if_unchanged(settings_path, original, stamp, new_bytes, folder):
            return command
    raise InstallError(KEPT_CHANGING)


def run_installer(script_path):
    try:
        command = install(script_path)
    except InstallError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    except OSError as error:
        sys.stderr.write("Could not install the status line: %s\n" % error)
        return 1
    sys.stdout.write("%s\n" % command)
    return 0


def main(arguments):
    if len(arguments) > 1 and arguments[1] == "install":
        return run_installer(os.path.abspath(arguments[0]))
    return run_bridge()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
