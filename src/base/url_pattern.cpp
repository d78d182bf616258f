/*
 * Compiles URL patterns into one small matcher per URL component and runs them against URLs.
 * ConstructorStringParser splits a constructor string into a UrlPatternInit, process_init
 * completes it from a base URL, and compile_component takes a component's text through tokenize,
 * PatternParser and ProgramBuilder. Matching sends the URL's components, or a canonicalized
 * dictionary's, through run_program, and a pattern matches when its eight components do. The
 * protocol has to be compiled before the pathname, because the compiled protocol decides how the
 * path is read.
 */
#include "base/url_pattern.h"

#include "base/url_canonicalize.h"
#include "base/utf8.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <unicode/uchar.h>

namespace ferlix {

namespace {

namespace uc = url_component;

// --- tokenizer ---

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// One lexical unit of a pattern. The list from tokenize ends with an End token whose index is the
// input length, so text can be sliced between two token indexes right up to the end.
struct Token {
    TokenType type;
    size_t index; // code-point index of the token in the input
    // The text without its syntax: a name without its colon, a group without its outer
    // parentheses, an escaped character without its backslash. ":id" gives a Name with "id".
    std::u32string value;
};

enum class Policy { Strict, Lenient };

// `first` selects the stricter set, so a digit can continue a name but not start one; the colon in
// ":8080" therefore begins no name. "_" needs no test in the second case because ID_Continue
// contains it.
bool is_name_code_point(char32_t c, bool first)
{
    if (first)
        return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// Scans once from left to right. A pathname "/:id(.*)?" gives Char "/", Name "id", Regexp ".*",
// OtherModifier "?" and End. In lenient mode an error consumes one code point and the scan goes
// on, so that mode does not fail.
Result<std::vector<Token>> tokenize(std::u32string_view input, Policy policy)
{
    std::vector<Token> tokens;
    size_t index = 0;
    bool failed = false;
    // Records `index` as the token's start before moving it to `next`; the two statements can't be
    // swapped.
    auto add = [&](TokenType type, size_t next, size_t value_pos, size_t value_len) {
        tokens.push_back({ type, index, std::u32string(input.substr(value_pos, value_len)) });
        index = next;
    };
    auto add_default
        = [&](TokenType type, size_t next, size_t value_pos) { add(type, next, value_pos, next - value_pos); };
    // A strict tokenizer gives up; a lenient one keeps the offending code point.
    auto error = [&](size_t next, size_t value_pos) {
        if (policy == Policy::Strict)
            failed = true;
        else
            add_default(TokenType::InvalidChar, next, value_pos);
    };
    const size_t size = input.size();
    while (index < size && !failed) {
        const char32_t c = input[index];
        if (c == '*') {
            add_default(TokenType::Asterisk, index + 1, index);
        } else if (c == '+' || c == '?') {
            add_default(TokenType::OtherModifier, index + 1, index);
        } else if (c == '\\') {
            // A backslash at the very end has nothing to escape.
            if (index == size - 1)
                error(index + 1, index);
            else
                add(TokenType::EscapedChar, index + 2, index + 1, 1);
        } else if (c == '{') {
            add_default(TokenType::Open, index + 1, index);
        } else if (c == '}') {
            add_default(TokenType::Close, index + 1, index);
        } else if (c == ':') {
            const size_t start = index + 1;
            size_t pos = start;
            // `pos == start` applies the first-character rule to the code point right after the
            // colon.
            while (pos < size && is_name_code_point(input[pos], pos == start))
                ++pos;
            if (pos <= start)
                error(start, index);
            else
                add(TokenType::Name, pos, start, pos - start);
        } else if (c == '(') {
            // `depth` starts at 1 for the parenthesis at `index`; the scan stops just past the one
            // that closes it.
            int depth = 1;
            const size_t start = index + 1;
            size_t pos = start;
            bool bad = false;
            while (pos < size) {
                const char32_t rc = input[pos];
                // A group is limited to ASCII and may not begin with "?", so "(?:x)" is refused at
                // the outer level.
                if (rc > 0x7F || (pos == start && rc == '?')) {
                    bad = true;
                    break;
                }
                // The escaped character is skipped along with its backslash, so "\)" does not
                // close the group.
                if (rc == '\\') {
                    if (pos == size - 1 || input[pos + 1] > 0x7F) {
                        bad = true;
                        break;
                    }
                    pos += 2;
                    continue;
                }
                if (rc == ')') {
                    if (--depth == 0) {
                        ++pos;
                        break;
                    }
                } else if (rc == '(') {
                    ++depth;
                    // Only non-capturing groups may nest.
                    if (pos == size - 1 || input[pos + 1] != '?') {
                        bad = true;
                        break;
                    }
                }
                ++pos;
            }
            // `pos` is one past the closing parenthesis, so the content length is pos - start - 1:
            // for "(ab)" at index 0 that is 4 - 1 - 1 = 2. Testing `depth` first keeps the
            // unsigned subtraction from wrapping when the input ends right after "(".
            if (bad || depth != 0 || pos - start - 1 == 0)
                error(start, index);
            else
                add(TokenType::Regexp, pos, start, pos - start - 1);
        } else {
            add_default(TokenType::Char, index + 1, index);
        }
    }
    if (failed)
        return fail("invalid URL pattern: unexpected character");
    add_default(TokenType::End, index, index);
    return tokens;
}

// --- part lists ---

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
// How often a part may occur; None means exactly once.
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// One element of a parsed component: literal text or a matching group. Prefix and suffix are
// literal text that is optional or repeated together with the group, so "/:id" in a pathname is a
// group named "id" with prefix "/". Fixed-text parts leave name, prefix and suffix empty.
struct Part {
    PartType type = PartType::FixedText;
    std::string value; // fixed text, or the regular expression of a Regexp part
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// Syntax settings of a component. `delimiter` is what a segment wildcard stops at; `prefix` is the
// character that joins a group when it stands directly before it.
struct Options {
    char32_t delimiter = 0; // 0: none
    char32_t prefix = 0;
    bool ignore_case = false;
};

constexpr Options DEFAULT_OPTIONS {};
// ":sub" stops at a dot, but a dot before a group stays plain text, since no prefix is set.
constexpr Options HOSTNAME_OPTIONS { '.', 0, false };
// With "/" as prefix, the slash in "/a/:id?" is optional along with the group, so "/a" and "/a/7"
// both match.
constexpr Options PATHNAME_OPTIONS { '/', '/', false };

using Encoder = std::function<Result<std::string>(std::string_view)>;

// Makes text match literally in a regular expression: "/" becomes "\/". The result is also
// compared as text in add_part, so the set of escaped characters decides which spelling of the
// default group is recognized.
std::string escape_regexp(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos)
            out.push_back('\\');
        utf8_append(out, c);
    }
    return out;
}

// Builds the expression a bare ":name" stands for: "[^\/]+?" in hierarchical paths, "[^\.]+?" in
// hostnames and "[^]+?" without a delimiter. PatternParser compares against it and
// generate_pattern_string prints it; the matcher has its own instructions and does not interpret
// it.
std::string segment_wildcard_regexp(const Options& options)
{
    const std::u32string delimiter = options.delimiter ? std::u32string(1, options.delimiter) : std::u32string();
    return "[^" + escape_regexp(delimiter) + "]+?";
}

// Maps 0 to an empty string, so comparing with an unset prefix option becomes comparing with "".
std::string one(char32_t c)
{
    std::string s;
    if (c)
        utf8_append(s, c);
    return s;
}

// Turns the tokens of one component into parts. Literal characters collect in m_pending and are
// encoded together once a group or the end is reached. An object serves one parse() call, which
// moves the parts out.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encoder)
        : m_tokens(std::move(tokens))
        , m_options(options)
        , m_encoder(std::move(encoder))
        , m_segment_wildcard(segment_wildcard_regexp(options))
    {
    }

