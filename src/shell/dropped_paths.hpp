#pragma once
// The paths of files dropped onto the window, from the text/uri-list data of the drop: one URI a
// line, CRLF or LF line ends, lines starting with '#' are comments. Only local file URIs name
// paths; any other URI is left out.

#include <string>
#include <string_view>
#include <vector>

namespace tosvik {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace tosvik
