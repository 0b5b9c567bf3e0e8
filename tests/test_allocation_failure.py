"""Every function under allocation failure, with the interpreter's own hooks.

`_testcapi.set_nomemory(start, stop)` makes allocations fail from the start-th on (up to the
stop-th, or all of them when stop is 0). Each sweep runs in a child interpreter of its own
and moves the failing allocation over every index until the call succeeds: the outcome must
be the right result or a MemoryError (or an error chained from one, or the case's own
error), never a crash, a hang or a SystemError, and an error that leaves a function carries
that function's traceback entry, unless it is the MemoryError of an entry that could not be
added, which has the exception in flight as its context. The same call made again without
the hooks is right, and repeating the failing calls leaves no blocks behind. The import of
each module is swept the same way, each index in a process forked for it.

Where the interpreter itself fails under the hooks, a plain-Python control in the child shows
it with the same operation, and only the outcome that the control shows is left out.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("_testcapi has no allocation-failure hooks", allow_module_level=True)

# The host's `logger` stand-in. Its factory hands out a decorator made once: a decorator made
# at each call (a lambda) would meet the interpreter's own fault, not the package's: when
# making a function fails, 3.13.0 drops a reference to the function's code object, a
# constant of the enclosing code, which is then freed while still in use there (in plain
# Python, `sys.getrefcount` of the lambda's code falls by one at the failing index; a later
# call makes its function from whatever was allocated in its place).
LOGGER = "def logging(prefix):\n    return keep\n\ndef keep(method):\n    return method\n"

# Shared by both kinds of child: the hooked step, the controls and the rules. The hooked step
# is kept in a small function: the interpreter's exception handling boxes the offset of the
# handler as an int, which allocates for offsets of 256 and above, and spins when that fails.
COMMON = r'''
import _testcapi, faulthandler, gc, json, operator, os, pathlib, re, signal, sys, tempfile
import warnings

def attempt(call, start, stop):
    _testcapi.set_nomemory(start, stop)
    try:
        result = call()
    except BaseException as error:
        _testcapi.remove_mem_hooks()
        return False, error
    _testcapi.remove_mem_hooks()
    return True, result

def forked(work, seconds=30):
    """Runs `work()` in a process forked for it: (True, the JSON value it returned), or (False,
    (wait status, what the process wrote to stderr)) when it died or timed out."""
    read, write = os.pipe()
    with tempfile.TemporaryFile() as errors:
        pid = os.fork()
        if pid == 0:
            os.close(read)
            os.dup2(errors.fileno(), 2)  # an assertion's message, faulthandler's stack of a crash
            signal.alarm(seconds)  # (the watchdog thread of faulthandler is gone after a fork)
            try:
                os.write(write, json.dumps(work()).encode())
            finally:
                os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            data = pipe.read()
        status = os.waitpid(pid, 0)[1]
        errors.seek(0)
        if status == 0 and data:
            return True, json.loads(data)
        return False, (status, errors.read().decode(errors="replace"))

# A debug build checks its own state, and under the hooks its checks fail in plain Python code:
# 3.13.5's ceval.c asserts that an error is set while it unwinds a frame whose caller's frame
# object could not be made, and a function that then returns NULL without an exception is a
# fatal error (the fault that control 1 below shows on a release build as a SystemError).
# Where the controls abort so, every hooked step runs in a process forked for it ("isolated"),
# and only a step that dies as a control did in plain Python is left out: by the same assertion,
# or by the same fatal error in the same innermost Python function (control 7 below).
ASSERTION = re.compile(r".*Assertion (`.*' )?failed.*")
FATAL = re.compile(r"Fatal Python error: .*")
FRAME = re.compile(r'  File "(.*)", line \d+ in (.*)')
OWN_DEATHS = set()

def death_of(death):
    """What marks an abort: the failed assertion, or the fatal error with the innermost Python
    function (its file and name); None for any other death."""
    status, text = death
    if not (os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGABRT):
        return None
    assertion = ASSERTION.search(text)
    if assertion and not FATAL.match(assertion.group(0)):
        return assertion.group(0)
    fatal = FATAL.search(text)
    frame = FRAME.search(text, text.find("(most recent call first)") + 1)
    return fatal and frame and f"{fatal.group(0)} in {frame.group(1)}: {frame.group(2)}"

def interpreters_own_death(death):
    return death_of(death) in OWN_DEATHS

# Control 6: dict.setdefault, under single failures, in a dict that must grow to take the new
# key. Its C function, PyDict_SetDefaultRef, counts the entry it could not add when growing the
# dict fails (3.13.0 and 3.13.5 alike), and the dict's next growth then reads the missing entry
# and crashes. The interpreter adds to its interned-strings dict with it: sys.intern (which
# pathlib calls for every part of a path it parses), setattr() with a new name, compiling. One
# failure that lands on a growth of that dict would crash whatever grows it next, in any later
# step of the child.
# Where the control shows it, the child grows that dict first (before the other controls, which
# run under the hooks too), and each sweep pins the strings that its clean call interns, so that
# no insertion under the hooks has to grow it.
def setdefault_miscounts():
    for n in range(10):
        values = {f"k{i}": i for i in range(5)}  # full: a sixth key makes it grow
        _testcapi.set_nomemory(n, n + 1)
        try:
            values.setdefault("new", 0)
            _testcapi.remove_mem_hooks()
        except BaseException:  # the error of a miscount may surface at the next call
            _testcapi.remove_mem_hooks()
        if len(values) != sum(1 for _ in values.items()):
            return True
    return False

def grow_interned_strings(least_room=100_000):
    """Grows the interned-strings dict, outside the hooks, until it has room for `least_room`
    more strings, so that no insertion under the hooks has to grow it. A growth is seen by
    tracemalloc as a jump of the traced memory larger than any string's; right after it, the
    dict has room for as many strings again as it holds (it grows to at least three times the
    count, and fills two thirds), and those strings stay alive for the whole child."""
    import tracemalloc
    kept = [None] * (4 * least_room)  # made beforehand: its own growth would look the same
    tracemalloc.start()
    try:
        traced = tracemalloc.get_traced_memory()[0]
        for i in range(len(kept)):
            kept[i] = sys.intern(f"\0room {i}")
            now = tracemalloc.get_traced_memory()[0]
            if now - traced > 16384 and sys.getunicodeinternedsize() >= least_room:
                return kept
            traced = now
    finally:
        tracemalloc.stop()
    raise RuntimeError("the interned-strings dict was not seen to grow")

def setdefault_miscounts_in_fork():
    """The control, run in a process of its own: a debug build aborts on the miscounting dict
    (its consistency check), which shows the fault too."""
    lived, value = forked(setdefault_miscounts)
    if lived:
        return value
    if not death_of(value):
        raise RuntimeError(f"control 6 died: {value}")
    OWN_DEATHS.add(death_of(value))
    return True

INTERNED_ROOM = grow_interned_strings() if setdefault_miscounts_in_fork() else None
PINNED = []

def pin_interned_by(call):
    """Runs `call` (outside the hooks), keeping every string that sys.intern hands out
    meanwhile: pathlib interns each part of every path it parses, and while those strings live,
    interning them again under the hooks finds them instead of adding them."""
    real = sys.intern
    def pinning(text):
        PINNED.append(real(text))
        return PINNED[-1]
    sys.intern = pinning
    try:
        return call()
    finally:
        sys.intern = real

def chain(error):
    seen = []
    while error is not None and all(error is not s for s in seen):
        seen.append(error)
        error = error.__cause__ or error.__context__
    return seen

def entries(error):
    names, tb = [], error.__traceback__
    while tb:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names

def describe(error):
    return f"{type(error).__name__}: {error}"

def same_error(a, b):
    return type(a) is type(b) and str(a) == str(b)

def shown(call, keep, limit=80):
    """What `keep` takes from the errors of `call`, with each of its first allocations failing,
    in both modes. Each error is dropped at once: with MemoryErrors kept alive, the interpreter
    hands out its one last-resort instance, whose traceback and context then pile up. Isolated,
    each attempt runs in a process of its own, and how those that abort died (death_of) is
    recorded as the interpreter's own."""
    def kept(start, stop):
        ok, outcome = attempt(call, start, stop)
        return None if ok else keep(outcome)
    found = set()
    for one in (True, False):
        for n in range(limit):
            stop = n + 1 if one else 0
            if not ISOLATED:
                found.add(kept(n, stop))
                continue
            lived, value = forked(lambda: kept(n, stop))
            if lived:
                found.add(value)
            elif death_of(value):
                OWN_DEATHS.add(death_of(value))
            else:
                raise RuntimeError(f"a plain-Python control died: {value}")
    found.discard(None)
    found.discard(False)
    return found

