#pragma once
// The grant check for commands that pages call: a table from command key to
// the contexts and labels it is granted to, and the decision, which depends on
// exactly four inputs (the key as sent, the window label, the web-view label
// and the page's context). Immutable once built; safe to read from any thread.

#include "base/error.h"
#include "base/url.h"
#include "base/url_pattern.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::fw {

// A shell-style glob over a whole label: "*" any run of characters, "?" one
// character, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a set.
// Characters are Unicode code points of the UTF-8 label.
class LabelPattern {
public:
    // Fails on an unclosed "[" set.
    static Result<LabelPattern> compile(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& source() const { return m_source; }

    struct Compiled;

private:
    LabelPattern(std::string source, std::shared_ptr<const Compiled> compiled)
        : m_source(std::move(source))
        , m_compiled(std::move(compiled))
    {
    }
    std::string m_source;
    std::shared_ptr<const Compiled> m_compiled;
};

// Where a grant entry applies: the application's own pages, or remote pages
// whose URL the pattern matches (the pattern keeps its source text).
struct GrantContext {
    enum class Kind { Local, Remote };
    Kind kind { Kind::Local };
    std::optional<UrlPattern> url;

    static GrantContext local() { return {}; }
    static GrantContext remote(UrlPattern pattern) { return { Kind::Remote, std::move(pattern) }; }
};

struct GrantEntry {
    GrantContext context;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::string> scope;
};

// Keys in byte order (std::string compares its chars as unsigned bytes).
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct Grants {
    GrantTable allowed;
    GrantTable denied;
};

// The context of the calling page, as the framework saw it at the call.
struct PageContext {
    enum class Kind { Local, Remote };
    Kind kind { Kind::Remote };
    // The page's current URL when remote; none when it is no valid URL.
    std::optional<Url> url;

    static PageContext local() { return { Kind::Local, std::nullopt }; }
    static PageContext remote(std::optional<Url> url) { return { Kind::Remote, std::move(url) }; }
};

// The application's own pages are served on this scheme and host.
inline constexpr std::string_view APP_PAGE_SCHEME = "ferlix";
inline constexpr std::string_view APP_PAGE_HOST = "localhost";

// Local exactly for "ferlix://localhost/..." (no port, no credentials); every
// other URI is remote with that URL.
PageContext page_context_of(std::string_view uri);

enum class Decision { Allowed, Refused };

Decision check_command(const Grants& grants, std::string_view key, std::string_view window_label,
    std::string_view webview_label, const PageContext& page);

// "Command " + key + " not allowed by ACL".
std::string refusal_text(std::string_view key);

} // namespace ferlix::fw
