#!/usr/bin/env python3
"""Runs ctest, then runs once more only the failed tests whose output names wine's own fault.

Under load wine's process creation now and then fails with an internal error of its own (os
error 1359, which Windows does not give for it). Any other failure is the test's, and fails the
run at once: a flaky test must not pass by being run again.

  cmake/ctest-wine-retry.py <ctest arguments>...

The ctest run is `ctest` unless CTEST names another. An `--output-junit FILE` among the arguments
(relative to the current directory) gets the first run's document, each test that ran again
with its second result.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

WINE_FAULT = re.compile(r"os error 1359\b")
# CTest's own list of what failed ("Not Run" and "Timeout" included, skipped tests not), read from
# its summary: its JUnit document counts a test it could not start as skipped.
FAILED_HEADER = "The following tests FAILED:"
FAILED_LINE = re.compile(r"^\s*\d+ - (.+) \([^()]*\)$")


def run_ctest(ctest, arguments, junit):
    """Runs ctest with its output passed through; gives its exit code and the tests it names as
    failed."""
    process = subprocess.Popen(ctest + arguments + ["--output-junit", junit], stdout=subprocess.PIPE,
                               text=True, errors="replace")
    failed, in_list = [], False
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        text = line.rstrip("\n")
        if text == FAILED_HEADER:
            in_list = True
            continue
        match = FAILED_LINE.match(text) if in_list else None
        if match:
            failed.append(match.group(1))
        else:
            in_list = False
    return process.wait(), failed


def outputs(junit):
    """Each test's output in the JUnit document, by name; empty when there is none."""
    try:
        return {case.get("name"): case.findtext("system-out") or "" for case in ET.parse(junit).iter("testcase")}
    except (OSError, ET.ParseError):
        return {}


def merged_junit(first, again, target):
    """The first document with the cases of `again` in place of those of the same name."""
    tree = ET.parse(first)
    second = {case.get("name"): case for case in ET.parse(again).iter("testcase")}
    suite = tree.getroot()
    for index, case in enumerate(list(suite)):
        if case.tag == "testcase" and case.get("name") in second:
            suite.remove(case)
            suite.insert(index, second[case.get("name")])
    tree.write(target, encoding="UTF-8", xml_declaration=True)


def main(arguments):
    ctest = [os.environ.get("CTEST", "ctest")]
    junit_target = None
    if "--output-junit" in arguments:
        at = arguments.index("--output-junit")
        if at + 1 >= len(arguments):
            sys.exit("ctest-wine-retry: --output-junit needs a file")
        junit_target = os.path.abspath(arguments[at + 1])
        arguments = arguments[:at] + arguments[at + 2:]
    work = tempfile.mkdtemp(prefix="ctest-wine-retry-")
    try:
        first = os.path.join(work, "first.xml")
        status, failed = run_ctest(ctest, arguments, first)
        if junit_target and os.path.exists(first):
            shutil.copyfile(first, junit_target)
        if status == 0:
            return 0
        if not failed:
            print("ctest-wine-retry: ctest failed without naming a failed test", file=sys.stderr)
            return status
        output = outputs(first)
        own = [name for name in failed if not WINE_FAULT.search(output.get(name, ""))]
        if own:
            print("ctest-wine-retry: failed on their own, not run again: " + ", ".join(own), file=sys.stderr)
            return status
        print("ctest-wine-retry: wine's error 1359, run once more: " + ", ".join(failed), file=sys.stderr)
        again = os.path.join(work, "again.xml")
        names = "^(" + "|".join(re.escape(name) for name in failed) + ")$"
        status, _ = run_ctest(ctest, arguments + ["-R", names, "--no-tests=error"], again)
        if junit_target and os.path.exists(first) and os.path.exists(again):
            merged_junit(first, again, junit_target)
        return status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