# Control 1: a plain Python function that raises. CPython 3.13.0 then raises
# SystemError("error return without exception set") at some indexes: while it clears a frame
# whose frame object the traceback keeps, it makes the caller's frame object, and when that
# fails it drops the exception in flight and clears the MemoryError too.
def plain(value):
    for key in value:
        if not isinstance(key, str):
            raise TypeError("not a str")

PLAIN_VALUE = {"a": 1, 7: 2}
# Isolated where control 1, run whole in a process of its own, dies there (`shown` reads
# ISOLATED, which is False for that run).
ISOLATED = False
ISOLATED = not forked(lambda: sorted(shown(lambda: plain(PLAIN_VALUE), lambda e: None)))[0]
BARE_SYSTEM_ERROR = bool(shown(
    lambda: plain(PLAIN_VALUE),
    lambda e: type(e) is SystemError and e.__context__ is None
    and str(e) == "error return without exception set"))

# Control 2: a builtin (native code, as the package's functions are) that raises, called from
# a lambda. When the interpreter cannot make the lambda's frame object for its traceback
# entry, it drops the exception in flight: a bare MemoryError whose traceback has no entry
# for the lambda. With one failure only, the lambda's entry is missing for no other reason.
SEVEN = "seven"
CALLER_FRAME_DROPPED = bool(shown(
    lambda: int(SEVEN),
    lambda e: type(e) is MemoryError and e.__context__ is None and "<lambda>" not in entries(e)))

def caller_frame_dropped(error):
    return (CALLER_FRAME_DROPPED and type(error) is MemoryError and error.__context__ is None
            and "<lambda>" not in entries(error))