    // Handles one element per round: a group, a literal character, a "{...}" group or the end.
    // Consuming End moves m_index past the last token, which ends the loop.
    Result<std::vector<Part>> parse()
    {
        while (m_index < m_tokens.size()) {
            // The character is taken before its role is known: it is a candidate prefix if a name,
            // group or wildcard follows, and plain text otherwise.
            const Token* char_token = consume(TokenType::Char);
            const Token* name_token = consume(TokenType::Name);
            const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? utf8_encode(char_token->value) : std::string();
                // The component's own prefix character stays with the group; another character
                // moves to the pending text. In a pathname "/:id" keeps "/", while "x:id" makes
                // "x" literal. With no prefix option, one() gives "" and the character moves too.
                if (!prefix.empty() && prefix != one(m_options.prefix)) {
                    m_pending += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r)
                    return fail(r.error());
                const Token* modifier = consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r)
                    return fail(r.error());
                continue;
            }
            const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
            if (fixed) {
                m_pending += utf8_encode(fixed->value);
                continue;
            }
            // Inside braces come text, an optional name or matcher, more text and "}". A nested
            // "{" is taken by none of these steps and ends in the error below.
            if (consume(TokenType::Open)) {
                const std::string prefix = consume_text();
                const Token* name = consume(TokenType::Name);
                const Token* regexp = consume_regexp_or_wildcard(name);
                const std::string suffix = consume_text();
                if (!consume(TokenType::Close))
                    return fail("invalid URL pattern: \"}\" expected");
                const Token* modifier = consume_modifier();
                if (auto r = add_part(prefix, name, regexp, suffix, modifier); !r)
                    return fail(r.error());
                continue;
            }
            // What remains is the end or a token that can't start an element, such as a stray "?"
            // or "}".
            if (auto r = flush_pending(); !r)
                return fail(r.error());
            if (!consume(TokenType::End))
                return fail("invalid URL pattern: unexpected \"" + utf8_encode(m_tokens[m_index].value) + "\"");
        }
        return std::move(m_parts);
    }

private:
    // Steps past the current token if it has the given type; otherwise returns nullptr and stays
    // put. The pointers remain valid during the parse because m_tokens is not modified after
    // construction.
    const Token* consume(TokenType type)
    {
        if (m_index < m_tokens.size() && m_tokens[m_index].type == type)
            return &m_tokens[m_index++];
        return nullptr;
    }

    // An asterisk is a wildcard here if no name precedes it. In ":id*" it is left for
    // consume_modifier, while "(...)" after a name replaces the name's default matcher.
    const Token* consume_regexp_or_wildcard(const Token* name_token)
    {
        const Token* token = consume(TokenType::Regexp);
        if (!name_token && !token)
            token = consume(TokenType::Asterisk);
        return token;
    }

    // An asterisk in this position means zero or more, so "**" is a wildcard followed by a
    // modifier.
    const Token* consume_modifier()
    {
        if (const Token* t = consume(TokenType::OtherModifier))
            return t;
        return consume(TokenType::Asterisk);
    }

    // Collects plain and escaped characters up to the first token of another type; returns "" if
    // there are none.
    std::string consume_text()
    {
        std::string out;
        for (;;) {
            const Token* t = consume(TokenType::Char);
            if (!t)
                t = consume(TokenType::EscapedChar);
            if (!t)
                return out;
            out += utf8_encode(t->value);
        }
    }

    // Encodes the collected text in one piece, because canonical forms depend on context: dot
    // segments in a path, for example, can't be resolved character by character. Empty text adds
    // no part, so an empty pattern gives an empty list.
    Result<void> flush_pending()
    {
        if (m_pending.empty())
            return {};
        auto encoded = m_encoder(m_pending);
        if (!encoded)
            return fail(encoded.error());
        m_pending.clear();
        Part part;
        part.value = std::move(*encoded);
        m_parts.push_back(std::move(part));
        return {};
    }

    // Turns one parsed element into a part, or into pending text if it is a plain literal.
    // `prefix` and `suffix` arrive unencoded. Without a name or matcher `suffix` is empty, because
    // parse() has already read the braces' whole text into `prefix`.
    Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
        const std::string& suffix, const Token* modifier_token)
    {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            const char32_t m = modifier_token->value[0];
            modifier = m == '?' ? Modifier::Optional : m == '*' ? Modifier::ZeroOrMore : Modifier::OneOrMore;
        }
        // Braces without a modifier add no meaning, so their text joins its surroundings: "a{b}c"
        // becomes the single fixed part "abc".
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            m_pending += prefix;
            return {};
        }
        // The text before this element must become a part first, or the parts would be out of
        // order.
        if (auto r = flush_pending(); !r)
            return r;
        if (!name_token && !regexp_or_wildcard) {
            // "{}?" can match nothing but the empty string, so it needs no part.
            if (prefix.empty())
                return {};
            auto encoded = m_encoder(prefix);
            if (!encoded)
                return fail(encoded.error());
            Part part;
            part.value = std::move(*encoded);
            part.modifier = modifier;
            m_parts.push_back(std::move(part));
            return {};
        }
        // A bare name gets the segment default, "*" means ".*", and a parenthesized group brings
        // its own expression.
        std::string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = m_segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::Asterisk)
            regexp_value = ".*";
        else
            regexp_value = utf8_encode(regexp_or_wildcard->value);
        Part part;
        part.modifier = modifier;
        // Classification goes by text, so "(.*)" and "*" give the same type, and the default
        // written out in parentheses is recognized as well. Other expressions are refused, as
        // ProgramBuilder has instructions for these two forms. The error begins with
        // URL_PATTERN_UNSUPPORTED, unlike the syntax errors here.
        if (regexp_value == m_segment_wildcard) {
            part.type = PartType::SegmentWildcard;
        } else if (regexp_value == ".*") {
            part.type = PartType::FullWildcard;
        } else {
            return fail(
                std::string(URL_PATTERN_UNSUPPORTED) + "custom regular-expression group \"(" + regexp_value + ")\"");
        }
        if (name_token)
            part.name = utf8_encode(name_token->value);
        else
            part.name = std::to_string(m_next_numeric_name++);
        // Fixed-text parts have an empty name and can't equal a group's name, which is never
        // empty.
        if (std::any_of(m_parts.begin(), m_parts.end(), [&](const Part& p) { return p.name == part.name; }))
            return fail("invalid URL pattern: duplicate group name \"" + part.name + "\"");
        // Prefix and suffix go through the encoder as well, because they are compared with URL
        // text in canonical form.
        auto encoded_prefix = m_encoder(prefix);
        if (!encoded_prefix)
            return fail(encoded_prefix.error());
        auto encoded_suffix = m_encoder(suffix);
        if (!encoded_suffix)
            return fail(encoded_suffix.error());
        part.prefix = std::move(*encoded_prefix);
        part.suffix = std::move(*encoded_suffix);
        m_parts.push_back(std::move(part));
        return {};
    }

    std::vector<Token> m_tokens;
    Options m_options;
    Encoder m_encoder;
    // The component's default matcher as text, kept so that add_part can recognize it.
    std::string m_segment_wildcard;
    size_t m_index = 0;
    // Literal text not yet encoded; flushed before a later part is appended.
    std::string m_pending;
    std::vector<Part> m_parts;
    int m_next_numeric_name = 0;
};

