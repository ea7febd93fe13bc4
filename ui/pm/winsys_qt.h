// The Qt side of the window-system layer, for the layer itself and for the
// window tests that drive real Qt widgets. Program code never includes this.
#pragma once

#include "ui/pm/winsys.h"

class QWidget;
class QFont;
#include <QString>

// The widget behind a window handle (frame, client, menu, dialog or control).
QWidget* WinQtWidget(HWND hwnd);
// The font a presentation string names; false (and `font` untouched) when the
// string is not "points.face name" with a face and 1 to 999 points. The face
// may end in the style words " Bold", " Italic", " Underline", " Strikeout"
// (as the font chooser writes them, in that order; read in any order).
bool WinFontFromString(const char* text, QFont* font);
// The presentation string for `font`, or an empty string when it does not fit
// in `size` bytes with its NUL.
QString WinFontToString(const QFont& font, int size);