# Control 3: the os functions that pathlib and the package give a Path. When looking up its
# __fspath__ fails, the interpreter's path conversion replaces the MemoryError with its own
# TypeError ("stat: path should be string, bytes, os.PathLike or integer, not PosixPath"),
# whose context is then whatever exception was being handled (pathlib calls some of them in
# an `except` block).
CONTROL_TOP = pathlib.Path(tempfile.mkdtemp())
(CONTROL_TOP / "inner").mkdir()
PATH_TYPE_ERRORS = set().union(*(
    shown(call, lambda e: type(e) is TypeError and str(e).endswith("not PosixPath") and str(e))
    for call in (lambda: os.fspath(CONTROL_TOP), lambda: os.stat(CONTROL_TOP),
                 lambda: os.lstat(CONTROL_TOP),
                 lambda: os.listdir(path=CONTROL_TOP), lambda: os.mkdir(CONTROL_TOP),
                 lambda: os.rmdir(CONTROL_TOP), lambda: os.scandir(CONTROL_TOP))))

# Control 7: a builtin that calls a Python method which raises, called from a lambda, as the
# package's functions call the standard library's Python code. When the interpreter cannot make
# the lambda's frame object while it clears the method's frame (the fault of control 1), it
# drops the exception in flight, and the builtin returns NULL without one: a debug build makes
# that a fatal error in the lambda (a release build a SystemError, which stays a finding there).
# Only the deaths of this control count, where the controls run isolated.
class Raising:
    def __getitem__(self, key):
        raise KeyError(key)

RAISING = Raising()
if ISOLATED:
    shown(lambda: operator.getitem(RAISING, "key"), lambda e: None)

# Control 4: code of the standard library with large handlers (os.walk, shutil.rmtree,
# dataclasses) spins in the interpreter once every allocation fails from some index on (the
# handler offsets above); where it does in plain Python, the package's call of it is swept
# with single failures only.
def in_fork(call, prepare, start, stop):
    """0 when `call` succeeds in a process forked for it, 1 when it raises, 2 when it spins, 3
    when it dies."""
    lived, value = forked(lambda: prepare() or attempt(call, start, stop)[0], seconds=2)
    if lived:
        return 0 if value else 1
    status = value[0]
    return 2 if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGALRM else 3

def spins_in_plain_python(call, prepare=lambda: None, limit=400):
    """Whether `call` spins with every allocation failing from one of its last `limit` indexes
    on (where the handlers of a large function come last). The index where it first succeeds
    is found by bisection; a spin counts as a failure there."""
    low, high = 0, 1
    while in_fork(call, prepare, high, 0) != 0:
        low, high = high, high * 2
    while low < high:
        middle = (low + high) // 2
        if in_fork(call, prepare, middle, 0) == 0:
            high = middle
        else:
            low = middle + 1
    return any(in_fork(call, prepare, n, 0) == 2 for n in range(high - 1, max(high - limit, 0) - 1, -1))

# Control 5: when making a function fails (a `def` or `lambda` run at each call), 3.13.0
# drops a reference to the function's code object, a constant of the enclosing code, which is
# then freed while still in use there: a later call makes its function from whatever was
# allocated in its place, or crashes. Shown by the reference counts of those constants, with
# single failures of a plain Python call, each in a process forked for it.
def drops_a_code_reference(call, function, prepare=lambda: None, limit=400):
    codes = [c for c in function.__code__.co_consts if hasattr(c, "co_code")]
    def dropped(n):
        prepare()
        before = [sys.getrefcount(c) for c in codes]
        attempt(call, n, n + 1)  # its outcome, and what its traceback holds, dropped
        gc.collect()
        return any(a < b for a, b in zip([sys.getrefcount(c) for c in codes], before))
    # A process that dies shows nothing either way.
    return any(forked(lambda: dropped(n))[1] is True for n in range(limit))

def interpreters_own(error):
    """The outcomes that the controls show in plain Python, and only those."""
    if type(error) is SystemError:
        return (BARE_SYSTEM_ERROR and error.__context__ is None
                and str(error) == "error return without exception set")
    return type(error) is TypeError and str(error) in PATH_TYPE_ERRORS

findings = []
'''

# Runs in the child: the cases of one module, swept in both modes, then the leak check over
# the indexes where each case failed.
SWEEP = (
    COMMON
    + r'''
def check_error(where, mode, outcome, expected, entry):
    if interpreters_own(outcome):
        return
    errors = chain(outcome)
    if any(isinstance(e, SystemError) for e in errors):
        findings.append(f"{where}: {' <- '.join(map(describe, errors))}")
    own = isinstance(expected, BaseException) and same_error(outcome, expected)
    if not (own or any(isinstance(e, MemoryError) for e in errors)):
        findings.append(f"{where}: unexpected {describe(outcome)}")
    # With every allocation failing, even an entry's MemoryError may be the one instance the
    # interpreter keeps for that case, already the one in flight.
    if (mode == "one" and entry is not None and entry not in entries(outcome)
            and not (isinstance(outcome, MemoryError) and outcome.__context__ is not None)
            and not caller_frame_dropped(outcome)):
        findings.append(f"{where}: no entry for {entry} on {describe(outcome)}")

# The blocks that repeating the failing calls leaves, for two numbers of repeats: what caches
# and free lists keep (filled by a first pass) does not grow with the repeats, a leak does.
# A block lost at any one index in LEAK_REPEATS passes makes the difference LEAK_REPEATS or
# more; the interpreter's own counts move by a few blocks at most.
COUNTS_BLOCKS = sys.getallocatedblocks() != 0
LEAK_REPEATS = 10

