#include "plugins/single_instance/instance_channel.h"

#include "platform/environment.h"
#include "platform/error_text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ferlix::plugins {

namespace {

using namespace std::chrono_literals;

// While the lock is held but nobody listens (the holder is between taking the
// lock and listening, or between closing its socket and letting go), retry;
// a holder that stays like that for 10 s is stuck.
constexpr auto NO_LISTENER_PAUSE = 20ms;
constexpr int NO_LISTENER_ATTEMPTS = 500;
// A live holder that closes on us without a reply did not accept our
// hand-over; past a few tries it never will.
constexpr int REFUSAL_ATTEMPTS = 3;
// Senders that are still mid-way; one more is turned away unread.
constexpr std::size_t MAX_PENDING = 32;
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Owns one descriptor and closes it on destruction; -1 stands for none. Early returns below rely
// on it to close sockets and let go of the lock.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd { -1 };
};

Error os_error(const std::string& what, int code)
{
    return Error(what + ": " + platform::system_error_text(code), code);
}

// The identifier names files; keep it to characters that cannot leave the
// directory or confuse a reader.
std::string file_stem(const std::string& identifier)
{
    std::string stem;
    for (const char c : identifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        stem.push_back(plain ? c : '_');
    }
    // An identifier of .app becomes instance.app and an empty one becomes instance, so the name is
    // neither empty nor hidden.
    if (stem.empty() || stem.front() == '.')
        stem.insert(0, "instance");
    return stem;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return fail("the instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<UniqueFd> open_lock(const std::filesystem::path& path)
{
    // flock belongs to the open file, which a child of this process would share; O_CLOEXEC keeps a
    // started program from holding the lock on. The file itself is left in place at the end, since
    // removing and recreating it would let two processes lock different files under one name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(os_error("cannot open the instance lock " + path.string(), errno));
    return UniqueFd(fd);
}

Result<bool> try_lock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        return std::unexpected(os_error("cannot take the instance lock", errno));
    }
    return true;
}

Result<> wait_lock(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(os_error("cannot take the instance lock", errno));
    }
    return {};
}

Result<UniqueFd> listen_at(const std::filesystem::path& path)
{
    auto address = socket_address(path);
    if (!address)
        return std::unexpected(address.error());
    // We hold the lock, so whatever is there was left by an instance that is
    // gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(os_error("cannot remove the stale instance socket " + path.string(), errno));
    // Non-blocking, so accept4 returns at once when a connection that poll reported has gone by
    // then.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return std::unexpected(os_error("cannot create the instance socket", errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return std::unexpected(os_error("cannot bind the instance socket " + path.string(), errno));
    if (::listen(fd.get(), SOMAXCONN) != 0)
        return std::unexpected(os_error("cannot listen on the instance socket", errno));
    return fd;
}

