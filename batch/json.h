// JSON string escaping for the report: any bytes in, a valid JSON string out.
// A byte that is not part of valid UTF-8 becomes \udcXX, the lone low
// surrogate that Python's "surrogateescape" error handler reads back as 0xXX.
#pragma once
#include <string>
#include <string_view>

// Appends bytes to out as a quoted JSON string.
void append_json_string(std::string& out, std::string_view bytes);
