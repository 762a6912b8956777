// The engine's XML editing mode ("-xml"): reads the document file,
// applies the navigation and editing arguments of the whole vector in
// order, then prints the selected node, prints or saves the edited
// document, or reports "NOT FOUND".
#pragma once

// timeout: the seconds a fetch of an external entity may take ("-tmo:").
// 1 when the document cannot be opened, else 0.
int xml_commands(const char* file, int timeout, int argc, const char* const* argv);

// True when the argument is one of the XML mode's own commands ("-root",
// "-child:..."), which the option readers leave to it.
bool is_xml_command(const char* arg);
