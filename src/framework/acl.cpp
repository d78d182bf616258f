/*
 * Decides whether a command may run for a given window, webview and page. Label patterns are
 * compiled to tokens once and then matched against decoded labels, while page_context_of sorts a
 * page URI into local or remote. check_command joins the two: a denial that fits the page wins
 * over any grant, a grant needs both a fitting page and a fitting label, and whatever nothing
 * grants is refused.
 */
#include "framework/acl.h"

#include <cstdint>

namespace ferlix::fw {

namespace {

// Decodes UTF-8; a byte that starts no valid sequence stands for itself, so
// every label can be matched and none collapses into another.
std::u32string code_points(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        }
        // Length is still 0 for a lead byte of 80 to C1 or F5 to FF. The size test comes before
        // the loop, so a sequence cut off by the end of the text is never read past it.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if (valid
            && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))
                || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            // Kept apart from real code points above U+10FFFF.
            out.push_back(0x110000 + lead);
            // Only the lead byte is consumed and the next one is tried afresh: E2 41 gives
            // 0x1100E2 and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Set };
    Kind kind;
    char32_t literal { 0 };
    bool negated { false };
    std::vector<std::pair<char32_t, char32_t>> ranges;

    // With the set [!a-c], b lies in a range and gives false, while d lies in none and gives true.
    // glob_match handles AnyRun tokens itself before it gets here.
    bool matches_one(char32_t c) const
    {
        switch (kind) {
        case Kind::Literal: return c == literal;
        case Kind::AnyOne:
        case Kind::AnyRun: return true;
        case Kind::Set:
            for (const auto& [low, high] : ranges)
                if (c >= low && c <= high)
                    return !negated;
            return negated;
        }
        return false;
    }
};

Result<std::vector<Token>> tokenize(std::string_view pattern)
{
    const auto cps = code_points(pattern);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == U'*') {
            // Runs of stars mean the same as one.
            if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun)
                tokens.push_back({ Token::Kind::AnyRun });
        } else if (c == U'?') {
            tokens.push_back({ Token::Kind::AnyOne });
        } else if (c == U'\\' && i + 1 < cps.size()) {
            // An escaped code point loses its special meaning. A backslash at the very end has
            // nothing to escape and falls through to the last branch as a literal.
            tokens.push_back({ Token::Kind::Literal, cps[++i] });
        } else if (c == U'[') {
            Token set { Token::Kind::Set };
            std::size_t j = i + 1;
            if (j < cps.size() && cps[j] == U'!') {
                set.negated = true;
                ++j;
            }
            // A "]" right after the opening is a member, not the end.
            bool first = true;
            bool closed = false;
            for (; j < cps.size(); ++j) {
                if (cps[j] == U']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                char32_t low = cps[j];
                char32_t high = low;
                // A "-" makes a range only between two members: [a-c] holds a to c, while in [a-]
                // the "-" is a member itself. A backslash escapes nothing inside a set.
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    high = cps[j + 2];
                    j += 2;
                }
                if (high < low)
                    return fail("invalid range in label pattern \"" + std::string(pattern) + "\"");
                set.ranges.emplace_back(low, high);
            }
            if (!closed)
                return fail("unclosed \"[\" in label pattern \"" + std::string(pattern) + "\"");
            tokens.push_back(std::move(set));
            i = j;
        } else {
            tokens.push_back({ Token::Kind::Literal, c });
        }
    }
    return tokens;
}

bool glob_match(const std::vector<Token>& tokens, const std::u32string& text)
{
    // Greedy with one backtrack point per star: linear in practice, and at
    // worst the product of the two lengths, never exponential.
    std::size_t t = 0;
    std::size_t s = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (s < text.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::AnyRun) {
            star = t++;
            star_text = s;
        } else if (t < tokens.size() && tokens[t].matches_one(text[s])) {
            ++t;
            ++s;
        } else if (star) {
            // Gives the latest star one more code point and retries what follows it. With a*bc on
            // abbc, b matches at 1 but c fails at 2, so star_text goes from 1 to 2 and the rest
            // matches from there.
            t = *star + 1;
            s = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so the tokens left over must be able to match nothing. An empty pattern
    // thus matches only an empty label.
    while (t < tokens.size() && tokens[t].kind == Token::Kind::AnyRun)
        ++t;
    return t == tokens.size();
}

bool context_matches(const GrantContext& entry, const PageContext& page)
{
    if (entry.kind == GrantContext::Kind::Local)
        return page.kind == PageContext::Kind::Local;
    // A remote page whose URI did not parse carries no URL, so it fits no entry at all.
    return page.kind == PageContext::Kind::Remote && page.url && entry.url && entry.url->matches(*page.url);
}

// An empty list matches nothing, so a grant that lists neither windows nor webviews allows
// nothing.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label)
{
    for (const auto& pattern : patterns)
        if (pattern.matches(label))
            return true;
    return false;
}

} // namespace

struct LabelPattern::Compiled {
    std::vector<Token> tokens;
};

Result<LabelPattern> LabelPattern::compile(std::string_view pattern)
{
    auto tokens = tokenize(pattern);
    if (!tokens)
        return fail(tokens.error());
    return LabelPattern(std::string(pattern), std::make_shared<const Compiled>(Compiled { std::move(*tokens) }));
}

bool LabelPattern::matches(std::string_view label) const
{
    return glob_match(m_compiled->tokens, code_points(label));
}

PageContext page_context_of(std::string_view uri)
{
    auto url = Url::parse(uri);
    if (!url)
        return PageContext::remote(std::nullopt);
    // A port number, user name or password makes the page remote even when scheme and host are
    // right. The path, query and fragment play no part.
    if (url->scheme() == APP_PAGE_SCHEME && url->hostname() == APP_PAGE_HOST && !url->port_number()
        && url->username().empty() && url->password().empty())
        return PageContext::local();
    return PageContext::remote(std::move(*url));
}

Decision check_command(const Grants& grants, std::string_view key, std::string_view window_label,
    std::string_view webview_label, const PageContext& page)
{
    // Labels are not consulted for a denial: a fitting context alone refuses the command,
    // whichever window or webview asks.
    if (const auto it = grants.denied.find(key); it != grants.denied.end())
        for (const auto& entry : it->second)
            if (context_matches(entry.context, page))
                return Decision::Refused;
    // One fitting label is enough, so a grant for a window covers its webviews whatever their own
    // labels are.
    if (const auto it = grants.allowed.find(key); it != grants.allowed.end())
        for (const auto& entry : it->second)
            if (context_matches(entry.context, page)
                && (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)))
                return Decision::Allowed;
    return Decision::Refused;
}

std::string refusal_text(std::string_view key)
{
    return "Command " + std::string(key) + " not allowed by ACL";
}

} // namespace ferlix::fw
