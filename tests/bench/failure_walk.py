# gdb script (run by failure_walk.sh): the walk of a day file's read failure
# from read(2) to the standard-error line. The first read(2) of a file whose
# path contains MORLAVEN_WALK_PATH answers EIO; from then until
# morlaven::driver::FailureLine returns, every function of the program's
# namespace that is entered, every throw, rethrow and catch is logged with
# its stack. The figures:
#   functions  the program's functions the failure passes through: those
#              entered in the window, and those on the stack at the read that
#              are left (returned or unwound) before the line is built;
#   files      their source files;
#   throws     __cxa_throw and __cxa_rethrow calls in the window;
#   catches    catch blocks entered in the window;
#   turns      changes of direction of the failure's path: its key points
#              (the read, each throw, each catch, the line's building) are
#              joined through their deepest common frame, up then down, and
#              every turn between up and down is counted, starting with the
#              call down into read(2);
#   described  calls of morlaven::driver::DescribeLookup (the file's
#              description).
# A second line gives files and functions without the constructors,
# destructors and assignments (the copies of what the failure carries).
import os
import re

import gdb

WANTED = os.environ.get("MORLAVEN_WALK_PATH", "/DAYS/")
PROJECT = re.compile(r"^morlaven::")


def frames():
    """The stack, innermost first, as (function name, file, identity)."""
    out = []
    f = gdb.newest_frame()
    while f is not None:
        older = f.older()
        name = f.name() or "??"
        sal = f.find_sal()
        path = sal.symtab.filename if sal and sal.symtab else ""
        ident = (name, int(older.read_register("sp")) if older else 0)
        out.append((name, path, ident))
        f = older
    return out


def project(stack):
    return [s for s in stack if PROJECT.match(s[0])]


def short(name):
    """The name without its parameter lists, ABI tags and qualifiers."""
    name = re.sub(r"\[abi:[^\]]*\]", "", name)
    while True:
        shorter = re.sub(r"\([^()]*\)", "", name)
        if shorter == name:
            break
        name = shorter
    return re.sub(r" const$", "", name)


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set print thread-events off")
gdb.execute("catch syscall read")
read_catch = gdb.breakpoints()[-1]

log = []  # (kind, function, stack)
entered = []  # (name, file)
state = "before"
pending_fd_match = False
gdb.execute("run", to_string=True)
walk_breaks = []
finish = None
read_stack = None
line_stack = None


class LineDone(gdb.FinishBreakpoint):
    def stop(self):
        global state
        state = "after"
        return True

    def out_of_scope(self):
        global state
        state = "after"


events = 0
while gdb.selected_inferior().pid != 0 and state != "after" and events < 5000:
    frame = gdb.newest_frame()
    name = frame.name() or ""
    if state == "before":
        # A syscall catchpoint: entry then return.
        rax = int(frame.read_register("orig_rax"))
        if rax == 0:  # read
            fd = int(frame.read_register("rdi"))
            pid = gdb.selected_inferior().pid
            try:
                target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
            except OSError:
                target = ""
            if pending_fd_match:
                # The return of the matched read: it answers EIO.
                gdb.execute("set $rax = -5")
                read_stack = frames()
                read_catch.enabled = False
                state = "walk"
                gdb.execute("rbreak ^morlaven::", to_string=True)
                walk_breaks = [b for b in gdb.breakpoints() if b.number > read_catch.number]
                gdb.execute("catch throw", to_string=True)
                gdb.execute("catch rethrow", to_string=True)
                gdb.execute("catch catch", to_string=True)
                log.append(("read", "read", read_stack))
            elif WANTED in target:
                pending_fd_match = True
        gdb.execute("continue", to_string=True)
        continue
    # Walking.
    events += 1
    stack = frames()
    if name in ("__cxa_throw", "__cxa_rethrow", "__cxa_begin_catch"):
        kind = {"__cxa_throw": "throw", "__cxa_rethrow": "rethrow",
                "__cxa_begin_catch": "catch"}[name]
        # The frame that throws or catches is the first of the program's.
        # The frames of the runtime above it are no part of the path.
        while stack and not PROJECT.match(stack[0][0]):
            stack = stack[1:]
        log.append((kind, stack[0][0] if stack else "?", stack))
    elif PROJECT.match(name):
        entered.append((name, stack[0][1]))
        if short(name) == "morlaven::driver::FailureLine" and finish is None:
            line_stack = stack
            log.append(("line", name, stack))
            finish = LineDone(frame, internal=True)
    gdb.execute("continue", to_string=True)

for b in walk_breaks:
    b.enabled = False

# The frames on the stack at the read that are left before the line.
left = []
if read_stack and line_stack:
    line_ids = {s[2] for s in line_stack}
    left = [(s[0], s[1]) for s in project(read_stack) if s[2] not in line_ids]

functions = {}
for n, f in left + entered:
    functions.setdefault(short(n), f)
files = sorted({os.path.relpath(f) if f else "?" for f in functions.values()})


def special(name):
    """A constructor, destructor or assignment: a copy of what is carried."""
    parts = name.split("::")
    return len(parts) >= 2 and (parts[-1] in (parts[-2], "~" + parts[-2])
                                or parts[-1].startswith("operator="))


core = {n: f for n, f in functions.items() if not special(n)}
core_files = sorted({os.path.relpath(f) if f else "?" for f in core.values()})

# Turns: the key points' paths joined through their common frame.
segments = ["down"]  # the call into read(2)
keys = [e for e in log]
for (_, _, a), (_, _, b) in zip(keys, keys[1:]):
    ida = [s[2] for s in reversed(a)]  # outermost first
    idb = [s[2] for s in reversed(b)]
    common = 0
    while common < min(len(ida), len(idb)) and ida[common] == idb[common]:
        common += 1
    if len(ida) > common:
        segments.append("up")
    if len(idb) > common:
        segments.append("down")
turns = sum(1 for x, y in zip(segments, segments[1:]) if x != y)
# The line built, it is handed up to where it is written.
if segments[-1] != "up":
    turns += 1

throws = sum(1 for k in log if k[0] in ("throw", "rethrow"))
catches = sum(1 for k in log if k[0] == "catch")
described = sum(1 for n, _ in entered if short(n) == "morlaven::driver::DescribeLookup")

print("== path of the failure (key points)")
for kind, fn, _ in log:
    print("  %-8s %s" % (kind, short(fn)))
print("== functions passed through")
for n in functions:
    print("  %s  [%s]" % (n, os.path.relpath(functions[n]) if functions[n] else "?"))
print("== files")
for f in files:
    print("  " + f)
print("WALK files=%d functions=%d throws=%d catches=%d turns=%d described=%d"
      % (len(files), len(functions), throws, catches, turns, described))
# The same without constructors, destructors and assignments.
print("WALK-WITHOUT-COPIES files=%d functions=%d" % (len(core_files), len(core)))
gdb.execute("kill", to_string=True)
