#!/usr/bin/python3
"""A stand-in for the desktop's notification service on a private session bus.

Owns org.freedesktop.Notifications on the bus named by
DBUS_SESSION_BUS_ADDRESS, appends one JSON line per notification to the file
named by its first argument ({"id", "app_name", "summary", "body", "actions",
"hints"}), and prints "ready" once it owns the name. Its own method
test.StandIn.Click(id) emits ActionInvoked(id, "default"), as a click on the
notification does.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="test.StandIn">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

record_file = sys.argv[1]
last_id = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global last_id
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "Notify":
        app_name, _replaces, _icon, summary, body, actions, hints, _timeout = parameters.unpack()
        last_id += 1
        with open(record_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({"id": last_id, "app_name": app_name, "summary": summary, "body": body,
                                  "actions": actions, "hints": sorted(hints)}) + "\n")
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
    elif method == "Click":
        (notification,) = parameters.unpack()
        connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked", GLib.Variant("(us)", (notification, "default")))
        invocation.return_value(None)


def on_bus(connection, _name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)


def on_name(_connection, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, INTERFACE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit("lost the name"))
GLib.MainLoop().run()
