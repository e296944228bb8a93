"""The control socket: authorisation by peer uid, bad requests that change nothing, several
clients at once, and the ctl and allow-user commands."""

import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_harness import Namespaces, check, read_line, run


def as_nobody(env, *args):
    return run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", env.binary, *args, check=False)


def ctl(env, *args, user=None):
    argv = [env.binary, "ctl", "--socket", env.socket_path] + list(args)
    if user:
        return as_nobody(env, *argv[1:])
    return run(*argv, check=False)


def stored_digest(env):
    with open(os.path.join(env.state_dir, "configuration.json"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def only_root_and_allowed_users_control_the_filter(env):
    answer = json.loads(ctl(env, "status", user="nobody").stdout)
    check(answer["ok"] is False and answer["error"]["code"] == "notAuthorized"
          and answer["error"]["message"].startswith("not authorized"), "a user not allowed gets notAuthorized")
    answer = json.loads(ctl(env, "save", "--enabled", "false", user="nobody").stdout)
    check(answer["error"]["code"] == "notAuthorized", "a user not allowed cannot save")
    answer = json.loads(ctl(env, "activate", user="nobody").stdout)
    check(answer == {"ok": True, "result": "needsApproval"}, "activate tells a user not allowed to get approval")

    refused = as_nobody(env, "allow-user", "--state-dir", env.state_dir, "nobody")
    check(refused.returncode != 0 and "only root" in refused.stderr, "allow-user refuses a non-root caller")
    allowed = run(env.binary, "allow-user", "--state-dir", env.state_dir, "nobody", check=False)
    check(allowed.returncode == 0, "root allows nobody: " + allowed.stdout.strip())
    check(json.loads(ctl(env, "activate", user="nobody").stdout)["result"] == "completed",
          "activate completes for an allowed user")
    answer = json.loads(ctl(env, "status", user="nobody").stdout)
    check(answer["ok"] is True and "counters" in answer, "an allowed user reads the status")
    run(env.binary, "allow-user", "--state-dir", env.state_dir, "--revoke", "nobody")
    check(json.loads(ctl(env, "load", user="nobody").stdout)["error"]["code"] == "notAuthorized",
          "a revoked user is refused again")
    missing = run(env.binary, "allow-user", "--state-dir", env.state_dir, "no-such-user-halvo", check=False)
    check(missing.returncode != 0 and "no such user" in missing.stderr, "allow-user names an unknown user")


def bad_requests_change_nothing(env):
    vendor = os.path.join(env.tmp, "vendor.json")
    with open(vendor, "w") as f:
        json.dump({"domains": ["kept.example"], "ips": []}, f)
    saved = ctl(env, "save", "--enabled", "true", "--vendor-config", vendor, "--description", "Halvo")
    check(saved.returncode == 0, "ctl save stores a configuration: " + saved.stdout.strip())
    before = stored_digest(env)

    cases = [
        (b"{not json", "malformedRequest"),
        (b"[1,2]", "malformedRequest"),
        (b'{"request": 7}', "malformedRequest"),
        (b'{"request": "format-disk"}', "unknownRequest"),
        (b'{"request": "save"}', "invalidConfiguration"),
        (b'{"request": "save", "configuration": {"enabled": "yes"}}', "invalidConfiguration"),
        (b'{"request": "save", "configuration": {"enabled": true, "providerConfiguration": 5}}',
         "invalidConfiguration"),
    ]
    for line, code in cases:
        answer = env.request(line)
        check(answer["ok"] is False and answer["error"]["code"] == code,
              "%s is answered with %s" % (line[:40], code))

    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(env.socket_path)
        s.sendall(b'{"request":"status"}\n')
        first = json.loads(read_line(s))
        chunk = b"x" * (1 << 20)
        try:
            for _ in range(65):
                s.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = read_line(s)
        try:
            closed = s.recv(1) == b""
        except ConnectionResetError:  # closed with our unread bytes in its buffer
            closed = True
    check(first["ok"] and json.loads(answer)["error"]["code"] == "requestTooLong" and closed,
          "an over-long line is answered with requestTooLong and the connection closed")
    check(stored_digest(env) == before, "the stored configuration is unchanged after bad requests")
    check(env.request({"request": "load"})["configuration"]["providerConfiguration"]["vendorConfiguration"]
          ["domains"] == ["kept.example"], "load still answers the saved configuration")


def serves_several_clients_at_once(env):
    # One client sits on half a request; the others are answered meanwhile, in order.
    stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stalled.connect(env.socket_path)
    stalled.sendall(b'{"request": "sta')
    clients = [socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) for _ in range(5)]
    for c in clients:
        c.settimeout(5)
        c.connect(env.socket_path)
        c.sendall(b'{"request":"activate"}\n{"request":"load"}\n{"request":"status"}\n')
    for c in clients:
        buffered = b""
        while buffered.count(b"\n") < 3:
            buffered += c.recv(65536)
        answers = [json.loads(line) for line in buffered.decode().splitlines()]
        check([("result" in a, "configuration" in a, "counters" in a) for a in answers]
              == [(True, False, False), (False, True, False), (False, True, True)],
              "a client with three requests gets three answers in order")
        c.close()
    stalled.sendall(b'tus"}\n')
    stalled.settimeout(5)
    check(json.loads(read_line(stalled))["ok"], "the stalled client is answered once its line is complete")
    stalled.close()


PIPELINER = r"""
import socket, sys, threading
count = int(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(30)
s.connect(sys.argv[1])
# One write of every request, answers read meanwhile (the service reads no more from a client
# whose answers pile up unread).
threading.Thread(target=s.sendall, args=(b'{"request":"activate"}\n' * count,), daemon=True).start()
data = b""
while data.count(b"\n") < count:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(data.count(b'"result":"needsApproval"'))
"""

# Writes requests without ever reading an answer until the service stops taking them (a second
# with nothing taken), prints how many bytes it took, and keeps the connection open until stdin ends.
GREEDY = r"""
import select, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.setblocking(False)
chunk = b'{"request":"activate"}\n' * 3000
sent = 0
while sent < (64 << 20):
    try:
        sent += s.send(chunk)
    except BlockingIOError:
        if not select.select([], [s], [], 1.0)[1]:
            break
print(sent, flush=True)
sys.stdin.read()
"""

HOLDER = r"""
import socket, sys, time
held = []
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    held.append(s)
print("holding", flush=True)
sys.stdin.read()
"""


def an_unprivileged_user_can_neither_crash_nor_starve_the_service(env):
    piped = as_nobody_python(PIPELINER, env.socket_path, "20000")
    check(piped.stdout.strip() == "20000", "20,000 pipelined requests of nobody are all answered: "
          + (piped.stdout.strip() or piped.stderr.strip()[-300:]))
    check(env.supervisor.proc.poll() is None, "the service still runs")
    holder = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable,
                               "-c", HOLDER, env.socket_path, "70"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(holder.stdout.readline().strip() == "holding", "nobody holds 70 idle connections")
        answer = json.loads(ctl(env, "status").stdout)
        check(answer["ok"] is True, "root is still served")
        run(env.binary, "allow-user", "--state-dir", env.state_dir, "daemon")
        daemon = run("setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", env.binary, "ctl", "--socket",
                     env.socket_path, "status", check=False)
        check(json.loads(daemon.stdout or "{}").get("ok") is True, "an allowed user is still served: "
              + daemon.stdout.strip())
        run(env.binary, "allow-user", "--state-dir", env.state_dir, "--revoke", "daemon")
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)

    # Each request taken is an answer kept for a client that reads none: the service stops
    # reading it once those pass a small bound, so its memory stays put and others are served.
    greedy = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable,
                               "-c", GREEDY, env.socket_path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        taken = int(greedy.stdout.readline().strip() or -1)
        check(0 < taken < (8 << 20), "a client of nobody that never reads has only %d bytes taken" % taken)
        check(env.request({"request": "status"}, timeout=5)["ok"], "root is served while it waits")
    finally:
        greedy.stdin.close()
        greedy.wait(timeout=10)
    check(env.supervisor.proc.poll() is None and env.request({"request": "status"})["ok"],
          "the service still runs and answers")


