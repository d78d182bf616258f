/*
 * Serves the application's scheme to WebKit from the asset table. register_app_protocol gives the
 * web context its own copy of the table, and on_request passes each request to answer() inside the
 * exception guard. A request ends with a 200 response holding the decoded asset, or with an error.
 */
#include "framework/gtk/app_protocol.h"

#include "framework/gtk/app_url.h"
#include "framework/gtk/callback_guard.h"
#include "framework/gtk/gobject_ptr.h"

#include <string>
#include <vector>

namespace ferlix::fw::gtk {

namespace {

struct ProtocolData {
    AssetTable assets;
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message)
{
    // Finishing the request does not take the error over, so it is freed here afterwards.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

bool answer(WebKitURISchemeRequest* request, const ProtocolData& data)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(data.assets, path ? path : "/");
    if (!served) {
        finish_with_error(request, served.error().message());
        // True means the request has been finished, even with an error. Only an exception makes
        // the guard yield false, and on_request then finishes the request itself.
        return true;
    }

    // The decoded page moves into the response's bytes; WebKit frees it when
    // it has read the stream, which may be after this callback returns.
    auto* body = new std::vector<std::uint8_t>(std::move(served->body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so dropping this one leaves the stream as
    // their owner.
    g_bytes_unref(bytes);

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    const std::string type = served->mime_type.empty() ? "application/octet-stream" : served->mime_type;
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return true;
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    const auto& data = *static_cast<const ProtocolData*>(user_data);
    // A request that is never finished would leave the page loading forever.
    if (!guarded("the application protocol", false, [&] { return answer(request, data); }))
        finish_with_error(request, "internal error");
}

} // namespace

void register_app_protocol(WebKitWebContext* context, const AssetTable& assets)
{
    const std::string scheme(APP_SCHEME);
    // The context owns the ProtocolData and deletes it through the last argument when it drops the
    // registration.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new ProtocolData { assets },
        [](gpointer p) { delete static_cast<ProtocolData*>(p); });
}

} // namespace ferlix::fw::gtk
