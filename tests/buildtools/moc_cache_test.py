#!/usr/bin/env python3
"""The moc cache against the real moc: a kept output is given back only while every file moc read
is unchanged, in another tree of the same layout too, and never for a failed run.

Usage: moc_cache_test.py <qly-moc-cache.py> <moc>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CACHE, MOC = sys.argv[1], sys.argv[2]

WIDGET = '''#pragma once
#include <QObject>
#include "Extra.h"
class Widget : public QObject {
    Q_OBJECT
signals:
    void changed();
    EXTRA_SIGNAL
};
'''


class MocCache(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='qly-moc-cache-test-')
        self.cache = os.path.join(self.tmp, 'cache')
        # A moc that counts its runs.
        self.count = os.path.join(self.tmp, 'runs')
        self.moc = os.path.join(self.tmp, 'moc')
        with open(self.moc, 'w') as f:
            f.write('#!/bin/sh\necho run >> "%s"\nexec "%s" "$@"\n' % (self.count, MOC))
        os.chmod(self.moc, 0o755)
        self.tree('src', 'void extra();')

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def tree(self, name, extra, build='build'):
        src = os.path.join(self.tmp, name)
        os.makedirs(os.path.join(src, build, 'gen'), exist_ok=True)
        self.write(os.path.join(src, 'Widget.h'), WIDGET)
        self.write(os.path.join(src, 'Extra.h'), '#define EXTRA_SIGNAL %s\n' % extra)
        return src

    def write(self, path, text):
        with open(path, 'w') as f:
            f.write(text)
        # Older than any run (the cache keeps nothing read from a file changed while moc ran).
        os.utime(path, (1e9, 1e9))

    def runs(self):
        if not os.path.exists(self.count):
            return 0
        with open(self.count) as f:
            return len(f.read().split())

    def moc_run(self, name='src', extra=(), build='build', **env):
        src = os.path.join(self.tmp, name)
        build = os.path.join(src, build)
        out = os.path.join(build, 'gen', 'moc_Widget.cpp')
        for f in (out, out + '.d'):
            if os.path.exists(f):
                os.unlink(f)
        # moc needs no more of QObject than a declaration: a stand-in keeps the test apart from
        # the toolkit's installation.
        stub = os.path.join(self.tmp, 'qtstub')
        if not os.path.exists(os.path.join(stub, 'QObject')):
            os.makedirs(stub, exist_ok=True)
            self.write(os.path.join(stub, 'QObject'), 'class QObject {};\n')
        args = [sys.executable, CACHE, self.moc, build, src, '-I' + src, '-I' + stub,
                '-o', out, '--output-dep-file'] + list(extra) + [os.path.join(src, 'Widget.h')]
        environment = dict(os.environ, QLY_MOC_CACHE_DIR=self.cache, **env)
        result = subprocess.run(args, capture_output=True, text=True, env=environment)
        if result.returncode != 0:
            return result.returncode, None, None
        with open(out) as f:
            text = f.read()
        with open(out + '.d') as f:
            dep = f.read()
        return 0, text, dep

    def test_a_second_run_is_given_back_with_the_same_output(self):
        rc, first, dep = self.moc_run()
        self.assertEqual((rc, self.runs()), (0, 1))
        self.assertIn('extra', first)
        rc, again, dep_again = self.moc_run()
        self.assertEqual((rc, self.runs()), (0, 1), 'moc ran again with nothing changed')
        self.assertEqual(again, first)
        self.assertEqual(dep_again, dep)

    def test_a_changed_included_header_runs_moc_and_the_old_output_comes_back_with_the_old_text(self):
        _, first, _ = self.moc_run()
        extra = os.path.join(self.tmp, 'src', 'Extra.h')
        self.write(extra, '#define EXTRA_SIGNAL void other();\n')
        _, changed, _ = self.moc_run()
        self.assertEqual(self.runs(), 2)
        self.assertIn('other', changed)
        self.assertNotIn('extra', changed)
        self.write(extra, '#define EXTRA_SIGNAL void extra();\n')
        _, back, _ = self.moc_run()
        self.assertEqual(self.runs(), 2, 'the first output was not given back')
        self.assertEqual(back, first)

    def test_a_changed_header_or_argument_is_another_key(self):
        self.moc_run()
        self.write(os.path.join(self.tmp, 'src', 'Widget.h'), WIDGET.replace('changed', 'moved'))
        _, text, _ = self.moc_run()
        self.assertEqual(self.runs(), 2)
        self.assertIn('moved', text)
        _, text, _ = self.moc_run(extra=['-DEXTRA_SIGNAL=void defined();'])
        self.assertEqual(self.runs(), 3)

    def test_another_tree_of_the_same_layout_gets_its_own_folders_in_the_dependency_file(self):
        self.moc_run()
        other = self.tree('copy', 'void extra();')
        rc, _, dep = self.moc_run('copy')
        self.assertEqual((rc, self.runs()), (0, 1))
        self.assertIn(os.path.join(other, 'Extra.h'), dep)
        self.assertNotIn(os.path.join(self.tmp, 'src') + '/', dep)

    def test_a_tree_at_another_depth_gets_an_include_that_reaches_its_header(self):
        self.moc_run()
        self.tree('deep', 'void extra();', build='out/a/b')
        rc, text, _ = self.moc_run('deep', build='out/a/b')
        self.assertEqual(rc, 0)
        gen = os.path.join(self.tmp, 'deep', 'out', 'a', 'b', 'gen')
        included = [line.split('"')[1] for line in text.splitlines() if line.startswith('#include "')]
        self.assertTrue(included)
        for name in included:
            self.assertTrue(os.path.exists(os.path.join(gen, name)), name)

    def test_a_damaged_entry_is_passed_over_and_moc_runs(self):
        _, first, _ = self.moc_run()
        entries = [os.path.join(d, f) for d, _, files in os.walk(self.cache) for f in files]
        self.assertEqual(len(entries), 1)
        with open(entries[0]) as f:
            kept = f.read()
        for damaged in ('[]', '{}', 'not json', kept.replace('extra', 'xtrae')):
            with open(entries[0], 'w') as f:
                f.write(damaged)
            before = self.runs()
            rc, text, _ = self.moc_run()
            self.assertEqual(rc, 0, damaged[:20])
            self.assertEqual(text, first, damaged[:20])
            self.assertEqual(self.runs(), before + 1, damaged[:20])

    def test_a_failing_run_fails_and_is_not_kept(self):
        self.write(os.path.join(self.tmp, 'src', 'Widget.h'), 'class Broken : public QObject {\n    Q_OBJECT\n    Q_PROPERTY(int)\n};\n')
        rc, _, _ = self.moc_run()
        self.assertNotEqual(rc, 0)
        rc, _, _ = self.moc_run()
        self.assertNotEqual(rc, 0)
        self.assertEqual(self.runs(), 2)

    def test_switched_off_or_too_small_the_cache_keeps_nothing(self):
        self.moc_run(QLY_MOC_CACHE='0')
        self.moc_run(QLY_MOC_CACHE='0')
        self.assertEqual(self.runs(), 2)
        self.moc_run(QLY_MOC_CACHE_SIZE='0.00001')
        self.moc_run(QLY_MOC_CACHE_SIZE='0.00001')
        self.assertEqual(self.runs(), 4)
        kept = sum(len(files) for _, _, files in os.walk(self.cache))
        self.assertEqual(kept, 0)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
