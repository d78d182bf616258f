#include "plugins/single_instance/single_instance.h"

#include "plugins/single_instance/instance_channel.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace ferlix::plugins {

struct SingleInstance::Early {
    mutable std::mutex mutex;
    bool loop_started { false };
    std::vector<IncomingHandover> waiting;
};

SingleInstance::SingleInstance(Callback callback)
    : m_callback(std::move(callback))
    , m_early(std::make_shared<Early>())
{
}

SingleInstance::~SingleInstance() = default;

Result<> SingleInstance::setup(const fw::App& app)
{
    auto dir = instance_directory();
    if (!dir)
        return fail(dir.error().with_prefix("single instance: "));

    // The listener holds no application handle: the application owns this
    // plug-in, and a handle kept here would keep it alive for ever.
    HandoverSink sink
        = [weak = std::weak_ptr(app.inner()), callback = m_callback, early = m_early](IncomingHandover incoming) {
              {
                  // The loop takes it as it starts; a post would wait for the
                  // windows and the set-up.
                  std::lock_guard lock(early->mutex);
                  if (!early->loop_started) {
                      early->waiting.push_back(std::move(incoming));
                      return;
                  }
              }
              auto inner = weak.lock();
              if (!inner)
                  return;
              // A refused post drops the task and with it the hand-over, which
              // tells the sender this instance is ending.
              (void)fw::App(std::move(inner)).post([weak, callback, incoming = std::move(incoming)]() mutable {
                  auto alive = weak.lock();
                  if (!alive)
                      return;
                  auto& handover = incoming.handover();
                  if (callback)
                      callback(fw::App(std::move(alive)), std::move(handover.args), std::move(handover.cwd));
                  incoming.acknowledge();
              });
          };

    InstanceOptions options;
    options.directory = std::move(*dir);
    options.identifier = app.context().config.identifier;
    options.clock = &app.clock();
    const Handover own = current_process_handover();
    auto claim = claim_instance(options, own, sink);
    if (claim && claim->foreign_holder) {
        // Another user's process holds the names in the runtime directory:
        // hand it nothing and be an instance of our own in the private
        // directory, where our later launches find us the same way.
        auto fallback = private_instance_directory();
        if (!fallback)
            return fail(fallback.error().with_prefix("single instance: "));
        if (*fallback != options.directory) {
            options.directory = std::move(*fallback);
            claim = claim_instance(options, own, std::move(sink));
        }
    }
    if (!claim)
        return fail(claim.error().with_prefix("single instance: "));
    if (claim->foreign_holder)
        return fail("single instance: the instance lock in " + options.directory.string()
            + " is held by a process of another user");
    if (claim->handed_over()) {
        app.cleanup_before_exit();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    m_listener = std::move(claim->listener);
    return {};
}

void SingleInstance::on_loop_start(const fw::App& app)
{
    std::vector<IncomingHandover> waiting;
    {
        std::lock_guard lock(m_early->mutex);
        m_early->loop_started = true;
        waiting = std::exchange(m_early->waiting, {});
    }
    for (auto& incoming : waiting) {
        auto& handover = incoming.handover();
        if (m_callback)
            m_callback(app, std::move(handover.args), std::move(handover.cwd));
        incoming.acknowledge();
    }
}

std::size_t SingleInstance::waiting_handovers() const
{
    std::lock_guard lock(m_early->mutex);
    return m_early->waiting.size();
}

void SingleInstance::on_event(const fw::App&, const fw::RunEvent& event)
{
    if (event.kind == fw::RunEventKind::Exit && m_listener) {
        m_listener->release();
        m_listener.reset();
    }
}

} // namespace ferlix::plugins
