#pragma once

// Text helpers that change NUL-terminated texts in place. Blanks are the C
// locale's white space: space, tab, line feed, carriage return, vertical tab
// and form feed, so a line end counts as blank.

// Removes the leading blanks, moving the rest of the text to its start.
void StripLeading(char* text);

// Removes the trailing blanks.
void StripTrailing(char* text);

// Removes the blanks at both ends; blanks inside the text stay.
void StripBlanks(char* text);

// Nonzero when item equals one of the entries of list separated by separator.
// Entries are compared byte for byte, case included, after the blanks around
// each entry are dropped; the item is taken as it stands.
int IsInList(const char* list, const char* item, char separator);
