// The engine's XML editing mode ("-xml"): reads the document file,
// applies the navigation and editing arguments of the whole vector in
// order, then prints the selected node, prints or saves the edited
// document, or reports "NOT FOUND".
#pragma once

// timeout: the seconds a fetch of an external entity may take ("-tmo:").
// 1 when the document cannot be opened, else 0.
int xml_commands(const char* file, int timeout, int argc, const char* const* argv);
