/*
 * Starts child processes with posix_spawn and then watches, ends and collects them. A Command
 * gathers settings through chained setters, and spawn turns them into file actions, attributes and
 * argument arrays, then returns a Child holding the process id and the reading end of a piped
 * stdout. The Child caches the exit status in m_status, and that cache decides whether the id may
 * still be used. An ordinary child is collected by the wait that sees it end, while a child with
 * its own group is first only observed and stays a zombie until stop_tree or release collects it.
 */
#include "platform/process.h"

#include "platform/error_text.h"
#include "platform/process_tree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace ferlix::platform {

namespace {

// Takes the raw status of waitpid, not the si_status of waitid, which needs no decoding. On Linux
// an exit with code 3 arrives as 768 (3 in the second byte) and becomes exited(3), while a death
// by SIGKILL arrives as 9 and becomes signaled(9).
ExitStatus decode_status(int status)
{
    if (WIFSIGNALED(status))
        return ExitStatus::signaled(WTERMSIG(status));
    return ExitStatus::exited(static_cast<std::uint32_t>(WEXITSTATUS(status)));
}

// Learns of the child's end without collecting it, so that its id, and with
// it the id of its group, cannot be given to another process yet.
Result<std::optional<ExitStatus>> observe_end(pid_t pid, bool block)
{
    // Repeats only when a signal interrupted the call.
    for (;;) {
        siginfo_t info {};
        const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) {
            // With WNOHANG, waitid also returns 0 when the child is still running. The zeroed
            // si_pid is what tells that case apart, so info must be cleared before the call.
            if (info.si_pid == 0)
                return std::optional<ExitStatus>();
            if (info.si_code == CLD_EXITED)
                return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
            // Only ended children are asked for, so what is not a normal exit is a death by
            // signal, and si_status holds the signal number.
            return ExitStatus::signaled(info.si_status);
        }
        if (errno != EINTR)
            return std::unexpected(last_system_error());
    }
}

// Gives the id back to the system, so the caller must not signal it afterwards. With WNOHANG a
// child that still runs yields the initial status 0, which looks like a successful exit; release,
// the one caller passing that option, discards the result.
Result<int> collect(pid_t pid, int options)
{
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, options);
        if (rc >= 0)
            return status;
        if (errno != EINTR)
            return std::unexpected(last_system_error());
    }
}

// Ties the action list to a scope, so that each early return in spawn frees it. Copying is barred
// because two objects would then destroy the same list.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attr); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

// Arranges one standard stream; a pipe's other end comes back in `parent_end`.
int add_stdio(posix_spawn_file_actions_t* actions, const Stdio& stdio, int target, std::optional<File>& parent_end,
    std::optional<File>& child_end)
{
    // The result is 0 or an error number, as the posix_spawn functions return their error instead
    // of setting errno. Nothing is opened or duplicated on the target here: the actions run later,
    // in the child.
    switch (stdio.kind()) {
    case Stdio::Kind::Inherit: return 0;
    case Stdio::Kind::Null:
        return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Kind::File:
        return ::posix_spawn_file_actions_adddup2(actions, static_cast<int>(stdio.handle().native()), target);
    case Stdio::Kind::Pipe: {
        auto pipe = create_pipe();
        if (!pipe)
            return pipe.error().os_code().value_or(EIO);
        const bool child_reads = target == 0;
        File& child = child_reads ? pipe->read : pipe->write;
        File& parent = child_reads ? pipe->write : pipe->read;
        const int rc = ::posix_spawn_file_actions_adddup2(actions, static_cast<int>(child.native()), target);
        // The recorded action knows the descriptor only by number, so the child's end has to stay
        // open until the process has been started. Handing it to the caller keeps it alive beyond
        // this function.
        child_end = std::move(child);
        parent_end = std::move(parent);
        return rc;
    }
    }
    return EINVAL;
}

} // namespace

// Every member is reset in the source, since a moved-from optional would still count as filled.
// With m_pid at 0 the source's release does nothing, so the child is not collected twice.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0))
    , m_status(std::exchange(other.m_status, std::nullopt))
    , m_stdout(std::exchange(other.m_stdout, std::nullopt))
    , m_own_group(std::exchange(other.m_own_group, false))
    , m_collected(std::exchange(other.m_collected, false))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The child held so far may be a zombie that only this object can collect, so it is
        // released before its id is overwritten.
        release();
        m_pid = std::exchange(other.m_pid, 0);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_stdout = std::exchange(other.m_stdout, std::nullopt);
        m_own_group = std::exchange(other.m_own_group, false);
        m_collected = std::exchange(other.m_collected, false);
    }
    return *this;
}

