/*
 * Holds the fixed page capability and turns it into the grant table. resolve_capability compiles
 * the contexts and label patterns first, then expands each permission into commands and files the
 * same contexts and patterns under each command's key. The first pattern or permission that fails
 * ends the work with its error, and no partial table is returned. generated_grants runs this on
 * main_capability.
 */
#include "config/capability.h"

#include <cstdio>
#include <cstdlib>

namespace ferlix::config {

const Capability& main_capability()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Its string views point at literals.
    static const Capability capability {
        .identifier = "main-capability",
        .windows = { "main" },
        .webviews = {},
        .local = true,
        .remote_urls = { "http://127.0.0.1:*", "http://localhost:*" },
        .permissions = {
            "core:app:default",
            "core:event:default",
            "core:image:default",
            "core:menu:default",
            "core:path:default",
            "core:resources:default",
            "core:tray:default",
            "core:webview:default",
            "core:window:default",
            "core:window:allow-close",
            "core:window:allow-hide",
            "core:window:allow-show",
            "core:window:allow-set-focus",
            "core:window:allow-unminimize",
        },
    };
    return capability;
}

Result<fw::Grants> resolve_capability(const Capability& capability, std::span<const fw::PermissionManifest> manifests)
{
    // Patterns are compiled once here and shared by every entry.
    std::vector<fw::GrantContext> contexts;
    // Added before the remote patterns, because entries follow the order of this list.
    if (capability.local)
        contexts.push_back(fw::GrantContext::local());
    for (const auto source : capability.remote_urls) {
        auto pattern = UrlPattern::compile(source);
        if (!pattern)
            return fail(pattern.error().with_prefix("URL pattern " + std::string(source) + ": "));
        contexts.push_back(fw::GrantContext::remote(std::move(*pattern)));
    }
    std::vector<fw::LabelPattern> windows;
    for (const auto source : capability.windows) {
        auto pattern = fw::LabelPattern::compile(source);
        if (!pattern)
            return fail(pattern.error());
        windows.push_back(std::move(*pattern));
    }
    std::vector<fw::LabelPattern> webviews;
    for (const auto source : capability.webviews) {
        auto pattern = fw::LabelPattern::compile(source);
        if (!pattern)
            return fail(pattern.error());
        webviews.push_back(std::move(*pattern));
    }

    fw::Grants grants;
    for (const auto identifier : capability.permissions) {
        auto commands = fw::resolve_permission(identifier, manifests);
        if (!commands)
            return fail(commands.error());
        for (const auto& command : *commands) {
            // Entries are appended, so a command reached through two permissions gets a set from
            // each: with main_capability's three contexts, six entries.
            auto& entries = grants.allowed[fw::command_key(command.plugin, command.command)];
            for (const auto& context : contexts)
                entries.push_back({ .context = context, .windows = windows, .webviews = webviews, .scope = {} });
        }
    }
    return grants;
}

fw::Grants generated_grants()
{
    // The manifests are left at their default, the core ones, so a permission listed in
    // main_capability has to resolve against those or the process aborts at start.
    auto grants = resolve_capability(main_capability());
    if (!grants) {
        std::fprintf(stderr, "the page capability does not resolve: %s\n", grants.error().message().c_str());
        std::abort();
    }
    return std::move(*grants);
}

} // namespace ferlix::config
