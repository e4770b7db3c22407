#!/usr/bin/env python3
"""Builds the benchmark repository: a long history with merges over a wide tree, plus a
working tree with thousands of staged and unstaged changes.

    bench/make_repo.py <folder> [--commits N] [--files N] [--changed N] [--staged N]

The two shapes the status benchmark is run on:
    bench/make_repo.py /tmp/bench-deep                 # 20,000 files, 3000 changed (2000 staged)
    bench/make_repo.py /tmp/bench-wide --files 100000 --commits 1000 --changed 1000 --staged 0

The history is written with git fast-import (one stream, no working-tree checkouts), then
checked out once. Everything is deterministic: the same arguments give the same ids.

What the benchmark reads from it (the names are fixed, bench_reads relies on them):
  - "long/history.txt": 2000 lines, changed by one commit in every 16 (about 3000 commits
    with the default history);
  - the tag "big-commit": one commit that changes 5000 files;
  - the tag "old-revision": the commit at nine tenths of the history, for the blame of an
    old revision;
  - `--changed` modified files in the working tree (3000 by default), the first `--staged`
    of them staged (2000 by default).

The working tree is written last, so git has not refreshed its index since: the benchmark
measures that index first, then lets git refresh it.
"""
import argparse
import os
import shutil
import subprocess
import sys

AUTHORS = [("Ada Lovelace", "ada@example.invalid"), ("Bob Builder", "bob@example.invalid"),
           ("Cyd Charisse", "cyd@example.invalid"), ("Dee Dee", "dee@example.invalid")]


def file_path(i):
    return "src/d%03d/f%05d.txt" % (i // 100, i)


def file_body(i, version):
    lines = ["file %d line %d version %d\n" % (i, n, version if n % 7 == 0 else 0) for n in range(1, 21)]
    return "".join(lines)


def long_body(version, lines=2000):
    # Every revision changes a band of lines that moves through the file, so the blame
    # has to go back through many commits.
    out = []
    band = (version * 37) % lines
    for n in range(lines):
        v = version if band <= n < band + 5 else (version - 1 if n % 101 == 0 and version else 0)
        out.append("long line %d rev %d\n" % (n + 1, v))
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--commits", type=int, default=50100)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--changed", type=int, default=3000)
    ap.add_argument("--staged", type=int, default=2000)
    a = ap.parse_args()
    folder = os.path.abspath(a.folder)
    if os.path.exists(folder) and os.listdir(folder):
        sys.exit("folder exists and is not empty: " + folder)
    os.makedirs(folder, exist_ok=True)
    # Neither the system's configuration nor yours (signing, hooks, templates) shapes the repository.
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_CONFIG")}
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, LC_ALL="C")
    git = lambda *args, **kw: subprocess.run(["git", "-C", folder] + list(args), check=True, env=env, **kw)
    git("init", "-q", "-b", "main")
    git("config", "user.name", "Bench")
    git("config", "user.email", "bench@example.invalid")
    git("config", "core.autocrlf", "false")

    fi = subprocess.Popen(["git", "-C", folder, "fast-import", "--quiet", "--done"], stdin=subprocess.PIPE, env=env)
    w = fi.stdin
    mark = [0]
    versions = {}
    long_version = [0]
    old_tagged = [False]

    def data(text):
        b = text.encode()
        w.write(b"data %d\n" % len(b))
        w.write(b)
        w.write(b"\n")

    def commit(ref, n, msg, changes, parents=(), merge=None):
        mark[0] += 1
        author = AUTHORS[n % len(AUTHORS)]
        t = 1_500_000_000 + n * 60
        w.write(b"commit %s\nmark :%d\n" % (ref.encode(), mark[0]))
        w.write(("author %s <%s> %d +0100\n" % (author[0], author[1], t - 30)).encode())
        w.write(("committer %s <%s> %d +0000\n" % (author[0], author[1], t)).encode())
        data(msg)
        for p in parents:
            w.write(b"from :%d\n" % p)
        if merge:
            w.write(b"merge :%d\n" % merge)
        for path, body in changes:
            w.write(("M 100644 inline %s\n" % path).encode())
            data(body)
        return mark[0]

    # The root: the whole tree.
    changes = [(file_path(i), file_body(i, 0)) for i in range(a.files)]
    changes.append(("long/history.txt", long_body(0)))
    main_tip = commit("refs/heads/main", 0, "initial tree\n", changes)
    side_tip = main_tip
    side_from = main_tip  # the parent of the next side commit
    for n in range(1, a.commits):
        if n == a.commits // 2:
            # One wide commit for the changed-file list.
            big = [(file_path(i), file_body(i, n)) for i in range(0, min(a.files, 5000))]
            for i in range(0, min(a.files, 5000)):
                versions[i] = n
            main_tip = commit("refs/heads/main", n, "wide change of 5000 files\n", big, parents=[main_tip])
            w.write(b"reset refs/tags/big-commit\nfrom :%d\n\n" % main_tip)
            continue
        if n % 100 == 0:
            main_tip = commit("refs/heads/main", n, "Merge branch 'side'\n", [], parents=[main_tip], merge=side_tip)
            side_from = main_tip
            continue
        i = (n * 7919) % a.files
        versions[i] = n
        ch = [(file_path(i), file_body(i, n))]
        if n % 16 == 0:
            long_version[0] += 1
            ch.append(("long/history.txt", long_body(long_version[0])))
        if n % 10 == 3:
            # Work on the side line, merged back every 100 commits.
            side_tip = commit("refs/heads/side", n, "side change %d\n\nbody of side change\n" % n, ch,
                              parents=[side_from])
            side_from = side_tip
        else:
            main_tip = commit("refs/heads/main", n, "change %d\n" % n, ch, parents=[main_tip])
        if not old_tagged[0] and n >= a.commits * 9 // 10:
            w.write(b"reset refs/tags/old-revision\nfrom :%d\n\n" % main_tip)
            old_tagged[0] = True
    w.write(b"done\n")
    w.close()
    if fi.wait() != 0:
        sys.exit("fast-import failed")

    git("checkout", "-q", "-f", "main")
    git("repack", "-adq")
    git("commit-graph", "write", "--reachable")
    # The working tree: modified files, the first of them staged. The step between them is
    # prime to the file count, so they spread over the tree.
    step = 6151 if a.files % 6151 else 6143
    for k in range(min(a.changed, a.files)):
        i = (k * step) % a.files
        p = os.path.join(folder, file_path(i))
        with open(p, "a") as f:
            f.write("local edit %d\n" % k)
    staged = [file_path((k * step) % a.files) for k in range(min(a.staged, a.changed, a.files))]
    for start in range(0, len(staged), 500):
        git("add", "--", *staged[start:start + 500])
    # The index as no status has refreshed it yet, kept for the benchmark to put back.
    shutil.copy2(os.path.join(folder, ".git", "index"), os.path.join(folder, ".git", "index.unrefreshed"))
    print(folder)


if __name__ == "__main__":
    main()
