// What the HTML reader takes from the machine: the screen resolution used for
// pixels (a fixed 96 dots per inch) and the installed font families that
// font-family looks names up in.  Tests replace both.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

int HtmlScreenDpi();
void SetHtmlScreenDpi(int dpi);

// Whether a font family of that name is installed (the name compared
// upper-cased).  The list comes from the platform's font database once
// per process; with no font database there is no list.
bool IsHtmlFontInstalled(std::u16string_view name);
// Replaces the font list; an empty function returns to the platform's list.
void SetHtmlInstalledFonts(std::function<std::vector<std::u16string>()> provider);
