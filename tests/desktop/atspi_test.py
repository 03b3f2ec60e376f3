#!/usr/bin/python3
"""The program as a screen reader sees it, through the desktop's accessibility
bus (AT-SPI): the program runs on a private X server with its own session and
accessibility buses, receives NetFlow v5 datagrams on 127.0.0.1, and the test
reads the log pane's text, follows its announcements and lists every control.

Usage: atspi_test.py PROGRAM. Needs Xvfb, dbus-daemon, at-spi2-core and
python3-pyatspi; without them it is skipped (exit 77) unless
TREVANIX_REQUIRE_ATSPI=1 is set.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

from desktopbus import Desktop, end_process, find_app, require_desktop_tools, wait_for, walk
from desktopbus import find as find_node


def v5_datagram(records, sequence):
    """A NetFlow v5 datagram with `records` flow records from 10.0.0.1 to 10.0.0.2."""
    header = struct.pack("!HHIIIIBBH", 5, records, 100000, int(time.time()), 0, sequence, 0, 0,
                         0)
    body = b""
    for index in range(records):
        body += struct.pack("!4s4s4sHHIIIIHHBBBBHHBBH", socket.inet_aton("10.0.0.1"),
                            socket.inet_aton("10.0.0.2"), bytes(4), 0, 0, 1, 100 + index,
                            90000, 99000, 1000 + index, 53, 0, 0, 17, 0, 0, 0, 0, 0, 0)
    return header + body


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    require_desktop_tools()

    with tempfile.TemporaryDirectory() as folder:
        desktop = Desktop(folder)
        app_process = None
        try:
            # The program keeps its settings beside itself: a copy in the
            # temporary folder, told which port to use.
            copy = os.path.join(folder, "trevanix")
            shutil.copy(program, copy)
            port = free_udp_port()
            with open(os.path.join(folder, "halvoren.ini"), "w") as ini:
                ini.write("[local]\nport=%d\nbindip=0\n" % port)

            import pyatspi
            from gi.repository import GLib

            app_process = subprocess.Popen([copy], env=desktop.program_env(), cwd=folder)
            app = find_app(app_process)

            def find(role, name=None):
                return find_node(app, role, name)

            pane = wait_for(lambda: find(pyatspi.ROLE_TEXT, "Log"), 'the text named "Log"')
            assert pane.getState().contains(pyatspi.STATE_EDITABLE), "the log is not editable"

            # Every control a reader can act on or read has a name.
            controls = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
                        pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_IMAGE,
                        pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_LABEL,
                        pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_SCROLL_BAR,
                        pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_POPUP_MENU}
            unnamed = []
            print("accessible tree:")
            for node, depth in walk(app):
                print("  " * depth + "%s %r" % (node.getRoleName(), node.name))
                if node.getRole() in controls and not node.name:
                    unnamed.append(node.getRoleName())
            assert not unnamed, "controls without a name: %s" % unnamed
            names = {node.name for node, _ in walk(app)}
            for name in ("Close", "Sponsor", "Log", "Start Netflow Connector",
                         "Save Log to File", "Show Flow Data instead of Packet Data"):
                assert name in names, "no control named %r" % name

            # Inserted text is announced, at most once per refresh of the pane.
            inserted = []

            def on_insert(event):
                if event.source == pane:
                    inserted.append((event.detail1, event.detail2, event.any_data))

            pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")

            def pump():
                context = GLib.MainContext.default()
                while context.iteration(False):
                    pass

            start = find(pyatspi.ROLE_CHECK_BOX, "Start Netflow Connector")
            start.queryAction().doAction(0)
            wait_for(lambda: start.getState().contains(pyatspi.STATE_CHECKED), "listening",
                     pump=pump)

            text = pane.queryText()
            wait_for(lambda: "time,version,count,peer" in text.getText(0, -1), "the header",
                     pump=pump)
            datagrams = 40
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
                for sequence in range(datagrams):
                    sender.sendto(v5_datagram(1 + sequence % 3, sequence), ("127.0.0.1", port))

            def packet_lines():
                return [line for line in text.getText(0, -1).split("\n")
                        if line.endswith(",127.0.0.1")]

            lines = wait_for(lambda: len(packet_lines()) == datagrams and packet_lines(),
                             "%d packet lines" % datagrams, pump=pump)
            for sequence, line in enumerate(lines):
                fields = line.split(",")
                assert fields[1:] == ["5", str(1 + sequence % 3), "127.0.0.1"], line

            whole = text.getText(0, -1)
            assert text.characterCount == len(whole), (text.characterCount, len(whole))
            last_start = whole.rindex("\n", 0, len(whole) - 1) + 1
            line, line_start, line_end = text.getTextAtOffset(last_start + 2,
                                                              pyatspi.TEXT_BOUNDARY_LINE_START)
            assert (line, line_start) == (whole[last_start:], last_start), (line, line_start)

            # The announcements add up to the text that arrived after the header.
            wait_for(lambda: sum(length for _, length, _ in inserted) >= len(whole) -
                     whole.index("\n") - 1, "announcements of the appended lines", pump=pump)
            announced = "".join(data for _, _, data in inserted)
            assert announced.endswith("\n".join(lines) + "\n"), announced[-200:]
            assert len(inserted) < datagrams, "one announcement per datagram: %d" % len(inserted)
            print("%d lines read through AT-SPI, announced in %d events" % (len(lines),
                                                                            len(inserted)))

            # The caret set by a tool moves the pane's caret, and the move is
            # announced.
            caret_moves = []

            def on_caret(event):
                if event.source == pane:
                    caret_moves.append(event.detail1)

            pyatspi.Registry.registerEventListener(on_caret, "object:text-caret-moved")
            text.setCaretOffset(5)
            wait_for(lambda: text.caretOffset == 5, "the caret at 5", pump=pump)
            wait_for(lambda: 5 in caret_moves, "the caret move announced", pump=pump)

            # Find: the bar's controls are named, a match found becomes the
            # pane's selection, and the change is announced as a user's is.
            selections = []

            def on_selection(event):
                if event.source == pane:
                    selections.append(event.type)

            pyatspi.Registry.registerEventListener(on_selection, "object:text-selection-changed")
            find(pyatspi.ROLE_MENU_ITEM, "Find...").queryAction().doAction(0)
            field = wait_for(lambda: find(pyatspi.ROLE_TEXT, "Find"), "the find field", pump=pump)
            for role, name in ((pyatspi.ROLE_CHECK_BOX, "Match case"),
                               (pyatspi.ROLE_PUSH_BUTTON, "Close find bar")):
                assert find(role, name) is not None, "no %s named %r" % (role, name)
            needle = "5,3,127"
            field.queryEditableText().setTextContents(needle)
            find(pyatspi.ROLE_MENU_ITEM, "Find Next").queryAction().doAction(0)

            def found():
                if text.getNSelections() != 1:
                    return None
                begin, end = text.getSelection(0)
                return text.getText(begin, end) == needle and (begin, end)

            begin, end = wait_for(found, "the match as the pane's selection", pump=pump)
            assert whole.index(needle) == begin, (whole.index(needle), begin)
            wait_for(lambda: selections, "the selection change announced", pump=pump)
            matches = sum(1 for line in lines if needle in line)
            wait_for(lambda: find(pyatspi.ROLE_LABEL, "1 of %d" % matches),
                     "the count read as 1 of %d" % matches, pump=pump)
            print("found %r at %d..%d, announced as the selection" % (needle, begin, end))
            start.queryAction().doAction(0)
            return 0
        finally:
            if app_process is not None:
                end_process(app_process)
            desktop.close()


if __name__ == "__main__":
    sys.exit(main())
