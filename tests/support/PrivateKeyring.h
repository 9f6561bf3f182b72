#pragma once

#include "support/ScopedEnvironment.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook::support {

// A private D-Bus session bus with a real GNOME Keyring Secret Service on it,
// in a temporary folder of its own (HOME and XDG folders point there). While it
// lives, DBUS_SESSION_BUS_ADDRESS of this process names its bus, so keyring
// look-ups of this process go there; the destructor stops both daemons, puts
// the variable back and removes the folder.
//
// One at a time per process (it sets a process-wide variable); create and
// destroy it on one thread that outlives it (the daemons end with that thread,
// also when the test process dies). Ignores SIGPIPE in this process. Throws
// std::runtime_error when a daemon cannot be started or does not get ready.
class PrivateKeyring {
public:
    enum class Service {
        gnomeKeyring, // gnome-keyring-daemon with an unlocked login keyring as default collection
        none,         // the bus alone: nobody owns org.freedesktop.secrets
        silent,       // a name owner that never answers a call
    };

    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // The attributes of MoneyMoney's item: service "MoneyMoney", account "Auto-Login".
    static Attributes moneyMoneyItem();

    // The bus listens at `busPath` (a socket path whose folder exists) when it is given, so that
    // it can stand where desktop sessions put theirs; else in the keyring's own folder.
    explicit PrivateKeyring(Service service = Service::gnomeKeyring, std::string busPath = {});
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    const std::string &busAddress() const { return m_busAddress; }
    const std::string &busPath() const { return m_busPath; }
    const std::string &folder() const { return m_folder; }

    // "NAME=value" entries of the private session (DBUS_SESSION_BUS_ADDRESS,
    // HOME, XDG_*), for programs that a test starts.
    std::vector<std::string> environment() const;

    // Stores `secret` (any bytes, taken as they are) under `attributes` with
    // secret-tool, replacing an item with the same attributes.
    void store(const std::string &secret, const Attributes &attributes = moneyMoneyItem(),
               const std::string &label = "MoneyMoney");

    // Deletes every item with these attributes.
    void clear(const Attributes &attributes = moneyMoneyItem());

    // Locks the default collection; its items stay listed but give no secret
    // until unlocked.
    void lock();

    // With Service::silent: how many calls the name owner has left unanswered.
    int unansweredCalls() const { return m_unansweredCalls.load(); }

private:
    void startBus();
    void startKeyring();
    void startSilentService();
    void waitForKeyring();
    // Runs a tool of the private session with `input` as its standard input; its exit status.
    int runTool(const std::vector<std::string> &arguments, const std::string &input);
    GDBusConnection *connect() const;
    // Closes the connection before letting it go, so that no gdbus thread is still tearing it down
    // (and reading the environment) afterwards.
    static void release(GDBusConnection *connection);
    void stopChild(pid_t &pid);
    void shutdown();

    Service m_service;
    std::string m_folder;
    std::string m_busPath;
    std::string m_busAddress;
    pid_t m_busPid = -1;
    pid_t m_keyringPid = -1;
    GDBusConnection *m_silentOwner = nullptr;
    std::atomic<int> m_unansweredCalls{0};
    std::optional<ScopedEnvironment> m_address;
};

} // namespace quillbrook::support
