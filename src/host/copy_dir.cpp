/*
 * Copies a directory tree with several threads that share one job queue. A directory job creates
 * its subdirectories and queues a job per entry, and a file job copies one file. The work is over
 * when no job is queued or running, which m_outstanding counts, since an empty queue alone may
 * just mean a listing is still in progress. After the first error the remaining jobs are taken off
 * without being run, and what was already copied stays in the target.
 */
#include "host/copy_dir.h"

#include "platform/files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace ferlix::host {

namespace {

using Path = std::filesystem::path;

// Most of the cost is per-file system calls on independent files, so a few
// workers overlap them; more than this only contend on the file system.
constexpr unsigned MAX_COPY_WORKERS = 8;

class TreeCopy {
public:
    Result<void> run(const Path& source, const Path& target)
    {
        if (auto created = platform::create_directories(target); !created)
            return created;
        // Queued before any worker starts: with a count of 0 a worker would return at once.
        push({ Job::Kind::Directory, source, target });

        std::vector<std::jthread> helpers;
        // hardware_concurrency may return 0, which becomes 1. The calling thread is one of the
        // workers, so 4 means 3 helpers and 16 means 7.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_COPY_WORKERS);
        for (unsigned i = 1; i < workers; ++i) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer helpers only make the copy slower
            }
        }
        work();
        // Destroying the jthreads joins them, so m_error can then be read without the lock.
        helpers.clear();
        if (m_error)
            return std::unexpected(*m_error);
        return {};
    }

private:
    struct Job {
        enum class Kind { Directory, File } kind;
        Path source;
        Path target;
    };

    void push(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // Counted under the same lock as the push, so no worker can see a queued job that is
            // not counted.
            ++m_outstanding;
        }
        m_wake.notify_one();
    }

    void record(Error error)
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
    }

    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_error.has_value();
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_outstanding == 0; });
            if (m_jobs.empty())
                return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Skipped jobs still go through the count below; otherwise it would never reach 0 and
            // the workers would wait forever.
            const bool skip = m_error.has_value();
            lock.unlock();
            if (!skip) {
                // Runs unlocked, both to let copies overlap and because push, stopped and record
                // lock the mutex themselves.
                if (auto done = run_job(job); !done)
                    record(done.error());
            }
            lock.lock();
            // Lowered only after the job has queued its children: a directory with 3 files takes
            // the count from 1 to 4, then to 3. All waiting workers must wake at 0 in order to
            // leave.
            if (--m_outstanding == 0)
                m_wake.notify_all();
        }
    }

    Result<void> run_job(const Job& job)
    {
        if (job.kind == Job::Kind::File)
            return platform::copy_file(job.source, job.target);
        auto entries = platform::list_directory(job.source);
        if (!entries)
            return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            // Returns success because the error that stopped the copy is already recorded.
            if (stopped())
                return {};
            switch (entry.kind) {
            // Links are neither followed nor recreated, so a link to a parent directory cannot
            // make the walk endless.
            case platform::EntryKind::Link: break;
            case platform::EntryKind::Directory: {
                // Created here, before its own listing is queued, so its files
                // always find their directory.
                const Path target = job.target / entry.name;
                if (auto created = platform::create_directories(target); !created)
                    return created;
                push({ Job::Kind::Directory, job.source / entry.name, target });
                break;
            }
            case platform::EntryKind::File:
            case platform::EntryKind::Other:
                push({ Job::Kind::File, job.source / entry.name, job.target / entry.name });
                break;
            }
        }
        return {};
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::size_t m_outstanding = 0;
    std::optional<Error> m_error;
};

} // namespace

Result<void> copy_dir_recursive(const Path& source, const Path& target)
{
    // A new object for each copy, since a recorded error is never cleared.
    TreeCopy copy;
    return copy.run(source, target);
}

} // namespace ferlix::host
