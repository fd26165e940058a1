#pragma once
// A mail reader's text of an HTML body, for checking the composer against: the body parsed by
// gumbo (a conforming HTML parser the product does not use) and its tree laid out with CSS's
// white-space folding (white-space: normal): runs of white space are one space, none at a line's
// start or end; <br> ends a line; a block (p, div, ul, ol, li, tr, table, blockquote, hr, h1-h6)
// starts and ends lines without making empty ones; a list item starts with "• "; what a reader
// does not display (head, script, style, title, template, iframe, noembed, noframes) shows
// nothing; a no-break space is a letter. Trailing white space and line breaks are dropped.
//
// Links are their text (an empty link shows nothing, as in a reader).
#include <string>
#include <vector>

namespace htmltest {

std::string readerTextOf(const std::string& html);

// The start tags of `html` that made elements, as written, sorted; line breaks (<br>) left out.
std::vector<std::string> elementTagsOf(const std::string& html);

// `text` with each no-break space as a plain space, for comparing shown texts.
std::string withPlainSpaces(const std::string& text);

// Random markup of `length` pieces (number `round` of a series) made of what steers the HTML
// tokenizer: tags, comments, references, quotes, the elements whose text is read without tags,
// white space. It leaves out what only the tree builder decides (tables, lists, elements that
// close a paragraph by starting), so any reader built on the standard's tokenizer shows of it
// what the conforming parser shows.
std::string randomTokenizerMarkup(int round, int length);

}  // namespace htmltest
