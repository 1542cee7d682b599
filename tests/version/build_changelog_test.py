#!/usr/bin/env python3
"""scripts/build-changelog.sh on a scratch git history: a release, commits
after it (a merge among them), a next version in the making and its release.
Each commit builds as the version expected of it, every build sorts after
the one before in dpkg's order and in rpm's, and the printed changelog is the
committed one with the snapshot's entry on top. A copy of the tree, a tree
inside another checkout and a changelog being edited build as written.

Usage: build_changelog_test.py SOURCE_DIR
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MAINTAINER = "Release Maker <releases@example.org>"
RELEASE_DATE = "Tue, 16 Dec 2025 06:00:00 +0000"
# Every commit one minute after the one before, from this time on.
FIRST_COMMIT_TIME = 1_766_000_000


def entry(version, distribution, *items):
    lines = "".join(f"  * {item}\n" for item in items)
    return (f"metering-heartbeat ({version}) {distribution}; urgency=medium\n\n{lines}\n"
            f" -- {MAINTAINER}  {RELEASE_DATE}\n")


def run(*command, cwd=None, stdin=None):
    return subprocess.run(command, cwd=cwd, input=stdin, check=True, capture_output=True,
                          text=True).stdout


class History:
    """A scratch repository whose commits are made one minute apart."""

    def __init__(self, folder, script):
        self.folder, self.script, self.commits = folder, script, 0
        self.folder.mkdir()
        run("git", "init", "-q", "-b", "main", str(folder))

    def git(self, *arguments):
        when = f"@{FIRST_COMMIT_TIME + 60 * self.commits} +0000"
        environment = dict(os.environ, GIT_AUTHOR_NAME="A", GIT_AUTHOR_EMAIL="a@example.org",
                           GIT_COMMITTER_NAME="A", GIT_COMMITTER_EMAIL="a@example.org",
                           GIT_AUTHOR_DATE=when, GIT_COMMITTER_DATE=when,
                           GIT_CONFIG_NOSYSTEM="1", HOME=str(self.folder))
        return subprocess.run(["git", "-C", str(self.folder), *arguments], env=environment,
                              check=True, capture_output=True, text=True).stdout.strip()

    def write(self, name, text):
        path = self.folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def commit(self, message, **files):
        for name, text in files.items():
            self.write(name.replace("__", "/"), text)
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", message)
        self.commits += 1
        return self.git("rev-parse", "HEAD")

    def changelog(self):
        return run(str(self.script), str(self.folder))


def dpkg_older(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0


def rpm_older(a, b):
    return run("rpm", "--eval", f'%{{lua: print(rpm.vercmp("{a}", "{b}"))}}').strip() == "-1"


def version_of(changelog):
    return run("dpkg-parsechangelog", "-l", "-", "-S", "Version", stdin=changelog).strip()


def test_history(folder, script):
    failures = []
    history = History(folder / "history", script)
    released = entry("0.1.0", "unstable", "The first release.")
    builds = []

    def expect(pattern, title):
        changelog = history.changelog()
        version = version_of(changelog)
        short = history.git("rev-parse", "--short=7", "HEAD")
        wanted = pattern.format(hash=short)
        if version != wanted:
            failures.append(f"{title}: built as {version}, not {wanted}")
        builds.append((title, version))
        return changelog

    history.commit("A file before the first release.", README="a\n")
    history.commit("Release 0.1.0.", debian__changelog=released)
    if expect("0.1.0", "the release of 0.1.0") != released:
        failures.append("the release of 0.1.0: the changelog is not the committed one")
    history.commit("A fix.", code="1\n")
    snapshot = expect("0.1.0+git1.{hash}", "a commit after 0.1.0")
    head = history.git("rev-parse", "HEAD")
    commit_date = run("env", "TZ=UTC0", "date", "-R", "-d", f"@{FIRST_COMMIT_TIME + 120}").strip()
    top, _, rest = snapshot.partition("\n\n -- ")
    if rest.partition("\n\n")[2] != released:
        failures.append("a snapshot: the committed entries below its own changed")
    if rest.partition("\n")[0] != f"{MAINTAINER}  {commit_date}":
        failures.append(f"a snapshot: its entry is signed {rest.partition(chr(10))[0]!r}, "
                        f"not by the last entry's maintainer at the commit's time")
    if head not in re.sub(r"\s+", " ", top) or " UNRELEASED;" not in top:
        failures.append(f"a snapshot: its entry {top!r} is not the unreleased one of {head}")
    if max(len(line) for line in snapshot.splitlines()) > 80:
        failures.append("a snapshot: its entry has a line over 80 columns")

    history.commit("Another fix.", code="2\n")
    expect("0.1.0+git2.{hash}", "a second commit after 0.1.0")
    history.git("checkout", "-q", "-b", "side")
    history.commit("A side change.", side="1\n")
    history.commit("A second side change.", side="2\n")
    history.git("checkout", "-q", "main")
    history.commit("A change beside it.", code="3\n")
    history.git("merge", "-q", "--no-ff", "-m", "Merge the side branch.", "side")
    history.commits += 1
    expect("0.1.0+git6.{hash}", "a merge after 0.1.0")

    in_making = entry("0.2.0", "UNRELEASED", "A new feature.") + "\n" + released
    history.commit("0.2.0 in the making.", debian__changelog=in_making)
    expect("0.2.0~git7.{hash}", "the next version in the making")
    history.commit("More of it.", code="4\n")
    expect("0.2.0~git8.{hash}", "a commit of the next version in the making")
    grown = entry("0.2.0", "UNRELEASED", "A new feature.", "Another one.") + "\n" + released
    history.commit("Its changelog grows.", debian__changelog=grown)
    expect("0.2.0~git9.{hash}", "a change of the unreleased entry")
    second = entry("0.2.0", "unstable", "A new feature.", "Another one.") + "\n" + released
    history.commit("Release 0.2.0.", debian__changelog=second)
    expect("0.2.0", "the release of 0.2.0")
    history.commit("A fix of 0.2.0.", code="5\n")
    expect("0.2.0+git1.{hash}", "a commit after 0.2.0")

    for (older_title, older), (newer_title, newer) in zip(builds, builds[1:]):
        for tool, older_than in (("dpkg", dpkg_older), ("rpm", rpm_older)):
            if not older_than(older, newer):
                failures.append(f"{tool}: {older} ({older_title}) does not sort before "
                                f"{newer} ({newer_title})")

    # A changelog being edited, a release about to be committed: as written.
    being_edited = entry("0.2.1", "unstable", "A fix.") + "\n" + second
    history.write("debian/changelog", being_edited)
    if history.changelog() != being_edited:
        failures.append("a changelog being edited: not printed as written")
    history.write("debian/changelog", second)
    return failures


def test_copies(folder, script):
    """Trees that are no checkout of their own build as their changelog says."""
    failures = []
    outer = History(folder / "outer", script)
    outer.commit("A tree inside another checkout.",
                 inner__debian__changelog=entry("9.9.9", "unstable", "Inside."))
    outer.commit("A commit after it.", code="1\n")
    copy = folder / "copy"
    shutil.copytree(outer.folder / "inner", copy)
    for title, tree in (("a tree inside another checkout", outer.folder / "inner"),
                        ("a copy of a tree", copy)):
        version = version_of(run(str(script), str(tree)))
        if version != "9.9.9":
            failures.append(f"{title}: built as {version}, not as its changelog's 9.9.9")
    return failures


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    script = pathlib.Path(argv[1]).resolve() / "scripts/build-changelog.sh"
    with tempfile.TemporaryDirectory() as scratch:
        failures = test_history(pathlib.Path(scratch), script)
        failures += test_copies(pathlib.Path(scratch), script)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
