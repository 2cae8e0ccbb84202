// Text helpers shared by the windows.
#pragma once

#include <QString>

// The source with every occurrence of find replaced, scanning on after each
// inserted replacement; an empty find returns the source.
QString ReplaceAll(const QString& source, const QString& find, const QString& replacement);

// Makes the path end in the folder separator "/" (an empty path becomes "/").
void AppendBackslash(QString& path);

// Upper-cases the letters a to z; every other character stays.
void UpperCaseAscii(QString& text);