def growth(passes, repeat):
    least = None
    for _ in range(2):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(passes):
            repeat()
        gc.collect()
        grown = sys.getallocatedblocks() - before
        least = grown if least is None else min(least, grown)
    return least

def check_leaks(label, call, prepare, failing, trail=None):
    """`trail`, a file descriptor: where each repeat writes the position in `failing` of the
    call it is about to make, so that a process that dies in one can be told where."""
    if not COUNTS_BLOCKS or not failing:
        return
    def repeat():
        for position, (start, stop) in enumerate(failing):
            if trail is not None:
                os.write(trail, b"%d\n" % position)
            prepare()
            attempt(call, start, stop)
    # Warnings are ignored meanwhile: in development mode a failed os.walk leaves its scandir
    # iterator to a ResourceWarning whose text holds the iterator's address, and each new text
    # is one more entry in a warnings registry (os.walk in plain Python does the same).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        repeat()
        small, large = growth(LEAK_REPEATS, repeat), growth(2 * LEAK_REPEATS, repeat)
    if large - small >= LEAK_REPEATS:
        findings.append(f"{label}: {len(failing)} failing calls repeated {LEAK_REPEATS} and "
                        f"{2 * LEAK_REPEATS} times left {small} and {large} blocks")

def sweep(label, call, entry, prepare=lambda: None, verify=None, every_from_n=True,
          limit=20000):
    """Sweeps `call` (its arguments made beforehand, so that the hooks fail only what the call
    itself allocates). `prepare` runs before every call, outside the hooks; `verify(ok,
    outcome, hooked)` returns what is wrong with the state a call left, or None. Without
    `every_from_n`, single failures only, until 200 indexes in a row succeed."""
    prepare()
    ok, expected = attempt(call, 10**9, 0) if INTERNED_ROOM is None else pin_interned_by(
        lambda: attempt(call, 10**9, 0))
    assert ok or not isinstance(expected, MemoryError), (label, expected)
    assert verify is None or verify(ok, expected, False) is None, (label, verify(ok, expected, False))

    def step(n, stop, where):
        """The call with the n-th allocation failing (up to `stop`), and again without the
        hooks: whether it succeeded and whether it ended as a clean call would, with the
        findings it added."""
        first = len(findings)
        prepare()
        if not ISOLATED:
            faulthandler.dump_traceback_later(30, exit=True)
        ok, outcome = attempt(call, n, stop)
        if not ISOLATED:
            faulthandler.cancel_dump_traceback_later()
        if ok and isinstance(expected, BaseException):
            findings.append(f"{where}: succeeded where {describe(expected)} was due")
        elif ok and (type(outcome) is not type(expected) or outcome != expected):
            findings.append(f"{where}: wrong result {outcome!r}")
        elif not ok:
            check_error(where, "one" if stop else "all", outcome, expected, entry)
        problem = verify and verify(ok, outcome, True)
        if problem:
            findings.append(f"{where}: {problem}")
        prepare()
        again_ok, again = attempt(call, 10**9, 0)
        same = (again_ok and type(again) is type(expected) and again == expected) or (
            not again_ok and isinstance(expected, BaseException) and same_error(again, expected))
        if not same:
            findings.append(f"{where}: the call again without hooks gave {again!r}")
        problem = verify and verify(again_ok, again, False)
        if problem:
            findings.append(f"{where}: the call again without hooks: {problem}")
        ended = ok or (isinstance(expected, BaseException) and same_error(outcome, expected))
        return ok, ended, findings[first:]

    def isolated_step(n, stop, where):
        lived, value = forked(lambda: step(n, stop, where))
        if lived:
            findings.extend(value[2])
            return value[0], value[1], True
        if not interpreters_own_death(value):
            findings.append(f"{where}: died (wait status {value[0]}): {value[1][-2000:]}")
        return False, False, False

    failing = []
    # Every allocation from the n-th on first: its first success (or the case's own error)
    # comes once n passes the call's last allocation, which bounds the single failures.
    last_index = None
    for mode in ("all", "one") if every_from_n else ("one",):
        successes = 0
        for n in range(limit):
            stop = n + 1 if mode == "one" else 0
            where = f"{label} [{mode} {n}]"
            if ISOLATED:
                ok, ended, lived = isolated_step(n, stop, where)
            else:
                ok, ended, _ = step(n, stop, where)
                lived = True
            if not ok and lived:  # (a call that died is not repeated for leaks)
                failing.append((n, stop))
            if mode == "all" and ended:
                break
            successes = successes + 1 if ok else 0
            if mode == "one" and (n > last_index + 50 if every_from_n else successes >= 200):
                break
        else:
            findings.append(f"{label} [{mode}]: never ended in {limit} indexes")
        last_index = n
    if not ISOLATED:
        check_leaks(label, call, prepare, failing)
        return
    check_leaks_isolated(label, call, prepare, failing)

def check_leaks_isolated(label, call, prepare, failing):
    """The leak check in a process of its own. A repeat of a failing call does not always fail
    the allocation that the step failed (caches and the heap have moved on), and may die by one
    of the interpreter's own aborts: then the call it died in is left out, and the check runs
    again over the others."""
    first = len(findings)
    while failing:
        with tempfile.TemporaryFile() as trail:
            lived, value = forked(
                lambda: check_leaks(label, call, prepare, failing, trail.fileno())
                or findings[first:], seconds=600)
            trail.seek(0)
            positions = trail.read().split()
        if lived:
            findings.extend(value)
            return
        if not (positions and interpreters_own_death(value)):
            findings.append(f"{label}: the leak check died (wait status {value[0]}): "
                            f"{value[1][-2000:]}")
            return
        del failing[int(positions[-1])]