// Puts a backslash before characters that have a meaning in pattern syntax: "a?b" becomes "a\?b".
// Going byte by byte works for UTF-8, since these characters are ASCII and the bytes of longer
// sequences are 0x80 or above.
std::string escape_pattern(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

const char* modifier_text(Modifier m)
{
    switch (m) {
    case Modifier::None: return "";
    case Modifier::Optional: return "?";
    case Modifier::ZeroOrMore: return "*";
    case Modifier::OneOrMore: return "+";
    }
    return "";
}

// Four bytes hold one UTF-8 code point of any length, and a second one cut short doesn't matter
// because the first is returned. Empty text gives 0, which is not a name code point.
char32_t first_code_point(std::string_view text)
{
    const std::u32string cps = utf8_decode_lossy(text.substr(0, std::min<size_t>(4, text.size())));
    return cps.empty() ? 0 : cps[0];
}

char32_t last_code_point(std::string_view text)
{
    const std::u32string cps = utf8_decode_lossy(text);
    return cps.empty() ? 0 : cps.back();
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The standard's "generate a pattern string": the normal form of a component.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options)
{
    // Writes the parts back in pattern syntax, so "/{foo}" comes out as "/foo". Most of the work
    // is deciding where braces must stay so that neighbouring parts don't merge when the text is
    // read again.
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern(part.value);
            } else {
                result += "{" + escape_pattern(part.value) + "}" + modifier_text(part.modifier);
            }
            continue;
        }
        // Generated names are numbers and written ones can't start with a digit, so the first
        // character tells them apart.
        const bool custom_name = !is_ascii_digit(part.name[0]);
        // A suffix, or a prefix other than the component's own, needs braces; without them it
        // would read as separate literal text.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != one(options.prefix));
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None
            && next && next->prefix.empty() && next->suffix.empty()) {
            // A following name character would extend the name: group "a" before the text "b"
            // would print as ":ab", so it becomes "{:a}b". An unnamed group that follows would be
            // taken as this name's own matcher, hence the digit test.
            if (next->type == PartType::FixedText)
                needs_grouping = is_name_code_point(first_code_point(next->value), false);
            else
                needs_grouping = is_ascii_digit(next->name[0]);
        }
        // A "/" at the end of the previous text would be read back as this group's prefix.
        // "/{:a}?" keeps its braces because the slash there is required, while in "/:a?" it is
        // optional.
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText
            && options.prefix != 0 && last_code_point(previous->value) == options.prefix)
            needs_grouping = true;
        if (needs_grouping)
            result += "{";
        result += escape_pattern(part.prefix);
        if (custom_name)
            result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // Directly after a group without a modifier, "*" would read as that group's modifier,
            // so the wildcard is written "(.*)", as in "{:a}(.*)". After fixed text, a modifier or
            // an opening brace the short form is unambiguous. A named wildcard needs the long
            // form, ":name(.*)".
            if (!custom_name
                && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None
                    || needs_grouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(.*)";
        }
        // The backslash ends the name before a suffix that could continue it: "{:a\b}" rather than
        // "{:ab}".
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()
            && is_name_code_point(first_code_point(part.suffix), false))
            result += "\\";
        result += escape_pattern(part.suffix);
        if (needs_grouping)
            result += "}";
        result += modifier_text(part.modifier);
    }
    return result;
}

// --- matching ---
//
// Each component compiles to a small backtracking program that explores the
// alternatives in the order the standard's generated regular expression would
// (lazy segment groups, greedy "*", greedy modifiers), so groups capture the
// same text. A visited set over (instruction, position) bounds the work to
// instructions x input length.

enum class Op { Lit, Any, NotDelim, Split, Jmp, Save, Match };

// One instruction of a component's program. Which branch of a Split is x and which is y makes the
// difference between a greedy loop and a lazy one.
struct Inst {
    Inst(Op o, size_t x_ = 0)
        : op(o)
        , x(x_)
    {
    }

    Op op;
    size_t x = 0; // Split: preferred branch; Jmp: target; Save: slot
    size_t y = 0; // Split: other branch
    // Text for Lit, already in the encoder's canonical form.
    std::string lit;
    // The code point NotDelim refuses; with 0 it accepts whatever comes.
    char32_t delim = 0;
};

// Translates parts into instructions. A Split is often emitted before its targets exist, so its
// index is kept and x or y is filled in once here() has reached the target. Indexes are used
// rather than references because m_code may reallocate. build() moves the code out, so a builder
// serves one call.
class ProgramBuilder {
public:
    explicit ProgramBuilder(const Options& options)
        : m_options(options)
    {
    }

    // Groups are numbered by counting the non-fixed parts, in the order in which compile_component
    // lists their names. "/:id" in a pathname becomes Lit "/", Save 0, NotDelim, Split, NotDelim,
    // Jmp, Save 1, Match.
    std::vector<Inst> build(const std::vector<Part>& parts)
    {
        size_t group = 0;
        for (const Part& part : parts) {
            if (part.type == PartType::FixedText)
                fixed(part);
            else
                group_part(part, group++);
        }
        emit({ Op::Match });
        return std::move(m_code);
    }

private:
    size_t emit(Inst inst)
    {
        m_code.push_back(std::move(inst));
        return m_code.size() - 1;
    }
    size_t here() const { return m_code.size(); }
    // Empty text emits nothing, so callers can pass a missing prefix or suffix unchecked.
    void lit(const std::string& text)
    {
        if (!text.empty()) {
            Inst inst { Op::Lit };
            inst.lit = text;
            emit(std::move(inst));
        }
    }
    Inst step() const
    {
        Inst inst { Op::NotDelim };
        inst.delim = m_options.delimiter;
        return inst;
    }
    Inst any() const { return { Op::Any }; }

