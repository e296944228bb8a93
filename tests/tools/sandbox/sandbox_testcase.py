"""unittest support for tests that run in a Sandbox: one sandbox per test class (set up once,
shared by its tests), its logs dumped when a test fails, and a failure when the sandbox's
programs ended badly or printed a sanitizer report."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "sandbox"))
from halvo_sandbox import Sandbox  # noqa: E402


class SandboxTestCase(unittest.TestCase):
    sandbox_options = {}
    box = None

    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox(**cls.sandbox_options)
        cls.box.__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls.box is None:
            return
        problems = cls.box.close()
        if problems:
            raise AssertionError("the sandbox ended with problems: " + "; ".join(problems))

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > before and self.box is not None:
            self.box.dump_logs()
        return result

    def wait_for(self, predicate, timeout, what):
        return self.box.wait_for(predicate, timeout, what)


def main():
    # Verbose, so the run shows which checks ran; exit status 1 on any failure or error.
    unittest.main(verbosity=2)
