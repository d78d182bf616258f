#pragma once
// The splash page as the protocol serves it, and its HTML tree (libxml2), for
// the page tests.

#include <libxml/HTMLparser.h>
#include <memory>
#include <string>
#include <vector>

namespace ferlix::config::test {

// The decompressed page from the generated asset table; empty when it cannot be served.
std::string served_splash_page();

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using HtmlDocument = std::unique_ptr<xmlDoc, XmlDocDeleter>;

HtmlDocument parse_html(const std::string& text);

// Element children only, in order.
std::vector<xmlNode*> child_elements(const xmlNode* node);

std::string name_of(const xmlNode* node);
std::string attribute(const xmlNode* node, const char* name); // empty when absent
std::string text_of(const xmlNode* node);

} // namespace ferlix::config::test