'''
)

CASES = {
    "find_origin": r'''
from tools.common.find_origin import find_origin
import json as some_module
E = "tools.common.find_origin.find_origin"
FILE = "/a/b/c.txt"
FUNCTION = some_module.dumps
sweep("find_origin(file)", lambda: find_origin(FILE), E)
sweep("find_origin(file=)", lambda: find_origin(file=FILE), E)
sweep("find_origin(func=module)", lambda: find_origin(func=some_module), E)
sweep("find_origin(func=function)", lambda: find_origin(func=FUNCTION), E)
sweep("find_origin(None, class)", lambda: find_origin(None, pathlib.Path), E)
sweep("find_origin(1, 2, 3)", lambda: find_origin(1, 2, 3), E)
sweep("find_origin(x=)", lambda: find_origin(x=1), E)
''',
    "hush_secret": r'''
from tools.common.hush_secret import hush_secret
E = "tools.common.hush_secret.hush_secret"
CONFIG = {"db": {"user": "u", "password": "pw", "hosts": ["a", ("b", None)]}, "n": [1, 2.5]}
MASKED = {"Password": "pw", "api_passwd": "x", "passwords": ["p", "q"], "pwd": 1}
INT_KEY = {"a": [1], 7: "x"}
class Name(str):
    pass
SUBCLASS_NAME = Name("password")
sweep("hush_secret(value=nested)", lambda: hush_secret(value=CONFIG), E)
sweep("hush_secret(value=masked strings)", lambda: hush_secret(value=MASKED), E)
sweep("hush_secret(name, value)", lambda: hush_secret("password", "secret"), E)
sweep("hush_secret(name=, value=)", lambda: hush_secret(name="user", value="secret"), E)
sweep("hush_secret(int key)", lambda: hush_secret(value=INT_KEY), E)
# A failed type test adds no entry for the function.
sweep("hush_secret(str subclass name)", lambda: hush_secret(SUBCLASS_NAME, "s"), None)
''',
    "veil_bulk_text": r'''
from tools.common.veil_bulk_text import veil_bulk_text
E = "tools.common.veil_bulk_text.veil_bulk_text"
BULK = {"a": "x" * 4100, "b": [1, ("y" * 5000, None)], "c": "short"}
TEXT = "z" * 4500
sys.set_int_max_str_digits(4300)
HUGE = {"n": 10 ** 5000, "m": [2]}  # its text conversion fails with ValueError
sweep("veil_bulk_text(nested with excerpts)", lambda: veil_bulk_text(BULK), E)
sweep("veil_bulk_text(value=text)", lambda: veil_bulk_text(value=TEXT), E)
sweep("veil_bulk_text(unconvertible leaf)", lambda: veil_bulk_text(value=HUGE), E)
''',
    "prop_keeper": r'''
from tools.common.prop_keeper import PropKeeper
class Owner:
    def __init__(self):
        self.__count = 1
        self.plain = 2
class Slotted:
    __slots__ = ("__hidden",)
    def __init__(self):
        self.__hidden = 3
OWNER = Owner()
SLOTTED = Slotted()
KEEPER = PropKeeper(OWNER, "__count")
SLOT_KEEPER = PropKeeper(SLOTTED, "__hidden")
E = "tools.common.prop_keeper.PropKeeper."
sweep("get_name", lambda: PropKeeper.get_name(OWNER, "__count"), E + "get_name")
sweep("get_name(obj=, name=)", lambda: PropKeeper.get_name(obj=SLOTTED, attr="__hidden"), E + "get_name")
sweep("get_attribute", lambda: PropKeeper.get_attribute(obj=OWNER, attr="__count"), E + "get_attribute")
sweep("get_attribute plain", lambda: PropKeeper.get_attribute(OWNER, "plain"), E + "get_attribute")
sweep("get_attribute missing", lambda: PropKeeper.get_attribute(OWNER, "__nope"), E + "get_attribute")
sweep("set_attribute", lambda: PropKeeper.set_attribute(OWNER, "__count", 1), E + "set_attribute")
sweep("set_attribute slot", lambda: PropKeeper.set_attribute(SLOTTED, "__hidden", 3), E + "set_attribute")
sweep("has_attribute", lambda: PropKeeper.has_attribute(OWNER, "__nope"), E + "has_attribute")
sweep("value", lambda: KEEPER.value, E + "value")
sweep("value of a slot", lambda: SLOT_KEEPER.value, E + "value")
sweep("name", lambda: KEEPER.name, E + "name")
sweep("exists", lambda: KEEPER.exists, E + "exists")
''',
    "folders": r'''
import shutil
from tools.folders.folders import Folder
TOP = tempfile.mkdtemp()
for name in ("a", "b"):
    os.mkdir(os.path.join(TOP, name))
    open(os.path.join(TOP, name, "f.txt"), "w").close()
TOP_PATH = pathlib.Path(TOP)
MISSING = TOP + "/missing"
EXISTING = TOP + "/a"
FRESH = TOP + "/fresh/deeper"
GONE = TOP + "/gone"
E = "tools.folders.folders.Folder."

