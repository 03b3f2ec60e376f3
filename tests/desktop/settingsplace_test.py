#!/usr/bin/python3
"""Where the program keeps halvoren.ini, tried on the real program: it runs on
a private X server, the test sets the port and the address through the
accessibility bus and the keyboard, closes the window with File, Exit, and
reads the file.

Usage:
  settingsplace_test.py beside PROGRAM BEFORE AFTER
      A copy of PROGRAM in a writable folder, beside the settings file BEFORE:
      closing with port 5000 and "Any" leaves exactly the bytes of AFTER there,
      and no settings in the user's configuration folder.
  settingsplace_test.py installed PROGRAM
      PROGRAM as installed (/usr/bin/trevanix), run by a user (root too): the
      file goes to ~/.config/trevanix/ ($HOME as set), the port and the
      address survive a restart, and no error box appears at close.

Needs Xvfb, dbus-daemon, at-spi2-core and python3-pyatspi; without them it is
skipped (exit 77) unless TREVANIX_REQUIRE_ATSPI=1 is set.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from desktopbus import (Desktop, end_process, find, find_app, pump, require_desktop_tools,
                        wait_for, walk)

KEY_HOME = 0xFF50
KEY_END = 0xFF57


class Window:
    """One run of the program, driven through the accessibility bus."""

    def __init__(self, desktop, program, env, cwd):
        import pyatspi
        self.pyatspi = pyatspi
        self.process = desktop.start([program], env=env, cwd=cwd)
        self.app = find_app(self.process)
        self.port_box = wait_for(lambda: find(self.app, pyatspi.ROLE_SPIN_BUTTON, "Port:"),
                                 "the port box")
        self.address_list = wait_for(lambda: find(self.app, pyatspi.ROLE_COMBO_BOX),
                                     "the address list")

    def port_text(self):
        return self.port_box.queryText().getText(0, -1)

    def address(self):
        return self.address_list.name

    def set_port(self, text):
        self.port_box.queryEditableText().setTextContents(text)
        wait_for(lambda: self.port_text() == text, "the port box to show " + text)

    def pick_address(self, key, expected):
        """Moves the address list's selection with a key (Home: "Any", End: the last)
        until it shows `expected`; the key goes to whatever has the focus, so the
        list is focused first and the key sent again if it arrived too early."""
        for _ in range(10):
            self.address_list.queryComponent().grabFocus()
            self.pyatspi.Registry.generateKeyboardEvent(key, None, self.pyatspi.KEY_SYM)
            try:
                return wait_for(lambda: self.address() == expected, expected + " selected",
                                seconds=1, pump=pump)
            except AssertionError:
                pass
        raise AssertionError("the address list shows %r, not %r" % (self.address(), expected))

    def addresses(self):
        return [node.name for node, _ in walk(self.address_list)
                if node.getRole() == self.pyatspi.ROLE_LIST_ITEM]

    def exit(self):
        """File, Exit; the program must end by itself, which an error box would stop."""
        find(self.app, self.pyatspi.ROLE_MENU_ITEM, "Exit").queryAction().doAction(0)
        try:
            code = self.process.wait(15)
        except subprocess.TimeoutExpired:
            boxes = [node.name + ": " + " ".join(child.name for child, _ in walk(node))
                     for node, _ in walk(self.app)
                     if node.getRole() in (self.pyatspi.ROLE_ALERT, self.pyatspi.ROLE_DIALOG)]
            end_process(self.process)
            raise AssertionError("the program did not end after File, Exit; open boxes: %s" %
                                 boxes)
        assert code == 0, "the program ended with %d" % code


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def files_under(folder):
    return sorted(os.path.join(root, name) for root, folders, names in os.walk(folder)
                  for name in folders + names)


def beside(desktop, folder, program, before, after):
    """Today's behaviour: a writable folder beside the program keeps the file."""
    program_folder = os.path.join(folder, "unpacked")
    home = os.path.join(folder, "home")
    config = os.path.join(folder, "config")
    for made in (program_folder, home, config):
        os.mkdir(made)
    copy = os.path.join(program_folder, "trevanix")
    shutil.copy(program, copy)
    ini = os.path.join(program_folder, "halvoren.ini")
    shutil.copy(before, ini)
    env = desktop.program_env(HOME=home, XDG_CONFIG_HOME=config)

    window = Window(desktop, copy, env, folder)
    # "Port = 0x800" in section "LOCAL" reads as 2048.
    assert window.port_text() == "2048", window.port_text()
    window.set_port("5000")
    window.pick_address(KEY_HOME, "Any")
    window.exit()

    written = read_bytes(ini)
    assert written == read_bytes(after), "halvoren.ini beside the program:\n%r" % written
    # (Qt's file dialog keeps its own state in QtProject.conf there.)
    made = [path for path in files_under(config) + files_under(home)
            if "trevanix" in path or "halvoren" in path]
    assert made == [], made
    assert sorted(os.listdir(program_folder)) == ["halvoren.ini", "trevanix"], \
        os.listdir(program_folder)
    print("beside the program, byte for byte: %d bytes" % len(written))


def installed(desktop, folder, program):
    """The installed program run by a user: the file goes to ~/.config/trevanix."""
    # Even root, who could write there, keeps the file out of /usr/bin.
    program_folder = os.path.dirname(os.path.realpath(program))
    home = os.path.expanduser("~")
    config_folder = os.path.join(home, ".config", "trevanix")
    ini = os.path.join(config_folder, "halvoren.ini")
    assert not os.path.exists(ini), ini + " exists before the first run"
    env = desktop.program_env()
    env.pop("XDG_CONFIG_HOME", None)

    window = Window(desktop, program, env, home)
    assert window.port_text() == "2048", window.port_text()
    addresses = window.addresses()
    window.set_port("4739")
    window.pick_address(KEY_END, addresses[-1])
    window.exit()

    assert stat.S_IMODE(os.stat(config_folder).st_mode) == 0o700, oct(
        os.stat(config_folder).st_mode)
    written = read_bytes(ini)
    # An IPv4 address is kept by its place in the list; an IPv6 one (listed
    # last on a machine that has any) by its text, with bindip=-1.
    last = addresses[-1]
    chosen = (b"bindip=-1\nbindip6=%s\n" % last.encode() if ":" in last
              else b"bindip=%d\n" % (len(addresses) - 1))
    expected = b"[local]\nport=4739\n" + chosen + b"[view]\nv9ipfix=0\nsflow=0\n"
    assert written == expected, written
    assert not os.path.exists(os.path.join(program_folder, "halvoren.ini"))

    # The next run shows what the first one kept, and closing keeps it again.
    window = Window(desktop, program, env, home)
    assert window.port_text() == "4739", window.port_text()
    assert window.address() == addresses[-1], (window.address(), addresses)
    window.exit()
    assert read_bytes(ini) == expected, read_bytes(ini)
    print("installed: %s kept port 4739 and address %s (%d of %s)" %
          (ini, addresses[-1], len(addresses) - 1, addresses))


def main():
    modes = {"beside": (beside, 3), "installed": (installed, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in modes or len(sys.argv) != 2 + modes[
            sys.argv[1]][1]:
        print(__doc__)
        return 2
    run, _ = modes[sys.argv[1]]
    require_desktop_tools()
    with tempfile.TemporaryDirectory() as folder:
        desktop = Desktop(folder)
        try:
            run(desktop, folder, *sys.argv[2:])
        finally:
            desktop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
