#pragma once
// The instance lock and the hand-over channel of one identifier in the
// user's session: a lock file taken with an exclusive lock and a Unix socket
// beside it, in $XDG_RUNTIME_DIR or a private directory of the user under
// the temporary directory. Whoever holds the lock listens on the socket;
// every other start hands over to it.

#include "base/clock.h"
#include "base/error.h"
#include "plugins/single_instance/handover.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferlix::plugins {

// $XDG_RUNTIME_DIR when it is a real directory owned by this user with no
// access for others, else private_instance_directory().
Result<std::filesystem::path> instance_directory();

// "ferlix-<uid>" under the temporary directory, created 0700; refused unless
// it is a real directory owned by this user with no access for others.
Result<std::filesystem::path> private_instance_directory();

std::filesystem::path instance_socket_path(const std::filesystem::path& dir, const std::string& identifier);
std::filesystem::path instance_lock_path(const std::filesystem::path& dir, const std::string& identifier);

// A hand-over the listener has read in full. acknowledge() tells the sender
// that it was taken; dropped without that, it tells the sender that this
// instance is ending, so the sender takes the lock once it is free.
class IncomingHandover {
public:
    IncomingHandover(int fd, Handover handover);
    IncomingHandover(IncomingHandover&& other) noexcept;
    IncomingHandover& operator=(IncomingHandover&& other) noexcept;
    IncomingHandover(const IncomingHandover&) = delete;
    IncomingHandover& operator=(const IncomingHandover&) = delete;
    ~IncomingHandover();

    Handover& handover() { return m_handover; }
    // Any thread; once.
    void acknowledge();

private:
    void reply(char byte);

    int m_fd;
    Handover m_handover;
};

// Runs on the listener's own thread for every complete hand-over.
using HandoverSink = std::function<void(IncomingHandover)>;

// Holds the lock and listens until released.
class InstanceListener {
public:
    struct State;
    explicit InstanceListener(std::shared_ptr<State> state);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Stops listening, tells senders still mid-way that this instance is
    // ending, removes the socket, then releases the lock (in that order, so a
    // successor never loses its socket to us). Idempotent; callable from any
    // thread, the sink's included, but not from two at once.
    void release();

private:
    std::shared_ptr<State> m_state;
};

// This process's hand-over: its working directory (empty when it has none)
// and its whole command line, the program path first, bytes as they came.
Handover current_process_handover();

struct InstanceOptions {
    std::filesystem::path directory;
    std::string identifier;
    // The user both sides run as: connections from any other user are
    // dropped unread, and a listener of another user is handed nothing.
    // None: this process's user.
    std::optional<unsigned> expected_peer_uid;
    // Paces the retries while the lock is held but nobody listens yet.
    Clock* clock { &real_clock() };
};

// The outcome of a claim: a listener when this process is the first
// instance; none when it has handed `own` over and the callback ran; none
// and `foreign_holder` when the lock's holder listens as another user, who
// was sent nothing and leaves this process no instance in that directory.
struct InstanceClaim {
    std::unique_ptr<InstanceListener> listener;
    bool foreign_holder { false };
    bool handed_over() const { return !listener && !foreign_holder; }
};

// Takes the lock and listens, or hands `own` over to the instance holding
// it and waits without a time limit until that instance has taken it. A
// socket left by a crashed instance is removed; a holder that is ending is
// waited for and then succeeded.
Result<InstanceClaim> claim_instance(const InstanceOptions& options, const Handover& own, HandoverSink sink);

} // namespace ferlix::plugins
