#!/usr/bin/env python3
"""Lines of real text that the secret sanitizer changes (see bench/README.md).

    bench/sanitizer_false_positives.py <build dir>/bench/tarnwick_bench_sanitizer FILE... [--show]

Each file is redacted whole, as a task sends a patch, and compared line by line with GNU
diff. A changed line counts unless the card row alone finds something in it (a run of 13 to
16 digits is redacted whatever it means). Prints the count per file and in all; --show
prints each counted line with the rows that find something in it.
"""
import subprocess
import sys
import tempfile


def changed_lines(tool, path):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run([tool, "redact", path], stdout=out, check=True)
        out.flush()
        diff = subprocess.run(["diff", "-a", path, out.name], stdout=subprocess.PIPE).stdout
    return [line[2:] for line in diff.decode("utf-8", "replace").split("\n") if line.startswith("< ")]


def main():
    args = [a for a in sys.argv[1:] if a != "--show"]
    show = "--show" in sys.argv
    tool, files = args[0], args[1:]
    total = 0
    for path in files:
        lines = changed_lines(tool, path)
        if not lines:
            continue
        names = subprocess.run([tool, "findings"], input="\n".join(lines) + "\n", stdout=subprocess.PIPE,
                               text=True, errors="replace", check=True).stdout.split("\n")
        counted = [(l, n) for l, n in zip(lines, names) if n != "Credit Card"]
        total += len(counted)
        if counted:
            print(f"{len(counted):6d}  {path}")
            if show:
                for l, n in counted:
                    print(f"        [{n or 'across lines'}] {l[:160]}")
    print(f"{total:6d}  in all")


if __name__ == "__main__":
    main()
