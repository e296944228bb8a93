"""Saving configurations restarts or stops the provider and its rules; the stored configuration
survives a restart of the service; a killed or hung service never leaves traffic blocked."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_harness import SERVER_V4, SERVER_V6, Namespaces, check


def new_configuration_replaces_the_old_one(env):
    env.save(True, domains=["first.example"])
    check(env.curl("first.example", SERVER_V4)[0] != 0, "the first list blocks first.example")
    env.save(False, domains=["first.example"])
    env.save(True, domains=["second.example"])
    check(env.curl("first.example", SERVER_V4)[0] == 0, "after off → on, first.example passes")
    check(env.curl("second.example", SERVER_V4)[0] != 0, "after off → on, second.example is blocked")
    # A save while enabled restarts the provider as well.
    env.save(True, domains=["third.example"])
    check(env.curl("second.example", SERVER_V4)[0] == 0 and env.curl("third.example", SERVER_V4)[0] != 0,
          "a save while enabled replaces the list")
    status = env.request({"request": "status"})
    check(status["running"] and status["configuration"]["providerConfiguration"]["vendorConfiguration"]
          ["domains"] == ["third.example"], "status shows the configuration in force")

    env.save(False, domains=["third.example"])
    check(env.curl("third.example", SERVER_V4)[0] == 0, "with the filter disabled everything passes")
    check(not env.rules_present(), "with the filter disabled no rule is left")
    check(not env.request({"request": "status"})["running"], "status says the provider is not running")


def stored_configuration_survives_a_restart(env):
    env.save(True, domains=["kept.example"])
    env.stop_service()
    check(not env.rules_present(), "a stopped service removes its rules")
    env.start_service()
    env.wait_running()
    check(env.curl("kept.example", SERVER_V6)[0] != 0, "after a restart the stored list is in force again")
    check(env.request({"request": "load"})["configuration"]["enabled"] is True, "load answers the stored configuration")


def killed_service_fails_open(env):
    env.save(True, domains=["kept.example"])
    env.supervisor.proc.send_signal(signal.SIGKILL)
    env.supervisor.proc.wait()
    check(env.rules_present(), "a killed service leaves its rules behind")
    code, took = env.curl("kept.example", SERVER_V4)
    check(code == 0 and took < 1.0, "with the service killed, connections pass at once (%.3f s)" % took)
    env.stop_service()
    env.start_service()
    env.wait_running()
    check(env.curl("kept.example", SERVER_V4)[0] != 0, "a restarted service blocks again")


def a_second_serve_changes_nothing(env):
    env.save(True, domains=["kept.example"])
    other = os.path.join(env.tmp, "other")
    for argv, what in ((["--socket", env.socket_path, "--state-dir", env.state_dir], "the same socket and state"),
                       (["--socket", env.socket_path, "--state-dir", other], "the same socket"),
                       (["--socket", other + ".sock", "--state-dir", env.state_dir], "the same state directory"),
                       (["--socket", other + ".sock", "--state-dir", other], "the same queue")):
        second = env.in_client(env.binary, "serve", *argv, timeout=30)
        check(second.returncode != 0 and ("another halvo-filter serve is running" in second.stderr
                                          or "is another filter using it" in second.stderr),
              "a second serve with %s exits at once: %s" % (what, second.stderr.strip()[-200:]))
        check(env.rules_present() and env.curl("kept.example", SERVER_V4)[0] != 0,
              "the first one's rules still block")
        check(env.request({"request": "status"})["running"], "the first one still answers on its socket")


def hung_service_is_ended_by_the_watchdog(env):
    supervisor = env.supervisor
    supervisor.proc.send_signal(signal.SIGSTOP)
    stopped_at = time.monotonic()
    deadline = stopped_at + 5
    while supervisor.proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    check(supervisor.killed_by_watchdog.is_set() and supervisor.proc.poll() is not None,
          "the watchdog ends a stopped service (after %.2f s)" % (time.monotonic() - stopped_at))
    code, took = env.curl("kept.example", SERVER_V4)
    check(code == 0 and took < 1.0, "after the watchdog kill, connections pass again (%.3f s)" % took)
    env.stop_service()


def main():
    with Namespaces("life") as env:
        env.start_service()
        new_configuration_replaces_the_old_one(env)
        stored_configuration_survives_a_restart(env)
        killed_service_fails_open(env)
        a_second_serve_changes_nothing(env)
        hung_service_is_ended_by_the_watchdog(env)


if __name__ == "__main__":
    main()
