#!/usr/bin/env python3
"""The library edges that the CMake files declare agree with the #include
lines of the code, both ways.

Each folder of src/, app/ and proto/ is one library. A quoted include of a
header of another library is an edge: when a header includes it, the library
must list it under DEPENDS (its users see that header too); when only .cc
files do, under PRIVATE_DEPENDS. A library listed under either that no file
includes is an edge too many. Libraries from outside the project (Threads,
Boost, nlohmann_json, protobuf) are left out of the check.

Usage: library_edges_test.py SOURCE_DIR   checks the project's folders
       library_edges_test.py --self-test  checks the check on small trees
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
CALL = re.compile(r"\b(metering_heartbeat_library|add_library)\s*\(([^)]*)\)")
KEYWORDS = ("SOURCES", "DEPENDS", "PRIVATE_DEPENDS")


class Library:
    def __init__(self, name, folder, owns):
        self.name = name
        self.folder = folder
        self.owns = owns  # include path -> True when the header is this library's
        self.depends = set()
        self.private_depends = set()


def _without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def _libraries_of(folder):
    """The libraries that the CMakeLists.txt of `folder` declares."""
    text = _without_comments((folder / "CMakeLists.txt").read_text())
    found = []
    for function, arguments in CALL.findall(text):
        words = arguments.split()
        if not words:
            continue
        if function == "metering_heartbeat_library":
            prefix = folder.name + "/"
            library = Library(words[0], folder, lambda path, p=prefix: path.startswith(p))
            section = None
            for word in words[1:]:
                if word in KEYWORDS:
                    section = word
                elif section == "DEPENDS":
                    library.depends.add(word)
                elif section == "PRIVATE_DEPENDS":
                    library.private_depends.add(word)
            found.append(library)
        else:
            # The schema's library owns the headers protoc makes of its .proto files.
            headers = {w[: -len(".proto")] + ".pb.h" for w in words if w.endswith(".proto")}
            if headers:
                found.append(Library(words[0], folder, lambda path, h=headers: path in h))
    return found


def _includes_of(folder):
    """(file, included path, whether the file is a header) for each quoted include."""
    for path in sorted(folder.iterdir()):
        if path.name.endswith((".h", ".h.in", ".cc")):
            header = not path.name.endswith(".cc")
            for included in INCLUDE.findall(path.read_text()):
                yield path, included, header


def check(root, folders):
    """The disagreements between declared edges and includes, one line each."""
    libraries = [lib for folder in folders for lib in _libraries_of(root / folder)]
    names = {lib.name for lib in libraries}
    problems = []
    for lib in libraries:
        public, private = {}, {}  # library name -> the first file that includes it
        for path, included, header in _includes_of(lib.folder):
            owners = [other.name for other in libraries if other.owns(included)]
            where = f"{path.relative_to(root)} includes \"{included}\""
            if not owners:
                problems.append(f"{where}, which no library of the project provides")
                continue
            if owners[0] == lib.name:
                continue
            (public if header else private).setdefault(owners[0], where)
        for name in sorted(set(private) - set(public)):
            if name in lib.depends:
                problems.append(f"{lib.name}: only its sources include {name} ({private[name]}): "
                                f"list it under PRIVATE_DEPENDS, not DEPENDS")
            elif name not in lib.private_depends:
                problems.append(f"{lib.name}: {private[name]}, but {name} is not linked "
                                f"(PRIVATE_DEPENDS)")
        for name in sorted(public):
            if name in lib.private_depends:
                problems.append(f"{lib.name}: {public[name]}, a header, so {name} belongs under "
                                f"DEPENDS, not PRIVATE_DEPENDS")
            elif name not in lib.depends:
                problems.append(f"{lib.name}: {public[name]}, but {name} is not linked (DEPENDS)")
        for name in sorted((lib.depends | lib.private_depends) & names):
            if name not in public and name not in private:
                problems.append(f"{lib.name} links {name}, but none of its files includes a "
                                f"header of it")
    return problems


def project_folders(root):
    return sorted(str(p.parent.relative_to(root)) for p in root.glob("src/*/CMakeLists.txt")) + [
        "app", "proto"]


# Small trees, each with one fault that the check must name.
SELF_TEST_CASES = [
    ("a consistent tree", {}, []),
    ("a missing edge", {"top/CMakeLists.txt": "metering_heartbeat_library(lib_top SOURCES t.cc)"},
     ["lib_top: top/t.h includes \"low/l.h\", but lib_low is not linked (DEPENDS)"]),
    ("an edge too many",
     {"low/CMakeLists.txt": "metering_heartbeat_library(lib_low SOURCES l.cc DEPENDS lib_top)"},
     ["lib_low links lib_top, but none of its files includes a header of it"]),
    ("a header's edge linked privately",
     {"top/CMakeLists.txt": "metering_heartbeat_library(lib_top SOURCES t.cc\n"
                            "  PRIVATE_DEPENDS lib_low)  # DEPENDS lib_low"},
     ["lib_top: top/t.h includes \"low/l.h\", a header, so lib_low belongs under DEPENDS, "
      "not PRIVATE_DEPENDS"]),
    ("a source's edge passed on",
     {"top/t.h": "#pragma once\n", "top/t.cc": '#include "top/t.h"\n#include "low/l.h"\n'},
     ["lib_top: only its sources include lib_low (top/t.cc includes \"low/l.h\"): list it under "
      "PRIVATE_DEPENDS, not DEPENDS"]),
    ("an include of nothing known", {"low/l.cc": '#include "elsewhere/e.h"\n'},
     ["low/l.cc includes \"elsewhere/e.h\", which no library of the project provides"]),
]
SELF_TEST_TREE = {
    "low/CMakeLists.txt": "metering_heartbeat_library(lib_low SOURCES l.cc)",
    "low/l.h": "#pragma once\n",
    "low/l.cc": '#include "low/l.h"\n',
    "top/CMakeLists.txt": "metering_heartbeat_library(lib_top SOURCES t.cc DEPENDS lib_low)",
    "top/t.h": '#pragma once\n#include "low/l.h"\n',
    "top/t.cc": '#include "top/t.h"\n',
}


def self_test():
    failures = 0
    for title, changes, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as scratch:
            root = pathlib.Path(scratch)
            for name, text in {**SELF_TEST_TREE, **changes}.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            found = check(root, ["low", "top"])
        if found != expected:
            failures += 1
            print(f"{title}: expected {expected}, found {found}")
    return failures


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    problems = check(root, project_folders(root))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