Child::~Child()
{
    release();
}

// Acts only on a group's child whose end was already observed; for an ordinary child a known
// status means it has been collected. A child not yet seen to end is left alone, and WNOHANG keeps
// the destructor from blocking.
void Child::release()
{
    // A group's child that was seen to end is still a zombie.
    if (m_pid != 0 && m_own_group && m_status && !m_collected) {
        (void)collect(static_cast<pid_t>(m_pid), WNOHANG);
        m_collected = true;
    }
}

Result<std::optional<ExitStatus>> Child::try_wait()
{
    // An ordinary child can be collected once only, and a second waitpid would fail with ECHILD,
    // so later calls answer from the cache.
    if (m_status)
        return m_status;
    if (m_own_group) {
        auto seen = observe_end(static_cast<pid_t>(m_pid), false);
        if (!seen)
            return seen;
        // Still empty while the child runs, so the next poll asks again.
        m_status = *seen;
        return m_status;
    }
    int status = 0;
    const pid_t rc = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (rc < 0)
        return std::unexpected(last_system_error());
    if (rc == 0)
        return std::optional<ExitStatus>();
    m_status = decode_status(status);
    return m_status;
}

Result<ExitStatus> Child::wait()
{
    if (m_status)
        return *m_status;
    if (m_own_group) {
        // Blocks until the child ends but leaves the zombie in place, so stop_tree can still
        // address the group after wait has returned.
        auto seen = observe_end(static_cast<pid_t>(m_pid), true);
        if (!seen)
            return std::unexpected(seen.error());
        m_status = *seen;
        return *m_status;
    }
    auto status = collect(static_cast<pid_t>(m_pid), 0);
    if (!status)
        return std::unexpected(status.error());
    m_status = decode_status(*status);
    return *m_status;
}

Result<void> Child::stop_tree()
{
    if (!m_own_group) {
        if (auto killed = kill(); !killed)
            return killed;
        if (auto status = wait(); !status)
            return std::unexpected(status.error());
        return {};
    }
    if (m_collected)
        return {};
    // Not collected yet, so the id still names the group, also when the
    // child has ended and what it started lives on. The walk of the tree
    // also finds descendants that left the group while their parents lived.
    auto stopped = stop_process_tree(m_pid);
    ::kill(-static_cast<pid_t>(m_pid), SIGKILL);
    // Collecting frees the id, so it has to follow both the walk and the signal to the group. It
    // blocks until the killed child is gone.
    auto status = collect(static_cast<pid_t>(m_pid), 0);
    if (!status)
        return std::unexpected(status.error());
    m_collected = true;
    // A status observed before the stop is kept.
    if (!m_status)
        m_status = decode_status(*status);
    // A failure of the walk is reported only now, so that it does not keep the child from being
    // collected.
    return stopped;
}

Result<void> Child::kill()
{
    // Once reaped, the id may already name another process.
    if (m_status)
        return {};
    // The positive id addresses the child alone, even when it leads a group.
    if (::kill(static_cast<pid_t>(m_pid), SIGKILL) != 0 && errno != ESRCH)
        return std::unexpected(last_system_error());
    return {};
}

std::optional<File> Child::take_stdout()
{
    // The exchange empties the member, so a second call returns none instead of an invalid handle.
    return std::exchange(m_stdout, std::nullopt);
}

Command::Command(std::filesystem::path program)
    : m_program(std::move(program))
{
}

Command& Command::arg(std::string argument)
{
    m_args.push_back(std::move(argument));
    return *this;
}

Command& Command::arg(const std::filesystem::path& argument)
{
    m_args.push_back(argument.native());
    return *this;
}