// A real directory (not a link) of this user that no one else may use.
bool is_private(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

enum class Delivery { Taken, Ending, Refused, NoListener, Foreign };

Result<Delivery> deliver(const std::filesystem::path& path, std::string_view message, unsigned expected_uid)
{
    auto address = socket_address(path);
    if (!address)
        return std::unexpected(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return std::unexpected(os_error("cannot create a socket", errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
            return Delivery::NoListener;
        return std::unexpected(os_error("cannot reach the running instance", errno));
    }
    // Whoever listens here must be us: another user's process would be
    // handed our working directory and arguments, and could answer "taken".
    ucred listener {};
    socklen_t size = sizeof listener;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0 || size != sizeof listener)
        return std::unexpected(os_error("cannot tell who runs the instance", errno));
    if (listener.uid != expected_uid)
        return Delivery::Foreign;
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Even when the send broke off, the reply (if any) says what became of it.
    char reply = 0;
    ssize_t n;
    do
        n = ::recv(fd.get(), &reply, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n == 1 && reply == HANDOVER_TAKEN)
        return Delivery::Taken;
    if (n == 1 && reply == HANDOVER_ENDING)
        return Delivery::Ending;
    return Delivery::Refused;
}

} // namespace

Result<std::filesystem::path> instance_directory()
{
    // Anyone who may create names in the directory could take the lock and
    // the socket before us.
    if (auto runtime = platform::env_var_raw("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && runtime->front() == '/') {
        struct stat info { };
        if (::lstat(runtime->c_str(), &info) == 0 && is_private(info))
            return std::filesystem::path(*runtime);
    }
    return private_instance_directory();
}

Result<std::filesystem::path> private_instance_directory()
{
    std::filesystem::path temp = "/tmp";
    if (auto tmpdir = platform::env_var_raw("TMPDIR"); tmpdir && !tmpdir->empty() && tmpdir->front() == '/')
        temp = *tmpdir;
    const auto dir = temp / ("ferlix-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_error("cannot create the directory " + dir.string(), errno));
    // The temporary directory is shared: anyone may have made this name first.
    struct stat info { };
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(os_error("cannot inspect the directory " + dir.string(), errno));
    if (!is_private(info))
        return fail("the directory " + dir.string() + " is not private to this user");
    return dir;
}

std::filesystem::path instance_socket_path(const std::filesystem::path& dir, const std::string& identifier)
{
    return dir / (file_stem(identifier) + ".sock");
}

std::filesystem::path instance_lock_path(const std::filesystem::path& dir, const std::string& identifier)
{
    return dir / (file_stem(identifier) + ".lock");
}

Handover current_process_handover()
{
    Handover handover;
    std::string cwd(4096, '\0');
    // getcwd reports ERANGE when the path does not fit, so the buffer doubles, 4096 to 8192 and so
    // on. Any other failure leaves the directory empty.
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) {
            cwd.clear();
            break;
        }
        cwd.resize(cwd.size() * 2);
    }
    handover.cwd = cwd.c_str();

    // The kernel's copy of argv: every argument ends with a NUL, empty ones
    // included, and nothing has been decoded.
    UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    std::string cmdline;
    char buffer[4096];
    ssize_t n;
    while (fd.valid() && ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            cmdline.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Bytes a, NUL, NUL, b, NUL give the arguments a, empty and b; the last NUL ends b and adds no
    // further one.
    while (start < cmdline.size()) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        handover.args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return handover;
}

IncomingHandover::IncomingHandover(int fd, Handover handover)
    : m_fd(fd)
    , m_handover(std::move(handover))
{
}

IncomingHandover::IncomingHandover(IncomingHandover&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_handover(std::move(other.m_handover))
{
}

IncomingHandover& IncomingHandover::operator=(IncomingHandover&& other) noexcept
{
    if (this != &other) {
        // The connection held so far is answered before it is replaced; otherwise its descriptor
        // would leak and its sender wait on.
        reply(HANDOVER_ENDING);
        m_fd = std::exchange(other.m_fd, -1);
        m_handover = std::move(other.m_handover);
    }
    return *this;
}

IncomingHandover::~IncomingHandover()
{
    reply(HANDOVER_ENDING);
}

void IncomingHandover::acknowledge()
{
    reply(HANDOVER_TAKEN);
}

// Sends at most one reply: the descriptor is closed and set to -1, so the destructor after
// acknowledge, or of a moved-from object, does nothing.
void IncomingHandover::reply(char byte)
{
    if (m_fd < 0)
        return;
    // One byte into an empty socket buffer never blocks; a sender that has
    // gone away costs nothing.
    (void)::send(m_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(m_fd);
    m_fd = -1;
}

// Shared by the InstanceListener and its thread. The thread has its own shared_ptr, so the state
// outlives the handle when release detaches the thread from within the sink.
struct InstanceListener::State {
    UniqueFd lock;
    UniqueFd listen;
    UniqueFd stop;
    std::filesystem::path socket_path;
    unsigned expected_uid { 0 };
    HandoverSink sink;
    std::thread thread;
};

namespace {

struct Pending {
    UniqueFd fd;
    HandoverReader reader;
};

void accept_one(InstanceListener::State& state, std::vector<Pending>& pending)
{
    UniqueFd fd(::accept4(state.listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid())
        return;
    ucred peer {};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's user, so the check needs no bytes from the sender and comes
    // before any are read.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer
        || peer.uid != state.expected_uid)
        return;
    if (pending.size() >= MAX_PENDING)
        return;
    pending.push_back({ std::move(fd), {} });
}

// Reads what is there; true when the connection is done with (taken or dropped).
bool read_some(InstanceListener::State& state, Pending& pending, std::vector<char>& buffer)
{
    const ssize_t n = ::recv(pending.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0)
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (n == 0)
        return true; // broke off mid-way
    switch (pending.reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
    case HandoverReader::State::NeedMore: return false;
    case HandoverReader::State::Invalid: return true;
    case HandoverReader::State::Complete: break;
    }
    // The descriptor moves to the IncomingHandover, so the erase that follows in listen_loop
    // closes nothing. The sink runs on this thread, and until it returns no other connection is
    // served.
    state.sink(IncomingHandover(pending.fd.release(), pending.reader.take()));
    return true;
}

void listen_loop(const std::shared_ptr<InstanceListener::State>& state)
{
    std::vector<Pending> pending;
    std::vector<pollfd> polled;
    std::vector<char> buffer(READ_CHUNK);
    for (;;) {
        // Rebuilt each round: slot 0 is stop, slot 1 the listening socket, and slot i + 2 belongs
        // to pending[i].
        polled.clear();
        polled.push_back({ state->stop.get(), POLLIN, 0 });
        polled.push_back({ state->listen.get(), POLLIN, 0 });
        for (const auto& p : pending)
            polled.push_back({ p.fd.get(), POLLIN, 0 });
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            // Keep the lock: letting go while this instance runs on would let
            // a second one start. Wait for release instead.
            pollfd stop { state->stop.get(), POLLIN, 0 };
            while (::poll(&stop, 1, -1) < 0 && errno == EINTR) { }
            break;
        }
        // Checked first, so a round that sees the signal from release passes no further hand-over
        // to the sink.
        if (polled[0].revents != 0)
            break;
        // Runs backwards, because erasing entry i shifts only those after it, which are done; with
        // three entries, dropping 2 leaves 0 and 1 matched to slots 2 and 3.
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (polled[i + 2].revents != 0 && read_some(*state, pending[i], buffer))
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (polled[1].revents != 0)
            accept_one(*state, pending);
    }

    for (auto& p : pending) {
        // Its destructor sends HANDOVER_ENDING and closes the connection, which makes the other
        // side wait for the lock.
        const IncomingHandover ending(p.fd.release(), {});
    }
    pending.clear();
    state->listen.reset();
    ::unlink(state->socket_path.c_str());
    // Last, because a successor may bind its own socket at the same path as soon as it has the
    // lock; an unlink after that would remove the successor's.
    state->lock.reset();
}

Result<InstanceClaim> become_first(
    UniqueFd lock, const std::filesystem::path& socket_path, unsigned expected_uid, HandoverSink sink)
{
    // On any failure from here the lock is let go on return, as this function owns it.
    auto listen = listen_at(socket_path);
    if (!listen)
        return std::unexpected(listen.error());
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid())
        return std::unexpected(os_error("cannot create an event descriptor", errno));

    auto state = std::make_shared<InstanceListener::State>();
    state->lock = std::move(lock);
    state->listen = std::move(*listen);
    state->stop = std::move(stop);
    state->socket_path = socket_path;
    state->expected_uid = expected_uid;
    state->sink = std::move(sink);
    try {
        state->thread = std::thread(listen_loop, state);
    } catch (const std::system_error& error) {
        ::unlink(socket_path.c_str());
        return fail(std::string("cannot start the instance listener thread: ") + error.what());
    }
    return InstanceClaim { std::make_unique<InstanceListener>(std::move(state)) };
}

} // namespace

InstanceListener::InstanceListener(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

InstanceListener::~InstanceListener()
{
    release();
}

void InstanceListener::release()
{
    // Moving the pointer out leaves m_state null, so a second call, such as the destructor's after
    // an explicit release, returns at once.
    const auto state = std::move(m_state);
    if (!state)
        return;
    const std::uint64_t one = 1;
    // Nobody reads the counter, so the descriptor stays readable and the loop notices it however
    // late it polls, also in its wait after a poll failure.
    while (::write(state->stop.get(), &one, sizeof one) < 0 && errno == EINTR) { }
    // From the listener's own thread (its sink dropped the last application
    // handle) the loop ends by itself once the sink returns.
    if (state->thread.get_id() == std::this_thread::get_id())
        state->thread.detach();
    else if (state->thread.joinable())
        state->thread.join();
}

Result<InstanceClaim> claim_instance(const InstanceOptions& options, const Handover& own, HandoverSink sink)
{
    const auto socket_path = instance_socket_path(options.directory, options.identifier);
    const unsigned expected_uid = options.expected_peer_uid.value_or(::getuid());
    auto lock = open_lock(instance_lock_path(options.directory, options.identifier));
    if (!lock)
        return std::unexpected(lock.error());

    std::optional<std::string> message;
    int refusals = 0;
    int waits = 0;
    for (;;) {
        auto locked = try_lock(lock->get());
        if (!locked)
            return std::unexpected(locked.error());
        if (*locked)
            return become_first(std::move(*lock), socket_path, expected_uid, std::move(sink));

        if (!message) {
            auto encoded = encode_handover(own);
            if (!encoded)
                return std::unexpected(encoded.error());
            message = std::move(*encoded);
        }
        auto delivery = deliver(socket_path, *message, expected_uid);
        if (!delivery)
            return std::unexpected(delivery.error());
        switch (*delivery) {
        case Delivery::Taken: return InstanceClaim {};
        case Delivery::Foreign: return InstanceClaim { .foreign_holder = true };
        case Delivery::Ending:
            // The holder's loop has ended; it lets go of the lock at once.
            if (auto waited = wait_lock(lock->get()); !waited)
                return std::unexpected(waited.error());
            return become_first(std::move(*lock), socket_path, expected_uid, std::move(sink));
        case Delivery::Refused:
            if (++refusals >= REFUSAL_ATTEMPTS)
                return fail("the running instance refused the hand-over");
            break;
        case Delivery::NoListener:
            if (++waits >= NO_LISTENER_ATTEMPTS)
                return fail("another instance holds the instance lock but takes no hand-over");
            options.clock->sleep_for(NO_LISTENER_PAUSE);
            break;
        }
    }
}

} // namespace ferlix::plugins
