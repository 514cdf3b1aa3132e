// SPDX-License-Identifier: GPL-2.0-or-later
// highlight.h - whether a chat line asks for the user's attention: it names
// the user, or one of the words the user chose (ui.ini's [chat] highlight).
#pragma once

#include <string>
#include <vector>

// Whether `text` holds `name` or one of `words` as a whole word: a letter,
// digit or "_" right before or after the match makes it part of another
// word.  Both sides are compared casefolded, so "STRASSE" finds "Straße";
// invalid UTF-8 on either side is compared as its replacement characters.
// An empty name or word finds nothing.
bool Highlighted(const char *text, const char *name, const std::vector<std::string> &words);