Command& Command::env(std::string name, std::string value)
{
    m_env.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> Command::env_value(std::string_view name) const
{
    // Searched from the back because env only appends: after A=1 and A=2 the answer is "2".
    for (auto it = m_env.rbegin(); it != m_env.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return std::nullopt;
}

Command& Command::current_dir(std::filesystem::path dir)
{
    m_dir = std::move(dir);
    return *this;
}

Command& Command::set_stdin(Stdio stdio)
{
    m_stdin = std::move(stdio);
    return *this;
}

Command& Command::set_stdout(Stdio stdio)
{
    m_stdout = std::move(stdio);
    return *this;
}

Command& Command::set_stderr(Stdio stdio)
{
    m_stderr = std::move(stdio);
    return *this;
}

Command& Command::creation_flags(std::uint32_t flags)
{
    m_flags = flags;
    return *this;
}

Command& Command::own_group()
{
    m_own_group = true;
    return *this;
}

Result<Child> Command::spawn()
{
    SpawnActions actions;
    std::optional<File> parent_ends[3];
    // These stay open through the start and close when spawn returns. A writing end kept here
    // would stop the reader of the child's output from ever seeing the end of the file.
    std::optional<File> child_ends[3];
    const Stdio* streams[3] = { &m_stdin, &m_stdout, &m_stderr };
    // The child carries out actions in the order they are added. The streams must come before the
    // closing of descriptors from 3 up, which would otherwise close the sources of the
    // duplications.
    for (int fd = 0; fd < 3; ++fd) {
        if (int rc = add_stdio(actions.get(), *streams[fd], fd, parent_ends[fd], child_ends[fd]); rc != 0)
            return std::unexpected(system_error(rc));
    }
    // Descriptors that some library opened without close-on-exec would
    // otherwise live on in a Host that outlasts the shell.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0)
        return std::unexpected(system_error(rc));
    if (m_dir) {
        if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), m_dir->c_str()); rc != 0)
            return std::unexpected(system_error(rc));
    }

    // The child starts with default signal dispositions and an empty mask, so
    // that what the shell ignores or blocks does not leak into it.
    SpawnAttributes attributes;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    // An attribute takes effect only if its flag is named here, which is why the group flag is
    // added along with the group.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (m_own_group) {
        // Group 0: a new group named after the child. The terminal's Ctrl-C
        // then reaches the shell alone, which stops the group itself.
        ::posix_spawnattr_setpgroup(attributes.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<std::string> env_storage;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        // Overridden names are left out here and added below, so that no name is passed on with
        // both its inherited and its new value.
        if (!env_value(name))
            env_storage.emplace_back(text);
    }
    // Each overridden name appears once, with its last value, in first-set order.
    for (std::size_t i = 0; i < m_env.size(); ++i) {
        // With A=1, B=2, A=3 the first entry is skipped because A is set again later, and the
        // child gets B=2 and then A=3.
        bool later = false;
        for (std::size_t j = i + 1; j < m_env.size(); ++j)
            later = later || m_env[j].first == m_env[i].first;
        if (!later)
            env_storage.push_back(m_env[i].first + "=" + m_env[i].second);
    }
    std::vector<char*> envp;
    envp.reserve(env_storage.size() + 1);
    // The pointers lead into the strings of env_storage, so they are taken only once it is
    // complete: a growing vector moves its strings and would leave them dangling. The same holds
    // for argv below.
    for (auto& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_storage;
    // The program sees its name as the caller wrote it, even when an absolute path is used to
    // start it.
    argv_storage.push_back(m_program.native());
    argv_storage.insert(argv_storage.end(), m_args.begin(), m_args.end());
    std::vector<char*> argv;
    argv.reserve(argv_storage.size() + 1);
    for (auto& entry : argv_storage)
        argv.push_back(entry.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const bool search = m_program.native().find('/') == std::string::npos;
    // The child changes directory before it starts the program, and a
    // relative program was found from the shell's own directory.
    std::filesystem::path program = m_program;
    if (!search && program.is_relative()) {
        std::error_code ec;
        // With "tools/run", a shell in /home and a child directory of /tmp, this starts
        // /home/tools/run and not /tmp/tools/run.
        program = std::filesystem::absolute(m_program, ec);
        if (ec)
            return std::unexpected(system_error(ec.value()));
    }
    const int rc = search
        ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())
        : ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    // The child holds its own copies now; ours close here or with the Command.
    m_stdin = Stdio::inherit();
    // The reset happens before rc is checked, so after a failed start too a further spawn inherits
    // the streams unless they are set again.
    m_stdout = Stdio::inherit();
    m_stderr = Stdio::inherit();
    if (rc != 0)
        return std::unexpected(system_error(rc));
    // Index 1 is standard output.
    return Child(static_cast<std::uint32_t>(pid), std::move(parent_ends[1]), m_own_group);
}

} // namespace ferlix::platform
