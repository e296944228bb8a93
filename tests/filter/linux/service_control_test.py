"""The control socket: authorisation by peer uid, bad requests that change nothing, several
clients at once, and the ctl and allow-user commands."""

import hashlib
import json
import os
import socket
import sys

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


def main():
    with Namespaces("ctl") as env:
        env.start_service()
        bad_requests_change_nothing(env)
        only_root_and_allowed_users_control_the_filter(env)
        serves_several_clients_at_once(env)


if __name__ == "__main__":
    main()
