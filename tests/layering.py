#!/usr/bin/env python3
"""The layers of ARCHITECTURE.md, checked: layering.py SOURCE_DIR [BUILD_DIR].

1. No #include from a lower folder to a higher one. A file's folder is its
   layer (a test's is the folder it mirrors below tests/); every project
   header it reaches, directly or through the tests' support headers, must
   be its own layer's or one the layer stands on.
2. No test binary outside tests/driver/ and tests/e2e/ links the driver:
   read from the build tree's link lines (each program's full link, so a
   library that drags the driver in counts too).
3. The DOS services answer and never raise: no source of platform/dos/
   raises (Raise..., OutOfMemoryAsCode) or throws; the driver alone does.

Prints each breach and fails; prints what it checked and passes.
"""

import os
import pathlib
import re
import sys

# Each layer and the layers it may include, itself aside. platform/ is the
# ground; terminal and dos stand on pc and do not know each other; screen,
# calendar and art stand on pc alone; the driver over them; picture over it.
STANDS_ON = {
    "platform": set(),
    "platform/pc": {"platform"},
    "platform/terminal": {"platform", "platform/pc"},
    "platform/dos": {"platform", "platform/pc"},
    "screen": {"platform", "platform/pc"},
    "calendar": {"platform", "platform/pc"},
    "art": {"platform", "platform/pc"},
    "driver": {"platform", "platform/pc", "platform/terminal", "platform/dos",
               "screen", "calendar", "art"},
}
STANDS_ON["picture"] = STANDS_ON["driver"] | {"driver"}
# The whole-program suites (and their probes) may use everything.
STANDS_ON["e2e"] = STANDS_ON["picture"] | {"picture"}
# The ground's own tests see what a signal leaves on the terminal through
# the presenter: they may use the terminal and pc wings, not the driver.
TEST_EXTRA = {"platform": {"platform/pc", "platform/terminal"}}

# Test folders whose programs may link the driver.
DRIVER_TESTS = ("tests/driver/", "tests/e2e/")

SOURCE = re.compile(r"\.(h|hpp|cpp|cc|c)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


# Folders of the tests that are no layer: the support headers (checked
# through the tests that include them), the fuzz targets' replay main, the
# benchmarks' helpers and the shell suites.
NOT_LAYERS = {"tests/support", "tests/fuzz", "tests/bench", "tests/shell"}


def layer_of(relative):
    """The layer of a project file (a path below the source tree), None for
    the tests' folders that are no layer; a folder that is neither is a
    breach of its own (a new folder needs its place in the layers)."""
    folder = relative.rsplit("/", 1)[0] if "/" in relative else ""
    if folder in NOT_LAYERS:
        return None
    if folder == "tests/e2e":
        return "e2e"
    layer = folder[len("tests/"):] if folder.startswith("tests/") else folder
    if layer in STANDS_ON:
        return layer
    raise LookupError(f"{relative}: {folder or 'the top'} is in no layer "
                      "(ARCHITECTURE.md; STANDS_ON in tests/layering.py)")


def includes(root, relative, cache):
    """The project files `relative` includes, resolved from the source
    tree's root (and the generated driver/version.h as driver's)."""
    if relative not in cache:
        try:
            text = (root / relative).read_text(errors="replace")
        except OSError:
            text = ""
        found = []
        for name in INCLUDE.findall(text):
            if (root / name).is_file() or name.startswith("driver/version.h"):
                found.append(name)
        cache[relative] = found
    return cache[relative]


def sources(root):
    """The source files below `root`, build trees (a directory with a
    CMakeCache.txt) and hidden directories left out."""
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")
                   and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
        for name in names:
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(top, name), root)


