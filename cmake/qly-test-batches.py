#!/usr/bin/env python3
"""Lists a test program's cases for CTest, its short cases in batches of one process each.

Usage: qly-test-batches.py <program> <working dir> <costs file> <out file> <time-out per case>

CTest runs this (through the script cmake/QlyTest.cmake registers) when the program is newer
than the list. Starting one of our test programs costs about a third of a second of processor
time (the dynamic linker and Qt's libraries), more than most cases take themselves, so a run of
every case in its own process spends most of its time starting processes. Here every case that
took two seconds or more in a kept run (<costs file>, tests/test-costs.txt) stays a test of its
own, named as GoogleTest's discovery names it, so the long ones still run side by side and are
started first; the other cases of one suite run together, up to BATCH at a time, as
"Suite.[batch-1]", ... (a name without spaces: CTest keeps its timings in a file it splits on
spaces). A batch fails when any of its cases fails (its output names the case) and
counts as skipped only when every case in it skipped. A case alone counts as skipped the same
way: the program ends with 77 then (QLY_SKIPPED_EXIT, tests/common/TestMain.cpp), never by what
its output says, since a case may print the output of a run it checks. A case marked DISABLED_
is listed alone and disabled, as GoogleTest's discovery lists it. Each case still gets fresh
private folders.
"""
import os
import re
import subprocess
import sys

BATCH = 20
# How much longer than one case a batch may take before CTest gives up on it (seconds per case, on
# top of the time-out for one case): a batch on a machine busy enough to make each case take ten
# times as long still ends in time.
PER_CASE = 20
# A case that runs alone gets at least this many times its kept timing as its time-out, for the
# same reason: the usual time-out is a bound for a hang, and a long table of cases on a machine
# busy enough to run it at a fifth of its speed must not be taken for one.
SLOWDOWN = 10
ENV = 'QT_QPA_PLATFORM=offscreen;QLY_SKIPPED_EXIT=77'


def quoted(text):
    eq = '='
    while ']' + eq + ']' in text:
        eq += '='
    return '[' + eq + '[' + text + ']' + eq + ']'


def cases(listing):
    """(CTest name, GoogleTest filter) of every case, named as CMake's GoogleTest module names them."""
    suite = pretty_suite = type_param = None
    for line in listing.splitlines():
        if not line.strip() or 'gtest_main.cc' in line:
            continue
        if not line.startswith('  '):
            suite = re.sub(r'\.( *#.*)?$', '', line)
            if '#' in line:
                pretty_suite = re.sub(r'/.*', '', line)
                type_param = re.sub(r'.*/[0-9]+[ .#]+TypeParam = (.*)', r'\1', line)
            else:
                pretty_suite, type_param = suite, None
            pretty_suite = re.sub(r'^DISABLED_', '', pretty_suite)
            continue
        test = line.strip()
        if '#' in test:
            pretty = re.sub(r'/[0-9]+[ #]+GetParam\(\) = ', '/', test)
        else:
            pretty = test
        pretty = re.sub(r'^DISABLED_', '', pretty)
        test = re.sub(r' +#.*', '', test)
        name = pretty_suite + '.' + pretty + ('<' + type_param + '>' if type_param is not None else '')
        yield name, suite + '.' + test, suite


def main():
    program, workdir, costs_file, out_file, timeout = sys.argv[1:6]
    timeout = int(timeout)
    run = subprocess.run([program, '--gtest_list_tests'], cwd=workdir, capture_output=True, text=True,
                         timeout=60)
    out = []
    if run.returncode != 0:
        # The listing's failure shows as a failed test with the program's own words.
        name = program.rsplit('/', 1)[-1] + '.[list]'
        out.append('add_test(%s %s --gtest_list_tests)' % (quoted(name), quoted(program)))
        out.append('set_tests_properties(%s PROPERTIES WORKING_DIRECTORY %s)' % (quoted(name), quoted(workdir)))
    else:
        long_cases = {}
        try:
            with open(costs_file, encoding='utf-8') as f:
                for line in f:
                    # A damaged line only costs that case its own test.
                    parts = line.split()
                    try:
                        if len(parts) >= 3 and float(parts[-1]) >= 2:
                            long_cases[' '.join(parts[:-2])] = float(parts[-1])
                    except ValueError:
                        pass
        except OSError:
            pass
        suites = {}
        for name, flt, suite in cases(run.stdout):
            disabled = suite.startswith('DISABLED_') or flt.split('.', 1)[1].startswith('DISABLED_')
            if name in long_cases or disabled:
                out.append('add_test(%s %s %s --gtest_also_run_disabled_tests)'
                           % (quoted(name), quoted(program), quoted('--gtest_filter=' + flt)))
                out.append('set_tests_properties(%s PROPERTIES WORKING_DIRECTORY %s SKIP_RETURN_CODE 77 '
                           'ENVIRONMENT %s TIMEOUT %d%s)'
                           % (quoted(name), quoted(workdir), quoted(ENV),
                              max(timeout, int(SLOWDOWN * long_cases.get(name, 0)) + 1),
                              ' DISABLED TRUE' if disabled else ''))
            else:
                suites.setdefault(suite, []).append(flt)
        for suite, filters in suites.items():
            for n, start in enumerate(range(0, len(filters), BATCH), 1):
                chunk = filters[start:start + BATCH]
                name = '%s.[batch-%d]' % (suite, n)
                out.append('add_test(%s %s %s --gtest_also_run_disabled_tests)'
                           % (quoted(name), quoted(program), quoted('--gtest_filter=' + ':'.join(chunk))))
                out.append('set_tests_properties(%s PROPERTIES WORKING_DIRECTORY %s SKIP_RETURN_CODE 77 '
                           'ENVIRONMENT %s TIMEOUT %d)'
                           % (quoted(name), quoted(workdir), quoted(ENV),
                              timeout + PER_CASE * len(chunk)))
    # Whole or not at all: another CTest starting in the same tree may read the list meanwhile.
    part = '%s.%d' % (out_file, os.getpid())
    with open(part, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')
    os.replace(part, out_file)
    return 0


if __name__ == '__main__':
    sys.exit(main())
