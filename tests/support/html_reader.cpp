/*
 * Turns HTML into the text a reader would show, and lists its start tags, by walking gumbo's parse
 * tree with an explicit stack. For the text, the walk drives a line builder: text nodes feed it
 * characters, the two edges of a block close its current line, and finish() joins the lines. Each
 * call parses its input afresh and frees the tree before returning. Two helpers work without the
 * parser: one swaps no-break spaces for plain ones, the other makes repeatable random markup.
 */
#include "support/html_reader.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace htmltest {

namespace {

// Neither UTF-8 byte of a no-break space (C2 A0) matches here, so it passes through as text.
bool collapsible(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Lines as CSS lays them out, in text.
class Lines {
 public:
  // White space is only noted here and written when a visible character follows, so a run becomes
  // one space and a line never ends in one. The note outlives the call: "a " and " b" from two
  // neighbouring text nodes give "a b".
  void text(std::string_view s) {
    for (char c : s) {
      if (collapsible(c)) {
        pendingSpace_ = !line_.empty();
        continue;
      }
      if (pendingSpace_) line_ += ' ';
      pendingSpace_ = false;
      line_ += c;
    }
  }
  // The space after the bullet is left pending, so an item without text shows the bullet alone.
  void marker() {
    line_ += "\xE2\x80\xA2";
    pendingSpace_ = true;
  }
  // <br>: ends the line, empty or not.
  void forcedBreak() {
    out_.push_back(line_);
    line_.clear();
    pendingSpace_ = false;
  }
  // A block's edge: ends a line that has something on it.
  void blockEdge() {
    // An empty line adds nothing, so nested blocks that open or close together make one break, and
    // so does a <br> just before a block's end.
    if (!line_.empty()) forcedBreak();
    pendingSpace_ = false;
  }
  std::string finish() {
    blockEdge();
    std::string all;
    for (size_t i = 0; i < out_.size(); ++i) all += (i ? "\n" : "") + out_[i];
    while (!all.empty() && collapsible(all.back())) all.pop_back();
    return all;
  }

 private:
  std::vector<std::string> out_;
  std::string line_;
  bool pendingSpace_ = false;
};

bool isOneOf(GumboTag tag, std::initializer_list<GumboTag> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace

std::string readerTextOf(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  Lines lines;
  // Walked without recursion: a body may nest deeply. An entry with `closing` set is an
  // element's end.
  struct Step {
    const GumboNode* node;
    bool closing;
  };
  std::vector<Step> todo{{output->root, false}};
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    const GumboNode* n = step.node;
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: lines.text(n->v.text.text); continue;
      case GUMBO_NODE_DOCUMENT:
        for (unsigned i = n->v.document.children.length; i-- > 0;)
          todo.push_back({static_cast<const GumboNode*>(n->v.document.children.data[i]), false});
        continue;
      case GUMBO_NODE_ELEMENT: break;
      default: continue;  // comments, templates
    }
    const GumboTag tag = n->v.element.tag;
    const bool block = isOneOf(tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_LI, GUMBO_TAG_TR,
                                     GUMBO_TAG_TABLE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_HR, GUMBO_TAG_H1, GUMBO_TAG_H2,
                                     GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
    if (step.closing) {
      if (block) lines.blockEdge();
      continue;
    }
    if (isOneOf(tag, {GUMBO_TAG_HEAD, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TITLE, GUMBO_TAG_TEMPLATE,
                      GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES}))
      continue;
    if (tag == GUMBO_TAG_BR) {
      lines.forcedBreak();
      continue;
    }
    if (block) lines.blockEdge();
    if (tag == GUMBO_TAG_LI) lines.marker();
    // The stack is last in, first out: the closing entry goes in before the children so that it
    // comes out after them, and the children go in backwards so that the first is visited first.
    todo.push_back({n, true});
    for (unsigned i = n->v.element.children.length; i-- > 0;)
      todo.push_back({static_cast<const GumboNode*>(n->v.element.children.data[i]), false});
  }
  // The walk reads text owned by the tree, so the tree is freed only now; the lines hold their own
  // copies.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return lines.finish();
}

std::vector<std::string> elementTagsOf(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> tags;
  std::vector<const GumboNode*> todo{output->root};
  while (!todo.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    // Unlike the text walk, this one goes into templates, whose nodes also carry an element.
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& e = n->v.element;
    // (The copies the parser makes of open formatting elements, which depend on the text around
    // them, are left out.)
    const unsigned copies = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
    // Elements the parser supplied itself, such as a missing <body>, have an empty original tag
    // and are skipped.
    if (e.tag != GUMBO_TAG_BR && !(n->parse_flags & copies) && e.original_tag.length > 0)
      tags.emplace_back(e.original_tag.data, e.original_tag.length);
    for (unsigned i = 0; i < e.children.length; ++i) todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // The stack yields later siblings first; sorting makes the result independent of the walk.
  // Repeated tags stay repeated.
  std::sort(tags.begin(), tags.end());
  return tags;
}

std::string withPlainSpaces(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // At the last byte the comparison sees a single character and fails, so it never reads past
    // the end.
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The same round and length always give the same markup, so a failing case can be repeated. Pieces
// may join into new tokens: "<", "b", ">" make a tag.
std::string randomTokenizerMarkup(int round, int length) {
  static const char* const alphabet[] = {
      "<", ">", "/", "!", "?", "-", "--", "=", "\"", "'", " ", "\n", "\t", "&", "#", "x", "X", ";", "1", "9", "a", "b",
      "p", "s", "r", "amp", "lt", "copy", "eacute", "notin", "not", "&#x80;", "&#0;", "&#32;", "&amp", "&nbsp;",
      "<p>", "</p>", "<br>", "</br>", "<br/>", "<b>", "</b>", "<span title='", "<!--", "-->", "--!>", "<!-->",
      "<!DOCTYPE", "<?", "</", "<script>", "</script>", "<!--<script>", "<style>", "</style ", "<title>",
      "</title>", "<textarea>", "</textarea>", "word", "\xC3\xA9", "\xE4\xB8\xAD"};
  std::string html;
  uint32_t x = static_cast<uint32_t>(round) * 2654435761u + 7;
  for (int i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    // The high bits choose the piece, since the low bits of such a generator repeat quickly: the
    // lowest just alternates.
    html += alphabet[(x >> 16) % std::size(alphabet)];
  }
  return html;
}

}  // namespace htmltest
