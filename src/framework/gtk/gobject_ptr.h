#pragma once
// Owning handles for GLib objects: a GObject reference released on
// destruction, a signal handler disconnected on destruction, a GError freed
// on destruction. Main thread only, like the objects they hold.

#include <glib-object.h>
#include <string>
#include <utility>

namespace ferlix::fw::gtk {

template<class T> class GObjectPtr {
public:
    GObjectPtr() = default;

    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr ptr;
        ptr.m_object = object;
        return ptr;
    }

    // Takes a reference of its own; sinks a floating one (a fresh widget), so
    // the object lives until this handle goes, whoever else holds it.
    static GObjectPtr ref_sink(T* object)
    {
        GObjectPtr ptr;
        ptr.m_object = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return ptr;
    }

    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    void reset()
    {
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object { nullptr };
};

// A connected signal handler. It keeps its own reference to the instance, so
// the disconnect in the destructor never meets a finalized object.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong handler_id)
        : m_instance(instance ? g_object_ref(instance) : nullptr)
        , m_id(handler_id)
    {
    }
    ~SignalConnection() { disconnect(); }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr))
        , m_id(std::exchange(other.m_id, 0))
    {
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_instance = std::exchange(other.m_instance, nullptr);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }

    void disconnect()
    {
        // A destroyed widget has dropped its handlers already.
        if (m_instance && m_id && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        if (m_instance)
            g_object_unref(m_instance);
        m_instance = nullptr;
        m_id = 0;
    }

    void block() const
    {
        if (m_instance && m_id)
            g_signal_handler_block(m_instance, m_id);
    }
    void unblock() const
    {
        if (m_instance && m_id)
            g_signal_handler_unblock(m_instance, m_id);
    }

private:
    gpointer m_instance { nullptr };
    gulong m_id { 0 };
};

// Connects `callback` (a captureless function with the signal's C signature)
// with `data` as its user data.
template<class Callback>
SignalConnection connect_signal(gpointer instance, const char* signal, Callback callback, gpointer data)
{
    const gulong id = g_signal_connect_data(
        instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr, GConnectFlags {});
    return SignalConnection(instance, id);
}

// Blocks a handler for the life of the scope.
class SignalBlock {
public:
    explicit SignalBlock(const SignalConnection& connection)
        : m_connection(connection)
    {
        m_connection.block();
    }
    ~SignalBlock() { m_connection.unblock(); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    const SignalConnection& m_connection;
};

class GErrorPtr {
public:
    GErrorPtr() = default;
    ~GErrorPtr()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;

    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

private:
    GError* m_error { nullptr };
};

} // namespace ferlix::fw::gtk
