/*
 * Parses text into a Url with one character-driven state machine and serializes the record back to
 * text. The url_component functions reuse that machine: they start it in a chosen state on a dummy
 * or blank record, then read the edited field. Hosts take a path of their own, through IPv6 in
 * brackets, plain escaping for non-special schemes, or percent-decoding, ASCII conversion and IPv4
 * detection. Fields are stored already encoded, so serializing is mostly joining. After a failure
 * a record may be half edited, and the callers here discard it.
 */
#include "base/url.h"

#include "base/url_canonicalize.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <unicode/uidna.h>

namespace ferlix {

namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a real code point.
constexpr char32_t END = 0xFFFFFFFF;

bool is_alpha(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}
bool is_hex(char32_t c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char32_t c)
{
    return is_alpha(c) || is_digit(c);
}
char32_t to_lower(char32_t c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Expects a character that is_hex accepted. 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
int hex_value(char32_t c)
{
    if (is_digit(c))
        return static_cast<int>(c - '0');
    return static_cast<int>(to_lower(c) - 'a' + 10);
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets build on each other: SpecialQuery and Path extend Query, and Userinfo extends Path.
// Fragment stands apart, as it escapes "`" but leaves "#" alone. No set contains "%", so an escape
// already present in the input, such as "%20", is not escaped a second time.
bool in_set(char32_t c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
            || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // A character outside the set is printable ASCII, since in_set claims everything else, so the
    // narrowing cast loses nothing.
    if (!in_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    utf8_append(bytes, c);
    // Escapes go by UTF-8 byte, not by code point: U+00E9 becomes "%C3%A9".
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
}

std::string percent_encode(std::u32string_view text, EncodeSet set)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        percent_encode(out, c, set);
    return out;
}

// An incomplete or malformed escape is copied as it stands: "%41" becomes "A", "%4" and "%zz"
// stay. The decoded bytes need not be valid UTF-8, so parse_host passes them through
// utf8_sanitize.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1]))
            && is_hex(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16
                + hex_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct SpecialScheme {
    std::string_view name;
    std::string_view port;
};
constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES { {
    { "ftp", "21" },
    { "file", "" },
    { "http", "80" },
    { "https", "443" },
    { "ws", "80" },
    { "wss", "443" },
} };

// Numeric counterpart of the port column in SPECIAL_SCHEMES; a change to one has to be made in the
// other. "file" and non-special schemes have no default port.
std::optional<uint16_t> default_port_number(std::string_view scheme)
{
    if (scheme == "ftp")
        return 21;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

bool is_forbidden_host(char32_t c)
{
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
    }
}

// Applied to domains after percent-decoding, which explains the "%": "a%2541" decodes once to
// "a%41", and the "%" left over is refused instead of being decoded again.
bool is_forbidden_domain(char32_t c)
{
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Windows drive letters: "c:" or "c|"; normalized only with ":".
template<class S> bool is_drive_letter(const S& s, bool normalized = false)
{
    return s.size() == 2 && is_alpha(static_cast<char32_t>(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The pair must end the text or be followed by a separator, so "c:/x" and "c|" match and "c:x"
// does not.
bool starts_with_drive_letter(std::u32string_view s)
{
    if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|'))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Lower-cases only `a`, so `b` has to be given in lower case.
bool iequals_ascii(std::u32string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != static_cast<char32_t>(b[i]))
            return false;
    }
    return true;
}

bool is_single_dot(std::u32string_view s)
{
    return s == U"." || iequals_ascii(s, "%2e");
}
// Escaped dots count as dots, in either letter case, so "%2E." climbs a level just as ".." does.
bool is_double_dot(std::u32string_view s)
{
    return s == U".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// --- hosts ---

std::string serialize_ipv4(uint32_t address)
{
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (i * 8)) & 0xFF);
        if (i != 0)
            out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address)
{
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the earlier of two equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before the run has already written one colon, so one more completes the
            // "::". At the very start there is none yet and both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (piece >> shift) & 0xF;
            // Drops leading zeros but keeps the last digit even when it is zero: 0x00A0 gives "a0"
            // and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Takes the text between the brackets. Pieces are stored from the left as they come, `compress`
// records the index just after a "::", and the pieces behind it move to the right end once the
// whole text is read.
Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input)
{
    auto failure = [] { return fail("invalid IPv6 address"); };
    std::array<uint16_t, 8> address {};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : END; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return failure();
        p += 2;
        // The "::" uses up one piece, which stays zero, so it stands for at least one group.
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != END) {
        if (piece_index == 8)
            return failure();
        if (at(p) == ':') {
            if (compress)
                return failure();
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        // Stops after four digits. A fifth is then found where a colon or the end is required, and
        // the address fails.
        while (length < 4 && is_hex(at(p))) {
            value = value * 0x10 + static_cast<uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return failure();
            // The digits before the dot were read as hex but belong to a decimal number, so they
            // are read again from their start. The dotted part fills two pieces, hence the limit
            // of 6 on the index.
            p -= length;
            if (piece_index > 6)
                return failure();
            int numbers_seen = 0;
            while (at(p) != END) {
                std::optional<uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return failure();
                }
                if (!is_digit(at(p)))
                    return failure();
                while (is_digit(at(p))) {
                    const uint32_t number = at(p) - '0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return failure();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return failure();
                    ++p;
                }
                // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
                // The index therefore moves on after the second and the fourth.
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return failure();
            break;
        }
        if (at(p) == ':') {
            // One colon must be followed by something, so "1:" fails. For "1::" the second colon
            // is left for the next round, which records the compression.
            ++p;
            if (at(p) == END)
                return failure();
        } else if (at(p) != END) {
            return failure();
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first. "1::2" is stored as 1, 0, 2 with
        // compress 2 and piece_index 3, so one swap exchanges entries 7 and 2 and yields
        // 1:0:0:0:0:0:0:2.
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failure();
    }
    return address;
}

// An IPv4 number part: decimal, "0x" hex or "0" octal. Values are capped far
// above 2^32 so that long inputs cannot overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Just a bare "0x" can be empty at this point, and it counts as zero. The octal branch needs
    // two characters and removes one.
    if (input.empty())
        return 0;
    constexpr uint64_t cap = uint64_t(1) << 40;
    uint64_t value = 0;
    for (char ch : input) {
        int digit = 0;
        if (radix == 16 && is_hex(static_cast<unsigned char>(ch)))
            digit = hex_value(static_cast<unsigned char>(ch));
        else if ((radix == 10 && is_digit(static_cast<unsigned char>(ch))) || (radix == 8 && ch >= '0' && ch <= '7'))
            digit = ch - '0';
        else
            return std::nullopt;
        // Once at the cap the value stays there, as multiplying by 8 or more cannot bring it
        // below. The largest intermediate, 2^40 * 16 + 15, is far within 64 bits.
        value = std::min(cap, value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit));
    }
    return value;
}

// Returns at least one part, which callers rely on when they use back(): "" gives one empty part,
// and "1.2." gives "1", "2" and "". The parts are views into `input`.
std::vector<std::string_view> split_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides by the last part alone whether a host has to be an IPv4 address: "1.2.3.foo" stays a
// domain, while "foo.1" goes to parse_ipv4 and fails there. One trailing dot is ignored.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Needed beside the number parser because "09" is not valid octal. It must still count as a
    // number, so that the host is refused and not taken for a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n)
            return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return fail("invalid IPv4 address");
    }
    // The last number fills all the bytes that the earlier ones leave over. "127.1" has two parts,
    // so the limit is 2^24 and the result is 127 * 2^24 + 1, or 127.0.0.1. The part count is
    // already known to be 1 to 4, which keeps the shift between 8 and 32.
    const uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return fail("invalid IPv4 address");
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

// Opened once on first use and shared afterwards. Returns null when ICU cannot open the instance,
// which the caller has to check.
const UIDNA* uts46()
{
    // Nontransitional processing with CheckBidi and CheckJoiners, and neither
    // STD3 rules nor DNS length checks: the URL Standard's domain to ASCII.
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? p : nullptr, uidna_close);
    }();
    return idna.get();
}

Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    const bool ascii
        = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // UTS 46 as the URL Standard now uses it leaves an all-ASCII domain as it
    // is, "xn--" labels included (only lower-cased); ICU 72 would still reject
    // such labels when their Punycode does not decode to a valid label.
    if (ascii) {
        result.reserve(domain.size());
        for (char c : domain)
            result.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    } else {
        const UIDNA* idna = uts46();
        if (idna == nullptr || domain.size() > INT32_MAX / 4)
            return fail("invalid international domain name");
        std::string out(domain.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
        // On overflow ICU returns the length it needs, so the second call gets a buffer of that
        // size. `status` must be reset first, because ICU functions do nothing when it already
        // holds an error.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(length), '\0');
            info = UIDNA_INFO_INITIALIZER;
            status = U_ZERO_ERROR;
            length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                static_cast<int32_t>(out.size()), &info, &status);
        }
        // CheckHyphens and VerifyDnsLength are off: their findings are not errors here.
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
            | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
            | UIDNA_ERROR_HYPHEN_3_4;
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
            return fail("invalid international domain name");
        out.resize(static_cast<size_t>(length));
        result = std::move(out);
    }
    if (result.empty())
        return fail("invalid international domain name");
    // Tests the converted text, so delimiters that came out of percent-decoding are caught:
    // "a%2Fb" arrives as "a/b" and is refused.
    for (char c : result) {
        if (is_forbidden_domain(static_cast<unsigned char>(c)))
            return fail("invalid domain character");
    }
    return result;
}

