#pragma once
// Child processes: a Command describes the start (program, arguments, extra
// environment, working directory, standard streams, creation flags); spawn
// starts it and returns the Child that owns the process.

#include "base/error.h"
#include "platform/exit_status.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferlix::platform {

// Windows creation flag: start without a console window. Ignored elsewhere.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

// Where a standard stream of the child goes.
class Stdio {
public:
    enum class Kind { Inherit, Null, Pipe, File };

    static Stdio inherit() { return Stdio(Kind::Inherit); }
    static Stdio null() { return Stdio(Kind::Null); }
    static Stdio piped() { return Stdio(Kind::Pipe); }
    // The child gets the handle; the Command's copy is closed after the start.
    static Stdio file(File file) { return Stdio(std::move(file)); }

    Kind kind() const { return m_kind; }
    const File& handle() const { return m_file; }

private:
    explicit Stdio(Kind kind)
        : m_kind(kind)
    {
    }
    explicit Stdio(File file)
        : m_kind(Kind::File)
        , m_file(std::move(file))
    {
    }

    Kind m_kind;
    File m_file;
};

class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Releases the handles; the process is neither stopped nor waited for.
    ~Child();

    std::uint32_t id() const { return m_pid; }

    // A poll without waiting: the status once the process has ended.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // Ends the process at once; a process that has already ended is no error.
    Result<void> kill();
    // For a child started with Command::own_group: ends at once every process
    // of its group, the child too, and waits for the child; what the child
    // started is reached also after the child itself has ended. Any other
    // child is ended alone. Processes already gone are no error.
    Result<void> stop_tree();

    // The reading end of a piped standard output, once.
    std::optional<File> take_stdout();

private:
    friend class Command;
    Child(std::uint32_t pid, std::optional<File> out, bool own_group)
        : m_pid(pid)
        , m_stdout(std::move(out))
        , m_own_group(own_group)
    {
    }
    void release();

    std::uint32_t m_pid = 0;
    std::optional<ExitStatus> m_status;
    std::optional<File> m_stdout;
    // A group's child is collected only by stop_tree or when released, so
    // that its id keeps naming the group until then.
    bool m_own_group = false;
    bool m_collected = false;
};

class Command {
public:
    explicit Command(std::filesystem::path program);

    // Arguments are passed one by one, unchanged.
    Command& arg(std::string argument);
    Command& arg(const std::filesystem::path& argument);
    Command& arg(const char* argument) { return arg(std::string(argument)); }
    // Sets a variable on top of the inherited environment; the last value of a
    // name wins.
    Command& env(std::string name, std::string value);
    Command& current_dir(std::filesystem::path dir);
    Command& set_stdin(Stdio stdio);
    Command& set_stdout(Stdio stdio);
    Command& set_stderr(Stdio stdio);
    Command& creation_flags(std::uint32_t flags);
    // The child leads a group of its own, which the processes it starts join
    // (a process group on POSIX, a job object on Windows), so that
    // Child::stop_tree reaches them.
    Command& own_group();

    const std::filesystem::path& program() const { return m_program; }
    const std::vector<std::string>& arguments() const { return m_args; }
    const std::vector<std::pair<std::string, std::string>>& environment() const { return m_env; }
    // The value this command sets for `name`, if it sets one.
    std::optional<std::string> env_value(std::string_view name) const;
    const std::optional<std::filesystem::path>& working_dir() const { return m_dir; }
    std::uint32_t flags() const { return m_flags; }
    bool has_own_group() const { return m_own_group; }

    // Starts the process with no descriptor but its three standard streams. A
    // program without a directory part is looked up on the search path.
    // Handles given as Stdio::file are closed here afterwards.
    Result<Child> spawn();

private:
    std::filesystem::path m_program;
    std::vector<std::string> m_args;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::optional<std::filesystem::path> m_dir;
    Stdio m_stdin = Stdio::inherit();
    Stdio m_stdout = Stdio::inherit();
    Stdio m_stderr = Stdio::inherit();
    std::uint32_t m_flags = 0;
    bool m_own_group = false;
};

} // namespace ferlix::platform
