"""A desktop of the test's own for the windowed programs, and the means to drive them.

`Desktop` starts an X server (Xvfb, on a display it picks itself), openbox, a private session
bus, the accessibility bus, a fake desktop portal and, when asked, a fake tray host (`Tray`),
and ends all of them on leaving:

    with Desktop(color_scheme=2) as desktop:
        program = desktop.launch([gallery], defaults={"AmbrelAppearance": "light"})
        swatch = desktop.atspi.find("filler", "danger")
        desktop.pixel(*desktop.atspi.center(swatch))

Programs it launches run on X11 with accessibility on, each in a private home whose
configuration and data folders are its own, so a test can place their defaults. The program
itself runs as a `WindowedProgram` on the desktop, its console kept with --console, as the
headless program's tests run it (tests/fixtures/ambrel_program.py). Waits poll until a
deadline that only a failing run reaches. Needs Debian's python3 with python3-dbus,
python3-gi and python3-pyatspi, and the programs of xvfb, openbox, dbus, at-spi2-core,
x11-utils, xdotool and imagemagick.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dbus

FIXTURES = Path(__file__).resolve().parents[2] / "fixtures"
sys.path.insert(0, str(FIXTURES))
import ambrel_program  # noqa: E402
# Long enough for a loaded machine; only a failing run waits this long.
DEADLINE = 30
POLL_INTERVAL = 0.05
ARTIFACTS = Path(os.environ.get("AMBREL_TEST_ARTIFACTS", "artifacts"))
# The data root's folder below the configuration home, by role: a defaults file goes to both.
DATA_ROOT_FOLDERS = ("AmbrelClient", "Ambrel")
# What a program must not inherit from the desktop the tests themselves run in.
OUTSIDE_VARIABLES = (
    "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "HOME", "XAUTHORITY",
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_FONT_DPI",
    "GTK_THEME", "SESSION_MANAGER",
)


def wait_until(predicate, deadline=DEADLINE, what=None):
    """Polls until the predicate gives something true and returns it; fails after the deadline."""
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError("gave up waiting %gs for %s" % (deadline, what or getattr(predicate, "__name__", "it")))
        time.sleep(POLL_INTERVAL)


def recorded_lines(path):
    """The complete lines a script appended to a file; none while the file is missing, and not a
    line still being written (the shell creates the file before it writes)."""
    try:
        text = Path(path).read_text()
    except FileNotFoundError:
        return []
    return text[:text.rfind("\n") + 1].splitlines()


def end_case(case, desktop, folder):
    """Closes a case's desktop, keeping the program's home for a look when the case failed."""
    result = case._outcome.result
    failed = any(failed_case is case for failed_case, _ in result.failures + result.errors)
    desktop.__exit__(AssertionError if failed else None, None, None)
    if failed:
        print("The program's home stays in %s" % folder, file=sys.stderr)
    else:
        shutil.rmtree(folder, ignore_errors=True)


def gui_thread_busy(pid, seconds=1.0):
    """How many milliseconds the program's main thread, where Qt runs its event loop, spent on a
    processor during the next `seconds`: near nothing for a window that has settled."""
    def ran():
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as stat:
            return int(stat.read().split()[0])
    before = ran()
    time.sleep(seconds)
    return (ran() - before) / 1e6


def iso(seconds):
    """A time as the session files write it."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def write_private(path, text):
    """Writes a file of the program's own, readable by its user only, as the program makes them."""
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o600)