def fresh_tree():
    shutil.rmtree(GONE, ignore_errors=True)
    os.makedirs(GONE + "/inner")
    open(GONE + "/inner/f.txt", "w").close()

def no_fresh_folder():
    for folder in (FRESH, TOP + "/fresh"):
        if os.path.isdir(folder):
            os.rmdir(folder)

def empty_folder():
    shutil.rmtree(GONE, ignore_errors=True)
    os.mkdir(GONE)

def created(ok, outcome, hooked):
    if ok and not os.path.isdir(FRESH):
        return "create succeeded, the folder is missing"

def removed(ok, outcome, hooked):
    if ok and os.path.exists(GONE):
        return "remove succeeded, the folder is still there"

sweep("exists", lambda: Folder.exists(TOP), E + "exists")
sweep("exists(Path)", lambda: Folder.exists(path=TOP_PATH), E + "exists")
sweep("count", lambda: Folder.count(TOP, folders=True), E + "count")
OS_WALK_SPINS = spins_in_plain_python(lambda: list(os.walk(top=TOP_PATH)))
RMTREE_SPINS = spins_in_plain_python(lambda: shutil.rmtree(GONE), fresh_tree)
# shutil.rmtree defines its error handler at each call (`def onexc(*args): raise`), and so
# meets control 5: its sweep would end in the interpreter's own crash.
RMTREE_DROPS_CODE = drops_a_code_reference(lambda: shutil.rmtree(GONE), shutil.rmtree, fresh_tree)
sweep("count recursive", lambda: Folder.count(TOP_PATH, recursive=True), E + "count",
      every_from_n=not OS_WALK_SPINS)
sweep("count missing", lambda: Folder.count(MISSING), E + "count")
sweep("count mask", lambda: Folder.count(MISSING, mask="*.txt"), E + "count")
sweep("create existing", lambda: Folder.create(path=EXISTING), E + "create")
sweep("create fresh", lambda: Folder.create(FRESH, True), E + "create", no_fresh_folder, created)
sweep("remove empty", lambda: Folder.remove(GONE), E + "remove", empty_folder, removed)
if not RMTREE_DROPS_CODE:
    sweep("remove tree", lambda: Folder.remove(GONE, recursive=True), E + "remove", fresh_tree,
          removed, every_from_n=not RMTREE_SPINS)
''',
    "boot_banner": r'''
import io
from tools.boot_banner.boot_banner import boot_banner
E = "tools.boot_banner.boot_banner.boot_banner"
OUT = io.StringIO()
sys.stdout = OUT  # the banners; the findings go to the real output at the end
# A fresh key for every call: made beforehand, and the last one's variable removed, so that
# the environment stays as large as it was.
KEYS = iter([f"k{i}" for i in range(200000)])
key = None

def fresh_key():
    global key
    if key is not None:
        os.environ.pop(f"banner:{key}", None)
        os.environ.pop(f"app:{key}", None)
    key = next(KEYS)
    OUT.seek(0)
    OUT.truncate()

LABELS = ("User: ", "Host: ", "OS Platform: ", "Python Version: ", "Implementation: ")
BANNER = []

def banner(ok, outcome, hooked):
    """A call that succeeded set its key and printed eight lines: framed by dashes as long as
    the lines beside them, and with the labels; a fact may read as the text of its error
    under the hooks, but without them each reads as the first banner's."""
    if not ok:
        return None
    if os.environ.get(f"banner:{key}") != "true":
        return "the key is not set"
    lines = OUT.getvalue().split("\n")
    if len(lines) != 9 or lines[8] != "":
        return f"not eight lines: {lines!r}"
    if lines[0] != "-" * len(lines[1]) or lines[7] != "-" * len(lines[6]):
        return f"rules do not fit: {lines!r}"
    if any(not line.startswith(label) for line, label in zip(lines[2:7], LABELS)):
        return f"labels missing: {lines!r}"
    if not BANNER:
        BANNER.extend(lines[2:7])
    elif not hooked and lines[2:7] != BANNER:
        return f"facts differ from the first banner: {lines[2:7]!r}"
    return None

sweep("boot_banner(key)", lambda: boot_banner("banner", key), E, fresh_key, banner)
sweep("boot_banner(keywords)", lambda: boot_banner(prefix="banner", name=key, separator=":"),
      E, fresh_key, banner)
sweep("boot_banner(None, key, None)", lambda: boot_banner(None, key, None), E, fresh_key)
sweep("boot_banner(4 arguments)", lambda: boot_banner("a", "b", "c", "d"), E)
sweep("boot_banner(int prefix)", lambda: boot_banner(prefix=1), None)  # a type test: no entry
sys.stdout = sys.__stdout__
''',
}

# Runs in the child: the import of one module, with the failing allocation at every index,
# each in a process forked for it (an import that succeeded cannot be undone). The import's
# own steps, create and exec, run under the hooks; the import system around them (Python
# code with large handlers) is kept out, as is the standard library the bodies import.
IMPORT_SWEEP = (
    COMMON
    + r'''
import _imp, importlib, importlib.util, io, contextlib
import typing, dataclasses, inspect, shutil, datetime, getpass, socket, platform, logger
import abc, copy, functools, keyword, types

NAME = sys.argv[1]
SPEC = importlib.util.find_spec(NAME)
TOP = tempfile.mkdtemp()
os.mkdir(os.path.join(TOP, "a"))
open(os.path.join(TOP, "f.txt"), "w").close()

