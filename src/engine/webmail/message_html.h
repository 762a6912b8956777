// The HTML of a message made fit to stand inside a web-mail page. What
// comes out is written anew from an allow-list, never passed through:
//
// - elements of text formatting, tables and lists are kept, with a few
//   plain attributes (alignment, sizes, colours, alt, title); every other
//   attribute goes, the style and every "on..." attribute among them;
// - script, style, textarea, title, iframe and their kin go with their
//   content; svg, math, object, applet, select, button and template with
//   everything inside them; form, input, meta, base, link, embed, frame and
//   every element not known are dropped (their text stays, as text);
//   comments, declarations and processing instructions go;
// - a link keeps its href only for http:, https: and mailto: (judged after
//   its character references are decoded and the blanks and controls a
//   browser ignores are removed) and opens in a new window with
//   rel="noopener noreferrer"; an image is kept only when its src names one
//   of the message's own parts ("cid:"), and then shows that part;
// - nesting goes no deeper than most_html_nesting, an end tag closes only
//   what the message opened (what it opened inside first with it), and
//   whatever the message leaves open is closed at its end: the page's own
//   forms and buttons that follow are never inside anything of the
//   message.
//
// The work is one pass, linear in the input, and the output is a small
// multiple of it (an escaped quote is six bytes) besides the URLs of the
// images and the end tags of what is left open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

constexpr int most_html_nesting = 64;

// The URL that shows the message's part with this Content-ID, or empty when
// the message has no such part.
using PartImageUrl = std::function<std::string(const std::string& content_id)>;

std::string safe_message_html(const char* data, size_t length, const PartImageUrl& part_image);