// Hosts of non-special schemes are neither lower-cased, decoded nor read as IPv4. "%" is allowed
// and kept, and an empty host is a valid result.
Result<std::string> parse_opaque_host(std::u32string_view input)
{
    for (char32_t c : input) {
        if (is_forbidden_host(c))
            return fail("invalid domain character");
    }
    return percent_encode(input, EncodeSet::C0);
}

// The host parser; the result is the host in serialized form.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque)
{
    // Brackets mean IPv6 under any scheme, so they are handled before the opaque branch, which
    // would refuse "[" as a forbidden character.
    if (!input.empty() && input[0] == '[') {
        if (input.back() != ']' || input.size() < 2)
            return fail("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return fail(address.error());
        return serialize_ipv6(*address);
    }
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return fail("empty host");
    // Decoding comes before the ASCII conversion, so "ex%61mple.com" and "example.com" end up as
    // the same host.
    const std::string domain = utf8_sanitize(percent_decode(utf8_encode(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return ascii;
    // The IPv4 test uses the converted text, so digits that were escaped in the input count too:
    // "%31.1" is read as "1.1" and becomes 1.0.0.1.
    if (ends_in_a_number(*ascii)) {
        auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4)
            return fail(ipv4.error());
        return serialize_ipv4(*ipv4);
    }
    return ascii;
}

} // namespace

namespace detail {

// Each value is a position in the parser. As an override it is also the entry point for editing
// one component, while None asks for a full parse.
enum class State {
    None,
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Holds the state machine and the small accessors through which the url_component functions
// prepare a record and read fields back.
class UrlParser {
public:
    // The basic URL parser. With a state override it edits `url` in place and
    // may stop early with success, as the URL setters need.
    static Result<void> run(std::string_view raw, const Url* base, Url& url, State state_override);

    static void shorten_path(Url& url)
    {
        auto& path = url.m_path;
        if (url.m_scheme == "file" && path.size() == 1 && is_drive_letter(path[0], true))
            return;
        if (!path.empty())
            path.pop_back();
    }

    static Url blank() { return Url(); }

    static bool includes_credentials(const Url& url) { return !url.m_username.empty() || !url.m_password.empty(); }

    static std::string path_text(const Url& url)
    {
        if (url.m_has_opaque_path)
            return url.m_opaque_path;
        std::string out;
        for (const auto& segment : url.m_path) {
            out.push_back('/');
            out += segment;
        }
        return out;
    }

    static std::string& username(Url& url) { return url.m_username; }
    static std::string& password(Url& url) { return url.m_password; }
    static std::optional<std::string>& host(Url& url) { return url.m_host; }
    static std::string& scheme(Url& url) { return url.m_scheme; }
    static std::vector<std::string>& path(Url& url) { return url.m_path; }
    // Clears both path forms, since path_text looks at the flag and then reads just one of them.
    static void set_opaque(Url& url)
    {
        url.m_has_opaque_path = true;
        url.m_path.clear();
        url.m_opaque_path.clear();
    }
    static std::optional<std::string>& query(Url& url) { return url.m_query; }
    static std::optional<std::string>& fragment(Url& url) { return url.m_fragment; }
};

Result<void> UrlParser::run(std::string_view raw, const Url* base, Url& url, State state_override)
{
    std::u32string input = utf8_decode_lossy(raw);
    // Surrounding spaces and control characters are trimmed for a full parse only; within a single
    // component they are data and get escaped or refused later.
    if (state_override == State::None) {
        size_t start = 0;
        size_t end = input.size();
        while (start < end && input[start] <= 0x20)
            ++start;
        while (end > start && input[end - 1] <= 0x20)
            --end;
        input = input.substr(start, end - start);
    }
    // Tabs and line breaks vanish everywhere and in both modes, so "ht\ntp:" reads as "http:".
    // This has to precede the size calculation below.
    std::erase_if(input, [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; });

    const bool overridden = state_override != State::None;
    State state = overridden ? state_override : State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto size = static_cast<ptrdiff_t>(input.size());
    // Signed because states step back. The loop adds one after every round, so --pointer means
    // that the next state sees the same character again, and -1 means a restart from the first
    // one.
    ptrdiff_t pointer = 0;
    auto at = [&](ptrdiff_t i) -> char32_t { return (i >= 0 && i < size) ? input[static_cast<size_t>(i)] : END; };
    // Looks past the current character, which the states test separately.
    auto remaining_starts_with = [&](std::u32string_view prefix) {
        const ptrdiff_t from = pointer + 1;
        if (from > size)
            return false;
        return std::u32string_view(input).substr(static_cast<size_t>(from)).starts_with(prefix);
    };
    auto rest_from_pointer = [&]() {
        return pointer >= size ? std::u32string_view()
                               : std::u32string_view(input).substr(static_cast<size_t>(pointer));
    };
    auto special = [&] { return url.is_special(); };

    // The loop also makes a round at END, where the states finish their buffered text.
    for (;; ++pointer) {
        const char32_t c = at(pointer);
        switch (state) {
        case State::None: return {};
        case State::SchemeStart:
            if (is_alpha(c)) {
                buffer.push_back(to_lower(c));
                state = State::Scheme;
            } else if (!overridden) {
                state = State::NoScheme;
                --pointer;
            } else {
                return fail("invalid scheme");
            }
            break;
        case State::Scheme:
            if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(to_lower(c));
            } else if (c == ':') {
                const std::string candidate = utf8_encode(buffer);
                if (overridden) {
                    const bool was_special = url.is_special();
                    // With an override, a change that the rest of the record does not fit is
                    // ignored and still reports success: between special and non-special, to
                    // "file" while credentials or a port are set, or away from "file" with an
                    // empty host.
                    const bool now_special = url_component::is_special_scheme(candidate);
                    if (was_special != now_special)
                        return {};
                    if ((includes_credentials(url) || url.m_port) && candidate == "file")
                        return {};
                    if (url.m_scheme == "file" && url.m_host && url.m_host->empty())
                        return {};
                }
                url.m_scheme = candidate;
                if (overridden) {
                    // A port that is the default of the new scheme is dropped, so 443 disappears
                    // when the scheme becomes https.
                    if (url.m_port && url.m_port == default_port_number(url.m_scheme))
                        url.m_port.reset();
                    return {};
                }
                buffer.clear();
                // "file" is tested first because it is special too and would otherwise be caught
                // by the branches below, which demand a host.
                if (url.m_scheme == "file") {
                    state = State::File;
                } else if (special() && base != nullptr && base->m_scheme == url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(U"/")) {
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    set_opaque(url);
                    state = State::OpaquePath;
                }
            } else if (!overridden) {
                buffer.clear();
                state = State::NoScheme;
                // The text has no scheme after all, as in "a/b", so it is read again from its
                // first character as a relative reference.
                pointer = -1;
            } else {
                return fail("invalid scheme");
            }
            break;
        case State::NoScheme:
            if (base == nullptr)
                return fail("relative URL without a base");
            // A base such as "mailto:x" has no segments to resolve against, so a lone fragment is
            // all that can be applied to it.
            if (base->m_has_opaque_path && c != '#')
                return fail("relative URL with a cannot-be-a-base base");
            if (base->m_has_opaque_path && c == '#') {
                url.m_scheme = base->m_scheme;
                url.m_path = base->m_path;
                url.m_opaque_path = base->m_opaque_path;
                url.m_has_opaque_path = true;
                url.m_query = base->m_query;
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (base->m_scheme != "file") {
                state = State::Relative;
                --pointer;
            } else {
                state = State::File;
                --pointer;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(U"/")) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                // "https:x" against an https base is relative to that base, although it names a
                // scheme.
                state = State::Relative;
                --pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::Relative:
            // In a full parse the states leading here have already ruled out a null base.
            url.m_scheme = base->m_scheme;
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != END) {
                    // New path text replaces the last segment and the query of the base: "c"
                    // against "/a/b?q" gives "/a/c". "?x" keeps the path and replaces the query,
                    // and "#x" keeps both.
                    url.m_query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;
        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // One slash keeps the authority of the base and starts a fresh path, whereas two
                // slashes begin a new authority.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = State::Path;
                --pointer;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(U"/")) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                // Missing slashes are tolerated for special schemes, so "https:example.com"
                // without a matching base still reaches the host. Surplus slashes are skipped by
                // the next state.
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // The previous "@" turned out to belong to the credentials, so it is restored in
                // escaped form: "a@b@host" first stores "a", then appends "%40b", giving the user
                // name "a%40b".
                if (at_sign_seen)
                    buffer.insert(0, U"%40");
                at_sign_seen = true;
                for (char32_t cp : buffer) {
                    // The first colon separates the user name from the password. Later ones are
                    // part of the password and are escaped there.
                    if (cp == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? url.m_password : url.m_username, cp, EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return fail("empty host");
                // Goes back over the buffered text and one more, so the Host state starts right
                // after the last "@". Only now is it certain that this text is a host and not
                // credentials.
                pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer.push_back(c);
            }
            break;
        case State::Host:
        case State::Hostname:
            if (overridden && url.m_scheme == "file") {
                --pointer;
                state = State::FileHost;
            } else if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail("empty host");
                // A host name on its own has no room for a port, so under this override a colon
                // outside brackets is an error.
                if (state_override == State::Hostname)
                    return fail("invalid domain character");
                auto host = parse_host(buffer, !special());
                if (!host)
                    return fail(host.error());
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --pointer;
                if (special() && buffer.empty())
                    return fail("empty host");
                if (overridden && buffer.empty() && (includes_credentials(url) || url.m_port))
                    return fail("empty host");
                auto host = parse_host(buffer, !special());
                if (!host)
                    return fail(host.error());
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
                if (overridden)
                    return {};
            } else {
                // Colons inside brackets belong to an IPv6 address and must not start the port.
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer.push_back(c);
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                buffer.push_back(c);
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || overridden) {
                if (!buffer.empty()) {
                    uint32_t port = 0;
                    for (char32_t d : buffer) {
                        port = port * 10 + (d - '0');
                        // Tested after each digit, so a long run of digits fails before it can
                        // overflow.
                        if (port > 65535)
                            return fail("invalid port number");
                    }
                    if (default_port_number(url.m_scheme) == port)
                        url.m_port.reset();
                    else
                        url.m_port = static_cast<uint16_t>(port);
                    buffer.clear();
                    if (overridden)
                        return {};
                } else if (overridden) {
                    return fail("invalid port number");
                }
                state = State::PathStart;
                --pointer;
            } else {
                return fail("invalid port number");
            }
            break;
        case State::File:
            url.m_scheme = "file";
            url.m_host = std::string();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base != nullptr && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != END) {
                    url.m_query.reset();
                    if (!starts_with_drive_letter(rest_from_pointer()))
                        shorten_path(url);
                    else
                        url.m_path.clear();
                    state = State::Path;
                    --pointer;
                }
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base != nullptr && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    if (!starts_with_drive_letter(rest_from_pointer()) && !base->m_path.empty()
                        && is_drive_letter(base->m_path[0], true))
                        url.m_path.push_back(base->m_path[0]);
                }
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileHost:
            if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (!overridden && is_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.m_host = std::string();
                    if (overridden)
                        return {};
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, !special());
                    if (!host)
                        return fail(host.error());
                    // "localhost" means the same as no host in a file URL and is stored as the
                    // empty host.
                    if (*host == "localhost")
                        host->clear();
                    url.m_host = std::move(*host);
                    if (overridden)
                        return {};
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer.push_back(c);
            }
            break;
        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (!overridden && c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (!overridden && c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c != END) {
                state = State::Path;
                if (c != '/')
                    --pointer;
            } else if (overridden && !url.m_host) {
                url.m_path.emplace_back();
            }
            break;
        case State::Path: {
            const bool slashy = c == '/' || (special() && c == '\\');
            // Under an override "?" and "#" do not end the path but are data, which the path set
            // escapes to "%3F" and "%23".
            if (c == END || slashy || (!overridden && (c == '?' || c == '#'))) {
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // With no slash behind it, a dot segment still leaves a directory, and the
                    // empty segment keeps the trailing slash: "/a/b/.." gives "/a/" and "/a/."
                    // gives "/a/".
                    if (!slashy)
                        url.m_path.emplace_back();
                } else if (is_single_dot(buffer) && !slashy) {
                    url.m_path.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // A drive written as "c|" is stored as "c:", but only as the first segment of
                    // a file URL; elsewhere it is ordinary text. is_drive_letter has ensured that
                    // the buffer holds two characters.
                    if (url.m_scheme == "file" && url.m_path.empty() && is_drive_letter(buffer))
                        buffer[1] = ':';
                    url.m_path.push_back(percent_encode(buffer, EncodeSet::Path));
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                }
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                // Kept raw until the segment ends so that "%2e" dot segments are seen.
                buffer.push_back(c);
            }
            break;
        }
        case State::OpaquePath:
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c == ' ') {
                // Spaces are kept in an opaque path, except directly before "?" or "#", where the
                // space would be its last character and is escaped.
                const char32_t next = at(pointer + 1);
                if (next == '?' || next == '#')
                    url.m_opaque_path += "%20";
                else
                    url.m_opaque_path.push_back(' ');
            } else if (c != END) {
                percent_encode(url.m_opaque_path, c, EncodeSet::C0);
            }
            break;
        case State::Query:
            if ((!overridden && c == '#') || c == END) {
                // The set depends on the scheme: "'" becomes "%27" in an https query and stays as
                // it is in a non-special one.
                const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                if (!url.m_query)
                    url.m_query = std::string();
                *url.m_query += percent_encode(buffer, set);
                buffer.clear();
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else if (c != END) {
                buffer.push_back(c);
            }
            break;
        case State::Fragment:
            if (c != END) {
                if (!url.m_fragment)
                    url.m_fragment = std::string();
                // Nothing but the input's end closes a fragment, so it is escaped character by
                // character without a buffer, and a further "#" is kept.
                percent_encode(*url.m_fragment, c, EncodeSet::Fragment);
            }
            break;
        }
        if (pointer >= size)
            break;
    }
    return {};
}

} // namespace detail