def artifact_path(name):
    """A file to keep after the run, for people to look at."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    return ARTIFACTS / name


class Program:
    """A program on the desktop, in its own home; its output is kept in a log."""

    def __init__(self, argv, environment, log_path):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                argv, env=environment, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=ambrel_program.ends_with_this_process)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def log(self):
        return Path(self.log_path).read_text(errors="replace")

    def stop(self):
        _end(self.process)


# What a program on the desktop takes from it; the rest of its environment is its own.
DESKTOP_VARIABLES = ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")


class WindowedProgram(ambrel_program.Program):
    """The program with its windows on `desktop`, in a temporary home of its own, its console
    on pipes beside the windows."""

    arguments = ("--console",)

    def __init__(self, desktop, executable, role, home):
        super().__init__(executable, role, home)
        self.desktop = desktop

    @property
    def pid(self):
        return self.process.pid

    def environment(self):
        environment = super().environment()
        environment.update({key: self.desktop.base_environment[key] for key in DESKTOP_VARIABLES})
        environment.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        return environment

    def start_again(self, *arguments):
        """Starts the program a second time in the same home and waits for it to end; gives the
        finished process with its output."""
        return subprocess.run([self.executable, *arguments], env=self.environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=DEADLINE)

    def open_settings(self, title="(Ambrel|New Session)"):
        """Ctrl+, in the main window until the settings window answers; gives its navigation list.

        A key sent while the window manager is still giving the new window focus is lost, so the
        shortcut is sent again until the list appears."""
        main = str(self.window(title))

        def press_and_look():
            self.desktop.xdotool("windowactivate", "--sync", main, "key", "--clearmodifiers", "ctrl+comma")
            try:
                return (self.desktop.atspi.find("list", "Settings navigation", self, deadline=5),)
            except AssertionError:
                return None
        return wait_until(press_and_look, what="the settings window")[0]

    def choose_folder(self, path):
        """In the open folder chooser, types `path` into its field, chooses it with "Choose
        Project" and waits until the chooser has gone, so that the next chooser's search does not
        find this one's field."""
        atspi = self.desktop.atspi
        atspi.set_text(atspi.find("text", "Folder path", self, showing=True), str(path))
        atspi.press(atspi.find("push button", "Choose Project", self, showing=True))
        atspi.wait_gone("text", "Folder path", self)

    def sheet(self, title, role="dialog"):
        """The shown sheet of that title (an alert with role "alert"), waited for: sheets open
        inside their window, so AT-SPI finds them where the window manager cannot."""
        return self.desktop.atspi.find(role, title, self, showing=True)

    def window(self, title, visible=False):
        """The X window of this program with that title, waited for; with `visible`, a shown
        one only (a popup menu is named after what it is for)."""
        def search():
            shown = ["--onlyvisible"] if visible else []
            found = subprocess.run(["xdotool", "search", "--all", *shown, "--pid", str(self.pid), "--name",
                                    "^%s$" % title], env=self.desktop.base_environment, capture_output=True, text=True)
            return found.stdout.split()
        try:
            return int(wait_until(search, what="the window %r" % title)[0])
        except AssertionError as error:
            raise AssertionError("%s; the program's windows: %s" % (error, self.window_titles())) from None

    def shows(self, title):
        """Whether a window of this program with that title is on the screen."""
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name",
                                "^%s$" % title], env=self.desktop.base_environment, capture_output=True, text=True)
        return bool(found.stdout.split())

    def popup(self, opening):
        """Runs `opening`, which opens a popup menu or list of this program, and waits until it
        shows: keys sent before would go to the window beneath."""
        before = set(self._visible_windows())
        opening()
        wait_until(lambda: set(self._visible_windows()) - before, what="a popup of the program")

    def _visible_windows(self):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", ""],
                               env=self.desktop.base_environment, capture_output=True, text=True)
        return found.stdout.split()

    def window_titles(self):
        """The titles of this program's X windows, for a failure's message."""
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.pid), "--name", ""],
                               env=self.desktop.base_environment, capture_output=True, text=True)
        titles = []
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.desktop.base_environment,
                                  capture_output=True, text=True)
            titles.append(name.stdout.strip())
        return titles