    // x{min,} greedy, for min 0 or 1.
    void greedy(const Inst& unit, int min)
    {
        // The minimum of 1 is a copy of the unit in front of the loop. Split then prefers another
        // round (x) and leaves through y when that fails.
        if (min == 1)
            emit(unit);
        const size_t split = emit({ Op::Split });
        m_code[split].x = here();
        emit(unit);
        emit({ Op::Jmp, split });
        m_code[split].y = here();
    }

    // x+? lazy.
    void lazy_plus(const Inst& unit)
    {
        // The mirror image of greedy(): after the required unit, Split prefers to leave (x) and
        // returns for one more unit (y) when the rest of the program fails.
        emit(unit);
        const size_t split = emit({ Op::Split });
        const size_t more = emit(unit);
        emit({ Op::Jmp, split });
        m_code[split].x = here();
        m_code[split].y = more;
    }

    // The group's own regular expression: "[^d]+?" or ".*".
    void body(const Part& part)
    {
        if (part.type == PartType::SegmentWildcard)
            lazy_plus(step());
        else
            greedy(any(), 0);
    }

    // Repeats literal text, preferring another copy over moving on. OneOrMore emits a required
    // copy and falls into the ZeroOrMore loop. Should the text be empty, the loop returns to its
    // own Split at the same position, where the visited set stops it.
    void fixed(const Part& part)
    {
        switch (part.modifier) {
        case Modifier::None: lit(part.value); return;
        case Modifier::Optional: {
            const size_t split = emit({ Op::Split });
            m_code[split].x = here();
            lit(part.value);
            m_code[split].y = here();
            return;
        }
        case Modifier::OneOrMore: lit(part.value); [[fallthrough]];
        case Modifier::ZeroOrMore: {
            const size_t split = emit({ Op::Split });
            m_code[split].x = here();
            lit(part.value);
            emit({ Op::Jmp, split });
            m_code[split].y = here();
            return;
        }
        }
    }

    // Emits a group with its captures; group 1 writes its start to slot 2 and its end to slot 3.
    // Without prefix and suffix the body alone repeats inside the capture. Otherwise the general
    // form after the switch repeats the separators too.
    void group_part(const Part& part, size_t group)
    {
        const size_t open = 2 * group;
        const size_t close = open + 1;
        const bool segment = part.type == PartType::SegmentWildcard;
        if (part.prefix.empty() && part.suffix.empty()) {
            switch (part.modifier) {
            case Modifier::None:
                emit({ Op::Save, open });
                body(part);
                emit({ Op::Save, close });
                return;
            case Modifier::Optional: {
                // "(x)?" never takes an empty match, so ".*" needs one code point here.
                const size_t split = emit({ Op::Split });
                m_code[split].x = here();
                emit({ Op::Save, open });
                if (segment)
                    lazy_plus(step());
                else
                    greedy(any(), 1);
                emit({ Op::Save, close });
                // The skipping branch jumps over both Saves, so the group ends up with no value
                // rather than an empty one.
                m_code[split].y = here();
                return;
            }
            case Modifier::OneOrMore:
            case Modifier::ZeroOrMore:
                // "((?:x)+)" and "((?:x)*)" take the longest run first.
                emit({ Op::Save, open });
                // ".*" may itself be empty, so "+" asks for no code point there; a segment needs
                // at least one.
                greedy(segment ? step() : any(), (segment && part.modifier == Modifier::OneOrMore) ? 1 : 0);
                emit({ Op::Save, close });
                return;
            }
        }
        // The general form is prefix, body, a loop of (suffix prefix body), suffix. "+" and "*"
        // add the loop; "?" and "*" add a way around the whole.
        std::optional<size_t> skip;
        if (part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore) {
            skip = emit({ Op::Split });
            m_code[*skip].x = here();
        }
        lit(part.prefix);
        emit({ Op::Save, open });
        body(part);
        if (part.modifier == Modifier::OneOrMore || part.modifier == Modifier::ZeroOrMore) {
            // The capture covers the repetitions and the text between them. "/:path+" on "/a/b"
            // takes "/", then "a", then "/" and "b" in the loop, and captures offsets 1 to 4:
            // "a/b".
            const size_t split = emit({ Op::Split });
            m_code[split].x = here();
            lit(part.suffix);
            lit(part.prefix);
            body(part);
            emit({ Op::Jmp, split });
            m_code[split].y = here();
        }
        emit({ Op::Save, close });
        lit(part.suffix);
        // The way around ends after the suffix, so an absent group takes its prefix and suffix
        // with it.
        if (skip)
            m_code[*skip].y = here();
    }

    Options m_options;
    std::vector<Inst> m_code;
};

// Marks a slot with no capture. It can't be confused with a position, since positions don't exceed
// the input length.
constexpr size_t UNSET = static_cast<size_t>(-1);
// Beyond this many (instruction, position) pairs a match is refused rather than
// risking an unbounded allocation.
constexpr size_t MAX_VISITED = size_t(1) << 28;

