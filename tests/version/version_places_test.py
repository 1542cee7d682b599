#!/usr/bin/env python3
"""Every place that names the project's version agrees with the CMake
project's: the top entry of debian/changelog, the tag of the program's image
in the Kubernetes manifests, and the file and image names of README.md and
docs/; and the man page is dated the month of that changelog entry. The self-test runs scripts/bump-version.sh in a scratch copy of those
files and checks that it moved each of them, and nothing else.

Usage: version_places_test.py SOURCE_DIR              checks the project
       version_places_test.py --self-test SOURCE_DIR  checks the bump script
"""

import calendar
import email.utils
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

CMAKE_VERSION = re.compile(r"^project\(metering-heartbeat VERSION ([0-9.]+) ", re.MULTILINE)
# The image of the program; the manifests may name other images too.
IMAGE_TAG = re.compile(r"^\s*image:\s*(?:\S*/)?metering-heartbeat:(\S+)\s*$", re.MULTILINE)
# A file or image name of the project's that carries a version.
NAMED_VERSION = re.compile(r"metering-heartbeat(?:-dbgsym)?[-_:]([0-9]+(?:\.[0-9]+)+)")
FAKE_VERSION = "98.7.6"
MAN_PAGE = pathlib.Path("packaging/metering-heartbeat.8.in")
# The date of the man page's title line: its third field, "Month YYYY".
MAN_PAGE_DATE = re.compile(r'^\.TH \S+ \S+ "([^"]*)"', re.MULTILINE)


def cmake_version(root):
    found = CMAKE_VERSION.findall((root / "CMakeLists.txt").read_text())
    return found[0] if len(found) == 1 else None


def changelog_field(root, field):
    return subprocess.run(["dpkg-parsechangelog", "-l", str(root / "debian/changelog"), "-S",
                           field], check=True, capture_output=True, text=True).stdout.strip()


def manifests(root):
    return sorted((root / "deploy").rglob("*.yaml"))


def documents(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def check(root):
    """The places whose version is not the CMake project's, one line each."""
    version = cmake_version(root)
    if version is None:
        return ["CMakeLists.txt: no single project(metering-heartbeat VERSION ...)"]
    problems = []
    upstream = changelog_field(root, "Version").split(":", 1)[-1].rsplit("-", 1)[0]
    if upstream != version:
        problems.append(f"debian/changelog: top entry {upstream}, CMake {version}")
    tags = [(path, tag) for path in manifests(root) for tag in IMAGE_TAG.findall(path.read_text())]
    if not tags:
        problems.append("deploy/: no manifest names the image metering-heartbeat:VERSION")
    for path, tag in tags:
        if tag != version:
            problems.append(f"{path.relative_to(root)}: image tag {tag}, CMake {version}")
    released = email.utils.parsedate_to_datetime(changelog_field(root, "Date"))
    month = f"{calendar.month_name[released.month]} {released.year}"
    dates = MAN_PAGE_DATE.findall((root / MAN_PAGE).read_text())
    if dates != [month]:
        problems.append(f"{MAN_PAGE}: dated {dates}, the changelog's top entry {month}")
    for path in documents(root):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            for named in NAMED_VERSION.findall(line):
                if named != version:
                    problems.append(f"{path.relative_to(root)}:{number}: names {named}, "
                                    f"CMake {version}")
    return problems


def _scratch_copy(source, scratch):
    """The bump script and the files it reads, laid out as in the project."""
    files = ([source / "CMakeLists.txt", source / "debian/changelog", source / MAN_PAGE,
              source / "scripts/bump-version.sh"] + manifests(source) + documents(source))
    for path in files:
        target = scratch / path.relative_to(source)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(path, target)
    return {path.relative_to(source): path.read_text() for path in files}


def _bump(scratch, version, *changes):
    return subprocess.run([str(scratch / "scripts/bump-version.sh"), version, *changes],
                          capture_output=True, text=True)


def _moved_only_the_version(before, after, old, new):
    """A fault when a line changed in more than its version, or a file naming
    the old version did not change."""
    if old not in before:
        return None if after == before else "changed, though it named no version"
    before_lines, after_lines = before.splitlines(), after.splitlines()
    if len(before_lines) != len(after_lines):
        return "its number of lines changed"
    changed = [(b, a) for b, a in zip(before_lines, after_lines) if b != a]
    if not changed:
        return f"still names {old} only"
    for b, a in changed:
        if b.replace(old, new) != a:
            return f"changed more than the version: {b!r} became {a!r}"
    return None


def self_test(source):
    failures = []
    old = cmake_version(source)
    with tempfile.TemporaryDirectory() as folder:
        scratch = pathlib.Path(folder)
        before = _scratch_copy(source, scratch)
        maintainer = changelog_field(scratch, "Maintainer")

        for title, version in [("the current version", old), ("a lower version", "0.0.1"),
                               ("a version CMake cannot read", "1.2.3~rc1")]:
            outcome = _bump(scratch, version, "A change.")
            if outcome.returncode == 0:
                failures.append(f"{title} ({version}) was taken")
            if any((scratch / name).read_text() != text for name, text in before.items()):
                failures.append(f"{title} ({version}) changed files")

        long_change = "A change described at length, " * 5 + "so that its item takes lines."
        outcome = _bump(scratch, FAKE_VERSION, "A first change.", long_change)
        if outcome.returncode != 0:
            return failures + [f"the bump to {FAKE_VERSION} failed: {outcome.stderr.strip()}"]
        failures += [f"after the bump: {problem}" for problem in check(scratch)]
        if cmake_version(scratch) != FAKE_VERSION:
            failures.append(f"CMakeLists.txt names {cmake_version(scratch)}")

        changelog = (scratch / "debian/changelog").read_text()
        entry, _, rest = changelog.partition("\n -- ")
        rest = rest.partition("\n\n")[2]
        if rest != before[pathlib.Path("debian/changelog")]:
            failures.append("debian/changelog: the entries below the new one changed")
        items = re.sub(r"\s+", " ", entry.split("\n\n", 1)[-1]).strip()
        if items != f"* A first change. * {long_change}":
            failures.append(f"debian/changelog: the new entry holds {items!r}")
        if max(len(line) for line in entry.splitlines()) > 80:
            failures.append("debian/changelog: the new entry has a line over 80 columns")
        if changelog_field(scratch, "Maintainer") != maintainer:
            failures.append("debian/changelog: the new entry has another maintainer")
        for name, text in before.items():
            if name.parts[0] in ("deploy", "docs", "README.md"):
                fault = _moved_only_the_version(text, (scratch / name).read_text(), old,
                                                FAKE_VERSION)
                if fault:
                    failures.append(f"{name}: {fault}")

        # The check itself finds a place left behind.
        stale = scratch / "docs/installing.md"
        stale.write_text(stale.read_text() + f"\nmetering-heartbeat_{old}_amd64.deb\n")
        if not any("docs/installing.md" in problem for problem in check(scratch)):
            failures.append("a document naming the old version passed the check")
    return failures


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        problems = self_test(pathlib.Path(argv[2]))
    elif len(argv) == 2:
        problems = check(pathlib.Path(argv[1]))
    else:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