class Desktop:
    """An X display with a window manager, a session bus, the accessibility bus and the portal.

    `color_scheme` is what the fake portal answers for org.freedesktop.appearance color-scheme
    (0 no preference, 1 dark, 2 light); None leaves the setting unset until `set_color_scheme`.
    """

    def __init__(self, color_scheme=None, size=(1280, 800), tray=False):
        self.color_scheme = color_scheme
        self.size = size
        self.with_tray = tray
        self.tray = None
        self.programs = []
        self._services = []
        self._atspi = None

    def __enter__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="ambrel-desktop-"))
        try:
            self._start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, traceback):
        for program in reversed(self.programs):
            program.stop()
        if self._atspi is not None:
            self._atspi.close()
        if getattr(self, "_bus", None) is not None:
            self._bus.close()
        for service in reversed(self._services):
            _end(service)
        if kind is not None:
            self._report_logs()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def _report_logs(self):
        """What the programs and services said, for a failing test's output."""
        for log in sorted(self.folder.glob("*.log")):
            text = log.read_text(errors="replace").strip()
            if text:
                sys.stderr.write("--- %s\n%s\n" % (log.name, text))

    # The desktop

    def _start(self):
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.base_environment = {key: value for key, value in os.environ.items() if key not in OUTSIDE_VARIABLES}
        self.base_environment.update({
            "HOME": str(self.folder), "XDG_RUNTIME_DIR": str(runtime), "GSETTINGS_BACKEND": "memory"})
        self._start_display()
        self._start_session_bus()
        self._start_accessibility_bus()
        self._start_portal()
        if self.with_tray:
            self.start_tray()

    def _start_display(self):
        width, height = self.size
        reader, writer = os.pipe()
        try:
            # No key repeat: on a busy machine a key's release can come late enough for the
            # server to repeat it, and one Ctrl+V pasted a picture sixty times.
            server = self._service(
                ["Xvfb", "-displayfd", str(writer), "-screen", "0", "%dx%dx24" % (width, height),
                 "-nolisten", "tcp", "-noreset", "-r"], pass_fds=(writer,))
        finally:
            os.close(writer)
        with os.fdopen(reader, "rb") as announced:
            number = _first_line(announced)
        if not number:
            raise RuntimeError("Xvfb did not start: %s" % server.log())
        self.display = ":" + number
        self.base_environment["DISPLAY"] = self.display
        self._service(["openbox", "--sm-disable"])
        wait_until(self._has_window_manager, what="openbox")

    def _has_window_manager(self):
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.base_environment,
                                capture_output=True, text=True)
        return "window id" in result.stdout

    def _start_session_bus(self):
        config = self.folder / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG % (self.folder / "runtime"))
        bus = self._service(["dbus-daemon", "--config-file=%s" % config, "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE)
        self.bus_address = _first_line(bus.stdout)
        if not self.bus_address:
            raise RuntimeError("the session bus did not start: %s" % bus.log())
        self.base_environment["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self._bus = dbus.bus.BusConnection(self.bus_address)

    def _start_accessibility_bus(self):
        self._service(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        wait_until(lambda: self._bus.name_has_owner("org.a11y.Bus"), what="the accessibility bus launcher")
        bus = self._bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        self.accessibility_address = str(bus.GetAddress(dbus_interface="org.a11y.Bus"))

    def _start_portal(self):
        argv = [sys.executable, str(FIXTURES / "fake_portal.py")]
        if self.color_scheme is not None:
            argv += ["--color-scheme", str(self.color_scheme)]
        portal = self._service(argv, stdout=subprocess.PIPE)
        if _first_line(portal.stdout) != "ready":
            raise RuntimeError("the fake portal did not start: %s" % portal.log())

    def _service(self, argv, stdout=None, pass_fds=(), stdin=subprocess.DEVNULL):
        log_path = self.folder / ("%02d-%s.log" % (len(self._services), Path(argv[0]).name))
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                argv, env=self.base_environment, stdin=stdin, stdout=stdout or log, stderr=log,
                pass_fds=pass_fds, start_new_session=True, preexec_fn=ambrel_program.ends_with_this_process)
        process.log = lambda: log_path.read_text(errors="replace")
        self._services.append(process)
        return process

    def start_tray(self):
        """Starts the tray host (fake_sni_watcher.py) and gives it as a `Tray`, also kept in
        `tray`."""
        self.tray = Tray(self)
        return self.tray

    def set_color_scheme(self, scheme):
        """Changes the portal's setting and announces it with SettingChanged."""
        portal = self._bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
        portal.SetColorScheme(dbus.UInt32(scheme), dbus_interface="org.ambrel.test.FakePortal")
        self.color_scheme = scheme

    # Programs

    def environment(self, home):
        """The environment of a program whose home is that folder."""
        environment = dict(self.base_environment)
        environment.update({
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        return environment

    def launch(self, argv, defaults=None, environment=None):
        """Starts a program in a fresh home; `defaults` become its defaults.json."""
        home = self.folder / ("home-%d" % len(self.programs))
        for folder in DATA_ROOT_FOLDERS:
            (home / ".config" / folder).mkdir(parents=True, mode=0o700)
            if defaults is not None:
                (home / ".config" / folder / "defaults.json").write_text(json.dumps(defaults))
        program_environment = self.environment(home)
        program_environment.update(environment or {})
        program = Program([str(part) for part in argv], program_environment,
                          self.folder / ("program-%d.log" % len(self.programs)))
        self.programs.append(program)
        return program

    # Looking and typing

    @property
    def atspi(self):
        if self._atspi is None:
            self._atspi = Atspi(self.accessibility_address, self.base_environment)
        return self._atspi

    def screenshot(self, path):
        """The whole screen into an image file; its kind follows the name's extension."""
        subprocess.run(["import", "-window", "root", str(path)], env=self.base_environment, check=True,
                       capture_output=True)
        return path

    def pixel(self, x, y):
        """The (r, g, b) on the screen at that point."""
        raw = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                             env=self.base_environment, check=True, capture_output=True).stdout
        if len(raw) != 3:
            raise RuntimeError("import gave %d bytes for one pixel" % len(raw))
        return tuple(raw)

    def region(self, x, y, width, height):
        """The rows of (r, g, b) on the screen in that rectangle."""
        raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "rgb:-"], env=self.base_environment, check=True,
                             capture_output=True).stdout
        if len(raw) != 3 * width * height:
            raise RuntimeError("import gave %d bytes for %dx%d pixels" % (len(raw), width, height))
        pixels = [tuple(raw[index:index + 3]) for index in range(0, len(raw), 3)]
        return [pixels[row * width:(row + 1) * width] for row in range(height)]

    def xdotool(self, *arguments):
        """Runs xdotool on this display and gives what it printed."""
        return subprocess.run(["xdotool", *map(str, arguments)], env=self.base_environment, check=True,
                              capture_output=True, text=True).stdout

    def move_pointer(self, x, y):
        """Moves the pointer there and waits until it is. xdotool's own wait expects a move, so a
        pointer that is there already would keep it waiting for many seconds."""
        location = dict(part.split(":") for part in self.xdotool("getmouselocation").split())
        if (int(location["x"]), int(location["y"])) != (int(x), int(y)):
            self.xdotool("mousemove", "--sync", x, y)

    def click(self, accessible, button="1"):
        """Clicks the middle of an accessible object with the pointer."""
        self.move_pointer(*self.atspi.center(accessible))
        self.xdotool("click", button)


class Atspi:
    """The accessible objects of the desktop's programs, read through AT-SPI.

    Roles are AT-SPI's role names ("push button", "label", "filler"); names are matched whole.
    Objects found are tokens for the other calls.
    """

    def __init__(self, address, environment):
        self._worker = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("atspi_worker.py"))],
            env=dict(environment, AT_SPI_BUS_ADDRESS=address), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            start_new_session=True, preexec_fn=ambrel_program.ends_with_this_process)

    def close(self):
        self._worker.stdin.close()
        _end(self._worker)

    def find(self, role, name, program=None, deadline=DEADLINE, showing=False):
        """The first object with that role and name, in that program when one is given (with
        `showing`, a shown one), waited for until the deadline."""
        def search():
            token = self._call("search", role, name, program and program.pid, showing)
            return None if token is None else (token,)
        return wait_until(search, deadline, "%s %r" % (role, name))[0]

    def showing(self, role, name, program=None):
        """Whether an object with that role and name shows now, in that program when one is given."""
        return self._call("search", role, name, program and program.pid, True) is not None

    def wait_gone(self, role, name, program=None, deadline=DEADLINE):
        """Waits until no object has that role and name (in that program)."""
        wait_until(lambda: self._call("search", role, name, program and program.pid) is None, deadline,
                   "%s %r to go" % (role, name))

    def count(self, role, name, program=None):
        """How many objects have that role and name (in that program) now."""
        return self._call("count", role, name, program and program.pid)

    def focused(self, program):
        """(role, name) of the object with the keyboard focus in that program, or None."""
        found = self._call("focused", program.pid)
        return None if found is None else tuple(found)

    def press(self, accessible):
        """Does the object's press (or click, activate, toggle) action."""
        self._call("press", accessible)

    def text(self, accessible):
        """The object's text: its text contents, else its name."""
        return self._call("text", accessible)

    def description(self, accessible):
        return self._call("description", accessible)

    def children(self, accessible):
        """The (role, name) of each child the object exposes, in order."""
        return [tuple(child) for child in self._call("children", accessible)]

    def child(self, accessible, number):
        """The object's child at that place."""
        return self._call("child", accessible, number)

    def states(self, accessible):
        """The object's state names, such as "checked" and "showing"."""
        return set(self._call("states", accessible))

    def set_text(self, accessible, contents):
        """Replaces an editable object's text, as typing into it would."""
        self._call("set_text", accessible, contents)

    def extents(self, accessible):
        """(x, y, width, height) on the screen."""
        return tuple(self._call("extents", accessible))

    def center(self, accessible):
        x, y, width, height = self.extents(accessible)
        return x + width // 2, y + height // 2

    def _call(self, name, *arguments):
        self._worker.stdin.write((json.dumps({"call": name, "args": arguments}) + "\n").encode())
        self._worker.stdin.flush()
        ready, _, _ = select.select([self._worker.stdout], [], [], DEADLINE)
        line = self._worker.stdout.readline() if ready else b""
        if not line:
            raise RuntimeError("the AT-SPI worker did not answer %s" % name)
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError("AT-SPI %s%r: %s" % (name, arguments, answer["error"]))
        return answer["result"]


