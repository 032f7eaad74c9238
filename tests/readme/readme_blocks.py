r"""Runs the shell blocks of the README and docs/ as a reader pastes them, so they stay true.

    python3 tests/readme/readme_blocks.py JUNIT_FILE README.md docs/*.md

Every ```sh block carries a marker on the line before its fence:

    <!-- readme-test: run -->                the block runs, from the tree's top directory,
                                             as one bash script stopping at the first failure
    <!-- readme-test: skip, REASON -->       it is not run here, for the reason given

A block without a marker fails, as does a block that fails or takes longer
than five minutes. The results go to JUNIT_FILE, one case per block.

A figure in a page's text that one of its blocks prints is written with the
pattern that finds it in the output of the page's blocks run, so the page
cannot drift from what the code does:

    <!-- figure: fault sweep: (\d+) system-call -->315

The pattern's one group must match the number after the comment (commas
aside). The page's figures are one more case, which fails on a figure whose
pattern finds nothing or a different number."""
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

MARKER = re.compile(r"<!--\s*readme-test:\s*(run|skip)\s*(?:,\s*(.*?))?\s*-->")
FIGURE = re.compile(r"<!--\s*figure:\s*(.+?)\s*-->\s*([0-9][0-9,.]*[0-9]|[0-9])")
TIMEOUT_S = 300


def shell_blocks(text):
    """(line of the fence, marker match or None, the block's text) for each ```sh block."""
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        if lines[index].strip() == "```sh":
            start = index
            index += 1
            body = []
            while index < len(lines) and lines[index].strip() != "```":
                body.append(lines[index])
                index += 1
            previous = lines[start - 1] if start > 0 else ""
            yield start + 1, MARKER.search(previous), "\n".join(body) + "\n"
        index += 1


TOP = Path(__file__).resolve().parents[2]


def main(junit, *pages):
    suite = ElementTree.Element("testsuite", name="readme")
    failed = 0
    for page in pages:
        failed += run_page(suite, Path(page).resolve())
    ElementTree.ElementTree(suite).write(junit, encoding="utf-8", xml_declaration=True)
    return 1 if failed else 0


def check_figures(suite, name, text, outputs):
    """The page's figures against what its blocks printed, as one case; returns 1 when one is wrong."""
    figures = list(FIGURE.finditer(text))
    if not figures:
        return 0
    case = ElementTree.SubElement(suite, "testcase", name="%s figures" % name, classname="readme")
    printed = "\n".join(outputs)
    wrong = []
    for figure in figures:
        pattern, written = figure.group(1), figure.group(2)
        line = text.count("\n", 0, figure.start()) + 1
        found = re.search(pattern, printed)
        if found is None:
            wrong.append("%s:%d: %s: nothing printed matches %r" % (name, line, written, pattern))
        elif found.group(1).replace(",", "") != written.replace(",", ""):
            wrong.append("%s:%d: %s written, %s printed (%r)" % (name, line, written, found.group(1), pattern))
    if wrong:
        ElementTree.SubElement(case, "failure", message="; ".join(wrong))
        print("\n".join(wrong))
        return 1
    print("%s: %d figures as printed" % (name, len(figures)))
    return 0


def run_page(suite, page):
    """Runs one page's blocks into suite, then checks its figures; returns how many failed."""
    name = str(page.relative_to(TOP))
    text = page.read_text()
    failed = 0
    outputs = []
    for line, marker, script in shell_blocks(text):
        first = script.strip().splitlines()[0] if script.strip() else ""
        case = ElementTree.SubElement(suite, "testcase", name="%s:%d %s" % (name, line, first), classname="readme")
        if marker is None:
            ElementTree.SubElement(case, "failure", message="a shell block with no readme-test marker")
            print("%s:%d: FAIL: a shell block with no readme-test marker" % (name, line))
            failed += 1
            continue
        if marker.group(1) == "skip":
            reason = marker.group(2) or ""
            if not reason:
                ElementTree.SubElement(case, "failure", message="skipped without a reason")
                print("%s:%d: FAIL: skipped without a reason" % (name, line))
                failed += 1
            else:
                ElementTree.SubElement(case, "skipped", message=reason)
                print("%s:%d: skipped (%s)" % (name, line, reason))
            continue
        started = time.monotonic()
        try:
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=TOP,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=TIMEOUT_S)
            output, status = result.stdout.decode(errors="replace"), result.returncode
        except subprocess.TimeoutExpired as expired:
            output, status = (expired.stdout or b"").decode(errors="replace"), "timeout"
        case.set("time", "%.1f" % (time.monotonic() - started))
        ElementTree.SubElement(case, "system-out").text = output
        outputs.append(output)
        if status != 0:
            ElementTree.SubElement(case, "failure", message="exit status %s" % status)
            print("%s:%d: FAIL (exit status %s):\n%s%s" % (name, line, status, script, output))
            failed += 1
        else:
            print("%s:%d: passed in %.1f s" % (name, line, time.monotonic() - started))
    return failed + check_figures(suite, name, text, outputs)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
