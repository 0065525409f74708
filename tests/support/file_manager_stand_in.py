"""Stands in for the desktop's file manager on a private D-Bus session.

Usage: python3 file_manager_stand_in.py BUS_ADDRESS RECORD_FILE

Owns org.freedesktop.FileManager1 on the bus at BUS_ADDRESS and answers
ShowItems, appending {"method", "uris", "startup_id"} as one JSON line to
RECORD_FILE for each call. Prints "ready" once it owns the name. Needs
Debian's python3-gi.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    address, record = sys.argv[1], sys.argv[2]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_call(_bus, _sender, _path, _interface, method, parameters, invocation):
        uris, startup_id = parameters.unpack()
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": method, "uris": uris, "startup_id": startup_id}) + "\n")
        invocation.return_value(None)

    bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)

    def on_acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                                   on_acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
