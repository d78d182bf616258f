/*
 * Runs a task on a detached pthread, passing it through the raw thread argument as a heap object
 * that run_task takes back and frees.
 */
#include "platform/thread.h"

#include "platform/error_text.h"

#include <memory>
#include <pthread.h>

namespace ferlix::platform {

namespace {

void* run_task(void* raw)
{
    std::unique_ptr<Task> task(static_cast<Task*>(raw));
    (*task)();
    return nullptr;
}

} // namespace

Result<void> spawn_detached_thread(std::size_t stack_size, Task task)
{
    pthread_attr_t attributes;
    if (int rc = ::pthread_attr_init(&attributes); rc != 0)
        return std::unexpected(system_error(rc));
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A rejected size skips the thread creation below, but the attributes are still destroyed.
    int rc = ::pthread_attr_setstacksize(&attributes, stack_size);
    auto owned = std::make_unique<Task>(std::move(task));
    pthread_t thread;
    if (rc == 0)
        rc = ::pthread_create(&thread, &attributes, run_task, owned.get());
    ::pthread_attr_destroy(&attributes);
    // On failure the task is still held by owned and is freed here.
    if (rc != 0)
        return std::unexpected(system_error(rc));
    (void)owned.release(); // the new thread owns the task now
    return {};
}

} // namespace ferlix::platform