class Owner:
    def __init__(self):
        self.__count = 3

def use(module):
    """A call of the module's function, as text, to compare with a clean import's."""
    with contextlib.redirect_stdout(io.StringIO()) as out:
        result = {
            "tools.common.find_origin": lambda: module.find_origin("/a/b/c.txt"),
            "tools.common.hush_secret": lambda: module.hush_secret(value={"password": "p", "n": [1]}),
            "tools.common.veil_bulk_text": lambda: module.veil_bulk_text(value={"a": "x" * 4100}),
            "tools.common.prop_keeper": lambda: module.PropKeeper.get_attribute(Owner(), "__count"),
            "tools.folders.folders": lambda: module.Folder.count(TOP, folders=True),
            "tools.boot_banner.boot_banner": lambda: module.boot_banner(prefix=f"p{os.getpid()}"),
        }[NAME]()
    return repr((result, out.getvalue().count("\n")))

def load(start, stop):
    _testcapi.set_nomemory(start, stop)
    try:
        module = _imp.create_dynamic(SPEC)
        _imp.exec_dynamic(module)
    except BaseException as error:
        _testcapi.remove_mem_hooks()
        return False, error
    _testcapi.remove_mem_hooks()
    return True, module

# dataclasses makes functions at each use (`wrap` in `dataclass()`, and the methods it
# compiles for the class), and so meets control 5: once a failure lands in its code, the
# interpreter itself may crash or hand out freed objects, there or in the next import. Such
# an index is left out when control 5 shows it with `dataclass()` in plain Python, and the
# failed import shows it too: a code object nested in the functions of dataclasses (or of the
# modules it calls) lost a reference, or the failure's traceback, or the crash's, passes
# through dataclasses or the code it compiles. (The traceback alone misses the failures whose
# frames were dropped with their entries, control 2.)
DATACLASS_DROPS_CODE = drops_a_code_reference(lambda: dataclasses.dataclass(frozen=True),
                                              dataclasses.dataclass)

def code_objects(modules):
    """The code objects of the functions and methods that `modules` define, and those nested
    in them, each once."""
    pending = []
    for module in modules:
        for value in vars(module).values():
            for item in (value, *vars(value).values()) if isinstance(value, type) else (value,):
                item = getattr(item, "__func__", item)
                if isinstance(item, types.FunctionType):
                    pending.append(item.__code__)
    found, seen = [], set()
    while pending:
        code = pending.pop()
        if id(code) not in seen:
            seen.add(id(code))
            found.append(code)
            pending.extend(c for c in code.co_consts if isinstance(c, types.CodeType))
    return found

WATCHED_CODES = code_objects([dataclasses, inspect, typing, functools, abc, copy, keyword, re,
                              types]) if DATACLASS_DROPS_CODE else []

def code_references():
    return [sys.getrefcount(code) for code in WATCHED_CODES]

def in_dataclasses(text):
    """Whether a trace passes through dataclasses or the methods it compiles (made by its
    `__create_fn__`; their file is "<string>", as this harness's own is)."""
    return DATACLASS_DROPS_CODE and ("dataclasses.py" in text or "__create_fn__" in text)

def trace_of(error):
    """The files and names of the frames that the error and those chained to it passed through:
    read off the tracebacks, without their source lines (a heap that the interpreter's fault
    has damaged may not survive formatting them)."""
    places = []
    for each in chain(error):
        tb = each.__traceback__
        while tb:
            places.append(f"{tb.tb_frame.f_code.co_filename} {tb.tb_frame.f_code.co_name}")
            tb = tb.tb_next
    return "\n".join(places)

def in_child(start, stop, report):
    """Reports whether the import at this index failed inside dataclasses, then whether it
    succeeded and what is wrong with it or with the next import, or None."""
    gc.collect()  # no garbage of before is collected meanwhile, taking references with it
    before = code_references()
    ok, outcome = load(start, stop)
    lost = any(now < then for now, then in zip(code_references(), before))
    report({"dataclasses": not ok and (lost or in_dataclasses(trace_of(outcome)))})
    if ok:
        return True, None if use(outcome) == CLEAN else f"the imported module gave {use(outcome)}"
    errors = chain(outcome)
    if not interpreters_own(outcome) and (
            any(isinstance(e, SystemError) for e in errors)
            or not any(isinstance(e, MemoryError) for e in errors)):
        return False, f"import failed with {' <- '.join(map(describe, errors))}"
    sys.modules.pop(NAME, None)  # as the import system does when exec fails
    try:
        module = importlib.import_module(NAME)
    except BaseException as error:
        return False, f"after {describe(outcome)}, the next import failed: {describe(error)}"
    return False, None if use(module) == CLEAN else f"after {describe(outcome)}: {use(module)}"

def import_in_fork(start, stop):
    """(succeeded, problem) of the import at one index, in a forked process."""
    read, write = os.pipe()
    crash = tempfile.TemporaryFile()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.dup2(crash.fileno(), 2)  # where faulthandler writes the Python stack of a crash
        signal.alarm(20)  # the default action ends the process: "died"
        def report(line):
            os.write(write, (json.dumps(line) + "\n").encode())
        try:
            report(in_child(start, stop, report))
        except BaseException as error:
            report([False, f"the check itself failed: {describe(error)}"])
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        lines = [json.loads(line) for line in pipe.read().splitlines()]
    _, status = os.waitpid(pid, 0)
    crash.seek(0)
    crash_text = crash.read().decode(errors="replace")
    left_out = (lines and lines[0]["dataclasses"]) or (
        not lines and in_dataclasses(crash_text))
    if left_out or (len(lines) != 2 and interpreters_own_death((status, crash_text))):
        return False, None
    if status != 0 or len(lines) != 2:
        return False, f"died (wait status {status})"
    return lines[1]

