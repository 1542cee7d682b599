#!/usr/bin/env python3
"""debian/changelog is the one place that names the project's version, and a
build carries the version of the changelog it was built with everywhere.

The documents and the manifests name no version of the project's files or
images, which would go stale at the next build; the build folder's changelog
is the one scripts/build-changelog.sh gives the tree now (the build is not of
another commit); the program's version header and the man page carry that
changelog's version, and the man page is dated the month of its top entry.
The self-test makes each fault in a scratch copy and checks that it is found.

Usage: version_places_test.py SOURCE_DIR BUILD_DIR              checks the project
       version_places_test.py --self-test SOURCE_DIR BUILD_DIR  checks the check
"""

import calendar
import email.utils
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# A file or image name of the project's that carries a version.
NAMED_VERSION = re.compile(r"metering-heartbeat(?:-dbgsym)?[-_:]([0-9]+(?:\.[0-9]+)+)")
HEADER_VERSION = re.compile(r'VERSION = "([^"]*)";')
# The man page's title line: .TH NAME SECTION "Month YYYY" "metering-heartbeat VERSION" ...
MAN_PAGE_TITLE = re.compile(r'^\.TH \S+ \S+ "([^"]*)" "metering-heartbeat ([^"]*)"', re.MULTILINE)
VERSION_HEADER = pathlib.Path("generated/base/version.h")
MAN_PAGE = pathlib.Path("packaging/metering-heartbeat.8")


def changelog_field(changelog, field):
    return subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", field], input=changelog,
                          check=True, capture_output=True, text=True).stdout.strip()


def tree_changelog(source):
    return subprocess.run([str(source / "scripts/build-changelog.sh"), str(source)], check=True,
                          capture_output=True, text=True).stdout


def places(source):
    return ([source / "README.md"] + sorted((source / "docs").glob("*.md")) +
            sorted((source / "deploy").rglob("*.yaml")))


def check(source, build):
    """Each disagreement, one line each."""
    problems = []
    for path in places(source):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            for named in NAMED_VERSION.findall(line):
                problems.append(f"{path.relative_to(source)}:{number}: names version {named}, "
                                "which goes stale")

    built = (build / "changelog").read_text()
    version = changelog_field(built, "Version")
    current = changelog_field(tree_changelog(source), "Version")
    if current != version:
        problems.append(f"{build}: built as {version}, the tree is now {current}: build again")

    header = HEADER_VERSION.findall((build / VERSION_HEADER).read_text())
    if header != [version]:
        problems.append(f"{VERSION_HEADER}: version {header}, the changelog's {version}")

    dated = email.utils.parsedate_to_datetime(changelog_field(built, "Date"))
    month = f"{calendar.month_name[dated.month]} {dated.year}"
    titles = MAN_PAGE_TITLE.findall((build / MAN_PAGE).read_text())
    if titles != [(month, version)]:
        problems.append(f"{MAN_PAGE}: title {titles}, the changelog's {month} and {version}")
    return problems


def self_test(source, build):
    """Each fault, made in a scratch copy of the places and the build's
    files, must be found, and the copy without it must pass."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        scratch_source, scratch_build = pathlib.Path(folder, "source"), pathlib.Path(folder, "build")
        for path in places(source):
            target = scratch_source / path.relative_to(source)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, target)
        # Not a checkout: the tree's changelog is debian/changelog as it is.
        (scratch_source / "scripts").mkdir()
        shutil.copy2(source / "scripts/build-changelog.sh", scratch_source / "scripts")
        (scratch_source / "debian").mkdir()
        (scratch_source / "debian/changelog").write_text((build / "changelog").read_text())
        for path in [pathlib.Path("changelog"), VERSION_HEADER, MAN_PAGE]:
            (scratch_build / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(build / path, scratch_build / path)

        originals = {}

        def edit(path, change):
            originals.setdefault(path, path.read_text())
            path.write_text(change(originals[path]))

        faults = [
            ("a document naming a version", scratch_source / "docs/installing.md",
             lambda text: text + "\napt-get install ./metering-heartbeat_1.2.3_amd64.deb\n"),
            ("a manifest naming a version", next((scratch_source / "deploy").rglob("*.yaml")),
             lambda text: text.replace("metering-heartbeat:TAG", "metering-heartbeat:1.2.3")),
            ("a build of another commit", scratch_source / "debian/changelog",
             lambda text: text.replace(")", ".1)", 1)),
            ("a version header of another version", scratch_build / VERSION_HEADER,
             lambda text: HEADER_VERSION.sub('VERSION = "98.7.6";', text)),
            ("a man page of another month", scratch_build / MAN_PAGE,
             lambda text: MAN_PAGE_TITLE.sub(r'.TH X 8 "Smarch 1999" "metering-heartbeat \2"', text)),
        ]
        if check(scratch_source, scratch_build):
            failures.append(f"the scratch copy fails: {check(scratch_source, scratch_build)}")
        for title, path, change in faults:
            edit(path, change)
            if not check(scratch_source, scratch_build):
                failures.append(f"{title} passed the check")
            path.write_text(originals[path])
    return failures


def main(argv):
    if len(argv) == 4 and argv[1] == "--self-test":
        problems = self_test(pathlib.Path(argv[2]), pathlib.Path(argv[3]))
    elif len(argv) == 3:
        problems = check(pathlib.Path(argv[1]), pathlib.Path(argv[2]))
    else:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
