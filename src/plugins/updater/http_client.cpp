/*
 * Performs one blocking HTTP GET through a libcurl that is opened at run time rather than linked.
 * http_get first obtains a process-wide table of curl functions, then configures a fresh handle
 * from the request's limits and TLS settings. While the transfer runs, curl feeds the body piece
 * by piece into a size-capped buffer on http_get's stack. Transport failures and exceeded limits
 * become errors, whereas an HTTP error status is returned as a normal response. Calls share only
 * the function table, which is filled once and read-only afterwards.
 */
#include "plugins/updater/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace ferlix::plugins {

namespace {

// libcurl and the TLS, directory and SSH libraries it brings cost the
// program's start-up several milliseconds to load, for a request made in
// the background much later: it is loaded with the first request.
struct CurlApi {
    // decltype takes each pointer type from curl's header without using the function, so the
    // signatures are checked at compile time yet the program needs no curl symbol at link time.
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// Looks up one symbol and casts it to the type of the slot it fills. A missing symbol gives false,
// so the && chain in curl_api stops at the first one absent.
template<class F> bool resolve(void* library, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

Result<const CurlApi*> curl_api()
{
    // The outcome lasts for the life of the process, failure included: once loading has failed,
    // later calls return the same error without trying again. Threads arriving during the first
    // load wait in call_once, so none sees a half-filled table.
    static std::once_flag once;
    static CurlApi api {};
    static std::string error;
    std::call_once(once, [] {
        // The soname of libcurl 7 and 8.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // dlerror may return null, and building a std::string from null is undefined, hence
            // the fallback text.
            const char* why = dlerror();
            error = "cannot load libcurl: " + std::string(why ? why : "unknown error");
            return;
        }
        const bool all = resolve(library, "curl_global_init", api.global_init)
            && resolve(library, "curl_easy_init", api.easy_init)
            && resolve(library, "curl_easy_setopt", api.easy_setopt)
            && resolve(library, "curl_easy_perform", api.easy_perform)
            && resolve(library, "curl_easy_getinfo", api.easy_getinfo)
            && resolve(library, "curl_easy_strerror", api.easy_strerror)
            && resolve(library, "curl_easy_cleanup", api.easy_cleanup)
            && resolve(library, "curl_slist_append", api.slist_append)
            && resolve(library, "curl_slist_free_all", api.slist_free_all);
        if (!all) {
            error = "cannot load libcurl: a function is missing";
            return;
        }
        // Global initialisation has to come before the first easy handle. Inside call_once it runs
        // a single time, and the library is never closed, so the pointers stay valid.
        api.global_init(CURL_GLOBAL_DEFAULT);
    });
    if (!error.empty())
        return fail(error);
    return &api;
}

// Receives the body during a transfer. The too_large flag records that the limit caused the abort,
// because curl reports every short write with the same error code.
struct Sink {
    std::string body;
    std::uint64_t limit { 0 };
    bool too_large { false };
};

// Called by curl; must not throw. Returning less than given aborts.
size_t write_body(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit. With a limit of 4194304 and
    // 4194000 bytes held, a chunk of 304 is kept and one of 305 ends the transfer.
    if (sink->body.size() + bytes > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    try {
        sink->body.append(data, bytes);
    } catch (...) {
        // Running out of memory also aborts, but too_large stays false, so http_get reports curl's
        // own write error instead of the size message.
        return 0;
    }
    return bytes;
}

} // namespace

Result<HttpResponse> http_get(const HttpRequest& request)
{
    const auto loaded = curl_api();
    if (!loaded)
        return fail("error sending request for url (" + request.url + "): " + loaded.error().message());
    const CurlApi& api = **loaded;
    // Declared before the handle: curl may write into it until its clean-up.
    char error_buffer[CURL_ERROR_SIZE] = {};
    const auto cleanup = [&api](CURL* handle) { api.easy_cleanup(handle); };
    // The deleter calls through the loaded table, as there is no linked curl_easy_cleanup to name.
    // unique_ptr skips it for a null handle.
    std::unique_ptr<CURL, decltype(cleanup)> curl(api.easy_init(), cleanup);
    if (!curl)
        return fail("error sending request for url (" + request.url + "): cannot create an HTTP handle");
    CURL* h = curl.get();

    // curl would add "Accept: */*"; ours replaces it. No other header is set,
    // and without CURLOPT_ACCEPT_ENCODING no compression is offered.
    const auto free_all = [&api](curl_slist* list) { api.slist_free_all(list); };
    // curl_slist_append copies the text, so the temporary string may die here. The list itself is
    // not copied by CURLOPT_HTTPHEADER and must outlive the transfer.
    std::unique_ptr<curl_slist, decltype(free_all)> headers(
        api.slist_append(nullptr, ("Accept: " + request.accept).c_str()), free_all);
    if (!headers)
        return fail("error sending request for url (" + request.url + "): out of memory");

    Sink sink { .limit = request.limits.max_body_bytes };
    // A string_view promises no terminating null, which curl's C string option needs.
    const std::string user_agent(UPDATER_USER_AGENT);

    // easy_setopt is variadic, so no argument is converted to the type an option expects. That is
    // why numbers are written as 1L or cast to long or curl_off_t; a plain int could be misread.
    api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Limits the first address to web schemes; curl builds often support others, such as file.
    // Redirect targets have their own list on the next line.
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.https_redirects_only ? "https" : "http,https");
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    // Keeps curl from using signals, for instance to time out name resolution, which would disturb
    // a program with several threads.
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Refuses a response up front when its announced length is over the limit. A body without a
    // stated length is caught by write_body instead.
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_body_bytes));
    // The two low-speed options work as a pair. DOWNLOAD_LIMITS, for example, ends a transfer that
    // stays below 1024 bytes per second for 120 seconds, however long the whole download may take.
    api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.limits.min_bytes_per_second);
    api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.stall_time.count()));
    // Left unset, curl's default applies, which is no overall time limit.
    if (request.limits.total_time)
        api.easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.limits.total_time->count()));
    // Two independent checks: the first covers the certificate's chain of trust, the second
    // whether it was issued for this host. The value 2 is what requests the host name match.
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.tls.accept_invalid_certs ? 0L : 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.tls.accept_invalid_hostnames ? 0L : 2L);
    // The bundle file is replaced; the system's hashed certificate directory
    // stays in use, so the system's roots are still trusted.
    const std::string extra_ca = request.extra_ca_file ? request.extra_ca_file->string() : std::string();
    if (request.extra_ca_file)
        api.easy_setopt(h, CURLOPT_CAINFO, extra_ca.c_str());

    // Blocks until the transfer ends. The sink, header list and error buffer are held by raw
    // pointer and must stay alive throughout.
    const CURLcode code = api.easy_perform(h);
    // Comes before the general check because an abort from write_body surfaces as a plain write
    // error, whose text would not mention the limit.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail("error reading the response of url (" + request.url + "): the body exceeds "
            + std::to_string(request.limits.max_body_bytes) + " bytes");
    if (code != CURLE_OK) {
        // curl does not fill the buffer for every failure, so the generic text for the code stands
        // in when it is empty.
        const std::string detail = error_buffer[0] ? error_buffer : api.easy_strerror(code);
        return fail("error sending request for url (" + request.url + "): " + detail);
    }

    // Reached for any completed exchange: a 404 arrives here with its error page as the body.
    // Callers must look at status before using the body.
    HttpResponse response;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

// Works from the number alone, not from what the server sent. The views point at string literals
// and never expire. Unlisted codes, such as 299 or 306, reach the default.
std::string_view status_reason(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

} // namespace ferlix::plugins
