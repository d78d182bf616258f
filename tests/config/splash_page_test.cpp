/*
 * Checks the served splash page against its source file, then its element tree, texts and style
 * sheet. The fixture fetches and parses the page anew for each test, and the tests walk from the
 * root by child index. A small CSS reader turns the style element into ordered rules that can be
 * compared as a whole. What it cannot read is kept under an "unparsed" label, so odd CSS makes the
 * comparison fail instead of vanishing.
 */
#include "splash_page.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace ferlix::config::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> names_of(const std::vector<xmlNode*>& nodes)
{
    std::vector<std::string> names;
    for (const auto* node : nodes)
        names.push_back(name_of(node));
    return names;
}

// Runs of white space become one space and the ends are trimmed, so line breaks and indentation in
// the page do not affect comparisons: "  a \n b " gives "a b". Blank text gives an empty string.
std::string collapse_spaces(const std::string& text)
{
    std::string out = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Selector (lists joined by ", ") to its declarations, "property: value", in order.
std::vector<std::pair<std::string, std::vector<std::string>>> css_rules(std::string css)
{
    // Comments go first, since one may contain braces or semicolons that would be taken for
    // structure. [\s\S] is used because a dot does not match line breaks.
    css = std::regex_replace(css, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    std::vector<std::pair<std::string, std::vector<std::string>>> rules;
    std::size_t start = 0;
    for (std::size_t open; (open = css.find('{', start)) != std::string::npos;) {
        // Only flat rules are understood, as a block ends at the first closing brace. "@media x {
        // p { a: b } }" gives the rule "@media x" with "p { a: b", and the last brace ends up as
        // "unparsed".
        const auto close = css.find('}', open);
        // Leaving start where it is hands the unclosed rule, selector included, to the leftover
        // check after the loop.
        if (close == std::string::npos)
            break;
        std::string selector;
        std::stringstream selectors(css.substr(start, open - start));
        for (std::string part; std::getline(selectors, part, ',');)
            selector += (selector.empty() ? "" : ", ") + collapse_spaces(part);
        std::vector<std::string> declarations;
        std::stringstream body(css.substr(open + 1, close - open - 1));
        for (std::string declaration; std::getline(body, declaration, ';');) {
            // Only the first colon separates, so a value may contain colons itself.
            const auto colon = declaration.find(':');
            if (colon == std::string::npos) {
                // The blank piece after the last semicolon is no declaration and is passed over.
                if (!collapse_spaces(declaration).empty())
                    declarations.push_back("unparsed: " + collapse_spaces(declaration));
                continue;
            }
            declarations.push_back(
                collapse_spaces(declaration.substr(0, colon)) + ": " + collapse_spaces(declaration.substr(colon + 1)));
        }
        rules.emplace_back(selector, declarations);
        start = close + 1;
    }
    if (!collapse_spaces(css.substr(start)).empty())
        rules.emplace_back("unparsed", std::vector<std::string> { css.substr(start) });
    return rules;
}

// Depth first, each parent before its children; the starting node itself is not added.
void collect_elements(const xmlNode* node, std::vector<const xmlNode*>& out)
{
    for (const auto* child : child_elements(node)) {
        out.push_back(child);
        collect_elements(child, out);
    }
}

class SplashPage : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the document and
    // root without checking them again.
    void SetUp() override
    {
        m_text = served_splash_page();
        ASSERT_FALSE(m_text.empty());
        m_doc = parse_html(m_text);
        ASSERT_TRUE(m_doc);
        m_root = xmlDocGetRootElement(m_doc.get());
        ASSERT_TRUE(m_root);
    }

    std::string m_text;
    HtmlDocument m_doc;
    // Points into the tree owned by m_doc and must not be freed or used after it.
    xmlNode* m_root { nullptr };
};

TEST_F(SplashPage, ServedPageIsTheSourceFile)
{
    EXPECT_EQ(m_text, ::ferlix::test::read_file(std::filesystem::path(FERLIX_SOURCE_DIR) / "splash/index.html"));
}

TEST_F(SplashPage, DocumentAndHead)
{
    EXPECT_TRUE(m_text.starts_with("<!DOCTYPE html>") || m_text.starts_with("<!doctype html>"));
    // The parser keeps the document type here; it is null when the page declares none, so it is
    // asserted before it is read.
    ASSERT_TRUE(m_doc->intSubset);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_doc->intSubset->name), "html");
    EXPECT_EQ(m_doc->intSubset->ExternalID, nullptr); // the plain HTML document type, no public id

    EXPECT_EQ(name_of(m_root), "html");
    EXPECT_EQ(attribute(m_root, "lang"), "zh-CN");
    const auto parts = child_elements(m_root);
    // Stops the test on a mismatch, which keeps the indexing below within range. The later name
    // checks serve the same purpose.
    ASSERT_THAT(names_of(parts), ElementsAre("head", "body"));

    const auto head = child_elements(parts[0]);
    ASSERT_THAT(names_of(head), ElementsAre("meta", "title", "style"));
    EXPECT_EQ(attribute(head[0], "charset"), "utf-8");
    EXPECT_EQ(text_of(head[1]), "Ferlix");
}