def clean_use():
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.write(write, use(importlib.import_module(NAME)).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        text = pipe.read().decode()
    os.waitpid(pid, 0)
    return text

CLEAN = clean_use()
# veil_bulk_text's body makes its `_Const` class with dataclasses, whose Python code spins in
# the interpreter itself once every allocation fails (control 4, with a plain class): its
# import is swept with single failures only.
def plain_dataclass():
    return dataclasses.dataclass(frozen=True)(
        type("_Const", (), {"__annotations__": {"char_limit": int}, "char_limit": 4000}))

EVERY_FROM_N = NAME != "tools.common.veil_bulk_text" or not spins_in_plain_python(plain_dataclass)
indexes = 0
# Every allocation from n on (where the body's code allows it), then single failures: they
# end after a run of successes as long as the one that ended the first mode's sweep.
last_index = None
for mode in ("all", "one") if EVERY_FROM_N else ("one",):
    successes = 0
    for n in range(20000):
        indexes += 1
        stop = 0 if mode == "all" else n + 1
        ok, problem = import_in_fork(n, stop)
        if problem:
            findings.append(f"{NAME} [{mode} {n}]: {problem}")
        successes = successes + 1 if ok else 0
        if mode == "all" and ok:
            break
        if mode == "one" and (n > last_index + 50 if last_index is not None else successes > 100):
            break
    else:
        findings.append(f"{NAME} [{mode}]: never ended")
    last_index = n
print(json.dumps({"findings": findings, "indexes": indexes}))
sys.exit(0)
'''
)

MODULES = {
    "boot_banner": "tools.boot_banner.boot_banner",
    "find_origin": "tools.common.find_origin",
    "folders": "tools.folders.folders",
    "hush_secret": "tools.common.hush_secret",
    "prop_keeper": "tools.common.prop_keeper",
    "veil_bulk_text": "tools.common.veil_bulk_text",
}


def run_child(tmp_path, script, *args):
    (tmp_path / "logger.py").write_text(LOGGER)
    flags = ["-X", "dev"] if sys.flags.dev_mode else []
    return subprocess.run([sys.executable, *flags, "-X", "faulthandler", "-c", script, *args],
                          cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(tmp_path)),
                          capture_output=True, text=True, timeout=900)


def last_json(tmp_path, script, *args):
    done = run_child(tmp_path, script, *args)
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stderr[-4000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


def run_sweep(tmp_path, code):
    return last_json(tmp_path, SWEEP + textwrap.dedent(code) + "\nprint(json.dumps(findings))\n")


@pytest.fixture(scope="module", autouse=True)
def harness_runs_alone(tmp_path_factory):
    """The harness alone, with its plain-Python controls, runs to its end, also where the
    interpreter itself dies under the hooks (the controls then run isolated, as the sweeps do)."""
    done = run_child(tmp_path_factory.mktemp("control"), COMMON)
    assert done.returncode == 0, done.stderr[-4000:]


@pytest.mark.parametrize("module", sorted(CASES))
def test_every_allocation_failure(tmp_path, module):
    findings = run_sweep(tmp_path, CASES[module])
    assert findings == [], "\n".join(findings[:40])


@pytest.mark.parametrize("module", sorted(MODULES))
def test_every_allocation_failure_of_an_import(tmp_path, module):
    report = last_json(tmp_path, IMPORT_SWEEP, MODULES[module])
    assert report["indexes"] > 100  # the sweep reached into the module body
    assert report["findings"] == [], "\n".join(report["findings"][:40])


# The exception in flight is never lost: when its traceback entry cannot be added, the
# MemoryError raised instead has it as its context (the interpreter's own rule). The calls
# are made straight from the module's code, without a frame of their own.
REPRODUCER = r"""
import _testcapi, gc, json
from tools.common.hush_secret import hush_secret
from tools.common.prop_keeper import PropKeeper

def names(error):
    found, tb = [], error.__traceback__
    while tb:
        found.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return found

v = {"a": [1], 7: "x"}
lost = []
for entry in ("tools.common.hush_secret.hush_secret",
              "tools.common.prop_keeper.PropKeeper.get_attribute"):
    for n in range(200):
        gc.collect()
        _testcapi.set_nomemory(n, n + 1)
        try:
            if entry.endswith("hush_secret"):
                hush_secret(value=v)
            else:
                PropKeeper.get_attribute(1, "nope")
            _testcapi.remove_mem_hooks()
            break
        except BaseException as e:
            err = e
        finally:
            _testcapi.remove_mem_hooks()
        if entry not in names(err) and not (isinstance(err, MemoryError) and err.__context__):
            lost.append(f"{entry} [{n}]: {err!r} without its entry")
print(json.dumps(lost))
"""


def test_an_entry_that_cannot_be_added_raises_memory_error_with_the_error_as_context(tmp_path):
    assert last_json(tmp_path, REPRODUCER) == []
