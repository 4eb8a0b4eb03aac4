#!/usr/bin/env python3
"""A cache of moc's output, shared between build trees and clones (cmake/QlyMocCache.cmake).

Usage: qly-moc-cache.py <moc> <build dir> <source dir> <moc's arguments...>

Each header costs moc a second or more of processor time (it reads some 460 of the toolkit's
headers), and every fresh build tree runs it on every header again, where the compiler cache
serves the compiled objects. This runs moc as the build asked, or gives its earlier output when
nothing moc reads has changed, as the compiler cache's direct mode does:

- The key is moc itself (its file's bytes), its arguments (with the build and source folders
  written as placeholders, so that another clone or tree of the same layout finds it) and the
  bytes of the header and of the files named by --include.
- Under the key lie the runs made with it, each with the list of every file moc read (its
  --output-dep-file list) and each file's hash; a run is given back only when every one of those
  files still hashes the same. The dependency file is written back with this tree's folders.
- An output that names the build or source folder itself is given back only to the same folders.
- A call without an output file or a dependency file, or with anything else this cannot follow
  (a response file, a path with a space in the dependency list), runs moc as it is.
- Whatever goes wrong with the cache itself, moc runs as it is: the cache can cost time, never a
  wrong or missing output.

The cache lies in QLY_MOC_CACHE_DIR, by default beside the compiler cache ($CCACHE_DIR/../qly-moc,
or ~/.cache/qly-moc), and is kept under QLY_MOC_CACHE_SIZE megabytes (default 256; after each run
kept, the runs used longest ago go first). QLY_MOC_CACHE=0 turns it off.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

VERSION = b'qly-moc-cache 2\0'
BUILD, SOURCE = '@QLY_BUILD_DIR@', '@QLY_SOURCE_DIR@'


def run_moc(moc, args):
    return subprocess.run([moc] + args).returncode


def entry_sum(output, depfile, stderr):
    h = hashlib.sha256(output)
    h.update(b'\0' + depfile.encode() + b'\0' + stderr.encode())
    return h.hexdigest()


def file_hash(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


class Paths:
    """Writes this tree's folders as placeholders and back (the build folder first: it is
    usually inside the source folder)."""

    def __init__(self, build, source):
        self.pairs = [(os.path.realpath(build), BUILD), (os.path.realpath(source), SOURCE)]
        self.pairs += [(os.path.abspath(build), BUILD), (os.path.abspath(source), SOURCE)]

    def normal(self, text):
        for real, mark in self.pairs:
            text = re.sub(re.escape(real) + r'(?=/|$|\s)', mark, text, flags=re.M)
        return text

    def local(self, text):
        for real, mark in self.pairs[:2]:
            text = text.replace(mark, real)
        return text


def parse_args(args):
    """(output, dependency file, input, --include files), or None where the call is not one this
    follows."""
    output = depfile = None
    wants_dep = False
    inputs = []
    included = []
    i = 0
    with_value = {'-o', '-I', '-D', '-U', '-M', '-F', '--include', '--dep-file-path', '--dep-file-rule-name',
                  '-p', '-b', '--output-json', '--collect-json'}
    while i < len(args):
        a = args[i]
        if a.startswith('@') or a in ('--collect-json', '--output-json', '-E', '--help', '-h', '-v',
                                      '--version', '--help-all'):
            return None
        if a in with_value:
            if i + 1 >= len(args):
                return None
            value = args[i + 1]
            if a == '-o':
                output = value
            elif a == '--include':
                included.append(value)
            elif a == '--dep-file-path':
                depfile = value
            i += 2
            continue
        if a.startswith('-o') and len(a) > 2:
            output = a[2:]
        elif a == '--output-dep-file':
            wants_dep = True
        elif not a.startswith('-'):
            inputs.append(a)
        i += 1
    if output is None or not wants_dep or len(inputs) != 1:
        return None
    if depfile is None:
        depfile = output + '.d'
    return output, depfile, inputs[0], included


def read_depfile(text):
    """The files of a make rule ('target: dep dep \\' lines); None where a path needs escaping."""
    body = text.replace('\\\n', ' ')
    if '\\' in body or '$' in body or '#' in body:
        return None
    lines = [line for line in body.split('\n') if line.strip()]
    if len(lines) != 1 or ': ' not in lines[0]:
        return None
    return lines[0].split(': ', 1)[1].split()


def cache_dir():
    named = os.environ.get('QLY_MOC_CACHE_DIR')
    if named:
        return named
    ccache = os.environ.get('CCACHE_DIR')
    if ccache:
        return os.path.join(os.path.dirname(os.path.abspath(ccache.rstrip('/'))), 'qly-moc')
    return os.path.join(os.path.expanduser('~'), '.cache', 'qly-moc')


def write_atomically(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix='.tmp-')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def trim(root, limit):
    """Removes the runs used longest ago until the cache is under limit bytes."""
    runs = []
    total = 0
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                st = os.stat(path)
            except OSError:
                continue
            total += st.st_size
            runs.append((st.st_mtime, st.st_size, path))
    if total <= limit:
        return
    runs.sort()
    for _, size, path in runs:
        if total <= limit * 0.8:
            break
        try:
            os.unlink(path)
            total -= size
            os.rmdir(os.path.dirname(path))  # only when that was the key's last run
        except OSError:
            pass


def main():
    moc, build, source = sys.argv[1:4]
    args = sys.argv[4:]
    if os.environ.get('QLY_MOC_CACHE', '1') == '0':
        return run_moc(moc, args)
    call = parse_args(args)
    if call is None:
        return run_moc(moc, args)
    output, depfile, header, included = call
    paths = Paths(build, source)
    try:
        key = hashlib.sha256(VERSION)
        key.update(file_hash(moc).encode() + b'\0')
        key.update(paths.normal(os.getcwd()).encode() + b'\0')
        # moc names the header by a path relative to its output: trees that stand at another
        # depth or place beside the sources get other paths from the same arguments.
        key.update(os.path.relpath(paths.pairs[1][0], paths.pairs[0][0]).encode() + b'\0')
        for a in args:
            key.update(paths.normal(a).encode() + b'\0')
        before = {os.path.abspath(f): file_hash(f) for f in [header] + included}
        for f in [header] + included:
            key.update(before[os.path.abspath(f)].encode() + b'\0')
        key = key.hexdigest()
        root = cache_dir()
        folder = os.path.join(root, key[:2], key)
    except Exception:
        return run_moc(moc, args)

    # A run made with this key whose every file still hashes the same.
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        names = []
    for name in names:
        path = os.path.join(folder, name)
        try:
            with open(path, 'rb') as f:
                run = json.loads(f.read().decode())
            if not isinstance(run, dict):
                continue
            if run.get('roots') and run['roots'] != [paths.pairs[0][0], paths.pairs[1][0]]:
                continue
            output_bytes = run['output'].encode('latin-1')
            # A damaged entry (its output or its rule changed since it was kept) is passed over.
            if run.get('sum') != entry_sum(output_bytes, run['depfile'], run['stderr']):
                continue
            if all(file_hash(paths.local(dep)) == digest for dep, digest in run['deps']):
                write_atomically(output, output_bytes)
                write_atomically(depfile, paths.local(run['depfile']).encode())
                sys.stderr.write(run['stderr'])
                os.utime(path)
                return 0
        except Exception:  # whatever an entry holds, moc can still run
            continue

    # moc runs; its output is kept where everything it read can be named and hashed, and none of
    # it was changed while moc ran (the file then may not hold what moc read).
    started = time.time()
    result = subprocess.run([moc] + args, stderr=subprocess.PIPE)
    sys.stderr.buffer.write(result.stderr)
    if result.returncode != 0:
        return result.returncode
    try:
        with open(depfile) as f:
            dep_text = f.read()
        deps = read_depfile(dep_text)
        if deps is None:
            return 0
        files = sorted(set(deps + [header] + included))
        # The header and --include files were hashed before moc ran; any other file must be
        # older than the run (with a tenth of a second for the file system's coarse clock).
        hashes = {}
        for d in files:
            full = os.path.abspath(d)
            hashes[full] = file_hash(d)
            if full in before:
                if hashes[full] != before[full]:
                    return 0
            elif os.stat(d).st_mtime > started - 0.1:
                return 0
        with open(output, 'rb') as f:
            out = f.read()
        run = {
            'deps': [[paths.normal(os.path.abspath(d)), hashes[os.path.abspath(d)]] for d in files],
            'output': out.decode('latin-1'),
            'depfile': paths.normal(dep_text),
            'stderr': result.stderr.decode('utf-8', 'replace'),
        }
        run['sum'] = entry_sum(out, run['depfile'], run['stderr'])
        # An output naming this tree's folders is only right for them.
        if any(real.encode() in out for real, _ in paths.pairs):
            run['roots'] = [paths.pairs[0][0], paths.pairs[1][0]]
        name = hashlib.sha256(json.dumps(run['deps']).encode()).hexdigest()[:32] + '.json'
        write_atomically(os.path.join(folder, name), json.dumps(run).encode())
        trim(root, float(os.environ.get('QLY_MOC_CACHE_SIZE', '256')) * 1024 * 1024)
    except Exception:  # the output is made; only keeping it failed
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
