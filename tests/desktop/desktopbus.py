"""A private desktop for the tests that drive the program as a screen reader
would: Xvfb, a session bus and the accessibility bus (AT-SPI), and helpers to
find the program and its controls on that bus.

Needs Xvfb, dbus-daemon, at-spi2-core and python3-pyatspi; without them a test
is skipped (exit 77) unless TREVANIX_REQUIRE_ATSPI=1 is set.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
WAIT_SECONDS = 20


def skip_or_fail(why):
    if os.environ.get("TREVANIX_REQUIRE_ATSPI") == "1":
        print("missing: " + why)
        sys.exit(1)
    print("skipped, missing: " + why)
    sys.exit(SKIP)


def require_desktop_tools():
    """Skips (or fails) the test when a part of the private desktop is missing."""
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            skip_or_fail(tool)
    if not os.access(BUS_LAUNCHER, os.X_OK):
        skip_or_fail("at-spi2-core")
    try:
        import gi  # noqa: F401  (pyatspi needs it; checked before any bus exists)
        import pyatspi  # noqa: F401
    except ImportError:
        skip_or_fail("python3-pyatspi")


def pump():
    """Handles the bus's pending events, which keep pyatspi's cached states current."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(condition, what, seconds=WAIT_SECONDS, pump=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if pump:
            pump()
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Desktop:
    """Xvfb, a session bus and the accessibility bus, ended in reverse order."""

    def __init__(self, folder):
        self.processes = []
        self.env = dict(os.environ)
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp",
                    # No reset when the bus launcher's connection closes, which
                    # would turn the program away while it connects.
                    "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as display:
            self.env["DISPLAY"] = ":" + display.readline().strip()
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.env["XDG_RUNTIME_DIR"] = folder
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.start([BUS_LAUNCHER, "--launch-immediately"])
        os.environ.update({key: self.env[key] for key in
                           ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})

    def start(self, command, **options):
        """Starts a process that close() ends if it still runs."""
        options.setdefault("env", self.env)
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def program_env(self, **extra):
        """The environment for the program: X, with its accessibility bridge on."""
        env = dict(self.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        # In a sanitizer build, leak reports and strict string checks
        # would be about the X and keyboard libraries (xkbcommon reads a
        # name that is not NUL-terminated), not about this program.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":detect_leaks=0:strict_string_checks=0")
        env.update(extra)
        return env

    def close(self):
        for process in reversed(self.processes):
            end_process(process)


def end_process(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def walk(node, depth=0):
    yield node, depth
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def find_app(process):
    """The program's node on the accessibility bus, once it is there."""
    import pyatspi

    def lookup():
        if process.poll() is not None:
            raise AssertionError("the program ended with %d" % process.returncode)
        desktop_node = pyatspi.Registry.getDesktop(0)
        for index in range(desktop_node.childCount):
            app = desktop_node.getChildAtIndex(index)
            if app is not None and app.get_process_id() == process.pid:
                return app
        return None

    return wait_for(lookup, "the program on the accessibility bus")


def find(app, role, name=None):
    for node, _ in walk(app):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None