// Changes ASCII letters and leaves other bytes alone, so UTF-8 sequences stay intact: 'A' (65)
// becomes 'a' (97). Other letters remain case-sensitive.
char ascii_fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Decodes the code point at `pos`; `next` receives the following position.
char32_t code_point_at(std::string_view s, size_t pos, size_t& next)
{
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte, or
    // a sequence cut off by the end, counts as one byte, so `next` lies past `pos` and within the
    // input.
    const auto b = static_cast<unsigned char>(s[pos]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (pos + len > s.size())
        len = 1;
    next = pos + len;
    if (len == 1)
        return b;
    const std::u32string cps = utf8_decode_lossy(s.substr(pos, len));
    return cps.empty() ? 0xFFFD : cps[0];
}

// Explores the program with an explicit stack instead of recursion, so long input doesn't deepen
// the call stack. Returns true at the first path that reaches Match with the input used up,
// leaving the captures in `slots` as byte offsets. `slots` must hold two entries per group.
bool run_program(const std::vector<Inst>& code, std::string_view input, bool ignore_case, std::vector<size_t>& slots)
{
    const size_t n = input.size();
    // Dividing avoids overflow in code.size() * (n + 1). A refused match looks to the caller like
    // an ordinary mismatch.
    if (code.size() > MAX_VISITED / (n + 1))
        return false;
    // There are n + 1 positions because the end of the input is one too. Eight instructions on a
    // three-byte input need 8 * 4 = 32 flags.
    std::vector<bool> visited(code.size() * (n + 1));
    // An entry is either an untried branch or an undo record for a slot. An undo record lies below
    // the branches pushed after it, so the old value returns before an earlier alternative runs.
    struct Entry {
        bool restore;
        size_t a; // pc, or slot
        size_t b; // pos, or old value
    };
    std::vector<Entry> stack;
    stack.push_back({ false, 0, 0 });
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        if (e.restore) {
            slots[e.a] = e.b;
            continue;
        }
        size_t pc = e.a;
        size_t pos = e.b;
        for (;;) {
            const size_t key = pc * (n + 1) + pos;
            // What can follow from a pair seen before has been tried already or is waiting on the
            // stack, so it is dropped. This also ends loops whose body matched nothing.
            if (visited[key])
                break;
            visited[key] = true;
            const Inst& inst = code[pc];
            bool ok = true;
            switch (inst.op) {
            case Op::Lit:
                // `pos` doesn't exceed `n`, so the subtraction can't wrap.
                if (n - pos < inst.lit.size()) {
                    ok = false;
                } else if (ignore_case) {
                    for (size_t i = 0; i < inst.lit.size() && ok; ++i)
                        ok = ascii_fold(input[pos + i]) == ascii_fold(inst.lit[i]);
                } else {
                    ok = input.compare(pos, inst.lit.size(), inst.lit) == 0;
                }
                if (ok) {
                    pos += inst.lit.size();
                    ++pc;
                }
                break;
            case Op::Any:
            case Op::NotDelim: {
                if (pos >= n) {
                    ok = false;
                    break;
                }
                size_t next = pos;
                const char32_t c = code_point_at(input, pos, next);
                // These are the line terminators "." refuses in JavaScript regular expressions.
                // NotDelim lets them through.
                if (inst.op == Op::Any)
                    ok = c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029;
                else
                    ok = inst.delim == 0 || c != inst.delim;
                if (ok) {
                    pos = next;
                    ++pc;
                }
                break;
            }
            case Op::Split:
                // The second choice waits on the stack while the first is followed to its end;
                // last in, first out gives the preferred branch its priority.
                stack.push_back({ false, inst.y, pos });
                pc = inst.x;
                break;
            case Op::Jmp: pc = inst.x; break;
            case Op::Save:
                // The old value is pushed before it is overwritten, so backtracking past this
                // point undoes the capture.
                stack.push_back({ true, inst.x, slots[inst.x] });
                slots[inst.x] = pos;
                ++pc;
                break;
            case Op::Match:
                // A match must cover the whole input. For "/:id" on "/42" the lazy group first
                // stops after "4", at position 2 of 3, fails here and is resumed to take "2".
                if (pos == n)
                    return true;
                ok = false;
                break;
            }
            if (!ok)
                break;
        }
    }
    return false;
}

// One compiled component. names[i] belongs to group i of `code`, so both have to come from the
// same list of parts; `pattern` is the text from generate_pattern_string.
struct Component {
    std::string pattern;
    std::vector<std::string> names;
    std::vector<Inst> code;
    bool ignore_case = false;

    // `out` may be null when the captures aren't wanted, and is left untouched if the input
    // doesn't match.
    bool match(std::string_view input, UrlComponentMatch* out) const
    {
        std::vector<size_t> slots(names.size() * 2, UNSET);
        if (!run_program(code, input, ignore_case, slots))
            return false;
        if (out) {
            out->input = std::string(input);
            out->groups.clear();
            for (size_t i = 0; i < names.size(); ++i) {
                std::optional<std::string> value;
                // A group that was skipped has unset slots and gets no value; one that matched
                // nothing gets an empty string.
                if (slots[2 * i] != UNSET && slots[2 * i + 1] != UNSET)
                    value = std::string(input.substr(slots[2 * i], slots[2 * i + 1] - slots[2 * i]));
                out->groups.emplace_back(names[i], std::move(value));
            }
        }
        return true;
    }
};

// The encoder canonicalizes the pattern's literal text, which is what lets the program compare it
// directly with components of a parsed URL. An error at one stage is returned before the next
// begins.
Result<Component> compile_component(std::string_view input, const Encoder& encoder, const Options& options)
{
    auto tokens = tokenize(utf8_decode_lossy(input), Policy::Strict);
    if (!tokens)
        return fail(tokens.error());
    PatternParser parser(std::move(*tokens), options, encoder);
    auto parts = parser.parse();
    if (!parts)
        return fail(parts.error());
    Component component;
    component.pattern = generate_pattern_string(*parts, options);
    for (const Part& part : *parts) {
        if (part.type != PartType::FixedText)
            component.names.push_back(part.name);
    }
    component.code = ProgramBuilder(options).build(*parts);
    component.ignore_case = options.ignore_case;
    return component;
}

// Runs the compiled protocol on the schemes rather than looking at its text, so "http{s}?" and "*"
// count as special too.
bool matches_special_scheme(const Component& protocol)
{
    static constexpr std::string_view schemes[] = { "ftp", "file", "http", "https", "ws", "wss" };
    return std::any_of(std::begin(schemes), std::end(schemes),
        [&](std::string_view scheme) { return protocol.match(scheme, nullptr); });
}

// --- constructor strings ---

