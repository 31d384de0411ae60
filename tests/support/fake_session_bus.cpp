/*
 * Exports one object on a bus connection and then claims the service's name. Incoming calls and
 * property reads arrive at static callbacks, which recover the instance from the user data pointer
 * and pass the request to the virtual call() or property(). A null answer from either becomes a
 * D-Bus error. The derived services supply the introspection XML, the replies and the signals they
 * send through emit(). GLib dispatches the callbacks from the main context, so a client gets an
 * answer only while that context is being iterated.
 */
#include "support/fake_session_bus.h"

#include <chrono>
#include <functional>
#include <stdexcept>

namespace quelt::test {

// Throws std::runtime_error at the first step that fails, so a constructed object is exported and
// owns its name. The steps share one error pointer; each failing branch copies the message before
// freeing the error that holds it.
FakeBusService::FakeBusService(const std::string& busName, const std::string& path,
                               const std::string& introspection)
    : _path(path) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::string what = error->message;
    g_error_free(error);
    throw std::runtime_error("no session bus: " + what);
  }
  // Opens a new connection, where g_bus_get_sync would return the one shared by the process. The
  // client flag runs the authentication handshake, and the message bus flag makes GLib say Hello
  // and obtain a unique name, without which the bus would not route calls.
  _conn = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the check, so the failing path releases the address as well.
  g_free(address);
  if (!_conn) {
    std::string what = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the session bus: " + what);
  }
  _node = g_dbus_node_info_new_for_xml(introspection.c_str(), &error);
  if (!_node) {
    std::string what = error->message;
    g_error_free(error);
    throw std::runtime_error("bad introspection: " + what);
  }
  static const GDBusInterfaceVTable vtable = {&FakeBusService::onCall, &FakeBusService::onGetProperty, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object already there. Just the first interface of the XML is exported. Handing out
  // this here works because callbacks wait for the main context, which does not run during
  // construction on its own thread; by then the derived part exists.
  _registration = g_dbus_connection_register_object(_conn, path.c_str(), _node->interfaces[0], &vtable, this,
                                                    nullptr, &error);
  if (!_registration) {
    std::string what = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot export: " + what);
  }
  GVariant* reply = g_dbus_connection_call_sync(_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", busName.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    std::string what = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot own " + busName + ": " + what);
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // A reply of 1 means this connection is now the primary owner. Since queueing is refused, a name
  // held by another connection comes back as 3 and ends up here.
  if (result != 1) throw std::runtime_error(busName + " is owned already");
}

// Calls vanish() first, which does nothing if the test has already called it; the node info stays
// until now in both cases.
FakeBusService::~FakeBusService() {
  vanish();
  if (_node) g_dbus_node_info_unref(_node);
}

// Unregisters before closing so that no further call is routed to this object. There is no
// explicit release of the name: the bus drops it when the connection closes. Clearing _conn makes
// present() false and a second call harmless.
void FakeBusService::vanish() {
  if (!_conn) return;
  if (_registration) g_dbus_connection_unregister_object(_conn, _registration);
  _registration = 0;
  g_dbus_connection_close_sync(_conn, nullptr, nullptr);
  g_clear_object(&_conn);
}

// The null destination makes this a broadcast to whichever clients subscribed to the signal.
void FakeBusService::emit(const std::string& interface, const std::string& signal, GVariant* params) {
  if (_conn)
    g_dbus_connection_emit_signal(_conn, nullptr, _path.c_str(), interface.c_str(), signal.c_str(), params, nullptr);
}

// GLib checks a call against the XML before it gets here, so unknown methods and wrong argument
// types are already refused. The invocation must be answered exactly once, as either return
// function takes it over.
void FakeBusService::onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  GVariant* reply = static_cast<FakeBusService*>(self)->call(method, params);
  if (!reply) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, reply);
}

// GLib expects a null result to come with error set, so the two go together here. A service that
// does not override property() answers this way for any name.
GVariant* FakeBusService::onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                        GError** error, gpointer self) {
  GVariant* v = static_cast<FakeBusService*>(self)->property(name);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

// ---------------------------------------------------------------------------

namespace {
// The argument types must agree with the format strings in call(): a method added there is
// unreachable until it is declared here too.
constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface></node>)";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)";
}  // namespace

FakeDesktopPortal::FakeDesktopPortal(std::uint32_t colorScheme)
    : FakeBusService("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml),
      _value(colorScheme) {}

// Stores the value before announcing it, so a client that reads back on the signal gets the new
// one. The signal goes out even when the value is unchanged.
void FakeDesktopPortal::setColorScheme(std::uint32_t value) {
  _value = value;
  emit("org.freedesktop.portal.Settings", "SettingChanged",
       g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)));
}

// Both read methods count towards reads, and the colour scheme is the answer whatever namespace
// and key are asked for. The "&s" formats borrow strings from params, so they must not be freed.
GVariant* FakeDesktopPortal::call(const std::string& method, GVariant* params) {
  if (method != "Read" && method != "ReadOne") return nullptr;
  ++reads;
  const char* ns = nullptr;
  const char* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  // Read wraps the value twice, as the portal does.
  GVariant* value = g_variant_new_uint32(_value);
  // For a value of 1, Read answers a variant holding a variant holding 1, and ReadOne a variant
  // holding 1.
  if (method == "Read") value = g_variant_new_variant(value);
  return g_variant_new("(v)", value);
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : FakeBusService("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml) {}

// Records the item string as sent, duplicates included, and emits the signal before the method
// reply is returned. Host registrations are accepted without being recorded, since the host
// property is true from the start.
GVariant* FakeStatusNotifierWatcher::call(const std::string& method, GVariant* params) {
  if (method == "RegisterStatusNotifierItem") {
    const char* item = nullptr;
    g_variant_get(params, "(&s)", &item);
    registeredItems.emplace_back(item ? item : "");
    emit("org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", g_variant_new("(s)", item ? item : ""));
    return g_variant_new("()");
  }
  if (method == "RegisterStatusNotifierHost") return g_variant_new("()");
  return nullptr;
}

GVariant* FakeStatusNotifierWatcher::property(const std::string& name) {
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder b;
    // Naming the array type up front lets an empty list become a valid empty "as", where the
    // element type could not be inferred.
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : registeredItems) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }
  return nullptr;
}

}  // namespace quelt::test