def check_includes(root):
    breaches, cache, checked = [], {}, 0
    files = sorted(sources(root))
    for relative in files:
        try:
            layer = layer_of(relative)
        except LookupError as error:
            breaches.append(str(error))
            continue
        if layer is None:
            continue
        allowed = STANDS_ON[layer] | {layer}
        if relative.startswith("tests/"):
            allowed |= TEST_EXTRA.get(layer, set())
        checked += 1
        # Every project file reached, with the chain that reaches it.
        seen, todo = {}, [(relative, [relative])]
        while todo:
            current, chain = todo.pop()
            for name in includes(root, current, cache):
                if name in seen:
                    continue
                seen[name] = chain + [name]
                # Through the support headers to what they include; a
                # layer's header is checked where it stands.
                if layer_of(name) is None:
                    todo.append((name, chain + [name]))
        for name, chain in sorted(seen.items()):
            target = layer_of(name)
            if target is not None and target not in allowed:
                breaches.append(f"{relative} ({layer}) includes {name} ({target}): "
                                + " -> ".join(chain))
    return breaches, checked


def link_lines(build):
    """(folder below tests/, program, link line) for every program the build
    tree links in tests/: the Makefile generator's link.txt of each target
    the tree has now (CMakeFiles/TargetDirectories.txt; a removed target's
    directory stays behind), or the Ninja generator's build statements."""
    ninja = build / "build.ninja"
    if ninja.is_file():
        # A link statement, then its variables: the libraries, and the
        # object directory that names the folder defining the program.
        link = None
        for line in ninja.read_text().splitlines():
            if re.match(r"build [^:]*: CXX_(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)_LINKER", line):
                link = line
            elif link and line.startswith("  LINK_LIBRARIES = "):
                link += " " + line
            elif link and line.startswith("  OBJECT_DIR = "):
                m = re.match(r"  OBJECT_DIR = (tests/\S*)/CMakeFiles/(\S+)\.dir$", line)
                if m:
                    yield m.group(1) + "/", m.group(2), link
                link = None
        return
    targets = build / "CMakeFiles" / "TargetDirectories.txt"
    for directory in targets.read_text().split():
        link = pathlib.Path(directory) / "link.txt"
        if not link.is_file():
            continue
        folder = str(link.parent.parent.parent.relative_to(build))
        if not folder.startswith("tests/"):
            continue
        line = link.read_text()
        if re.match(r"\S*\b(ar|ranlib)\b", line):
            continue  # a static library's archive
        yield folder + "/", link.parent.name[:-len(".dir")], line


def check_links(build):
    breaches, checked = [], 0
    for folder, program, line in link_lines(build):
        checked += 1
        if "libmorlaven_driver.a" in line and not folder.startswith(DRIVER_TESTS):
            breaches.append(f"{folder}{program} links morlaven_driver; only the programs "
                            f"of {' and '.join(DRIVER_TESTS)} may")
    return breaches, checked


# What raises a failure, in code (comments and literals left out).
RAISES = re.compile(r"\b(Raise\w*\s*\(|OutOfMemoryAsCode\b|throw\b)")
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"'
                                r"|'(?:\\.|[^'\\\n])*'", re.S)


def check_raises(root):
    breaches, checked = [], 0
    for relative in sorted(sources(root)):
        if not relative.startswith("platform/dos/"):
            continue
        checked += 1
        text = COMMENT_OR_LITERAL.sub(
            lambda m: "\n" * m.group(0).count("\n"),
            (root / relative).read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            found = RAISES.search(line)
            if found:
                breaches.append(f"{relative}:{number} raises ({found.group(1).rstrip('( ')}); "
                                "the DOS services answer, the driver raises")
    return breaches, checked


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    breaches, files = check_includes(root)
    print(f"includes: {files} files of the layers checked")
    raise_breaches, services = check_raises(root)
    print(f"raises: {services} files of platform/dos checked")
    breaches += raise_breaches
    if len(sys.argv) == 3:
        build = pathlib.Path(sys.argv[2]).resolve()
        link_breaches, programs = check_links(build)
        print(f"links: {programs} programs of {build / 'tests'} checked")
        if programs == 0:
            link_breaches.append(f"no link lines found below {build / 'tests'}")
        breaches += link_breaches
    for breach in breaches:
        print("layering: " + breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
