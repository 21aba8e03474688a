// Windows path rules, applied to texts alone: they never ask the file system
// and behave the same whatever system the program runs on. "/" and "\" both
// separate path elements; results are written with "\".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumvera::winpath {

// True for "\" and "/".
bool isSeparator(char c);

// Length of the leading drive, share or device name of a path; 0 when there
// is none.
std::size_t volumeNameLength(std::string_view path);

// The shortest equivalent path by lexical processing: "." and empty elements
// dropped, ".." resolved where it can be, "\" as separator. Never returns an
// empty text ("." stands for an empty relative path).
std::string clean(std::string_view path);

// b below a, cleaned. An empty a gives b cleaned (or "" when both are empty).
std::string join(std::string_view a, std::string_view b);

// The folder that holds the last element of a path, cleaned.
std::string folderPart(std::string_view path);

// True for a path that names a place independently of the current drive and
// folder: a share or device path, or a drive followed by a separator.
bool isAbsolute(std::string_view path);

}  // namespace lumvera::winpath