// Works on a local record, so a failed parse gives the caller an error and no partial URL.
Result<Url> Url::parse(std::string_view input, const Url* base)
{
    Url url;
    auto result = detail::UrlParser::run(input, base, url, detail::State::None);
    if (!result)
        return fail(result.error());
    return url;
}

bool Url::is_special() const
{
    return url_component::is_special_scheme(m_scheme);
}

std::string Url::href() const
{
    std::string out = m_scheme + ":";
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out.push_back('@');
        }
        out += *m_host;
        if (m_port)
            out += ":" + std::to_string(*m_port);
    }
    // Without a host, a path that begins with an empty segment would print as "//y" and be read
    // back as an authority. The extra "/." prevents that: "foo:/.//y" keeps its path "//y".
    if (!m_host && !m_has_opaque_path && m_path.size() > 1 && m_path[0].empty())
        out += "/.";
    out += pathname();
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    return out;
}

std::string Url::origin() const
{
    if (m_scheme == "blob") {
        // The path of a blob URL is itself a URL, and its origin counts when it is http or https.
        // That condition also limits the recursion to one level, since the inner URL cannot be
        // another blob.
        auto inner = Url::parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss")
        return m_scheme + "://" + host();
    return "null";
}

// Because default ports are not stored, the port appears here only when it differs from the
// scheme's default.
std::string Url::host() const
{
    if (!m_host)
        return {};
    if (m_port)
        return *m_host + ":" + std::to_string(*m_port);
    return *m_host;
}

std::string Url::port() const
{
    return m_port ? std::to_string(*m_port) : std::string();
}

std::string Url::pathname() const
{
    return detail::UrlParser::path_text(*this);
}

std::string Url::search() const
{
    return (m_query && !m_query->empty()) ? "?" + *m_query : std::string();
}

std::string Url::hash() const
{
    return (m_fragment && !m_fragment->empty()) ? "#" + *m_fragment : std::string();
}

namespace url_component {

using detail::State;
using detail::UrlParser;

namespace {

// The fixed text parses, so the result is used without a check. Its https scheme makes the state
// machine apply the rules for special URLs.
Url dummy_url()
{
    auto url = Url::parse("https://dummy.invalid/");
    return *url;
}

// The outcome of a success is in `url`; the empty string merely fills the return type, which lets
// callers pass an error straight on.
Result<std::string> with_state(std::string_view value, Url& url, State state)
{
    auto result = UrlParser::run(value, nullptr, url, state);
    if (!result)
        return fail(result.error());
    return std::string();
}

} // namespace

bool is_special_scheme(std::string_view scheme)
{
    return std::any_of(
        SPECIAL_SCHEMES.begin(), SPECIAL_SCHEMES.end(), [&](const SpecialScheme& s) { return s.name == scheme; });
}

// Returns empty text both for "file" and for a scheme that is not in the table.
std::string_view default_port(std::string_view scheme)
{
    for (const auto& s : SPECIAL_SCHEMES) {
        if (s.name == scheme)
            return s.port;
    }
    return {};
}

Result<std::string> canonicalize_protocol(std::string_view value)
{
    if (value.empty())
        return std::string();
    // Runs a full parse on a made-up URL, so the scheme gets the usual checks and lower-casing:
    // "HTTP" gives "http".
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url)
        return fail("invalid protocol");
    return url->scheme();
}

// Needs no parser run: user information has no structure of its own here, so escaping is enough
// and cannot fail. The colon is escaped as well.
Result<std::string> canonicalize_username(std::string_view value)
{
    return percent_encode(utf8_decode_lossy(value), EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value)
{
    return percent_encode(utf8_decode_lossy(value), EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value)
{
    if (value.empty())
        return std::string();
    Url url = dummy_url();
    if (auto r = with_state(value, url, State::Hostname); !r)
        return r;
    return url.hostname();
}

// Checks characters and lower-cases them but does not test the address as a whole, so a part such
// as "[2001:" is accepted.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (!is_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':')
            return fail("invalid IPv6 address");
        out.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol)
{
    if (value.empty())
        return std::string();
    // A blank record: without a protocol no port is anyone's default.
    Url url = UrlParser::blank();
    if (protocol)
        UrlParser::scheme(url) = std::string(*protocol);
    // The scheme set above decides what is dropped: "443" gives an empty string with "https" and
    // "443" without a protocol.
    if (auto r = with_state(value, url, State::Port); !r)
        return r;
    return url.port();
}

Result<std::string> canonicalize_pathname(std::string_view value)
{
    if (value.empty())
        return std::string();
    const bool leading_slash = value[0] == '/';
    // A relative pattern path keeps its leading dot segments: "/-" shields them
    // from normalisation and is taken off again below.
    std::string modified = leading_slash ? std::string() : "/-";
    modified += value;
    Url url = dummy_url();
    // The dummy URL already has one empty segment; left in place, it would put an extra slash in
    // front of the result.
    UrlParser::path(url).clear();
    if (auto r = with_state(modified, url, State::PathStart); !r)
        return r;
    std::string result = url.pathname();
    // "../a" is parsed as "/-../a", where "-.." is an ordinary segment, and removing two
    // characters gives "../a" back.
    if (!leading_slash)
        result.erase(0, std::min<size_t>(2, result.size()));
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value)
{
    if (value.empty())
        return std::string();
    Url url = UrlParser::blank();
    // Without the opaque flag pathname() would join the empty segment list and miss the text that
    // the parser stored.
    UrlParser::set_opaque(url);
    if (auto r = with_state(value, url, State::OpaquePath); !r)
        return r;
    return url.pathname();
}

Result<std::string> canonicalize_search(std::string_view value)
{
    if (value.empty())
        return std::string();
    Url url = dummy_url();
    UrlParser::query(url) = std::string();
    // The override makes "#" part of the query, where it is escaped to "%23". The result has no
    // leading "?", unlike that of Url::search().
    if (auto r = with_state(value, url, State::Query); !r)
        return r;
    return UrlParser::query(url).value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value)
{
    if (value.empty())
        return std::string();
    Url url = dummy_url();
    UrlParser::fragment(url) = std::string();
    // Unlike the query, a "#" within the value stays unescaped, and the result is returned without
    // a leading "#".
    if (auto r = with_state(value, url, State::Fragment); !r)
        return r;
    return UrlParser::fragment(url).value_or(std::string());
}

} // namespace url_component

} // namespace ferlix
