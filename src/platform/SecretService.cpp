#include "platform/SecretService.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

// State of one look-up, owned by the calling thread's stack frame. Every
// asynchronous step is awaited before the frame ends, so no callback can
// outlive it.
struct Lookup {
    GMainContext *context = nullptr;
    GCancellable *cancellable = nullptr;
    GAsyncResult *result = nullptr;

    // Runs the private context until the pending step has delivered its result.
    // Every step takes `cancellable`, which the time-out cancels, so this ends.
    GAsyncResult *await()
    {
        while (!result)
            g_main_context_iteration(context, TRUE);
        GAsyncResult *taken = result;
        result = nullptr;
        return taken;
    }
};

void storeResult(GObject *, GAsyncResult *result, gpointer data)
{
    static_cast<Lookup *>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean cancelOnTimeout(gpointer data)
{
    g_cancellable_cancel(static_cast<GCancellable *>(data));
    return G_SOURCE_REMOVE;
}

void drain(GMainContext *context)
{
    while (g_main_context_pending(context))
        g_main_context_iteration(context, FALSE);
}

// libsecret's proxies always use glib's shared session-bus connection. Holding
// it for the whole look-up keeps one connection throughout; once the last
// reference is gone glib forgets it, so the next look-up connects afresh (to
// the bus named then, or to a restarted one).
GDBusConnection *connectSessionBus(Lookup &lookup)
{
    g_bus_get(G_BUS_TYPE_SESSION, lookup.cancellable, storeResult, &lookup);
    GAsyncResult *result = lookup.await();
    GError *error = nullptr;
    GDBusConnection *connection = g_bus_get_finish(result, &error);
    g_object_unref(result);
    g_clear_error(&error);
    // glib's default for the shared connection is to end the whole process
    // when the bus goes away; a keyring look-up must never do that.
    if (connection)
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// A proxy of its own (not libsecret's process-wide default service), bound to
// this look-up's main context.
SecretService *openService(Lookup &lookup)
{
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, lookup.cancellable, storeResult, &lookup);
    GAsyncResult *result = lookup.await();
    GError *error = nullptr;
    SecretService *service = secret_service_open_finish(result, &error);
    g_object_unref(result);
    g_clear_error(&error);
    return service;
}

// What a search found: the item's secret, or that the item is locked.
struct Found {
    GBytes *secret = nullptr;
    bool locked = false;
};

Found searchSecret(Lookup &lookup, SecretService *service, const SecretAttributes &attributes)
{
    SecretSchema schema{};
    schema.name = "io.corvantis.quillbrook.Lookup";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // A schema holds at most 31 attributes; dropping some would widen the match.
    if (attributes.size() >= std::size(schema.attributes))
        return {};
    GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        schema.attributes[i] = SecretSchemaAttribute{attributes[i].first.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        g_hash_table_insert(table, const_cast<char *>(attributes[i].first.c_str()),
                            const_cast<char *>(attributes[i].second.c_str()));
    }

    // Without SECRET_SEARCH_UNLOCK: a locked item is found (after any unlocked one) but brings no
    // secret, which tells it from a missing one.
    secret_service_search(service, &schema, table, SECRET_SEARCH_LOAD_SECRETS, lookup.cancellable, storeResult,
                          &lookup);
    GAsyncResult *result = lookup.await();
    GError *error = nullptr;
    GList *items = secret_service_search_finish(service, result, &error);
    g_object_unref(result);
    g_clear_error(&error);
    g_hash_table_unref(table);

    Found found;
    if (items) {
        SecretItem *item = SECRET_ITEM(items->data);
        if (SecretValue *value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            if (bytes)
                found.secret = g_bytes_new(bytes, length);
            secret_value_unref(value);
        } else {
            found.locked = secret_item_get_locked(item);
        }
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

} // namespace

std::optional<std::string> sessionBusAddress(std::string_view runUser)
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const auto runtime = runtimeFolder(runUser);
    if (!runtime)
        return std::nullopt;
    // Only the user's own socket: a bus of another user would get the look-ups,
    // attributes included.
    const std::string path = pathInFolder(*runtime, "bus");
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != geteuid())
        return std::nullopt;
    gchar *escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

void adoptSessionBus(std::string_view runUser)
{
    const char *set = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (set && *set)
        return;
    if (const auto address = sessionBusAddress(runUser))
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

SecretLookup lookupSecret(const SecretAttributes &attributes, std::chrono::milliseconds timeout,
                          std::stop_token stop) noexcept
{
    // Without an address glib would guess on its own (a "bus" file of any
    // owner, a bus started by dbus-launch); the one sound guess is
    // adoptSessionBus()'s.
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !address || !*address)
        return {};

    // Only glib calls until the context is popped, so nothing can throw while
    // it is pushed.
    Lookup lookup;
    lookup.context = g_main_context_new();
    lookup.cancellable = g_cancellable_new();
    g_main_context_push_thread_default(lookup.context);

    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, G_MAXUINT);
    GSource *timer = g_timeout_source_new(static_cast<guint>(milliseconds));
    g_source_set_callback(timer, cancelOnTimeout, lookup.cancellable, nullptr);
    g_source_attach(timer, lookup.context);

    bool reached = false;
    Found search;
    {
        // A stop cancels the pending step as the time-out does, from the thread that asks for it
        // (a GCancellable may be cancelled from any thread); gone before the cancellable is.
        const std::stop_callback cancelOnStop(stop, [cancellable = lookup.cancellable] {
            g_cancellable_cancel(cancellable);
        });
        if (GDBusConnection *connection = connectSessionBus(lookup)) {
            reached = true;
            if (SecretService *service = openService(lookup)) {
                search = searchSecret(lookup, service, attributes);
                g_object_unref(service);
            }
            drain(lookup.context);
            g_object_unref(connection);
        }
    }

    g_source_destroy(timer);
    g_source_unref(timer);
    drain(lookup.context);
    g_main_context_pop_thread_default(lookup.context);
    g_object_unref(lookup.cancellable);
    g_main_context_unref(lookup.context);

    GBytes *secret = search.secret;
    SecretLookup found;
    found.busReached = reached;
    found.locked = search.locked;
    if (!secret)
        return found;
    try {
        gsize length = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(secret, &length));
        found.secret.emplace(data ? data : "", data ? length : 0);
    } catch (...) {
    }
    g_bytes_unref(secret);
    return found;
}

} // namespace quillbrook::platform
