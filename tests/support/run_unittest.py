"""Runs the cases of one Python test module (named on the command line, found in the working
directory) and gives ctest an exit code that tells a skip from a pass:

    0   every case ran and passed
    1   a case failed or erred, or the module did not load
    77  no case failed but at least one skipped (registered as the tests' SKIP_RETURN_CODE)

`python3 -m unittest` exits 0 when cases skip, so a file whose only real case skipped (no
nftables, no root for a mount) would show as passed.

With HOSTVIGIL_REQUIRE_ALL_TESTS=1, as the test command runs, a skip fails the file instead:
there every case is meant to run. Only the cases in EXPECTED_SKIPS may still skip.
"""

import os
import sys
import time
import unittest

SKIPPED = 77

# Cases that may skip even where the test command runs, as "module.Class.method": reason.
# None at present: the test command runs as root on a machine with unshare, nftables, setpriv,
# the zone data and Wine, where every case runs.
EXPECTED_SKIPS = {}


def require_all():
    return os.environ.get("HOSTVIGIL_REQUIRE_ALL_TESTS") == "1"


def case_id(test):
    # The id of a case, without the subTest part a skip inside a subTest carries.
    return getattr(test, "test_case", test).id()


class TimedResult(unittest.TextTestResult):
    """Notes how long each case took, so that the slow ones can be named at the end."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.durations = []
        self._started = 0.0

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        self.durations.append((time.monotonic() - self._started, test.id()))
        super().stopTest(test)


def print_slowest(result, count=5):
    slow = sorted(result.durations, reverse=True)[:count]
    print("\nslowest cases:")
    for seconds, name in slow:
        print(f"  {seconds:7.1f} s  {name}")


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} <test module>", file=sys.stderr)
        return 2
    # Like `python3 -m unittest`: the modules and their helpers are found in the working
    # directory.
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout,
                                     resultclass=TimedResult).run(suite)
    print_slowest(result)
    if not result.wasSuccessful():
        return 1
    if not result.skipped:
        return 0
    unexpected = [(test, reason) for test, reason in result.skipped
                  if case_id(test) not in EXPECTED_SKIPS]
    if require_all() and unexpected:
        print("\nHOSTVIGIL_REQUIRE_ALL_TESTS=1: every case is meant to run here, but these "
              "skipped:")
        for test, reason in unexpected:
            print(f"  {case_id(test)}: {reason}")
        return 1
    print(f"\n{len(result.skipped)} case(s) skipped: reported to ctest as skipped")
    for test, reason in result.skipped:
        note = EXPECTED_SKIPS.get(case_id(test))
        print(f"  {case_id(test)}: {reason}" + (f" (expected here: {note})" if note else ""))
    return SKIPPED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