TEST_F(SplashPage, BodyTexts)
{
    const auto body = child_elements(child_elements(m_root)[1]);
    ASSERT_THAT(names_of(body), ElementsAre("main", "script"));
    const auto main = child_elements(body[0]);
    ASSERT_THAT(names_of(main), ElementsAre("div"));
    const auto div = child_elements(main[0]);
    ASSERT_THAT(names_of(div), ElementsAre("strong", "p", "p"));

    EXPECT_EQ(text_of(div[0]), "Ferlix");
    EXPECT_EQ(attribute(div[1], "id"), "status");
    // This holds for a missing class as well as an empty one.
    EXPECT_EQ(attribute(div[1], "class"), "");
    EXPECT_EQ(text_of(div[1]), "正在准备Ferlix…");
    EXPECT_EQ(attribute(div[2], "id"), "");
    EXPECT_EQ(text_of(div[2]),
        "关掉窗口后，Ferlix留在托盘（菜单栏）里继续运行自主循环和公司员工；要完全停止，请在托盘菜单选择「退出"
        "Ferlix」。");

    // text_of() also gathers nested text, so the comparisons above would not notice extra markup
    // inside these elements.
    EXPECT_THAT(child_elements(div[0]), IsEmpty());
    EXPECT_THAT(child_elements(div[1]), IsEmpty());
    EXPECT_THAT(child_elements(div[2]), IsEmpty());
    EXPECT_NE(text_of(body[1]).find("window.__ferlixSetStatus"), std::string::npos);
}

TEST_F(SplashPage, LoadsNothingElse)
{
    std::vector<const xmlNode*> all;
    collect_elements(m_root, all);
    for (const auto* element : all) {
        // An empty src counts as absent here, but any other value fails, so scripts must be
        // inline.
        for (const char* name : { "src", "href", "srcset", "data", "poster", "background" })
            EXPECT_EQ(attribute(element, name), "") << name_of(element) << " has " << name;
        EXPECT_NE(name_of(element), "link");
        EXPECT_NE(name_of(element), "img");
        EXPECT_NE(name_of(element), "iframe");
    }
    // Child 0 of the root is the head, whose child 2 is the style element.
    const auto style = text_of(child_elements(child_elements(m_root)[0])[2]);
    EXPECT_EQ(style.find("url("), std::string::npos);
    EXPECT_EQ(style.find("@import"), std::string::npos);
}

TEST_F(SplashPage, StyleSheetRules)
{
    const auto style = text_of(child_elements(child_elements(m_root)[0])[2]);
    using Rule = std::pair<std::string, std::vector<std::string>>;
    // The match is exact in order and number, so an added rule, a moved declaration or an
    // "unparsed" entry fails the test.
    EXPECT_THAT(css_rules(style),
        ElementsAre(Rule { "html, body",
                        { "height: 100%", "margin: 0", "background: #f7f4ee", "color: #1a1a1a",
                            R"(font: 16px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif)" } },
            Rule { "main",
                { "height: 100%", "display: grid", "place-items: center", "text-align: center", "padding: 24px" } },
            Rule { "p", { "margin: 8px 0 0", "opacity: 0.7", "max-width: 36em" } },
            Rule { "p.err", { "opacity: 1", "color: #8b1a1a", "white-space: pre-wrap", "text-align: left" } }));
}

} // namespace
} // namespace ferlix::config::test
