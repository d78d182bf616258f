/*
 * Fetches the page at "/" from the generated assets and wraps the libxml2 calls that parse it and
 * read its tree, copying names, attributes and text into std::string.
 */
#include "splash_page.h"

#include "config/context.h"
#include "framework/assets.h"

namespace ferlix::config::test {

std::string served_splash_page()
{
    const auto context = generated_context(WindowIcon::None);
    const auto served = fw::serve_asset(context.assets, "/");
    if (!served)
        return {};
    return { served->body.begin(), served->body.end() };
}

HtmlDocument parse_html(const std::string& text)
{
    return HtmlDocument(htmlReadMemory(text.data(), static_cast<int>(text.size()), "index.html", "utf-8",
        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

std::vector<xmlNode*> child_elements(const xmlNode* node)
{
    std::vector<xmlNode*> out;
    // Text nodes, including the white space between tags, are skipped. The pointers belong to the
    // document and are valid only while it lives.
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            out.push_back(child);
    }
    return out;
}

std::string name_of(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

std::string attribute(const xmlNode* node, const char* name)
{
    // libxml2 returns a copy that must be freed. An empty attribute and an absent one both give an
    // empty string.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return out;
}

std::string text_of(const xmlNode* node)
{
    // The content includes the text of nested elements.
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return out;
}

} // namespace ferlix::config::test