class Notifier:
    """The desktop's notification server, played by fake_notifier.py on the desktop's session bus.

    `calls()` gives the Notify calls it received, in order, as dicts with the keys id, app_name,
    replaces_id, app_icon, summary, body, actions, hints and expire_timeout; `invoke_default(id)`
    is the user clicking that notification.
    """

    def __init__(self, desktop):
        self._process = desktop._service([sys.executable, str(FIXTURES / "fake_notifier.py")],
                                         stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        if _first_line(self._process.stdout) != "ready":
            raise RuntimeError("the fake notifier did not start: %s" % self._process.log())

    def calls(self):
        return json.loads(self._command("calls"))

    def invoke_default(self, notification_id):
        """Emits ActionInvoked(id, "default"); the signal is on the bus when this returns."""
        self._command("invoke %d default" % notification_id)

    def _command(self, line):
        self._process.stdin.write((line + "\n").encode())
        self._process.stdin.flush()
        answer = _first_line(self._process.stdout)
        if not answer or answer.startswith("error"):
            raise RuntimeError("the fake notifier answered %r to %r: %s" % (answer, line, self._process.log()))
        return answer


class Tray:
    """The desktop's tray host, played by fake_sni_watcher.py on the desktop's session bus.

    `items()` gives the registered items ("busname/path"); the other calls go to the first
    item: `icon_pixmap()` its IconPixmap as a list of (width, height, pixels) with each pixel an
    (a, r, g, b) tuple, `activate(x, y)` a click on it, `menu_labels()` the labels of its menu's
    visible entries (separators left out), `click(label)` a click on the entry with that label.
    """

    def __init__(self, desktop):
        self._process = desktop._service([sys.executable, str(FIXTURES / "fake_sni_watcher.py")],
                                         stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        if _first_line(self._process.stdout) != "ready":
            raise RuntimeError("the fake tray host did not start: %s" % self._process.log())

    def items(self):
        return self._command("items")

    def stop(self):
        """Ends the tray host, as a desktop whose panel goes away."""
        _end(self._process)

    def icon_pixmap(self):
        pixmaps = []
        for width, height, data in self._command("icon"):
            raw = bytes.fromhex(data)
            pixmaps.append((width, height, [tuple(raw[place:place + 4]) for place in range(0, len(raw), 4)]))
        return pixmaps

    def activate(self, x, y):
        # A program registers its item a moment after its windows show.
        wait_until(self.items, what="the tray item")
        self._command("activate %d %d" % (x, y))

    def menu_labels(self):
        return [entry["label"] for entry in self._menu()]

    def click(self, label):
        identifiers = [entry["id"] for entry in self._menu() if entry["label"] == label]
        if len(identifiers) != 1:
            raise AssertionError("the tray menu has %d entries %r" % (len(identifiers), label))
        self._command("click %d" % identifiers[0])

    def _menu(self):
        return [entry for entry in self._command("menu") if entry["visible"] and entry["type"] != "separator"]

    def _command(self, line):
        self._process.stdin.write((line + "\n").encode())
        self._process.stdin.flush()
        answer = _first_line(self._process.stdout)
        if not answer or answer.startswith("error"):
            raise RuntimeError("the fake tray host answered %r to %r: %s" % (answer, line, self._process.log()))
        return json.loads(answer)


def _first_line(stream):
    """The first line a service writes, without its end; empty when none comes in time."""
    ready, _, _ = select.select([stream], [], [], DEADLINE)
    return stream.readline().decode().strip() if ready else ""


def _end(process):
    """Ends a process this harness started, and whatever it started in its session."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()


# A session bus that starts nothing by itself: no service of the machine's may answer in place
# of the fakes.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