def as_nobody_python(script, *args):
    return run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c", script,
               *args, check=False, timeout=60)


def pkexec_runs_nothing_but_allow_user(env):
    # pkexec runs the program as root with the caller's arguments and PKEXEC_UID set; play that.
    pkexec_env = dict(os.environ, PKEXEC_UID="65534")
    attacker_dir = tempfile.mkdtemp(prefix="halvo-attacker-")
    secret = "secret-line-%d" % os.getpid()
    root_only = os.path.join(env.tmp, "pkexec-root-only")
    with open(root_only, "w") as f:
        f.write("0 root\n%s\n" % secret)
    os.chmod(root_only, 0o600)
    try:
        # The caller's directory, with a link to a file only root may read where a state file goes.
        os.symlink(root_only, os.path.join(attacker_dir, "allowed-users"))
        os.chown(attacker_dir, 65534, 65534)
        socket_path = os.path.join(attacker_dir, "control.sock")
        for argv in (["serve", "--socket", socket_path, "--state-dir", attacker_dir],
                     ["ctl", "--socket", env.socket_path, "status"],
                     ["allow-user", "--state-dir", attacker_dir, "nobody"],
                     ["check", "--config", "/etc/shadow"]):
            # In the test's namespace: a serve that is not refused must not touch the host's rules.
            result = env.in_client(env.binary, *argv, env=pkexec_env, timeout=30)
            check(result.returncode != 0 and "pkexec" in result.stderr and result.stdout == ""
                  and secret not in result.stderr,
                  "under pkexec '%s' is refused and echoes nothing: %s" % (argv[0], result.stderr.strip()))
        check(os.listdir(attacker_dir) == ["allowed-users"], "nothing was created in the caller's directory")
        # What pkexec is for still runs: allow-user on the default directory, here a fresh one
        # on a tmpfs over /var/lib in a mount namespace of its own, so the host's stays untouched.
        allowed = run("unshare", "--mount", "--propagation", "private", "sh", "-c",
                      'mount -t tmpfs halvo-test /var/lib && "$0" allow-user nobody && cat /var/lib/halvo-filter/allowed-users',
                      env.binary, env=pkexec_env, check=False)
        check(allowed.returncode == 0 and "allowed user nobody" in allowed.stdout
              and "65534 nobody" in allowed.stdout, "under pkexec allow-user for the default directory runs: "
              + (allowed.stdout + allowed.stderr).strip())
        check(env.request({"request": "status"})["ok"], "the running service was not touched")
    finally:
        run("rm", "-rf", attacker_dir)


