// The Content-Disposition of a download (RFC 6266): a name of plain
// printable ASCII as filename="..."; any other name as an ASCII stand-in
// (each other character an underscore) in filename= and, when it is UTF-8,
// the name itself percent-encoded in filename*=UTF-8''...
#pragma once

#include <string>

// "attachment; filename=..." (or "inline; ...").
std::string content_disposition(bool attachment, const std::string& name);

// The name with every character that may not stand between quotes in a
// header (control, non-ASCII, '"', '\\') made '_', one for each character.
std::string ascii_file_name(const std::string& name);

// The name for a header's URL path (Content-Location): bytes beyond ASCII
// percent-encoded, the rest as it is.
std::string ascii_url_path(const std::string& name);
