#pragma once
// The one error type: a readable text, plus the operating system's code where
// there is one. Fallible functions return Result<T>.

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace ferlix {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::optional<int> os_code = std::nullopt)
        : m_message(std::move(message))
        , m_os_code(os_code)
    {
    }

    const std::string& message() const { return m_message; }
    std::optional<int> os_code() const { return m_os_code; }

    // Prefixes the text, keeping the code: "复制Ferlix组件失败：" + error.
    Error with_prefix(std::string_view prefix) const { return Error(std::string(prefix) + m_message, m_os_code); }

private:
    std::string m_message;
    std::optional<int> m_os_code;
};

template<class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

} // namespace ferlix
