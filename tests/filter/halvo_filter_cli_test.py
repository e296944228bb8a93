#!/usr/bin/env python3
"""End-to-end runs of `halvo-filter check` and `halvo-filter sni`.

usage: halvo_filter_cli_test.py HALVO_FILTER SOURCE_DIR CLIENT_HELLO_DIR"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

BINARY, SOURCE_DIR, HELLO_DIR = sys.argv[1:4]


def run(args, stdin=b""):
    return subprocess.run([BINARY, *args], input=stdin, capture_output=True, timeout=60)


class CheckCommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.dir.name, "config.json")
        with open(self.config, "w") as f:
            json.dump({"domains": ["a.example", "youtube.com"], "ips": ["192.0.2.1"]}, f)

    def tearDown(self):
        self.dir.cleanup()

    def check(self, lines, config=None):
        stdin = "".join(line + "\n" for line in lines).encode()
        return run(["check", "--config", config or self.config], stdin)

    def test_answers_each_flow_with_verdict_and_log(self):
        hello = open(os.path.join(HELLO_DIR, "curl.bin"), "rb").read().hex()
        result = self.check([
            '{"remoteHostname": "Sub.A.Example."}',
            '{"endpointHost": "192.0.2.1"}',
            '{"endpointHost": "2606:4700::6810:84e5", "endpointPort": "443", "socketProtocol": 17}',
            '{"endpointHost": "192.0.2.9", "endpointPort": "443", "socketProtocol": 6, "outbound": "%s"}' % hello,
            '{"endpointHost": "192.0.2.9", "endpointPort": "80", "socketProtocol": 6, "outbound": "474554"}',
            '{"socket": false, "urlHost": "music.youtube.com"}',
            '',
            '{"socket": false}',
        ])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "Halvo filter started \u2014 domains=a.example,youtube.com ips=1\n")
        answers = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual(answers, [
            {"verdict": "Drop", "log": ["BLOCKED host=Sub.A.Example."]},
            {"verdict": "Drop", "log": ["BLOCKED ip=192.0.2.1"]},
            {"verdict": "Drop", "log": ["flow proto=17 type=0 port=443 ip=2606:4700::6810:84e5",
                                        "DROP quic udp/443 ip=2606:4700::6810:84e5"]},
            {"verdict": "PeekOutbound", "dataVerdict": "Allow",
             "log": ["flow proto=6 type=0 port=443 ip=192.0.2.9", "SNI=news.example.net"]},
            {"verdict": "PeekOutbound", "dataVerdict": "Allow",
             "log": ["flow proto=6 type=0 port=80 ip=192.0.2.9", "peek: no SNI in 3 bytes"]},
            {"verdict": "Allow", "log": []},
            {"verdict": "Allow", "log": []},
        ])

    def test_bad_lines_are_named_and_the_rest_answered(self):
        result = self.check([
            '{"remoteHostname": "a.example"}',
            'not json',
            '["remoteHostname"]',
            '{"socketProtocol": "6"}',
            '{"socketType": 4294967296}',
            '{"outbound": "16030"}',
            '{"outbound": "zz"}',
            '{"endpointhost": "a.example"}',
            '{"socket": 1}',
            '{"urlHost": "a.example", "socket": false}',
        ])
        self.assertEqual(result.returncode, 2)
        errors = result.stderr.decode().splitlines()[1:]
        self.assertEqual([e.split(":")[1].strip() for e in errors],
                         ["line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9"])
        self.assertIn('"socketProtocol" must be an integer', errors[2])
        self.assertIn('unknown key "endpointhost"', errors[6])
        self.assertEqual([json.loads(l)["verdict"] for l in result.stdout.decode().splitlines()],
                         ["Drop", "Drop"])

    def test_unusable_configuration_is_an_error(self):
        missing = os.path.join(self.dir.name, "missing.json")
        result = self.check(['{}'], config=missing)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read " + missing, result.stderr.decode())
        self.assertEqual(result.stdout, b"")

        broken = os.path.join(self.dir.name, "broken.json")
        with open(broken, "w") as f:
            f.write('{"domains": [')
        result = self.check(['{}'], config=broken)
        self.assertEqual(result.returncode, 2)
        self.assertIn(broken + " is not JSON", result.stderr.decode())

        result = self.check(['{}'], config=self.dir.name)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read %s: Is a directory" % self.dir.name, result.stderr.decode())
        self.assertNotIn("JSON", result.stderr.decode())

        result = run(["check"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("--config FILE is required", result.stderr.decode())

    def test_wrong_shape_is_warned_and_read_as_empty(self):
        odd = os.path.join(self.dir.name, "odd.json")
        with open(odd, "w") as f:
            json.dump({"domains": "a.example", "ips": ["192.0.2.1", 5]}, f)
        result = self.check(['{"remoteHostname": "a.example", "endpointHost": "192.0.2.1"}'], config=odd)
        self.assertEqual(result.returncode, 0)
        self.assertIn('"domains" in %s is not an array of strings' % odd, result.stderr.decode())
        self.assertIn('"ips" in %s is not an array of strings' % odd, result.stderr.decode())
        self.assertEqual(json.loads(result.stdout), {"verdict": "Allow", "log": []})

    def test_resolve_blocks_the_listed_domains_addresses(self):
        # localhost is answered from /etc/hosts; its "www." form finds nothing.
        local = os.path.join(self.dir.name, "local.json")
        with open(local, "w") as f:
            json.dump({"domains": ["localhost"]}, f)
        flow = '{"endpointHost": "127.0.0.1", "endpointPort": "443", "socketProtocol": 6}'
        result = run(["check", "--config", local, "--resolve"], (flow + "\n").encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr.decode(), r"domains=localhost ips=[1-9]")
        self.assertEqual(json.loads(result.stdout), {"verdict": "Drop", "log": ["BLOCKED ip=127.0.0.1"]})

        result = run(["check", "--config", local], (flow + "\n").encode())
        self.assertIn("domains=localhost ips=0", result.stderr.decode())
        self.assertEqual(json.loads(result.stdout)["verdict"], "PeekOutbound")

    def test_examples_show_each_rule(self):
        examples = os.path.join(SOURCE_DIR, "filter", "examples")
        with open(os.path.join(examples, "flows.jsonl"), "rb") as f:
            result = run(["check", "--config", os.path.join(examples, "config.json")], f.read())
        self.assertEqual(result.returncode, 0, result.stderr)
        answers = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual([(a["verdict"], a.get("dataVerdict")) for a in answers], [
            ("Drop", None), ("Drop", None), ("Allow", None), ("Drop", None), ("Drop", None),
            ("Drop", None), ("Allow", None), ("Drop", None), ("Drop", None),
            ("PeekOutbound", "Drop"), ("PeekOutbound", "Allow"), ("PeekOutbound", "Allow"),
            ("PeekOutbound", None), ("Drop", None)])


class SniCommandTest(unittest.TestCase):
    def test_prints_name_of_each_captured_hello(self):
        with open(os.path.join(HELLO_DIR, "manifest.tsv")) as manifest:
            for label, name, path in (line.rstrip("\n").split("\t") for line in manifest):
                result = run(["sni", path])
                self.assertEqual((result.returncode, result.stdout.decode()), (0, name + "\n"), label)
                with open(path, "rb") as f:
                    self.assertEqual(run(["sni"], f.read()).stdout.decode(), name + "\n", label)

    def test_no_name_and_unreadable_input(self):
        result = run(["sni"], b"GET / HTTP/1.1\r\n\r\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "halvo-filter sni: no server name in 18 bytes\n")
        result = run(["sni", "/nonexistent/hello.bin"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read /nonexistent/hello.bin", result.stderr.decode())

    def test_unknown_subcommand(self):
        result = run(["frobnicate"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown command 'frobnicate'", result.stderr.decode())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