enum class CsState { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::u32string input)
        : m_input(std::move(input))
    {
    }

    Result<UrlPatternInit> parse()
    {
        auto tokens = tokenize(m_input, Policy::Lenient);
        if (!tokens)
            return fail(tokens.error());
        m_tokens = std::move(*tokens);
        while (m_token_index < m_tokens.size()) {
            // The default step is one token. change_state and rewind set it to 0, so the token
            // that is then current is examined again in the new state instead of being skipped.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                // No protocol was found, so the string is relative and is read again from its
                // start as a hash, a search or a path. An empty string ends up with an empty
                // pathname.
                if (m_state == CsState::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(CsState::Hash, 1);
                    else if (is_search_prefix())
                        change_state(CsState::Search, 1);
                    else
                        change_state(CsState::Pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == CsState::Authority) {
                    rewind_and_set(CsState::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(CsState::Done, 0);
                break;
            }
            if (m_tokens[m_token_index].type == TokenType::Open) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            // Delimiters inside braces belong to the pattern text: the "/" in "{a/b}" doesn't
            // start a pathname.
            if (m_group_depth > 0) {
                if (m_tokens[m_token_index].type == TokenType::Close) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
            case CsState::Init:
                if (is_char(m_token_index, ':'))
                    rewind_and_set(CsState::Protocol);
                break;
            case CsState::Protocol:
                if (is_char(m_token_index, ':')) {
                    // Whether the scheme is special must be known before the next state is chosen:
                    // "https:" leads to an authority even without "//", while other schemes go
                    // straight to the path.
                    if (auto r = compute_protocol_matches_special_scheme(); !r)
                        return fail(r.error());
                    CsState next = CsState::Pathname;
                    size_t skip = 1;
                    // The colon and two slashes are three tokens, hence the skip of 3.
                    if (is_char(m_token_index + 1, '/') && is_char(m_token_index + 2, '/')) {
                        next = CsState::Authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next = CsState::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case CsState::Authority:
                // An "@" ahead means the authority starts with a username; "/", "?" or "#" coming
                // first means it is just a host. Either way it is read again from its start.
                if (is_char(m_token_index, '@'))
                    rewind_and_set(CsState::Username);
                else if (is_char(m_token_index, '/') || is_search_prefix() || is_hash_prefix())
                    rewind_and_set(CsState::Hostname);
                break;
            case CsState::Username:
                if (is_char(m_token_index, ':'))
                    change_state(CsState::Password, 1);
                else if (is_char(m_token_index, '@'))
                    change_state(CsState::Hostname, 1);
                break;
            case CsState::Password:
                if (is_char(m_token_index, '@'))
                    change_state(CsState::Hostname, 1);
                break;
            case CsState::Hostname:
                // Colons inside brackets belong to the address, so "[::1]:80" gives hostname
                // "[::1]" and port "80".
                if (is_char(m_token_index, '['))
                    ++m_ipv6_depth;
                else if (is_char(m_token_index, ']'))
                    --m_ipv6_depth;
                else if (is_char(m_token_index, ':') && m_ipv6_depth == 0)
                    change_state(CsState::Port, 1);
                else if (is_char(m_token_index, '/'))
                    change_state(CsState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(CsState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CsState::Hash, 1);
                break;
            case CsState::Port:
                // The slash is part of the pathname, so nothing is skipped; "?" and "#" are not
                // part of their components and are skipped.
                if (is_char(m_token_index, '/'))
                    change_state(CsState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(CsState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CsState::Hash, 1);
                break;
            case CsState::Pathname:
                if (is_search_prefix())
                    change_state(CsState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CsState::Hash, 1);
                break;
            case CsState::Search:
                if (is_hash_prefix())
                    change_state(CsState::Hash, 1);
                break;
            case CsState::Hash:
            case CsState::Done: break;
            }
            m_token_index += m_token_increment;
        }
        // Naming a host without a port means the default port. Left unset, the port would become
        // "*" in create() and match every port.
        if (m_result.hostname && !m_result.port)
            m_result.port = std::string();
        return std::move(m_result);
    }

private:
    // An index past the end gives the last token, so looking one or two tokens ahead needs no
    // check. The list must not be empty, which tokenize ensures by adding End.
    const Token& safe_token(size_t index) const { return index < m_tokens.size() ? m_tokens[index] : m_tokens.back(); }

    // The token type matters as well as the text: the name in ":a" is not the character "a", and a
    // "?" modifier is not the character "?".
    bool is_char(size_t index, char32_t value) const
    {
        const Token& t = safe_token(index);
        if (t.value.size() != 1 || t.value[0] != value)
            return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
    }

    bool is_hash_prefix() const { return is_char(m_token_index, '#'); }

    bool is_search_prefix() const
    {
        // An escaped "\?" is a search prefix wherever it stands. A plain "?" is a modifier token
        // and counts if nothing before it could be modified: in "/a?x" it starts the search, in
        // "/:a?x" it makes the group optional.
        if (is_char(m_token_index, '?'))
            return true;
        const Token& t = safe_token(m_token_index);
        if (t.value != U"?")
            return false;
        if (m_token_index == 0)
            return true;
        const TokenType previous = safe_token(m_token_index - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close
            || previous == TokenType::Asterisk);
    }

    // Returns to the start of the current component without storing any text.
    void rewind()
    {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }

    void rewind_and_set(CsState state)
    {
        rewind();
        m_state = state;
    }

    // Slices the original input, so escapes and braces survive for compile_component. The current
    // token is the delimiter and is left out.
    std::string component_string() const
    {
        const size_t start = safe_token(m_component_start).index;
        const size_t end = safe_token(m_token_index).index;
        return utf8_encode(std::u32string_view(m_input).substr(start, end >= start ? end - start : 0));
    }

    // Init, Authority and Done have no field and give nullptr, so change_state stores nothing for
    // them.
    std::optional<std::string>* slot(CsState state)
    {
        switch (state) {
        case CsState::Protocol: return &m_result.protocol;
        case CsState::Username: return &m_result.username;
        case CsState::Password: return &m_result.password;
        case CsState::Hostname: return &m_result.hostname;
        case CsState::Port: return &m_result.port;
        case CsState::Pathname: return &m_result.pathname;
        case CsState::Search: return &m_result.search;
        case CsState::Hash: return &m_result.hash;
        default: return nullptr;
        }
    }

    static bool one_of(CsState s, std::initializer_list<CsState> list)
    {
        return std::find(list.begin(), list.end(), s) != list.end();
    }

    // Finishes the current component: stores its text, fills in those passed over, then starts the
    // next one `skip` tokens ahead. m_state has to keep the old state until the defaults are set.
    void change_state(CsState new_state, size_t skip)
    {
        using S = CsState;
        if (auto* s = slot(m_state))
            *s = component_string();
        if (m_state != S::Init && new_state != S::Done) {
            if (one_of(m_state, { S::Protocol, S::Authority, S::Username, S::Password })
                && one_of(new_state, { S::Port, S::Pathname, S::Search, S::Hash }) && !m_result.hostname)
                m_result.hostname = std::string();
            if (one_of(m_state, { S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port })
                && one_of(new_state, { S::Search, S::Hash }) && !m_result.pathname)
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            if (one_of(
                    m_state, { S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port, S::Pathname })
                && new_state == S::Hash && !m_result.search)
                m_result.search = std::string();
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    // Has to run while the protocol is still the current component, since it compiles
    // component_string().
    Result<void> compute_protocol_matches_special_scheme()
    {
        auto protocol = compile_component(component_string(), uc::canonicalize_protocol, DEFAULT_OPTIONS);
        if (!protocol)
            return fail(protocol.error());
        m_protocol_matches_special_scheme = matches_special_scheme(*protocol);
        return {};
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    size_t m_component_start = 0;
    size_t m_token_index = 0;
    size_t m_token_increment = 1;
    int m_group_depth = 0;
    int m_ipv6_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    CsState m_state = CsState::Init;
};

// --- dictionaries ---

enum class InitType { Pattern, Url };

// Text from a base URL is literal, so a pattern needs it escaped; the "+" in a base path "/a+b"
// would otherwise be read as a modifier.
std::string process_base_string(const std::string& input, InitType type)
{
    return type == InitType::Pattern ? escape_pattern(input) : input;
}

// In a pattern the leading slash may be escaped ("\/") or open a group ("{/"), and both count as
// absolute. In a URL those characters have no such role.
bool is_absolute_pathname(std::string_view input, InitType type)
{
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::Url || input.size() < 2)
        return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Inherits components from the base URL, then applies the given ones over them. For a URL the
// values are canonicalized here and a bad one is an error. For a pattern the text passes through,
// and the encoders do that work in compile_component.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type)
{
    UrlPatternInit result;
    // A missing component of a URL is empty; in a pattern it stays unset, and create() makes it
    // "*".
    if (type == InitType::Url) {
        for (size_t i = 0; i < URL_COMPONENT_COUNT; ++i)
            result[static_cast<UrlComponent>(i)] = std::string();
    }
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed)
            return fail("invalid base URL: " + parsed.error().message());
        base = std::move(*parsed);
        // A component is inherited unless it, or one of the earlier components tested with it, is
        // given: a pathname alone keeps the base's hostname but drops its search and hash.
        // Patterns don't inherit username and password, so these stay open unless given.
        const bool has_protocol = init.protocol.has_value();
        const bool has_hostname = init.hostname.has_value();
        const bool has_port = init.port.has_value();
        const bool has_username = init.username.has_value();
        if (!has_protocol)
            result.protocol = process_base_string(base->scheme(), type);
        if (type != InitType::Pattern && !has_protocol && !has_hostname && !has_port && !has_username)
            result.username = process_base_string(base->username(), type);
        if (type != InitType::Pattern && !has_protocol && !has_hostname && !has_port && !has_username && !init.password)
            result.password = process_base_string(base->password(), type);
        if (!has_protocol && !has_hostname)
            result.hostname = process_base_string(base->hostname(), type);
        // The port is digits or empty and needs no escaping.
        if (!has_protocol && !has_hostname && !has_port)
            result.port = base->port();
        if (!has_protocol && !has_hostname && !has_port && !init.pathname)
            result.pathname = process_base_string(base->pathname(), type);
        if (!has_protocol && !has_hostname && !has_port && !init.pathname && !init.search)
            result.search = process_base_string(base->query().value_or(std::string()), type);
        if (!has_protocol && !has_hostname && !has_port && !init.pathname && !init.search && !init.hash)
            result.hash = process_base_string(base->fragment().value_or(std::string()), type);
    }
    const bool pattern = type == InitType::Pattern;
    auto apply = [&](std::optional<std::string>& target, Result<std::string> value) -> Result<void> {
        if (!value)
            return fail(value.error());
        target = std::move(*value);
        return {};
    };
    if (init.protocol) {
        // The trailing colon is optional, as are the leading "?" and "#" further down; patterns
        // are matched against components without them.
        std::string_view v = *init.protocol;
        if (v.ends_with(':'))
            v.remove_suffix(1);
        if (auto r = apply(result.protocol, pattern ? std::string(v) : uc::canonicalize_protocol(v)); !r)
            return fail(r.error());
    }
    if (init.username) {
        if (auto r = apply(result.username, pattern ? *init.username : uc::canonicalize_username(*init.username)); !r)
            return fail(r.error());
    }
    if (init.password) {
        if (auto r = apply(result.password, pattern ? *init.password : uc::canonicalize_password(*init.password)); !r)
            return fail(r.error());
    }
    if (init.hostname) {
        if (auto r = apply(result.hostname, pattern ? *init.hostname : uc::canonicalize_hostname(*init.hostname)); !r)
            return fail(r.error());
    }
    if (init.port) {
        // Relies on result.protocol being settled above: with "https", port "443" becomes "", as
        // it does in a parsed URL.
        auto value = pattern ? Result<std::string>(*init.port)
                             : uc::canonicalize_port(*init.port, result.protocol.value_or(std::string()));
        if (auto r = apply(result.port, std::move(value)); !r)
            return fail(r.error());
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative path replaces what follows the base path's last slash: "c" with base path
        // "/a/b" becomes "/a/c". The base path is escaped before joining, so pattern syntax comes
        // from the given part alone.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_string(base->pathname(), type);
            if (const size_t slash = base_path.rfind('/'); slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        Result<std::string> value = pathname;
        if (!pattern) {
            const std::string protocol = result.protocol.value_or(std::string());
            // An empty protocol is treated like a special one, so the path is resolved as a
            // hierarchy.
            value = (protocol.empty() || uc::is_special_scheme(protocol)) ? uc::canonicalize_pathname(pathname)
                                                                          : uc::canonicalize_opaque_pathname(pathname);
        }
        if (auto r = apply(result.pathname, std::move(value)); !r)
            return fail(r.error());
    }
    if (init.search) {
        std::string_view v = *init.search;
        if (v.starts_with('?'))
            v.remove_prefix(1);
        if (auto r = apply(result.search, pattern ? std::string(v) : uc::canonicalize_search(v)); !r)
            return fail(r.error());
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        if (v.starts_with('#'))
            v.remove_prefix(1);
        if (auto r = apply(result.hash, pattern ? std::string(v) : uc::canonicalize_hash(v)); !r)
            return fail(r.error());
    }
    return result;
}

// Looks past an opening brace or a backslash for the bracket. create() picks the hostname encoder
// with it from the raw text, before anything is parsed.
bool is_ipv6_pattern(std::string_view hostname)
{
    if (hostname.size() < 2)
        return false;
    return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// The order must follow the values of UrlComponent, which index this array. A null host, query or
// fragment counts as an empty string.
std::array<std::string, URL_COMPONENT_COUNT> url_components(const Url& url)
{
    return { url.scheme(), url.username(), url.password(), url.hostname(), url.port(), url.pathname(),
        url.query().value_or(std::string()), url.fragment().value_or(std::string()) };
}

} // namespace

// The compiled pattern. `components` is indexed by UrlComponent; `source` stays empty when a
// pattern is built straight from a dictionary.
struct UrlPattern::Impl {
    std::string source;
    std::array<Component, URL_COMPONENT_COUNT> components;

    // Stores captures as it goes and discards them at the first component that doesn't match.
    std::optional<UrlPatternMatch> match(const std::array<std::string, URL_COMPONENT_COUNT>& values) const
    {
        UrlPatternMatch result;
        for (size_t i = 0; i < URL_COMPONENT_COUNT; ++i) {
            if (!components[i].match(values[i], &result.components[i]))
                return std::nullopt;
        }
        return result;
    }
};

std::optional<std::string>& UrlPatternInit::operator[](UrlComponent c)
{
    switch (c) {
    case UrlComponent::Protocol: return protocol;
    case UrlComponent::Username: return username;
    case UrlComponent::Password: return password;
    case UrlComponent::Hostname: return hostname;
    case UrlComponent::Port: return port;
    case UrlComponent::Pathname: return pathname;
    case UrlComponent::Search: return search;
    case UrlComponent::Hash: return hash;
    }
    return hash;
}

const std::optional<std::string>& UrlPatternInit::operator[](UrlComponent c) const
{
    // Reuses the other overload, which writes nothing; the reference goes out as const again.
    return const_cast<UrlPatternInit&>(*this)[c];
}

// Decodes first, so token positions count code points and slices can't cut a character in two.
Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view input)
{
    return ConstructorStringParser(utf8_decode_lossy(input)).parse();
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string)
{
    auto init = parse_constructor_string(constructor_string);
    if (!init)
        return fail(init.error());
    if (!init->protocol)
        return fail("invalid URL pattern: a scheme is required");
    if (!init->search || init->search->empty())
        init->search = "*";
    if (!init->hash || init->hash->empty())
        init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/")
        init->pathname = "*";
    auto pattern = create(*init);
    if (!pattern)
        return fail(pattern.error());
    // Copies the pattern in order to add the caller's text, since create() from a dictionary sets
    // no source.
    auto impl = std::make_shared<Impl>(*pattern->m_impl);
    impl->source = std::string(constructor_string);
    return UrlPattern(std::move(impl));
}

Result<UrlPattern> UrlPattern::create(
    std::string_view constructor_string, const std::optional<std::string>& base_url, UrlPatternOptions options)
{
    auto init = parse_constructor_string(constructor_string);
    if (!init)
        return fail(init.error());
    if (!base_url && !init->protocol)
        return fail("invalid URL pattern: a relative pattern needs a base URL");
    init->base_url = base_url;
    auto pattern = create(*init, options);
    if (!pattern)
        return fail(pattern.error());
    auto impl = std::make_shared<Impl>(*pattern->m_impl);
    impl->source = std::string(constructor_string);
    return UrlPattern(std::move(impl));
}

// Compiles the eight components, with unset ones matching anything. An error in one of them fails
// the whole pattern.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options)
{
    auto processed = process_init(init, InitType::Pattern);
    if (!processed)
        return fail(processed.error());
    for (size_t i = 0; i < URL_COMPONENT_COUNT; ++i) {
        auto& value = (*processed)[static_cast<UrlComponent>(i)];
        if (!value)
            value = "*";
    }
    // Parsed URLs leave out a scheme's default port, so "443" with "https" must become "" to
    // match. The protocol is compared as text, so this applies to a plain scheme and not to
    // "http{s}?".
    if (uc::is_special_scheme(*processed->protocol) && *processed->port == uc::default_port(*processed->protocol))
        processed->port = std::string();

    auto impl = std::make_shared<Impl>();
    auto& c = impl->components;
    auto set = [&](UrlComponent which, Result<Component> component) -> Result<void> {
        if (!component)
            return fail(component.error());
        c[static_cast<size_t>(which)] = std::move(*component);
        return {};
    };
    // `ignore_case` affects pathname, search and hash; the other components use options that leave
    // it off.
    Options with_case = DEFAULT_OPTIONS;
    with_case.ignore_case = options.ignore_case;
    // A function pointer loses canonicalize_port's default argument, so the lambda supplies it by
    // calling the function directly. No protocol is passed, and so no default port is dropped at
    // this stage.
    const Encoder port_encoder = [](std::string_view v) { return uc::canonicalize_port(v); };
    Result<void> r = set(
        UrlComponent::Protocol, compile_component(*processed->protocol, uc::canonicalize_protocol, DEFAULT_OPTIONS));
    // Later steps are skipped after a failure, so the first error is the one returned.
    if (r)
        r = set(UrlComponent::Username,
            compile_component(*processed->username, uc::canonicalize_username, DEFAULT_OPTIONS));
    if (r)
        r = set(UrlComponent::Password,
            compile_component(*processed->password, uc::canonicalize_password, DEFAULT_OPTIONS));
    if (r)
        r = set(UrlComponent::Hostname,
            compile_component(*processed->hostname,
                is_ipv6_pattern(*processed->hostname) ? uc::canonicalize_ipv6_hostname : uc::canonicalize_hostname,
                HOSTNAME_OPTIONS));
    if (r)
        r = set(UrlComponent::Port, compile_component(*processed->port, port_encoder, DEFAULT_OPTIONS));
    if (r) {
        // Uses the protocol compiled above. If it can match a special scheme, the path is divided
        // at "/" and slashes attach to groups; otherwise the path is opaque text with no
        // delimiter.
        if (matches_special_scheme(c[static_cast<size_t>(UrlComponent::Protocol)])) {
            Options path_options = PATHNAME_OPTIONS;
            path_options.ignore_case = options.ignore_case;
            r = set(UrlComponent::Pathname,
                compile_component(*processed->pathname, uc::canonicalize_pathname, path_options));
        } else {
            r = set(UrlComponent::Pathname,
                compile_component(*processed->pathname, uc::canonicalize_opaque_pathname, with_case));
        }
    }
    if (r)
        r = set(UrlComponent::Search, compile_component(*processed->search, uc::canonicalize_search, with_case));
    if (r)
        r = set(UrlComponent::Hash, compile_component(*processed->hash, uc::canonicalize_hash, with_case));
    if (!r)
        return fail(r.error());
    return UrlPattern(std::move(impl));
}

// Passes no output to the components, so captures are not copied out.
bool UrlPattern::matches(const Url& url) const
{
    const auto values = url_components(url);
    // The cheap, most selective components first: a capability check on a long
    // page URL usually ends at the scheme or the host.
    static constexpr UrlComponent order[]
        = { UrlComponent::Protocol, UrlComponent::Hostname, UrlComponent::Port, UrlComponent::Username,
              UrlComponent::Password, UrlComponent::Pathname, UrlComponent::Search, UrlComponent::Hash };
    // all_of stops at the first mismatch; the order changes the cost, not the answer.
    return std::all_of(std::begin(order), std::end(order), [&](UrlComponent c) {
        const auto i = static_cast<size_t>(c);
        return m_impl->components[i].match(values[i], nullptr);
    });
}

// A dictionary that can't be canonicalized is a successful call with no match. The error is for a
// base URL passed beside a dictionary, which has a base_url field of its own.
Result<std::optional<UrlPatternMatch>> UrlPattern::exec(
    const UrlPatternInit& input, const std::optional<std::string>& base_url) const
{
    if (base_url)
        return fail("a base URL cannot be given with a dictionary input");
    auto processed = process_init(input, InitType::Url);
    if (!processed)
        return std::optional<UrlPatternMatch>();
    std::array<std::string, URL_COMPONENT_COUNT> values;
    for (size_t i = 0; i < URL_COMPONENT_COUNT; ++i)
        values[i] = (*processed)[static_cast<UrlComponent>(i)].value_or(std::string());
    return m_impl->match(values);
}

// An input or base URL that doesn't parse counts as no match, not as an error.
std::optional<UrlPatternMatch> UrlPattern::exec(
    std::string_view input, const std::optional<std::string>& base_url) const
{
    std::optional<Url> base;
    if (base_url) {
        auto parsed = Url::parse(*base_url);
        if (!parsed)
            return std::nullopt;
        base = std::move(*parsed);
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (!url)
        return std::nullopt;
    return m_impl->match(url_components(*url));
}

const std::string& UrlPattern::source() const
{
    return m_impl->source;
}

// The normalized text, which can differ from what was passed in: "{foo}" is reported as "foo", and
// an unset component as "*".
const std::string& UrlPattern::component(UrlComponent c) const
{
    return m_impl->components[static_cast<size_t>(c)].pattern;
}

} // namespace ferlix
