// UTF-8 checks of text that comes from users' files and paths.
#pragma once

#include <cstddef>
#include <string>

// Length of the UTF-8 sequence starting at text[i] (i < size), or 0 when the
// bytes there are not one: overlong forms, surrogates, code points past
// U+10FFFF and a sequence cut short by the end included.
size_t utf8SequenceLength(const char* text, size_t size, size_t i);

// Whether all of `text` is valid UTF-8.
bool isValidUtf8(const std::string& text);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string& text);