def state_files_are_never_followed_nor_echoed(env):
    secret = "secret-line-%d" % os.getpid()
    root_only = os.path.join(env.tmp, "root-only")
    with open(root_only, "w") as f:
        f.write("0 root\n%s\n" % secret)
    os.chmod(root_only, 0o600)
    user_dir = tempfile.mkdtemp(prefix="halvo-user-state-")
    root_dir = tempfile.mkdtemp(prefix="halvo-root-state-")
    try:
        os.symlink(root_only, os.path.join(user_dir, "allowed-users"))
        os.chown(user_dir, 65534, 65534)
        os.symlink(root_only, os.path.join(root_dir, "allowed-users"))
        for directory, what in ((user_dir, "a directory another user owns"), (root_dir, "a symbolic link")):
            result = run(env.binary, "allow-user", "--state-dir", directory, "nobody", check=False)
            check(result.returncode != 0 and secret not in result.stdout + result.stderr,
                  "allow-user refuses %s and echoes nothing of the file: %s" % (what, result.stderr.strip()))
        os.unlink(os.path.join(root_dir, "allowed-users"))
        with open(os.path.join(root_dir, "allowed-users"), "w") as f:
            f.write("1000 ada\n%s\n" % secret)
        result = run(env.binary, "allow-user", "--state-dir", root_dir, "nobody", check=False)
        check(result.returncode == 0 and "line 2" in result.stderr and secret not in result.stderr,
              "a malformed line is reported by its number, not its text: " + result.stderr.strip())
    finally:
        run("rm", "-rf", user_dir, root_dir)


def main():
    with Namespaces("ctl") as env:
        env.start_service()
        bad_requests_change_nothing(env)
        only_root_and_allowed_users_control_the_filter(env)
        serves_several_clients_at_once(env)
        an_unprivileged_user_can_neither_crash_nor_starve_the_service(env)
        pkexec_runs_nothing_but_allow_user(env)
        state_files_are_never_followed_nor_echoed(env)


if __name__ == "__main__":
    main()
