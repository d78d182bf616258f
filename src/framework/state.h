#pragma once
// Managed state: at most one value per type, shared by every holder of the
// application handle on any thread.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace ferlix::fw {

class StateRegistry {
public:
    // Refused (false, value discarded) when a value of this type is registered.
    template<class T> bool manage(const std::shared_ptr<T>& value)
    {
        std::lock_guard lock(m_mutex);
        return m_values.try_emplace(std::type_index(typeid(T)), value).second;
    }

    template<class T> std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::any> m_values;
};

} // namespace ferlix::fw
